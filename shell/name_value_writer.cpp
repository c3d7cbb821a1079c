// The checked name-value writer: the host's code-generation record gets only
// pairs whose code, name, size and value pass, each refusal with its message.
#include "shell/block_api.h"

#include <cstdarg>

namespace {

const char kInvalidTypeMessage[] = "Invalid SSWRITE_VALUE_type passed to ssWriteRTWNameValuePair";
const char kInvalidNameMessage[] = "Invalid name passed to ssWriteRTWNameValuePair";
const char kInvalidSizeMessage[] =
    "Invalid number of rows or columns passed to ssWriteRTWNameValuePair";
const char kInvalidValueMessage[] = "Invalid value (NULL) passed to ssWriteRTWNameValuePair";
const char kNoWriterMessage[] = "No name-value writer available to ssWriteRTWNameValuePair";

const std::int32_t kLastValueType = 10;
const std::int32_t kComplexBit = 0x10000;

bool isMatrixCode(std::int32_t code) {
    return code == 5 || code == 8 || code == 10;
}

bool isPairCode(std::int32_t code) {
    return code == 9 || code == 10;
}

} // namespace

std::int32_t ssWriteRTWNameValuePair(BlockRecord* record, std::int32_t code, const char* name,
                                     const void* value, ...) {
    if (static_cast<std::uint32_t>(code) > static_cast<std::uint32_t>(kLastValueType)) {
        reportError(record, kInvalidTypeMessage);
        return 0;
    }

    // Only the arguments the code names are there to be read.
    std::int32_t dataType = 0;
    std::int32_t rows = 1;
    std::int32_t columns = 1;
    std::va_list args;
    va_start(args, value);
    switch (code) {
    case 2:
        rows = va_arg(args, std::int32_t);
        break;
    case 3:
    case 6:
        dataType = va_arg(args, std::int32_t);
        break;
    case 4:
    case 7:
    case 9:
        dataType = va_arg(args, std::int32_t);
        rows = va_arg(args, std::int32_t);
        break;
    case 5:
    case 8:
    case 10:
        dataType = va_arg(args, std::int32_t);
        rows = va_arg(args, std::int32_t);
        columns = va_arg(args, std::int32_t);
        break;
    default:
        break;
    }
    va_end(args);

    if (name == nullptr || name[0] == '\0') {
        reportError(record, kInvalidNameMessage);
        return 0;
    }
    if (rows < 0 || columns < 0) {
        reportError(record, kInvalidSizeMessage);
        return 0;
    }
    bool checkValue = rows != 0;
    if (isMatrixCode(code)) {
        if ((rows == 0) != (columns == 0)) {
            reportError(record, kInvalidSizeMessage);
            return 0;
        }
    }
    if (checkValue) {
        bool present = value != nullptr;
        if (present && isPairCode(code)) {
            const void* const* parts = static_cast<const void* const*>(value);
            present = parts[0] != nullptr && ((dataType & kComplexBit) == 0 || parts[1] != nullptr);
        }
        if (!present) {
            reportError(record, kInvalidValueMessage);
            return 0;
        }
    }

    const HostServices* services = record->hostServices;
    if (services == nullptr || services->nameValueWriter == nullptr) {
        reportError(record, kNoWriterMessage);
        return 0;
    }
    return services->nameValueWriter(services->writerContext, code, name, value, dataType, rows,
                                     columns);
}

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

// The codes that carry both a row and a column count. For these, a size with just one zero count
// is refused below.
bool isMatrixCode(std::int32_t code) {
    return code == kWriteNumberMatrix || code == kWriteMatrix || code == kWriteSplitMatrix;
}

// For these codes the value points to an array of two data pointers, not to the data itself, so
// the null check has to look one level deeper.
bool isPairCode(std::int32_t code) {
    return code == kWriteSplitVector || code == kWriteSplitMatrix;
}

} // namespace

std::int32_t ssWriteRTWNameValuePair(BlockRecord* record, std::int32_t code, const char* name,
                                     const void* value, ...) {
    // The unsigned cast folds both bounds into one comparison: a code of -1 becomes 4294967295 and
    // is refused along with codes past the last.
    if (static_cast<std::uint32_t>(code) > static_cast<std::uint32_t>(kLastNameValueCode)) {
        reportError(record, kInvalidTypeMessage);
        return 0;
    }

    // Only the arguments the code names are there to be read.
    std::int32_t dataType = 0;
    // A code that passes no counts keeps 1 by 1, so its size passes and its value is still checked
    // for null.
    std::int32_t rows = 1;
    std::int32_t columns = 1;
    std::va_list args;
    va_start(args, value);
    // The reads must follow the caller's argument order: data type, then rows, then columns.
    // Strings carry no data type, so their row count comes first.
    switch (code) {
    case kWriteStrings:
        rows = va_arg(args, std::int32_t);
        break;
    case kWriteNumber:
    case kWriteScalar:
        dataType = va_arg(args, std::int32_t);
        break;
    case kWriteNumbers:
    case kWriteVector:
    case kWriteSplitVector:
        dataType = va_arg(args, std::int32_t);
        rows = va_arg(args, std::int32_t);
        break;
    case kWriteNumberMatrix:
    case kWriteMatrix:
    case kWriteSplitMatrix:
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
    // With zero rows there is nothing to point to, so a null value is accepted. A 0 by 0 matrix
    // may pass null, while 0 by 3 is refused as a size.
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
            // The second pointer is needed only when the data type has the complex bit.
            present = parts[0] != nullptr &&
                      ((dataType & kNameValueComplexBit) == 0 || parts[1] != nullptr);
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
    // The data type goes on with its complex bit still in it, and the writer's own result is
    // returned.
    return services->nameValueWriter(services->writerContext, code, name, value, dataType, rows,
                                     columns);
}

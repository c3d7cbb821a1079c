// Dialog numbers by value: the elements of an array of any numeric class,
// logical or char, read as the class stores them.
#include "shell/dialog_values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Copies the bytes out, since the data need not be aligned for T or be accessed as one. Index 3 of
// a float array reads bytes 12 to 15. 64-bit integers beyond 2^53 are rounded to the nearest
// double. The caller checks the index.
template <typename T> double stored(const unsigned char* data, std::int32_t index) {
    T value;
    std::memcpy(&value, data + std::size_t(index) * sizeof value, sizeof value);
    return static_cast<double>(value);
}

// The answer selects the read in numberAt, so a class added here needs a case there too.
StoredAs storedAs(const HostArray* array) {
    if (mxIsDouble(array)) {
        return StoredAs::Double;
    }
    if (mxIsSingle(array)) {
        return StoredAs::Single;
    }
    if (mxIsInt8(array)) {
        return StoredAs::Int8;
    }
    if (mxIsUint8(array)) {
        return StoredAs::Uint8;
    }
    if (mxIsInt16(array)) {
        return StoredAs::Int16;
    }
    if (mxIsUint16(array)) {
        return StoredAs::Uint16;
    }
    if (mxIsInt32(array)) {
        return StoredAs::Int32;
    }
    if (mxIsUint32(array)) {
        return StoredAs::Uint32;
    }
    if (mxIsInt64(array)) {
        return StoredAs::Int64;
    }
    if (mxIsUint64(array)) {
        return StoredAs::Uint64;
    }
    if (mxIsLogical(array)) {
        return StoredAs::Logical;
    }
    if (mxIsChar(array)) {
        return StoredAs::Text;
    }
    return StoredAs::Nothing;
}

} // namespace

// For all but char values the result points into the array's own data, so it must not outlive the
// array. Text is copied into the result.
DialogNumbers numbersOf(const HostArray* array) {
    DialogNumbers numbers{StoredAs::Nothing, nullptr, 0, {}};
    if (mxIsEmpty(array)) {
        return numbers;
    }
    numbers.storedAs = storedAs(array);
    const std::int32_t count = mxGetNumberOfElements(array);
    if (numbers.storedAs == StoredAs::Text) {
        // One byte a character, whatever the host's width.
        mxGetString(array, numbers.text, kDialogTextBytes);
        // One byte of the buffer goes to the terminator, so a value of 100 characters counts as
        // 79.
        numbers.count = std::min(count, kDialogTextBytes - 1);
    } else if (numbers.storedAs != StoredAs::Nothing) {
        // mxGetPr returns a double pointer whatever the class; as bytes, the data can be read at
        // the class's real width.
        numbers.data = reinterpret_cast<const unsigned char*>(mxGetPr(array));
        // A count of 0 for null data lets numberAt's range test stop before the pointer is used.
        numbers.count = numbers.data != nullptr ? count : 0;
    }
    return numbers;
}

// The range test comes first, so no case below reads beyond the elements, and an empty value gives
// NaN for every index.
double numberAt(const DialogNumbers& numbers, std::int32_t index) {
    if (index < 0 || index >= numbers.count) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const unsigned char* data = numbers.data;
    switch (numbers.storedAs) {
    case StoredAs::Double:
        return stored<double>(data, index);
    case StoredAs::Single:
        return stored<float>(data, index);
    case StoredAs::Int8:
        return stored<std::int8_t>(data, index);
    case StoredAs::Uint8:
        return stored<std::uint8_t>(data, index);
    case StoredAs::Int16:
        return stored<std::int16_t>(data, index);
    case StoredAs::Uint16:
        return stored<std::uint16_t>(data, index);
    case StoredAs::Int32:
        return stored<std::int32_t>(data, index);
    case StoredAs::Uint32:
        return stored<std::uint32_t>(data, index);
    case StoredAs::Int64:
        return stored<std::int64_t>(data, index);
    case StoredAs::Uint64:
        return stored<std::uint64_t>(data, index);
    case StoredAs::Logical:
        // Any nonzero byte reads as exactly 1.
        return data[index] != 0 ? 1.0 : 0.0;
    case StoredAs::Text:
        // Where char is signed, a byte of 0xE9 would read as -23; the cast gives 233.
        return static_cast<unsigned char>(numbers.text[index]);
    case StoredAs::Nothing:
        break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

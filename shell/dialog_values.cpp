// Dialog numbers by value: the elements of an array of any numeric class,
// logical or char, read as the class stores them.
#include "shell/dialog_values.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

template <typename T> double stored(const unsigned char* element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return static_cast<double>(value);
}

// The size an element of the class has; 0 for a class without numbers. A
// character has the host's width, 1 or 2 bytes.
bool sizeFits(HostClassId classId, std::size_t size) {
    switch (classId) {
    case kClassDouble:
    case kClassInt64:
    case kClassUint64:
        return size == 8;
    case kClassSingle:
    case kClassInt32:
    case kClassUint32:
        return size == 4;
    case kClassInt16:
    case kClassUint16:
        return size == 2;
    case kClassInt8:
    case kClassUint8:
    case kClassLogical:
        return size == 1;
    case kClassChar:
        return size == 1 || size == 2;
    default:
        return false;
    }
}

} // namespace

DialogNumbers numbersOf(const HostArray* array) {
    DialogNumbers numbers{kClassUnknown, nullptr, 0, 0};
    if (mxIsEmpty(array)) {
        return numbers;
    }
    numbers.classId = mxGetClassID(array);
    numbers.elementSize = mxGetElementSize(array);
    if (!sizeFits(numbers.classId, numbers.elementSize)) {
        return numbers;
    }
    numbers.data = static_cast<const unsigned char*>(mxGetData(array));
    numbers.count = numbers.data != nullptr ? mxGetNumberOfElements(array) : 0;
    return numbers;
}

double numberAt(const DialogNumbers& numbers, std::int32_t index) {
    if (numbers.data == nullptr || index < 0 || index >= numbers.count) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const unsigned char* element = numbers.data + std::size_t(index) * numbers.elementSize;
    switch (numbers.classId) {
    case kClassDouble:
        return stored<double>(element);
    case kClassSingle:
        return stored<float>(element);
    case kClassInt8:
        return stored<std::int8_t>(element);
    case kClassUint8:
        return stored<std::uint8_t>(element);
    case kClassInt16:
        return stored<std::int16_t>(element);
    case kClassUint16:
        return stored<std::uint16_t>(element);
    case kClassInt32:
        return stored<std::int32_t>(element);
    case kClassUint32:
        return stored<std::uint32_t>(element);
    case kClassInt64:
        return stored<std::int64_t>(element);
    case kClassUint64:
        return stored<std::uint64_t>(element);
    case kClassLogical:
        return *element != 0 ? 1.0 : 0.0;
    case kClassChar:
        return numbers.elementSize == 2 ? stored<std::uint16_t>(element) : double(*element);
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

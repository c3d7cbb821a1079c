// Dialog values read by value, whatever their class: what every block's
// checks and run-time parameters read them with.
#ifndef VELQO_SHELL_DIALOG_VALUES_H
#define VELQO_SHELL_DIALOG_VALUES_H

#include "host/host_api.h"

#include <cstddef>
#include <cstdint>

// How a dialog value's class stores its elements, told by the class tests.
enum class StoredAs : std::uint8_t {
    Nothing, // no numbers: empty, struct, cell, or a class without a test
    Double,
    Single,
    Int8,
    Uint8,
    Int16,
    Uint16,
    Int32,
    Uint32,
    Int64,
    Uint64,
    Logical,
    Text, // char, whose width is the host's: read through mxGetString
};

// The most characters of a char value that are read by value; mxGetString
// takes this buffer size everywhere in the module.
inline constexpr std::int32_t kDialogTextBytes = 80;

// A dialog value's elements as its class stores them, looked up once for a
// walk over them with numberAt.
struct DialogNumbers {
    StoredAs storedAs;
    const unsigned char* data; // through mxGetPr; null when there is nothing to read
    std::int32_t count;
    char text[kDialogTextBytes]; // Text: the characters, one byte each
};
DialogNumbers numbersOf(const HostArray* array);
// Element `index` by value, whatever the numeric class, logical or char (a
// character by its code); NaN beyond the elements (of a char value, beyond
// kDialogTextBytes - 1 of them) and for a class without numbers (struct, cell).
double numberAt(const DialogNumbers& numbers, std::int32_t index);

// Whether the value's elements are numbers in their own right, those of a
// numeric or logical class: a char value's are characters, and a struct or a
// cell has none, so that such a value has no real data to hand on.
inline bool holdsNumbers(const DialogNumbers& numbers) {
    return numbers.count > 0 && numbers.storedAs != StoredAs::Text;
}

// The first element of a dialog value by value, as numberAt reads it; NaN
// when it has none, so that such a value fails every range test.
inline double firstReal(const HostArray* array) {
    return numberAt(numbersOf(array), 0);
}

// The reals of a dialog value as stored: only a double array has them. Null
// for every other class, whose data are no doubles, and for an empty value.
inline double* realsOf(const HostArray* array) {
    return mxIsDouble(array) ? mxGetPr(array) : nullptr;
}

#endif

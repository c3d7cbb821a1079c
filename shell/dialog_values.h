// Dialog values read by value, whatever their class: what every block's
// checks and run-time parameters read them with.
#ifndef VELQO_SHELL_DIALOG_VALUES_H
#define VELQO_SHELL_DIALOG_VALUES_H

#include "host/host_api.h"

#include <cstddef>
#include <cstdint>

// A dialog value's elements as its class stores them, looked up once for a
// walk over them with numberAt.
struct DialogNumbers {
    HostClassId classId;
    const unsigned char* data; // null when there is nothing to read
    std::size_t elementSize;
    std::int32_t count;
};
DialogNumbers numbersOf(const HostArray* array);
// Element `index` by value, whatever the numeric class, logical or char (a
// character by its code); NaN beyond the elements, for a class without
// numbers (struct, cell) and for storage of a size the class cannot have.
double numberAt(const DialogNumbers& numbers, std::int32_t index);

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

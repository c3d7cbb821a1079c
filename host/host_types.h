// The handle types of the host's values, without the operations: enough for
// a record that carries host values, so that a host file can include it beside
// the host library's own header.
#ifndef VELQOAO_HOST_HOST_TYPES_H
#define VELQOAO_HOST_HOST_TYPES_H

#include <cstdint>

// Opaque handle to a host value: a numeric array of any class (double, single,
// int8 to uint64), a logical or character array, or a struct. Arrays handed to
// the module stay the host's.
struct HostArray;

// One-byte predicate, the same width on every platform the module is built for.
typedef std::uint8_t HostBool;

#endif

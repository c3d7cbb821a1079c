// Octave values made and read: what the report is built of, and the readers
// of the values a user hands over.
#ifndef VELQO_PLATFORM_OCTAVE_HOST_REPORT_H
#define VELQO_PLATFORM_OCTAVE_HOST_REPORT_H

#include <mex.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace vb {

mxArray* text(const std::string& value);
mxArray* real(double value);
// A struct array of `count` elements with these fields.
mxArray* record(std::size_t count, std::initializer_list<const char*> fields);
// The text of a char array; empty for anything else.
std::string textOf(const mxArray* value);
// The first number of a numeric value, else `fallback`.
double numberOf(const mxArray* value, double fallback);
// A step count as velqo-host takes one: a real numeric scalar, whole, from 0
// to what a 64-bit count holds; absent or empty, `fallback`. Anything else is
// an Octave error that names `what`.
std::int64_t stepCountOf(const mxArray* value, std::int64_t fallback, const std::string& what);

} // namespace vb

#endif

// Host values of the stand-in host: construction, copying and rendering. The
// books that track them are platform/mx/books.h.
//
// Everything here lives in the services library (libvelqomx), the one the module
// resolves its host calls from. The host side (block host, interpreter, tests)
// builds values with the make* functions and inspects them directly.
#ifndef VELQO_PLATFORM_HOST_ARRAY_H
#define VELQO_PLATFORM_HOST_ARRAY_H

#include "host/host_api.h"
#include "platform/mx/array_type.h"
#include "platform/mx/books.h"
#include "platform/mx/pointer_text.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vh {

// An error that ends the current module call: mexErrMsgTxt, or an interpreter
// function that failed inside mexCallMATLAB. The block host catches it.
struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Array construction for the host side. Arrays made while a module call is
// open are that call's temporaries; otherwise they are the host's.
HostArray* makeReal(std::int32_t rows, std::int32_t columns, std::vector<double> values = {});
HostArray* makeRealDims(std::vector<std::int32_t> dims, std::vector<double> values = {});
HostArray* makeScalar(double value);
HostArray* makeRow(std::vector<double> values);
HostArray* makeComplex(std::int32_t rows, std::int32_t columns, std::vector<double> real,
                       std::vector<double> imag);
HostArray* makeText(const std::string& text); // 1 by n; 0 by 0 when empty
// A numeric or logical array of `arrayClass` (not Char or Struct) from reals,
// converted as the interpreter converts: integers rounded to nearest, ties
// away from zero, saturated, NaN 0; single rounded to float; logical 1 for
// every non-zero. Throws std::invalid_argument for NaN made logical.
HostArray* makeOfClass(ArrayClass arrayClass, std::vector<std::int32_t> dims,
                       std::vector<double> values);
// The interpreter's name of the class: double, int32, logical, char...
const char* className(ArrayClass arrayClass);
// The class of that name, if it is one of the numeric or logical classes.
bool numericClassNamed(const std::string& name, ArrayClass* arrayClass);
// Bytes of one element as the class stores it; 0 for Struct.
std::size_t elementBytes(ArrayClass arrayClass);
// Element `index` of a numeric, logical or char array, by value.
double elementValue(const HostArray* array, std::size_t index);
HostArray* makeStruct(std::vector<std::string> fieldNames, std::int32_t rows = 1,
                      std::int32_t columns = 1);
// Stores `value` (which becomes the struct's) in element `index`, replacing and
// destroying what was there. Adds the field when the struct lacks it.
void setField(HostArray* structure, std::int32_t index, const std::string& name, HostArray* value);
// The host's own destroy: not counted against the module.
void destroyHostArray(HostArray* array);
HostArray* copyArray(const HostArray* array);
// A real as the interpreter shows it: shortest exact digits, NaN, Inf, -Inf.
std::string formatReal(double value);
// A one-line rendering in interpreter syntax: [1 2;3 4], 'text', struct(...).
std::string describe(const HostArray* array);
// Dimensions joined by `separator`: 2x3, or empty for none.
std::string dimsText(const std::vector<std::int32_t>& dims, const char* separator);

} // namespace vh

#endif

// Octave values made and read.
#include "platform/octave/host_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vb {

// The text passes as a C string, so the array ends at the first zero byte that `value` holds.
mxArray* text(const std::string& value) {
    return mxCreateString(value.c_str());
}

mxArray* real(double value) {
    return mxCreateDoubleScalar(value);
}

// A struct array of `count` elements with these fields.
mxArray* record(std::size_t count, std::initializer_list<const char*> fields) {
    // The MEX call takes a pointer to changeable pointers, and an initializer list's elements are
    // const, hence the copy.
    std::vector<const char*> names(fields);
    return mxCreateStructMatrix(1, count, int(names.size()), names.data());
}

// Null gives the empty text too, so the result of mxGetField can be passed straight in, present or
// not.
std::string textOf(const mxArray* value) {
    if (value == nullptr || !mxIsChar(value)) {
        return "";
    }
    char* chars = mxArrayToString(value);
    // mxArrayToString can fail with null, which a std::string must not be built from.
    std::string result = chars != nullptr ? chars : "";
    mxFree(chars);
    return result;
}

// Of a matrix, the first element counts; a char array is not numeric and gives `fallback`.
double numberOf(const mxArray* value, double fallback) {
    return value != nullptr && !mxIsEmpty(value) && mxIsNumeric(value) ? mxGetScalar(value)
                                                                       : fallback;
}

// As Octave shows a number, to the digits that give it back.
std::string numberText(double value) {
    // NaN and infinity are spelled out because printf would write them in its own way, as nan and
    // inf.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Inf" : "-Inf";
    }
    char number[32];
    // 15 digits keep 0.1 as "0.1", where 17 would give 0.10000000000000001. One third does not
    // read back from 15 digits and so gets 17: 0.33333333333333331.
    std::snprintf(number, sizeof number, "%.15g", value);
    if (std::strtod(number, nullptr) != value) {
        std::snprintf(number, sizeof number, "%.17g", value);
    }
    return number;
}

std::int64_t stepCountOf(const mxArray* value, std::int64_t fallback, const std::string& what) {
    if (value == nullptr || mxIsEmpty(value)) {
        return fallback;
    }
    // Below 2^63: the largest double that a 64-bit count holds is 2^63 - 1024.
    constexpr double kBeyond = 9223372036854775808.0;
    std::string shown;
    if (mxIsNumeric(value) && !mxIsComplex(value) && mxGetNumberOfElements(value) == 1) {
        const double count = mxGetScalar(value);
        // The range is tested before the cast, which is undefined for a double that does not fit.
        // NaN fails the first comparison, infinity the second and 2.5 the last.
        if (count >= 0 && count < kBeyond && std::trunc(count) == count) {
            return std::int64_t(count);
        }
        shown = numberText(count);
    } else if (mxIsChar(value)) {
        shown = "'" + textOf(value) + "'";
    } else {
        // A 1x3 double matrix reads "a double 1x3" in the message.
        shown = std::string("a ") + (mxIsComplex(value) ? "complex " : "") + mxGetClassName(value) +
                " ";
        const mwSize* dims = mxGetDimensions(value);
        for (mwSize d = 0; d < mxGetNumberOfDimensions(value); ++d) {
            shown += (d > 0 ? "x" : "") + std::to_string(dims[d]);
        }
    }
    mexErrMsgIdAndTxt("velqo_block:steps", "%s must be a whole number of 0 or more, not %s",
                      what.c_str(), shown.c_str());
    return fallback; // not reached: the error ends the call
}

} // namespace vb

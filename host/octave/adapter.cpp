// The module's host operations over GNU Octave's, which have the same names
// with 64-bit counts. Each passes its value through as Octave gives it; only
// widths are converted, and a count that does not fit the module's 32 bits
// ends the call with an Octave error saying so, rather than being cut.
//
// Compiled without the renaming header of the other module sources: the
// module's declarations are taken under the adapter's names, then Octave's
// header under its own.
#include "host/octave/names.h"

#include "host/host_api.h"

#undef mxGetPr
#undef mxGetScalar
#undef mxGetNumberOfElements
#undef mxGetM
#undef mxGetN
#undef mxGetNumberOfDimensions
#undef mxGetDimensions
#undef mxIsEmpty
#undef mxIsComplex
#undef mxIsNumeric
#undef mxIsDouble
#undef mxIsChar
#undef mxIsStruct
#undef mxIsSingle
#undef mxIsInt8
#undef mxIsUint8
#undef mxIsInt16
#undef mxIsUint16
#undef mxIsInt32
#undef mxIsUint32
#undef mxIsInt64
#undef mxIsUint64
#undef mxIsLogical
#undef mxGetString
#undef mxGetField
#undef mxCreateString
#undef mxCreateDoubleMatrix
#undef mxDestroyArray
#undef mxCalloc
#undef mexMakeMemoryPersistent
#undef mxFree
#undef mexCallMATLAB
#undef mexErrMsgTxt

#include <mex.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

static_assert(sizeof(int) == sizeof(std::int32_t), "Octave's int counts are the module's");

namespace {

const mxArray* octave(const HostArray* array) {
    return reinterpret_cast<const mxArray*>(array);
}

HostArray* module(mxArray* array) {
    return reinterpret_cast<HostArray*>(array);
}

[[noreturn]] void raise(const char* message) {
    mexErrMsgTxt(message);
    std::abort(); // Octave's error throws: never reached
}

template <typename Count> std::int32_t narrow(Count count, const char* what) {
    if (count > Count(std::numeric_limits<std::int32_t>::max()) ||
        (std::numeric_limits<Count>::is_signed &&
         count < Count(std::numeric_limits<std::int32_t>::min()))) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "%s %lld of an array does not fit the 32-bit counts of velqoao", what,
                      static_cast<long long>(count));
        raise(message);
    }
    return static_cast<std::int32_t>(count);
}

HostBool predicate(bool value) {
    return value ? 1 : 0;
}

} // namespace

extern "C" {

double* velqo_mxGetPr(const HostArray* array) {
    return mxGetPr(octave(array));
}

double velqo_mxGetScalar(const HostArray* array) {
    return mxGetScalar(octave(array));
}

std::int32_t velqo_mxGetNumberOfElements(const HostArray* array) {
    return narrow(mxGetNumberOfElements(octave(array)), "the number of elements");
}

std::int32_t velqo_mxGetM(const HostArray* array) {
    return narrow(mxGetM(octave(array)), "the number of rows");
}

std::int32_t velqo_mxGetN(const HostArray* array) {
    return narrow(mxGetN(octave(array)), "the number of columns");
}

std::int32_t velqo_mxGetNumberOfDimensions(const HostArray* array) {
    return narrow(mxGetNumberOfDimensions(octave(array)), "the number of dimensions");
}

// Octave's sizes are 64-bit: the module gets a 32-bit copy from Octave's
// allocator, which Octave reclaims when its call into the MEX file that is
// running returns, and no array handed to the module is destroyed before
// that unless its host made it persistent.
const std::int32_t* velqo_mxGetDimensions(const HostArray* array) {
    mwSize count = mxGetNumberOfDimensions(octave(array));
    const mwSize* sizes = mxGetDimensions(octave(array));
    auto* copy = static_cast<std::int32_t*>(mxCalloc(count, sizeof(std::int32_t)));
    if (copy == nullptr) {
        raise("no memory for a 32-bit copy of an array's dimensions");
    }
    for (mwSize k = 0; k < count; ++k) {
        copy[k] = narrow(sizes[k], "the dimension");
    }
    return copy;
}

HostBool velqo_mxIsEmpty(const HostArray* array) {
    return predicate(mxIsEmpty(octave(array)));
}

HostBool velqo_mxIsComplex(const HostArray* array) {
    return predicate(mxIsComplex(octave(array)));
}

HostBool velqo_mxIsNumeric(const HostArray* array) {
    return predicate(mxIsNumeric(octave(array)));
}

HostBool velqo_mxIsDouble(const HostArray* array) {
    return predicate(mxIsDouble(octave(array)));
}

HostBool velqo_mxIsChar(const HostArray* array) {
    return predicate(mxIsChar(octave(array)));
}

HostBool velqo_mxIsStruct(const HostArray* array) {
    return predicate(mxIsStruct(octave(array)));
}

HostBool velqo_mxIsSingle(const HostArray* array) {
    return predicate(mxIsSingle(octave(array)));
}

HostBool velqo_mxIsInt8(const HostArray* array) {
    return predicate(mxIsInt8(octave(array)));
}

HostBool velqo_mxIsUint8(const HostArray* array) {
    return predicate(mxIsUint8(octave(array)));
}

HostBool velqo_mxIsInt16(const HostArray* array) {
    return predicate(mxIsInt16(octave(array)));
}

HostBool velqo_mxIsUint16(const HostArray* array) {
    return predicate(mxIsUint16(octave(array)));
}

HostBool velqo_mxIsInt32(const HostArray* array) {
    return predicate(mxIsInt32(octave(array)));
}

HostBool velqo_mxIsUint32(const HostArray* array) {
    return predicate(mxIsUint32(octave(array)));
}

HostBool velqo_mxIsInt64(const HostArray* array) {
    return predicate(mxIsInt64(octave(array)));
}

HostBool velqo_mxIsUint64(const HostArray* array) {
    return predicate(mxIsUint64(octave(array)));
}

HostBool velqo_mxIsLogical(const HostArray* array) {
    return predicate(mxIsLogical(octave(array)));
}

std::int32_t velqo_mxGetString(const HostArray* array, char* buffer, std::int32_t size) {
    return mxGetString(octave(array), buffer, mwSize(size));
}

HostArray* velqo_mxGetField(const HostArray* structure, std::int32_t index, const char* fieldName) {
    return module(mxGetField(octave(structure), mwIndex(index), fieldName));
}

HostArray* velqo_mxCreateString(const char* text) {
    return module(mxCreateString(text));
}

HostArray* velqo_mxCreateDoubleMatrix(std::int32_t rows, std::int32_t columns,
                                      std::int32_t complexity) {
    return module(
        mxCreateDoubleMatrix(mwSize(rows), mwSize(columns), complexity != 0 ? mxCOMPLEX : mxREAL));
}

void velqo_mxDestroyArray(HostArray* array) {
    mxDestroyArray(reinterpret_cast<mxArray*>(array));
}

void* velqo_mxCalloc(std::size_t count, std::size_t elementSize) {
    return mxCalloc(count, elementSize);
}

void velqo_mexMakeMemoryPersistent(void* block) {
    mexMakeMemoryPersistent(block);
}

void velqo_mxFree(void* block) {
    mxFree(block);
}

std::int32_t velqo_mexCallMATLAB(std::int32_t outputCount, HostArray** outputs,
                                 std::int32_t inputCount, HostArray** inputs,
                                 const char* functionName) {
    return mexCallMATLAB(outputCount, reinterpret_cast<mxArray**>(outputs), inputCount,
                         reinterpret_cast<mxArray**>(inputs), functionName);
}

void velqo_mexErrMsgTxt(const char* message) {
    raise(message);
}
}

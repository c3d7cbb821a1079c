// The host's array library and module services, as the module sees them.
//
// The module reaches host values, the host allocator and the interpreter only
// through these operations. The host implements them (on Linux the module
// resolves them from the host's services library when it is loaded).
//
// Types at this boundary: counts are signed 32-bit, reals are 64-bit, predicates
// one byte, text single-byte and zero-terminated.
#ifndef VELQOAO_HOST_HOST_API_H
#define VELQOAO_HOST_HOST_API_H

#include "host/host_types.h"

#include <cstddef>
#include <cstdint>

// On Windows the host's library exports these and the module imports them; the
// library is built with VELQO_HOST_LIBRARY defined.
#if defined(_WIN32) && defined(VELQO_HOST_LIBRARY)
#define VELQO_HOST_IMPORT __declspec(dllexport)
#elif defined(_WIN32)
#define VELQO_HOST_IMPORT __declspec(dllimport)
#else
#define VELQO_HOST_IMPORT
#endif

extern "C" {

// Pointer to the data as stored: reals only in a double array (mxIsDouble); the
// elements of an int32, single or logical array are stored as their class
// stores them, not as doubles (a char array's width is the host's). Writable in
// a matrix the module created; may be null for an empty array or a struct.
VELQO_HOST_IMPORT double* mxGetPr(const HostArray* array);
// The first element by value, whatever the numeric class. Never for an empty
// array: a host reads past its end.
VELQO_HOST_IMPORT double mxGetScalar(const HostArray* array);
// Number of elements; of a double array, the reals reachable through mxGetPr.
VELQO_HOST_IMPORT std::int32_t mxGetNumberOfElements(const HostArray* array);
VELQO_HOST_IMPORT std::int32_t mxGetM(const HostArray* array);
VELQO_HOST_IMPORT std::int32_t mxGetN(const HostArray* array);
VELQO_HOST_IMPORT std::int32_t mxGetNumberOfDimensions(const HostArray* array);
// That many sizes; valid as long as the array lives unchanged.
VELQO_HOST_IMPORT const std::int32_t* mxGetDimensions(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsEmpty(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsComplex(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsNumeric(const HostArray* array);
// The class tests: the array is of that class. With mxGetPr, which gives any
// numeric or logical array's elements as its class stores them, they read a
// value of any class.
VELQO_HOST_IMPORT HostBool mxIsDouble(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsSingle(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsInt8(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsUint8(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsInt16(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsUint16(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsInt32(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsUint32(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsInt64(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsUint64(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsLogical(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsChar(const HostArray* array);
VELQO_HOST_IMPORT HostBool mxIsStruct(const HostArray* array);
// Copies at most size - 1 characters and a terminator; non-zero status when the
// array is not text or the text did not fit.
VELQO_HOST_IMPORT std::int32_t mxGetString(const HostArray* array, char* buffer, std::int32_t size);
// Field of element `index` of a struct (mxIsStruct only: a host may raise for
// anything else); null when it has no such field. Never for an element beyond
// the struct's end: a host reads past it. The field's value belongs to the
// struct.
VELQO_HOST_IMPORT HostArray* mxGetField(const HostArray* structure, std::int32_t index,
                                        const char* fieldName);
// The text is copied.
VELQO_HOST_IMPORT HostArray* mxCreateString(const char* text);
// complexity 0 is real. Null when the host cannot supply it.
VELQO_HOST_IMPORT HostArray* mxCreateDoubleMatrix(std::int32_t rows, std::int32_t columns,
                                                  std::int32_t complexity);
VELQO_HOST_IMPORT void mxDestroyArray(HostArray* array);
// Zero-filled; null when the host cannot supply it. Reclaimed by the host when
// the current call into the module returns, unless made persistent.
VELQO_HOST_IMPORT void* mxCalloc(std::size_t count, std::size_t elementSize);
VELQO_HOST_IMPORT void mexMakeMemoryPersistent(void* block);
VELQO_HOST_IMPORT void mxFree(void* block);
// Calls an interpreter function by name. Outputs belong to the caller, which
// destroys them once read. Non-zero status on failure; a host may instead end
// the module's call with the function's error.
VELQO_HOST_IMPORT std::int32_t mexCallMATLAB(std::int32_t outputCount, HostArray** outputs,
                                             std::int32_t inputCount, HostArray** inputs,
                                             const char* functionName);
// Ends the current call into the module with this text as its error; does not
// return. The text may be in the caller's local buffer: the host copies it.
[[noreturn]] VELQO_HOST_IMPORT void mexErrMsgTxt(const char* message);
}

#endif

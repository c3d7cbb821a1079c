// Host values of the stand-in host, and the bookkeeping of its allocator.
//
// Everything here lives in the services library (libvelqomx), the one the module
// resolves its host calls from. The host side (block host, interpreter, tests)
// builds values with the make* functions and inspects them directly.
#ifndef VELQO_PLATFORM_HOST_ARRAY_H
#define VELQO_PLATFORM_HOST_ARRAY_H

#include "host/host_api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The interpreter's classes. Every numeric class but Double, and Logical, keep
// their data as stored in `bytes`; Char keeps it there too, beside `text`.
enum class ArrayClass {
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
    Char,
    Struct,
};

// Who may destroy an array. The module may destroy only what it created itself
// or received from an interpreter call; everything else is the host's.
enum class ArrayOwner {
    Host,     // made by the host: call arguments, dialog values, results it keeps
    CallTemp, // made during a module call (mxCreate*, interpreter outputs)
    Field,    // a struct field's value: belongs to its struct
};

struct HostArray {
    HostArray() : dims{0, 0} {}
    // With its dimensions given, which are then made once only.
    HostArray(ArrayClass ofClass, std::vector<std::int32_t> dimensions)
        : arrayClass(ofClass), dims(std::move(dimensions)) {}

    ArrayClass arrayClass = ArrayClass::Double;
    std::vector<std::int32_t> dims; // at least two
    std::vector<double> real;       // numeric and Logical: the values, column-major
    std::vector<double> imag;       // Double: empty unless complex
    bool complex = false;
    std::string text; // Char: column-major characters
    // Every class but Double and Struct: the elements as the class stores them,
    // one allocation of exactly their size; mxGetPr gives this.
    std::vector<unsigned char> bytes;
    std::vector<std::string> fieldNames; // Struct
    // Struct: element e, field f at values[e * fieldNames.size() + f]; null when unset.
    std::vector<HostArray*> values;
    ArrayOwner owner = ArrayOwner::Host;
    // Set when the array is destroyed, so that a read through a stale handle is
    // told without a look-up in the books.
    bool destroyed = false;

    // Inline: every mxGetNumberOfElements, so every method call's flag, comes here.
    std::int64_t numberOfElements() const {
        if (dims.size() == 2) [[likely]] {
            return std::int64_t{dims[0] > 0 ? dims[0] : 0} * (dims[1] > 0 ? dims[1] : 0);
        }
        std::int64_t count = 1;
        for (std::int32_t d : dims) {
            count *= d > 0 ? d : 0;
        }
        return count;
    }
};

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
// A double array of 2 rows whose element 1 is the record version: what the
// module takes for the host's record argument, whatever element 0 holds.
bool looksLikeRecordArgument(const HostArray* array);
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

// What the allocator counted. Counters only grow; compare two snapshots.
struct MemoryCounts {
    std::int64_t callocs = 0;        // blocks handed out by mxCalloc
    std::int64_t callocsRefused = 0; // mxCalloc calls answered with null
    std::int64_t madePersistent = 0;
    std::int64_t freed = 0;           // blocks given back with mxFree
    std::int64_t blocksReclaimed = 0; // non-persistent blocks reclaimed at call end
    std::int64_t arraysCreated = 0;   // by the module: mxCreate* during a call
    std::int64_t arraysDestroyed = 0; // by the module: mxDestroyArray
    std::int64_t arraysReclaimed = 0; // temporaries left at call end
    std::int64_t livePersistentBlocks = 0;
};

struct Allocator {
    MemoryCounts counts;
    // Contract breaches, each naming the operation and the call it happened in:
    // double free, free of an unknown block, destroy of an array of the host's...
    std::vector<std::string> violations;
    // The next mxCalloc calls to refuse, counted from 1 at the next request;
    // e.g. {1} refuses the very next one, {2} the one after it.
    std::vector<std::int64_t> refuseCallocs;
    std::vector<std::int64_t> refuseArrays; // the same for mxCreate*
    std::int64_t callocRequests = 0;        // since the last setRefusals
    std::int64_t arrayRequests = 0;
    void setCallocRefusals(std::vector<std::int64_t> positions);
    void setArrayRefusals(std::vector<std::int64_t> positions);
    // A test's way to exhaust the host's own memory: the Nth entry the books
    // take during a module call (an array made, an mxCalloc block), counted
    // from 1 at the next, throws std::bad_alloc as books that cannot grow do.
    // 0: never. Unlike a refusal, this is the host's failure, not the module's.
    std::int64_t exhaustBooksAt = 0;
    std::int64_t bookEntries = 0; // during calls, since the last setBookExhaustion
    void setBookExhaustion(std::int64_t position);
};
Allocator& allocator();

// A module call: opened by the block host before it enters the module and
// closed when the call returns, normally or by ModuleError. Closing looks at
// the guard words of the blocks the call made and of those made by earlier
// calls on the same `context` (the block record of a method call; null for
// none), then reclaims the call's non-persistent blocks and the temporaries
// that were neither returned nor destroyed. `keep` lists arrays the module
// returned (plhs).
void beginCall(const std::string& name, const void* context = nullptr);
void endCall(const std::vector<HostArray*>& keep);
bool inCall();
const std::string& currentCallName();

// True for an array in the books that has not been destroyed.
bool isLiveArray(const HostArray* array);

} // namespace vh

#endif

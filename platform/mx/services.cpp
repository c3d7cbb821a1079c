// The host operations the module calls, over the books of platform/mx/books.h.
#include "platform/mx/call_ending.h"
#include "platform/mx/guard_words.h"
#include "platform/mx/host_array.h"
#include "platform/mx/host_state.h"
#include "platform/mx/interpreter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

using vh::pointerText;
using vh::detail::checkGuards;
using vh::detail::forgetRecord;
using vh::detail::HostState;
using vh::detail::state;
using vh::detail::violation;

namespace {

// Requests beyond these are answered as a host out of memory would.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 27;
constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 30;

// Records why a handle cannot be read; kept out of line so that the check
// every read makes stays a few instructions.
[[gnu::noinline, gnu::cold]] bool unreadable(const char* operation, const HostArray* array) {
    if (array == nullptr) {
        violation(operation, "null array");
    } else {
        violation(operation, "array " + pointerText(array) + " was already destroyed");
    }
    return false;
}

// A handle the operation can read; otherwise the breach is recorded. Every
// read of the module passes here: the mark, not the books.
inline bool readable(const char* operation, const HostArray* array) {
    if (array != nullptr && !vh::detail::isRetired(array)) [[likely]] {
        return true;
    }
    return unreadable(operation, array);
}

std::int32_t clampCount(std::int64_t count) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// A class test: false for a handle that cannot be read, as for any other class.
HostBool isClass(const char* operation, const HostArray* array, ArrayClass arrayClass) {
    return readable(operation, array) && array->arrayClass == arrayClass ? 1 : 0;
}

std::string goneText(const void* block) {
    auto gone = state().goneBlocks.find(block);
    if (gone == state().goneBlocks.end()) {
        return "block " + pointerText(block) + " is not a block of mxCalloc";
    }
    return "block " + pointerText(block) +
           (gone->second == vh::detail::BlockFate::Freed
                ? " was already freed"
                : " was reclaimed when the call that made it returned");
}

// An array made for the module by mxCreate*; null when the refusal plan says so.
HostArray* createForModule(HostArray* (*make)(const void*), const void* argument) {
    HostState& s = state();
    vh::Allocator& a = s.allocator;
    if (a.arrays.refuseNext()) {
        return nullptr;
    }
    HostArray* array = make(argument);
    if (array != nullptr && s.depth > 0) {
        s.arrays[array].handedToModule = true;
        ++a.counts.arraysCreated;
    }
    return array;
}

// An interpreter output as the module receives it: a temporary of the open call,
// never an array that someone else holds.
HostArray* adoptOutput(HostArray** produced, int index, int inputCount, HostArray** inputs) {
    HostState& s = state();
    HostArray* output = produced[index];
    bool shared = std::find(inputs, inputs + inputCount, output) != inputs + inputCount ||
                  std::find(produced, produced + index, output) != produced + index;
    auto entry = s.arrays.find(output);
    bool known = entry != s.arrays.end();
    // During a call only a fresh temporary is handed over as it is; an array the
    // function keeps (the host's, a field) is copied.
    bool held = known && s.depth > 0 && output->owner != ArrayOwner::CallTemp;
    if (shared || held || (known && output->owner == ArrayOwner::Field)) {
        output = vh::copyArray(output);
    } else if (!known) {
        vh::detail::track(output);
    }
    if (s.depth > 0) {
        s.arrays[output].handedToModule = true;
        ++s.allocator.counts.arraysCreated;
    }
    return output;
}

} // namespace

extern "C" {

double* mxGetPr(const HostArray* array) {
    if (!readable("mxGetPr", array)) {
        return nullptr;
    }
    // Every class but a struct gives its data as stored, as the API's hosts
    // do: the reals of a double, the bytes of an int32, single, logical, char.
    if (array->arrayClass == ArrayClass::Double) {
        return array->real.empty() ? nullptr : const_cast<double*>(array->real.data());
    }
    if (array->bytes.empty()) {
        return nullptr;
    }
    return reinterpret_cast<double*>(const_cast<unsigned char*>(array->bytes.data()));
}

double mxGetScalar(const HostArray* array) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!readable("mxGetScalar", array)) {
        return nan;
    }
    if (array->arrayClass == ArrayClass::Struct) {
        return nan;
    }
    if (array->numberOfElements() == 0) {
        // A host reads its first element all the same, past the end.
        violation("mxGetScalar", "array " + pointerText(array) + " is empty");
        return nan;
    }
    return array->arrayClass == ArrayClass::Double ? array->real[0] : vh::elementValue(array, 0);
}

std::int32_t mxGetNumberOfElements(const HostArray* array) {
    if (!readable("mxGetNumberOfElements", array)) {
        return 0;
    }
    return clampCount(array->numberOfElements());
}

std::int32_t mxGetM(const HostArray* array) {
    if (!readable("mxGetM", array)) {
        return 0;
    }
    return array->dims.empty() ? 0 : array->dims[0];
}

std::int32_t mxGetN(const HostArray* array) {
    if (!readable("mxGetN", array)) {
        return 0;
    }
    // Dimensions beyond the second fold into the columns.
    std::int64_t columns = 1;
    for (std::size_t i = 1; i < array->dims.size(); ++i) {
        columns *= array->dims[i];
    }
    return clampCount(columns);
}

std::int32_t mxGetNumberOfDimensions(const HostArray* array) {
    if (!readable("mxGetNumberOfDimensions", array)) {
        return 2;
    }
    return static_cast<std::int32_t>(array->dims.size());
}

const std::int32_t* mxGetDimensions(const HostArray* array) {
    static const std::int32_t none[2] = {0, 0};
    if (!readable("mxGetDimensions", array)) {
        return none;
    }
    return array->dims.data();
}

HostBool mxIsEmpty(const HostArray* array) {
    if (!readable("mxIsEmpty", array)) {
        return 1;
    }
    return array->numberOfElements() == 0 ? 1 : 0;
}

HostBool mxIsComplex(const HostArray* array) {
    if (!readable("mxIsComplex", array)) {
        return 0;
    }
    return array->arrayClass == ArrayClass::Double && array->complex ? 1 : 0;
}

HostBool mxIsNumeric(const HostArray* array) {
    if (!readable("mxIsNumeric", array)) {
        return 0;
    }
    switch (array->arrayClass) {
    case ArrayClass::Logical:
    case ArrayClass::Char:
    case ArrayClass::Struct:
        return 0;
    default:
        return 1;
    }
}

// The class tests.
HostBool mxIsDouble(const HostArray* array) {
    return isClass("mxIsDouble", array, ArrayClass::Double);
}

HostBool mxIsSingle(const HostArray* array) {
    return isClass("mxIsSingle", array, ArrayClass::Single);
}

HostBool mxIsInt8(const HostArray* array) {
    return isClass("mxIsInt8", array, ArrayClass::Int8);
}

HostBool mxIsUint8(const HostArray* array) {
    return isClass("mxIsUint8", array, ArrayClass::Uint8);
}

HostBool mxIsInt16(const HostArray* array) {
    return isClass("mxIsInt16", array, ArrayClass::Int16);
}

HostBool mxIsUint16(const HostArray* array) {
    return isClass("mxIsUint16", array, ArrayClass::Uint16);
}

HostBool mxIsInt32(const HostArray* array) {
    return isClass("mxIsInt32", array, ArrayClass::Int32);
}

HostBool mxIsUint32(const HostArray* array) {
    return isClass("mxIsUint32", array, ArrayClass::Uint32);
}

HostBool mxIsInt64(const HostArray* array) {
    return isClass("mxIsInt64", array, ArrayClass::Int64);
}

HostBool mxIsUint64(const HostArray* array) {
    return isClass("mxIsUint64", array, ArrayClass::Uint64);
}

HostBool mxIsLogical(const HostArray* array) {
    return isClass("mxIsLogical", array, ArrayClass::Logical);
}

HostBool mxIsChar(const HostArray* array) {
    return isClass("mxIsChar", array, ArrayClass::Char);
}

HostBool mxIsStruct(const HostArray* array) {
    return isClass("mxIsStruct", array, ArrayClass::Struct);
}

std::int32_t mxGetString(const HostArray* array, char* buffer, std::int32_t size) {
    if (buffer == nullptr || size <= 0) {
        if (buffer == nullptr) {
            violation("mxGetString", "null buffer");
        }
        return 1;
    }
    buffer[0] = '\0';
    if (!readable("mxGetString", array) || array->arrayClass != ArrayClass::Char) {
        return 1;
    }
    std::size_t room = static_cast<std::size_t>(size) - 1;
    std::size_t length = std::min(array->text.size(), room);
    std::memcpy(buffer, array->text.data(), length);
    buffer[length] = '\0';
    return array->text.size() > room ? 1 : 0;
}

HostArray* mxGetField(const HostArray* structure, std::int32_t index, const char* fieldName) {
    if (!readable("mxGetField", structure)) {
        return nullptr;
    }
    if (fieldName == nullptr) {
        violation("mxGetField", "null field name");
        return nullptr;
    }
    if (structure->arrayClass != ArrayClass::Struct) {
        // A host may raise here instead; the module asks mxIsStruct first.
        violation("mxGetField", "array " + pointerText(structure) + " is not a struct");
        return nullptr;
    }
    if (index < 0 || index >= structure->numberOfElements()) {
        // A host may read past the struct's end here (GNU Octave does).
        violation("mxGetField", "element " + std::to_string(index) + " of struct " +
                                    pointerText(structure) + " of " +
                                    std::to_string(structure->numberOfElements()) + " elements");
        return nullptr;
    }
    const auto& names = structure->fieldNames;
    auto found = std::find(names.begin(), names.end(), fieldName);
    if (found == names.end()) {
        return nullptr;
    }
    std::size_t slot = static_cast<std::size_t>(index) * names.size() +
                       static_cast<std::size_t>(found - names.begin());
    return slot < structure->values.size() ? structure->values[slot] : nullptr;
}

HostArray* mxCreateString(const char* text) {
    if (text == nullptr) {
        violation("mxCreateString", "null text");
        text = "";
    }
    return createForModule([](const void* t) { return vh::makeText(static_cast<const char*>(t)); },
                           text);
}

HostArray* mxCreateDoubleMatrix(std::int32_t rows, std::int32_t columns, std::int32_t complexity) {
    if (rows < 0 || columns < 0) {
        violation("mxCreateDoubleMatrix",
                  "negative size " + std::to_string(rows) + " by " + std::to_string(columns));
        ++state().allocator.arrays.requests;
        return nullptr;
    }
    if (std::int64_t{rows} * columns > kMaxElements) {
        ++state().allocator.arrays.requests;
        return nullptr;
    }
    struct Shape {
        std::int32_t rows, columns, complexity;
    } shape{rows, columns, complexity};
    return createForModule(
        [](const void* p) {
            const auto* s = static_cast<const Shape*>(p);
            return s->complexity != 0 ? vh::makeComplex(s->rows, s->columns, {}, {})
                                      : vh::makeReal(s->rows, s->columns);
        },
        &shape);
}

void mxDestroyArray(HostArray* array) {
    if (array == nullptr) {
        return;
    }
    HostState& s = state();
    const std::string name = "array " + pointerText(array);
    if (vh::detail::isDestroyed(array)) {
        violation("mxDestroyArray", name + " was already destroyed");
        return;
    }
    if (s.arrays.count(array) == 0) {
        violation("mxDestroyArray", name + " is not a live array");
        return;
    }
    switch (array->owner) {
    case ArrayOwner::Host:
        violation("mxDestroyArray", name + " belongs to the host");
        return;
    case ArrayOwner::Field:
        violation("mxDestroyArray", name + " is a struct field; it belongs to its struct");
        return;
    case ArrayOwner::CallTemp:
        break;
    }
    ++s.allocator.counts.arraysDestroyed;
    vh::detail::retire(array);
}

void* mxCalloc(std::size_t count, std::size_t elementSize) {
    HostState& s = state();
    vh::Allocator& a = s.allocator;
    std::size_t bytes = 0;
    bool overflow = __builtin_mul_overflow(count, elementSize, &bytes);
    if (a.callocs.refuseNext() || overflow || bytes > kMaxBlockBytes) {
        ++a.counts.callocsRefused;
        return nullptr;
    }
    // A zero-byte request still gets a block of its own, so that it can be freed.
    std::size_t size = std::max<std::size_t>(bytes, 1);
    if (s.depth > 0) {
        vh::detail::growBooks();
    }
    void* block = vh::detail::newGuardedBlock(size);
    if (block == nullptr) {
        ++a.counts.callocsRefused;
        return nullptr;
    }
    vh::RecordBlocks* record = s.depth > 0 ? s.record : nullptr;
    try {
        s.goneBlocks.erase(block);
        s.blocks[block] = vh::detail::BlockEntry{size, s.depth > 0 ? s.serial : 0, false, record};
        if (s.depth > 0) {
            s.callBlocks.push_back(block);
        }
        if (record != nullptr) {
            record->kept.push_back({block, size});
        }
    } catch (...) {
        // Books that cannot grow: the block is handed to no one.
        forgetRecord(block, record);
        s.blocks.erase(block);
        vh::detail::freeGuardedBlock(block);
        throw;
    }
    ++a.counts.callocs;
    return block;
}

void mexMakeMemoryPersistent(void* block) {
    HostState& s = state();
    if (block == nullptr) {
        return; // a refused mxCalloc; nothing to keep
    }
    auto entry = s.blocks.find(block);
    if (entry == s.blocks.end()) {
        violation("mexMakeMemoryPersistent", goneText(block));
        return;
    }
    if (!entry->second.persistent) {
        entry->second.persistent = true;
        ++s.allocator.counts.madePersistent;
        ++s.allocator.counts.livePersistentBlocks;
    }
}

void mxFree(void* block) {
    if (block == nullptr) {
        return;
    }
    HostState& s = state();
    auto entry = s.blocks.find(block);
    if (entry == s.blocks.end()) {
        violation("mxFree", goneText(block));
        return;
    }
    checkGuards("mxFree", block, entry->second.size);
    vh::MemoryCounts& counts = s.allocator.counts;
    ++counts.freed;
    if (entry->second.persistent) {
        --counts.livePersistentBlocks;
    }
    vh::detail::letGo(block, entry->second, vh::detail::BlockFate::Freed);
}

// mexCallMATLAB but for ending the call: a failure that ends it is left in
// `ending`, so that the call ends once every local here is gone.
static std::int32_t callInterpreter(std::int32_t outputCount, HostArray** outputs,
                                    std::int32_t inputCount, HostArray** inputs,
                                    const char* functionName, std::optional<std::string>& ending) {
    if (functionName == nullptr) {
        violation("mexCallMATLAB", "null function name");
        return 1;
    }
    const std::string name = functionName;
    // Built only for a breach: every driver query passes here.
    auto operation = [&name] { return "mexCallMATLAB('" + name + "')"; };
    if (outputCount < 0 || inputCount < 0 || (outputCount > 0 && outputs == nullptr) ||
        (inputCount > 0 && inputs == nullptr)) {
        violation(operation(), "bad argument counts or slots");
        return 1;
    }
    for (std::int32_t i = 0; i < inputCount; ++i) {
        if (inputs[i] == nullptr || vh::detail::isRetired(inputs[i])) {
            unreadable(operation().c_str(), inputs[i]);
            return 1;
        }
    }
    vh::Interpreter& interp = vh::interpreter();
    vh::InterpreterCall logged{name, {}};
    for (std::int32_t i = 0; i < inputCount; ++i) {
        logged.inputs.push_back(vh::describe(inputs[i]));
    }
    interp.logCall(std::move(logged));
    for (std::int32_t i = 0; i < outputCount; ++i) {
        outputs[i] = nullptr;
    }
    const std::shared_ptr<const vh::InterpreterFunction> function = interp.share(name);
    if (function == nullptr) {
        if (interp.trapErrors) {
            return 1;
        }
        ending = "Undefined function '" + name + "'";
        return 1;
    }
    // Outputs count only once the function has produced all of them.
    std::vector<HostArray*> produced(static_cast<std::size_t>(outputCount), nullptr);
    auto discard = [&produced] {
        for (HostArray* p : produced) {
            vh::destroyHostArray(p);
        }
    };
    std::optional<std::string> failure;
    try {
        (*function)(outputCount, produced.data(), inputCount, inputs);
    } catch (const std::bad_alloc&) {
        discard(); // the host's memory, not the function's failure
        throw;
    } catch (const vh::ModuleError& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Error in '" + name + "'";
    }
    if (!failure && std::find(produced.begin(), produced.end(), nullptr) != produced.end()) {
        failure = "One or more output arguments not assigned during call to '" + name + "'";
    }
    if (failure) {
        discard();
        if (interp.trapErrors) {
            return 1;
        }
        ending = std::move(*failure);
        return 1;
    }
    for (std::int32_t i = 0; i < outputCount; ++i) {
        outputs[i] = adoptOutput(produced.data(), i, inputCount, inputs);
    }
    return 0;
}

std::int32_t mexCallMATLAB(std::int32_t outputCount, HostArray** outputs, std::int32_t inputCount,
                           HostArray** inputs, const char* functionName) {
    // Kept by the library, not this frame, which the call may end in.
    static auto* ending = new std::optional<std::string>;
    ending->reset();
    std::int32_t status = 1;
    bool exhausted = false;
    try {
        status = callInterpreter(outputCount, outputs, inputCount, inputs, functionName, *ending);
    } catch (const std::bad_alloc&) {
        exhausted = true;
    }
    if (exhausted) {
        // Ended as mexErrMsgTxt ends a call: a host that ends calls by longjmp
        // sends no exception through the module's frames.
        vh::endCallOutOfMemory();
    }
    if (ending->has_value()) {
        vh::endModuleCall((*ending)->c_str());
    }
    return status;
}

void mexErrMsgTxt(const char* message) {
    if (message == nullptr) {
        violation("mexErrMsgTxt", "null message");
        message = "";
    }
    vh::endModuleCall(message);
}

} // extern "C"

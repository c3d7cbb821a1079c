// velqo_block: a host of the velqoao module inside GNU Octave. It loads the
// module from its file, builds a block record per block as a host does and
// makes the host's calls in the host's order, every block through one phase
// before the next: the initialization call, 101, 111, 112, 118, 117, the
// outputs steps (104) with the parameter changes, 119 and 107.
//
//   report = velqo_block(blocks, steps, 'RefuseInputPorts', false)
//
// `blocks` is a struct array, each element with the nine dialog values as
// fields and, optionally, Name, Literals (a cell of nine texts, as the report
// shows the values), Steps and Changes (a struct array of Step, Parameter,
// Value, Literal, Line); or the name of a model file, which velqo_model reads.
// The report holds what `velqo-host simulate --json` reports.
#include "shell/block_record.h"

#include <mex.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// This count fixes the length of a Block's dialog, attribs and literal arrays, and initialize()
// stops a block whose module expects another number of parameters.
constexpr int kDialogParams = 9;
// The order matters: index p names the struct field that add() reads and is also the position of
// its value in the dialogParams the module gets. Changes are matched against these names exactly,
// case included.
const char* const kDialogNames[kDialogParams] = {"SampleTime", "DrvName",      "DrvAddress",
                                                 "DrvOptions", "Channels",     "RangeMode",
                                                 "VoltRange",  "InitialValue", "FinalValue"};
constexpr std::int64_t kDefaultSteps = 10;

using MexEntry = void (*)(int, mxArray**, int, mxArray**);

// Names the call in which a block stopped, for the error entry of the report and for the reason
// given to changes that were not reached. The numbers are the flags that initialize() and method()
// place in the fourth argument.
const char* methodName(int flag) {
    switch (flag) {
    case 0:
        return "mdlInitializeSizes";
    case 101:
        return "mdlSetupSampleTimes";
    case 104:
        return "mdlOutputs";
    case 107:
        return "mdlCleanup";
    case 111:
        return "mdlSetWorkWidths";
    case 112:
        return "mdlCheckParameters";
    case 117:
        return "mdlStart";
    case 118:
        return "mdlProcessParameters";
    case 119:
        return "mdlRTW";
    default:
        return "unknown";
    }
}

// The bits are tested in order, so bit 0 wins: 3 reads as "not tunable", 2 as "tunable", 4 as
// "tunability bit 2" and 0 as the host's default. applyChanges() decides by the same bits and
// takes a change just when bit 1 is set and bit 0 is clear.
const char* tunabilityName(std::uint32_t attribs) {
    if ((attribs & 1u) != 0) {
        return "not tunable";
    }
    if ((attribs & 2u) != 0) {
        return "tunable";
    }
    if ((attribs & 4u) != 0) {
        return "tunability bit 2";
    }
    return "host's default";
}

// One entry the module wrote through nameValueWriter during call 119. The code decides which
// member holds the value: texts for codes 0 to 2, real for 3 to 8, and neither for 9 and 10.
struct Pair {
    std::string name;
    std::int32_t code = 0, dataType = 0, rows = 0, columns = 0;
    std::vector<std::string> texts;
    std::vector<double> real;
};

// One run-time parameter as it stood at a snapshot, with its numbers copied out as doubles.
// registered is false for a table slot the module left empty, and noData marks a parameter that
// has elements but no data pointer, which the report shows differently from an empty one.
struct ParamShot {
    std::string name;
    std::int32_t dataType = 0;
    std::vector<double> dims, values;
    bool registered = false, noData = false;
};

// The run-time parameters after one processing call. A step of -1 stands for the call before the
// first step, and the report shows it as an empty fromStep.
struct Snapshot {
    std::int64_t step = -1;
    std::vector<ParamShot> params;
};

// One planned change of a dialog value. value is a duplicate that the host owns and destroys at
// the end. outcome begins as "not reached" and becomes "refused", "applied" or "failed"; finish()
// supplies the reason where it was not reached.
struct Change {
    std::int64_t step = 0;
    int param = 0;
    mxArray* value = nullptr;
    std::string literal;
    double line = 0;
    std::string outcome = "not reached", reason;
};

// The host's own copy of a registered record together with the storage its pointers lead to. The
// name, dims and indices pointers in record lead into the other members of the same object, so a
// RuntimeCopy must not be moved or copied once they are set.
struct RuntimeCopy {
    RuntimeParamRecord record{};
    std::string name;
    std::vector<std::int32_t> dims, indices;
};

// Everything the host keeps for one block. The module gets the address of record, and record in
// turn points at services, portSlots, dialog, attribs, period and offset in this same object, so a
// Block must stay at one address for the whole run.
struct Block {
    BlockRecord record{};
    HostServices services{};
    PortMethodSlots portSlots{};
    std::string name, path;
    std::vector<InputPortRecord> inputs;
    std::vector<OutputPortRecord> outputs;
    std::vector<std::vector<double>> outputData;
    std::array<mxArray*, kDialogParams> dialog{};
    std::array<std::uint32_t, kDialogParams> attribs{};
    std::array<std::string, kDialogParams> literals;         // the values now
    std::array<std::string, kDialogParams> declaredLiterals; // as the block was added
    std::vector<RuntimeParamRecord*> table;
    // A deque, because adding at its end leaves the existing elements where they are. The pointers
    // in table lead to these elements and would dangle if a growing vector moved them.
    std::deque<RuntimeCopy> copies;
    double period = 0, offset = 0;
    std::vector<Pair> pairs;
    std::vector<double> sizes;
    std::vector<Snapshot> runtime;
    std::vector<Change> changes;
    std::size_t nextChange = 0;
    std::int64_t steps = kDefaultSteps, stepsRun = 0;
    // active means that the block still takes part in the phases, and fail() clears it. widthsRan
    // records that call 111 was attempted, which is what makes finish() owe the block a cleanup
    // call.
    bool active = false, widthsRan = false, initialized = false, haveSampleTime = false;
    bool rtwWritten = false, cleanedUp = false, refusePorts = false;
    bool failed = false, raised = false;
    int errorFlag = 0;
    std::int64_t errorStep = -1;
    std::string errorMessage;
};

Block* blockOf(void* context) {
    return static_cast<Block*>(context);
}

// The blocks of the running host by their records, for the run-time parameter
// service, which is handed the record alone.
std::vector<Block*>& liveBlocks() {
    // Static, so the list outlives one call of velqo_block. Host::add() fills it and the
    // destructor of Host empties it, or pointers to destroyed blocks would be searched in the next
    // run.
    static std::vector<Block*> blocks;
    return blocks;
}

// Compares addresses, as the record itself does not say which Block holds it. Null for a record
// that add() did not make, for instance the root record.
Block* blockOfRecord(const BlockRecord* record) {
    for (Block* block : liveBlocks()) {
        if (&block->record == record) {
            return block;
        }
    }
    return nullptr;
}

// Called by the module with the Block as context; 1 accepts the count and 0 refuses it. The
// refusePorts option takes the refusing path on purpose, to show how the module answers. An
// earlier set of port records is replaced by zeroed ones.
std::int32_t setNumInputPorts(void* context, std::int32_t count) {
    Block* block = blockOf(context);
    if (count < 0 || block->refusePorts) {
        return 0;
    }
    block->record.sizes.numInputPorts = count;
    block->inputs.assign(std::size_t(count), InputPortRecord{});
    // assign() may have moved the records, so the pointer the module reads is set again after it.
    // With no ports it is null.
    block->record.inputPorts = count > 0 ? block->inputs.data() : nullptr;
    return 1;
}

// Works like its input twin, but the RefuseInputPorts option has no effect here: a count of 0 or
// more is accepted.
std::int32_t setNumOutputPorts(void* context, std::int32_t count) {
    Block* block = blockOf(context);
    if (count < 0) {
        return 0;
    }
    block->record.sizes.numOutputPorts = count;
    block->outputs.assign(std::size_t(count), OutputPortRecord{});
    block->outputData.assign(std::size_t(count), {});
    block->record.outputPorts = count > 0 ? block->outputs.data() : nullptr;
    return 1;
}

// Operation 0 sizes the parameter table with a slots, and operation 1 registers the record at b in
// slot a. The result is 1 when done and 0 when refused, as for an unknown block or operation, a
// slot beyond the table, or a count above the limits.
std::int32_t runtimeParamService(BlockRecord* record, std::int32_t operation, std::int32_t a,
                                 void* b) {
    Block* block = blockOfRecord(record);
    if (block == nullptr) {
        return 0;
    }
    if (operation == 0) {
        if (a < 0 || a > 64) {
            return 0;
        }
        // Sizing the table again drops all earlier registrations. Table and copies go together,
        // since the table points into the copies.
        block->table.assign(std::size_t(a), nullptr);
        block->copies.clear();
        block->record.runtimeParams = a > 0 ? block->table.data() : nullptr;
        return 1;
    }
    const auto* source = static_cast<const RuntimeParamRecord*>(b);
    // The slot must exist, so operation 0 has to come first. Each count is checked before the
    // arrays are copied, and a positive count with a null pointer is refused, while a count of 0
    // may come with null.
    if (operation != 1 || source == nullptr || a < 0 || std::size_t(a) >= block->table.size() ||
        source->numDims < 0 || source->numDims > 32 ||
        (source->numDims > 0 && source->dims == nullptr) || source->numDialogParamIndices < 0 ||
        source->numDialogParamIndices > 32 ||
        (source->numDialogParamIndices > 0 && source->dialogParamIndices == nullptr)) {
        return 0;
    }
    // The module's record and what it points at are its temporaries.
    RuntimeCopy& copy = block->copies.emplace_back();
    // This copies the data pointer but not the data behind it. The numbers stay in the module's
    // buffer or in a dialog value, which is why snapshot() reads them at once and applyChanges()
    // keeps replaced dialog values until the end.
    copy.record = *source;
    copy.name = source->name != nullptr ? source->name : "";
    copy.dims.assign(source->dims, source->dims + source->numDims);
    copy.indices.assign(source->dialogParamIndices,
                        source->dialogParamIndices + source->numDialogParamIndices);
    // The copied record still points at the module's temporaries, so its three pointers are turned
    // to the copies here, after the copies have their final contents. A null name has become an
    // empty text, so snapshot() can read it without a test.
    copy.record.name = copy.name.c_str();
    copy.record.dims = copy.dims.empty() ? nullptr : copy.dims.data();
    copy.record.dialogParamIndices = copy.indices.empty() ? nullptr : copy.indices.data();
    block->table[std::size_t(a)] = &copy.record;
    return 1;
}

// Reads count elements of type T and widens each to double. memcpy makes no demand on the
// alignment of data. A null pointer or a count of 0 gives an empty vector.
template <typename T> std::vector<double> numbersAs(const void* data, std::int64_t count) {
    std::vector<double> out;
    for (std::int64_t i = 0; data != nullptr && i < count; ++i) {
        T value;
        std::memcpy(&value, static_cast<const char*>(data) + i * sizeof(T), sizeof(T));
        out.push_back(double(value));
    }
    return out;
}

// Picks the element width from the data type number, for run-time parameters and written pairs
// alike. Types 3 and 8 are both read as unsigned bytes. An unlisted type gives no numbers, because
// its element size is not known here.
std::vector<double> numbers(const void* data, std::int32_t type, std::int64_t count) {
    switch (type) {
    case 0:
        return numbersAs<double>(data, count);
    case 1:
        return numbersAs<float>(data, count);
    case 2:
        return numbersAs<std::int8_t>(data, count);
    case 3:
    case 8:
        return numbersAs<std::uint8_t>(data, count);
    case 4:
        return numbersAs<std::int16_t>(data, count);
    case 5:
        return numbersAs<std::uint16_t>(data, count);
    case 6:
        return numbersAs<std::int32_t>(data, count);
    case 7:
        return numbersAs<std::uint32_t>(data, count);
    default:
        return {};
    }
}

std::int32_t nameValueWriter(void* context, std::int32_t code, const char* name, const void* value,
                             std::int32_t dataType, std::int32_t rows, std::int32_t columns) {
    // Returning 0 tells the module that the pair was refused, and nothing is recorded then.
    if (code < 0 || code > 10 || rows < 0 || columns < 0) {
        return 0;
    }
    Pair pair;
    pair.name = name != nullptr ? name : "";
    pair.code = code;
    pair.dataType = dataType;
    pair.rows = rows;
    pair.columns = columns;
    // The code fixes what value points at: a single text for 0 and 1, an array of rows text
    // pointers for 2, and rows * columns numbers for 3 to 8. Everything is copied during the call,
    // so the pair does not depend on the module's memory afterwards.
    if (code <= 1) {
        if (value != nullptr) {
            pair.texts.emplace_back(static_cast<const char*>(value));
        }
    } else if (code == 2) {
        const auto* texts = static_cast<const char* const*>(value);
        for (std::int32_t i = 0; texts != nullptr && i < rows; ++i) {
            pair.texts.emplace_back(texts[i] != nullptr ? texts[i] : "");
        }
    } else if (code <= 8) {
        // The low 16 bits of dataType hold the type number; the rest is kept in the pair but
        // masked off here and in reportPairs(). The product is taken in 64 bits, since 65536 rows
        // by 65536 columns would overflow 32.
        pair.real = numbers(value, dataType & 0xFFFF, std::int64_t(rows) * columns);
    }
    blockOf(context)->pairs.push_back(std::move(pair));
    return 1;
}

Snapshot snapshot(const Block& block, std::int64_t step) {
    Snapshot shot;
    shot.step = step;
    for (const RuntimeParamRecord* entry : block.table) {
        // Added before the test for an empty slot, so that position p in the snapshot remains slot
        // p of the table even where nothing is registered.
        ParamShot& param = shot.params.emplace_back();
        if (entry == nullptr) {
            continue;
        }
        param.registered = true;
        param.name = entry->name;
        param.dataType = entry->dataType;
        // The element count is the product of the sizes, 0 when there are none. Sizes 2 and 3 give
        // 1, 2, 6. A size of 0 or less makes the count 0, and later factors keep it there: 3, 0, 2
        // gives 3, 0, 0.
        std::int64_t count = entry->numDims > 0 ? 1 : 0;
        for (std::int32_t d = 0; d < entry->numDims; ++d) {
            param.dims.push_back(entry->dims[d]);
            count = entry->dims[d] <= 0 ? 0 : count * entry->dims[d];
        }
        if (count > 0 && entry->data == nullptr) {
            param.noData = true;
            continue;
        }
        param.values = numbers(entry->data, entry->dataType, count);
    }
    return shot;
}

// --- Octave values for the report.

mxArray* text(const std::string& value) {
    return mxCreateString(value.c_str());
}

mxArray* real(double value) {
    return mxCreateDoubleScalar(value);
}

// Gives a row of 1 by n, so an empty vector becomes 1x0. That differs from none(), which is 0x0
// and stands for "no value" in the report.
mxArray* reals(const std::vector<double>& values) {
    mxArray* row = mxCreateDoubleMatrix(1, values.size(), mxREAL);
    std::copy(values.begin(), values.end(), mxGetPr(row));
    return row;
}

mxArray* flag(bool value) {
    return mxCreateLogicalScalar(value);
}

mxArray* none() {
    return mxCreateDoubleMatrix(0, 0, mxREAL);
}

// A struct array of `count` elements with these fields.
mxArray* record(std::size_t count, std::initializer_list<const char*> fields) {
    std::vector<const char*> names(fields);
    return mxCreateStructMatrix(1, count, int(names.size()), names.data());
}

// Builds one element per snapshot. mxSetField hands each value over to the struct, so the arrays
// made here are not destroyed one by one. An empty slot shows an empty dataType, and missing data
// shows 0x0 instead of a row of values.
mxArray* reportRuntime(const std::vector<Snapshot>& shots) {
    mxArray* list = record(shots.size(), {"fromStep", "parameters"});
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const Snapshot& shot = shots[k];
        mxSetField(list, k, "fromStep", shot.step >= 0 ? real(double(shot.step)) : none());
        mxArray* params = record(shot.params.size(), {"name", "dataType", "dims", "values"});
        for (std::size_t p = 0; p < shot.params.size(); ++p) {
            const ParamShot& param = shot.params[p];
            const char* type = param.dataType == 0   ? "double"
                               : param.dataType == 6 ? "int32"
                               : param.dataType == 7 ? "uint32"
                                                     : "other";
            mxSetField(params, p, "name", text(param.name));
            mxSetField(params, p, "dataType", param.registered ? text(type) : none());
            mxSetField(params, p, "dims", reals(param.dims));
            mxSetField(params, p, "values", param.noData ? none() : reals(param.values));
        }
        mxSetField(list, k, "parameters", params);
    }
    return list;
}

mxArray* reportPairs(const std::vector<Pair>& pairs) {
    mxArray* list = record(pairs.size(), {"name", "code", "type", "rows", "columns", "value"});
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const Pair& pair = pairs[k];
        const std::int32_t type = pair.dataType & 0xFFFF;
        const char* shown = pair.code <= 2 ? "text"
                            : type == 0    ? "double"
                            : type == 6    ? "int32"
                            : type == 7    ? "uint32"
                                           : "other";
        mxSetField(list, k, "name", text(pair.name));
        mxSetField(list, k, "code", real(pair.code));
        mxSetField(list, k, "type", text(shown));
        mxSetField(list, k, "rows", real(pair.rows));
        mxSetField(list, k, "columns", real(pair.columns));
        // Texts go into a cell row, even a single one, so that a reader of the report handles
        // codes 0 to 2 alike. Numbers form one flat row in the order the module gave them, with
        // rows and columns beside them.
        if (pair.code <= 2) {
            mxArray* texts = mxCreateCellMatrix(1, pair.texts.size());
            for (std::size_t t = 0; t < pair.texts.size(); ++t) {
                mxSetCell(texts, t, text(pair.texts[t]));
            }
            mxSetField(list, k, "value", texts);
        } else {
            mxSetField(list, k, "value", reals(pair.real));
        }
    }
    return list;
}

mxArray* reportBlock(const Block& block) {
    mxArray* item = record(1, {"name", "path", "declared", "error", "stepsPlanned", "stepsRun",
                               "runtimeParameters", "changes", "codeGeneration", "cleanedUp"});
    mxSetField(item, 0, "name", text(block.name));
    mxSetField(item, 0, "path", text(block.path));
    // Stays empty when the initialization call failed, as the port counts and sizes might then be
    // half set. A block that failed in a later call still shows what it declared.
    mxArray* declared = none();
    if (block.initialized) {
        declared = record(1, {"inputPorts", "outputPorts", "sampleTimes", "period", "offset",
                              "options", "dialogParameters", "sizes"});
        mxArray* inputs = record(block.inputs.size(), {"width", "directFeedthrough"});
        for (std::size_t p = 0; p < block.inputs.size(); ++p) {
            mxSetField(inputs, p, "width", real(block.inputs[p].width));
            mxSetField(inputs, p, "directFeedthrough", flag(block.inputs[p].directFeedthrough));
        }
        std::vector<double> widths;
        for (const OutputPortRecord& port : block.outputs) {
            widths.push_back(port.width);
        }
        mxArray* params = record(kDialogParams, {"name", "value", "tunability"});
        for (int k = 0; k < kDialogParams; ++k) {
            mxSetField(params, k, "name", text(kDialogNames[k]));
            // The literal from when the block was added, not the one after changes; what a change
            // did is shown under "changes" and in the run-time parameters.
            mxSetField(params, k, "value", text(block.declaredLiterals[k]));
            mxSetField(params, k, "tunability", text(tunabilityName(block.attribs[k])));
        }
        mxSetField(declared, 0, "inputPorts", inputs);
        mxSetField(declared, 0, "outputPorts", reals(widths));
        mxSetField(declared, 0, "sampleTimes", real(block.record.sizes.numSampleTimes));
        mxSetField(declared, 0, "period", block.haveSampleTime ? real(block.period) : none());
        mxSetField(declared, 0, "offset", block.haveSampleTime ? real(block.offset) : none());
        mxSetField(declared, 0, "options", real(block.record.sizes.options));
        mxSetField(declared, 0, "dialogParameters", params);
        mxSetField(declared, 0, "sizes", reals(block.sizes));
    }
    mxSetField(item, 0, "declared", declared);
    mxArray* error = none();
    if (block.failed) {
        error = record(1, {"flag", "method", "step", "message"});
        mxSetField(error, 0, "flag", real(block.errorFlag));
        mxSetField(error, 0, "method", text(methodName(block.errorFlag)));
        mxSetField(error, 0, "step", block.errorStep >= 0 ? real(double(block.errorStep)) : none());
        mxSetField(error, 0, "message", text(block.errorMessage));
    }
    mxSetField(item, 0, "error", error);
    mxSetField(item, 0, "stepsPlanned", real(double(block.steps)));
    mxSetField(item, 0, "stepsRun", real(double(block.stepsRun)));
    mxSetField(item, 0, "runtimeParameters", reportRuntime(block.runtime));
    mxArray* changes =
        record(block.changes.size(), {"step", "parameter", "value", "line", "outcome", "reason"});
    for (std::size_t k = 0; k < block.changes.size(); ++k) {
        const Change& change = block.changes[k];
        mxSetField(changes, k, "step", real(double(change.step)));
        mxSetField(changes, k, "parameter", text(kDialogNames[change.param]));
        mxSetField(changes, k, "value", text(change.literal));
        mxSetField(changes, k, "line", real(change.line));
        mxSetField(changes, k, "outcome", text(change.outcome));
        mxSetField(changes, k, "reason", text(change.reason));
    }
    mxSetField(item, 0, "changes", changes);
    mxSetField(item, 0, "codeGeneration", block.rtwWritten ? reportPairs(block.pairs) : none());
    mxSetField(item, 0, "cleanedUp", flag(block.cleanedUp));
    return item;
}

// --- The host.

std::string textOf(const mxArray* value) {
    if (value == nullptr || !mxIsChar(value)) {
        return "";
    }
    char* chars = mxArrayToString(value);
    std::string result = chars != nullptr ? chars : "";
    mxFree(chars);
    return result;
}

// The first element of a numeric value. A missing field, an empty array or another class gives the
// fallback, so optional struct fields need no test of their own.
double numberOf(const mxArray* value, double fallback) {
    return value != nullptr && !mxIsEmpty(value) && mxIsNumeric(value) ? mxGetScalar(value)
                                                                       : fallback;
}

// Runs the module over all blocks. The order of use is load(), add() for each block, run(), then
// report(). It owns the arrays it passes to the module, and they are destroyed with it, so
// report() must come before the Host goes.
class Host {
  public:
    ~Host() {
        // Emptied first, so that no lookup finds a block that is about to go. Each array below has
        // one owner: a dialog value is either current or in retired_, change values are separate
        // duplicates, and recordArgument_ is in retired_ since load().
        liveBlocks().clear();
        for (auto& block : blocks_) {
            for (mxArray* value : block->dialog) {
                mxDestroyArray(value);
            }
            for (Change& change : block->changes) {
                mxDestroyArray(change.value);
            }
        }
        for (mxArray* value : retired_) {
            mxDestroyArray(value);
        }
        for (mxArray* argument : arguments_) {
            mxDestroyArray(argument);
        }
    }

    void load() {
        mxArray* name = text("velqoao.mex");
        mxArray* found = nullptr;
        mexCallMATLAB(1, &found, 1, &name, "file_in_loadpath");
        std::string path = textOf(found);
        mxDestroyArray(name);
        mxDestroyArray(found);
        if (path.empty()) {
            mexErrMsgIdAndTxt("velqo_block:module", "no velqoao.mex on Octave's path");
        }
        // Loaded as Octave loads it; the handle stays open, as Octave's does.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A null handle skips the lookup, so one test covers both failures and dlerror() tells
        // which it was. The lookup through the handle finds the module's mexFunction and not the
        // one of the same name in this file.
        void* symbol = handle != nullptr ? dlsym(handle, "mexFunction") : nullptr;
        if (symbol == nullptr) {
            mexErrMsgIdAndTxt("velqo_block:module", "cannot load %s: %s", path.c_str(), dlerror());
        }
        entry_ = reinterpret_cast<MexEntry>(symbol);
        for (mxArray*& argument : arguments_) {
            argument = mxCreateDoubleMatrix(0, 0, mxREAL);
        }
        // The fourth argument carries the flag, so its empty matrix is replaced by a scalar that
        // initialize() and method() overwrite before each call. The other three stay empty.
        mxDestroyArray(arguments_[3]);
        arguments_[3] = mxCreateDoubleScalar(0);
        recordArgument_ = mxCreateDoubleMatrix(2, 1, mxREAL);
        retired_.push_back(recordArgument_);
        // The root record stands for the model and is its own root. All blocks share it, and
        // call() looks for the module's error text here, not in the block's record.
        root_.rootRecord = &root_;
        root_.blockName = "model";
        root_.blockPath = "model";
    }

    void add(const mxArray* blocks, std::size_t k, const std::string& model, double steps,
             bool refusePorts) {
        // Held through a unique_ptr, so the Block stays put when blocks_ grows. The context
        // pointers and the record's address given out below rely on that.
        auto& block = *blocks_.emplace_back(std::make_unique<Block>());
        liveBlocks().push_back(&block);
        const mxArray* name = mxGetField(blocks, k, "Name");
        block.name = name != nullptr ? textOf(name) : "block " + std::to_string(k + 1);
        block.path = model + "/" + block.name;
        block.record.blockName = "velqoao";
        // Points into block.path, which must not change after this line.
        block.record.blockPath = block.path.c_str();
        block.record.rootRecord = &root_;
        block.record.setNumInputPorts = setNumInputPorts;
        block.record.setNumInputPortsContext = &block;
        block.record.setNumOutputPorts = setNumOutputPorts;
        block.record.setNumOutputPortsContext = &block;
        block.record.hostServices = &block.services;
        block.record.portMethodSlots = &block.portSlots;
        // Each of the two arrays is a single field of the Block, so element 0 as the module stores
        // it is what reportBlock() shows as period or offset.
        block.record.sampleTimePeriods = &block.period;
        block.record.sampleTimeOffsets = &block.offset;
        block.services.nameValueWriter = nameValueWriter;
        block.services.writerContext = &block;
        block.services.runtimeParamService = runtimeParamService;
        block.refusePorts = refusePorts;
        const mxArray* literals = mxGetField(blocks, k, "Literals");
        for (int p = 0; p < kDialogParams; ++p) {
            const mxArray* value = mxGetField(blocks, k, kDialogNames[p]);
            if (value == nullptr) {
                mexErrMsgIdAndTxt("velqo_block:dialog", "block %s has no %s", block.name.c_str(),
                                  kDialogNames[p]);
            }
            // A duplicate, so the host owns what the module reads and can replace it during the
            // run without touching the caller's struct.
            block.dialog[p] = mxDuplicateArray(value);
            // A text from Literals is used when the cell reaches this far; otherwise the literal
            // is made from the value. With a cell of three texts, parameters 0 to 2 take theirs
            // and the rest go through shown().
            block.literals[p] =
                literals != nullptr && mxGetNumberOfElements(literals) > std::size_t(p)
                    ? textOf(mxGetCell(literals, p))
                    : shown(value);
        }
        block.declaredLiterals = block.literals;
        block.record.numDialogParams = kDialogParams;
        // The record points at the array inside the Block, so when applyChanges() swaps an element
        // the module sees the new value without the record being touched.
        block.record.dialogParams = reinterpret_cast<HostArray**>(block.dialog.data());
        block.record.dialogParamAttribs = block.attribs.data();
        // A steps argument of 0 or more wins over the block's own Steps field, and without either
        // it is 10. The caller passes -1 for "not given", so an explicit 0 really means no steps.
        block.steps = std::int64_t(
            steps >= 0 ? steps : numberOf(mxGetField(blocks, k, "Steps"), double(kDefaultSteps)));
        const mxArray* changes = mxGetField(blocks, k, "Changes");
        std::size_t count =
            changes != nullptr && mxIsStruct(changes) ? mxGetNumberOfElements(changes) : 0;
        // Changes are kept in the order given and applyChanges() walks them with one cursor, so
        // they must be sorted by Step. Steps 2, 5, 5 are fine, and the two at 5 are taken
        // together.
        for (std::size_t c = 0; c < count; ++c) {
            Change& change = block.changes.emplace_back();
            change.step = std::int64_t(numberOf(mxGetField(changes, c, "Step"), 0));
            std::string param = textOf(mxGetField(changes, c, "Parameter"));
            change.param = -1;
            for (int p = 0; p < kDialogParams; ++p) {
                if (param == kDialogNames[p]) {
                    change.param = p;
                }
            }
            const mxArray* value = mxGetField(changes, c, "Value");
            if (change.param < 0 || value == nullptr) {
                mexErrMsgIdAndTxt("velqo_block:change",
                                  "block %s: a change needs a Parameter "
                                  "among the nine and a Value",
                                  block.name.c_str());
            }
            change.value = mxDuplicateArray(value);
            const mxArray* literal = mxGetField(changes, c, "Literal");
            change.literal = literal != nullptr ? textOf(literal) : shown(value);
            change.line = numberOf(mxGetField(changes, c, "Line"), 0);
        }
    }

    void run() {
        // One loop over all blocks per phase, so each block has finished a phase before any block
        // enters the next. A block that failed is skipped from then on, and the others go on.
        for (auto& block : blocks_) {
            initialize(*block);
        }
        for (int flag : {101, 111, 112, 118, 117}) {
            for (auto& block : blocks_) {
                if (block->active) {
                    // Noted before the call and not after it, since the module may have registered
                    // buffers even if the call then fails, and finish() must still clean up.
                    block->widthsRan = block->widthsRan || flag == 111;
                    if (method(*block, flag, -1)) {
                        if (flag == 101) {
                            block->haveSampleTime = true;
                        } else if (flag == 118) {
                            block->runtime.push_back(snapshot(*block, -1));
                        }
                    }
                }
            }
        }
        // The longest step count among blocks still active. With 3 and 10 steps the loop runs to
        // 10, and the first block sits out from step 3 on.
        std::int64_t last = 0;
        for (auto& block : blocks_) {
            last = block->active && block->steps > last ? block->steps : last;
        }
        for (std::int64_t step = 0; step < last; ++step) {
            bool any = false;
            for (auto& block : blocks_) {
                if (!block->active || step >= block->steps) {
                    continue;
                }
                any = true;
                // False means that a change stopped the block in its check or processing call, so
                // this step's outputs call is left out and does not count in stepsRun.
                if (!applyChanges(*block, step)) {
                    continue;
                }
                block->record.sizes.hostArgWord = 0;
                if (method(*block, 104, step)) {
                    ++block->stepsRun;
                }
            }
            // Ends the run early when all blocks have stopped or reached their own count, so
            // steps_ counts just the steps in which some block took part.
            if (!any) {
                break;
            }
            steps_ = step + 1;
        }
        for (auto& block : blocks_) {
            // Call 119 makes the module write its pairs through nameValueWriter. They are reported
            // only if the call succeeds; those collected before a failure are left out.
            if (block->active && method(*block, 119, -1)) {
                block->rtwWritten = true;
            }
        }
        finish();
    }

    // Cleanup where work widths ran: that call may have registered buffers.
    void finish() {
        for (auto& block : blocks_) {
            if (block->widthsRan) {
                // Cleared before the call, so a second finish() does not clean up the same block
                // twice. That can happen when run() raises and mexFunction calls finish() from its
                // handler. Blocks that failed earlier are cleaned up too.
                block->widthsRan = false;
                block->cleanedUp = method(*block, 107, -1);
                for (const RuntimeParamRecord* entry : block->table) {
                    // Looks at the host's copies after cleanup. A transformed parameter whose data
                    // pointer is still set counts as a buffer left behind, reported as
                    // persistentBlocksLeft.
                    if (entry != nullptr && entry->transformedFlag != 0 && entry->data != nullptr) {
                        ++buffersLeft_;
                    }
                }
            }
            for (Change& change : block->changes) {
                if (change.outcome == "not reached" && change.reason.empty()) {
                    change.reason =
                        block->failed
                            ? std::string("the block stopped at ") + methodName(block->errorFlag)
                            : "the run ended after " + std::to_string(block->stepsRun) +
                                  (block->stepsRun == 1 ? " step" : " steps");
                }
            }
        }
    }

    // Collects the blocks in a cell row, each as reportBlock() gives it, and adds the totals. A
    // block counts as one error at most, since fail() keeps the first.
    mxArray* report(const std::string& model, const std::string& file) const {
        mxArray* out = record(1, {"model", "file", "steps", "blocks", "blockErrors",
                                  "refusedChanges", "persistentBlocksLeft"});
        mxArray* list = mxCreateCellMatrix(1, blocks_.size());
        int errors = 0;
        for (std::size_t k = 0; k < blocks_.size(); ++k) {
            mxSetCell(list, k, reportBlock(*blocks_[k]));
            errors += blocks_[k]->failed ? 1 : 0;
        }
        mxSetField(out, 0, "model", text(model));
        mxSetField(out, 0, "file", text(file));
        mxSetField(out, 0, "steps", real(double(steps_)));
        mxSetField(out, 0, "blocks", list);
        mxSetField(out, 0, "blockErrors", real(errors));
        mxSetField(out, 0, "refusedChanges", real(refused_));
        mxSetField(out, 0, "persistentBlocksLeft", real(double(buffersLeft_)));
        return out;
    }

  private:
    // A value as a literal: a text quoted, a quote in it doubled.
    std::string shown(const mxArray* value) {
        if (mxIsChar(value)) {
            std::string quoted = "'";
            for (char c : textOf(value)) {
                quoted += c == '\'' ? std::string("''") : std::string(1, c);
            }
            return quoted + "'";
        }
        // A real matrix as the model format writes it; any other value as
        // Octave's mat2str does, its class named.
        if (mxIsDouble(value) && !mxIsComplex(value) && mxGetNumberOfDimensions(value) == 2 &&
            !mxIsEmpty(value)) {
            const double* reals = mxGetPr(value);
            const std::size_t rows = mxGetM(value), columns = mxGetN(value);
            // A scalar is written bare and anything larger in brackets.
            std::string literal = rows * columns > 1 ? "[" : "";
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t c = 0; c < columns; ++c) {
                    char number[32];
                    // The reals are stored by columns but written by rows, hence c * rows + r. The
                    // matrix [1 2; 3 4] is stored as 1, 3, 2, 4; for r = 0 and c = 1 the index is
                    // 2, which gives the 2. A blank goes between columns and "; " before each row
                    // after the first.
                    std::snprintf(number, sizeof number, "%.15g", reals[c * rows + r]);
                    literal += (c > 0 ? " " : r > 0 ? "; " : "") + std::string(number);
                }
            }
            return literal + (rows * columns > 1 ? "]" : "");
        }
        // Just the 0x0 real matrix is shown as []. Other empty shapes go on to mat2str, so a 1x0
        // value keeps its shape in the text.
        if (mxIsDouble(value) && mxIsEmpty(value) && mxGetNumberOfDimensions(value) == 2 &&
            mxGetM(value) == 0 && mxGetN(value) == 0) {
            return "[]";
        }
        mxArray* inputs[2] = {const_cast<mxArray*>(value), mxCreateString("class")};
        mxArray* output = nullptr;
        mexCallMATLAB(1, &output, 2, inputs, "mat2str");
        mxDestroyArray(inputs[1]);
        std::string result = textOf(output);
        mxDestroyArray(output);
        return result;
    }

    void initialize(Block& block) {
        double* record = mxGetPr(recordArgument_);
        // The address travels as a real. A double holds whole numbers exactly up to 2^53, above
        // the addresses Linux gives a process by default, so the module can turn it back into the
        // pointer. The second real is the record version.
        record[0] = double(reinterpret_cast<std::uintptr_t>(&block.record));
        record[1] = double(kRecordVersion);
        mxArray* prhs[4] = {arguments_[0], recordArgument_, arguments_[2], arguments_[3]};
        mxArray* plhs[1] = {nullptr};
        mxGetPr(arguments_[3])[0] = 0;
        block.active = true;
        // The initialization differs from the later calls: it asks for one output and passes the
        // record in the second argument, with flag 0 in the fourth. active is set beforehand so
        // that fail() can clear it.
        bool ok = call(block, 0, -1, 1, plhs, prhs);
        // The output is released whether or not the call succeeded, and its reals are copied for
        // the report first.
        if (plhs[0] != nullptr) {
            if (mxIsDouble(plhs[0])) {
                const double* sizes = mxGetPr(plhs[0]);
                block.sizes.assign(sizes, sizes + mxGetNumberOfElements(plhs[0]));
            }
            mxDestroyArray(plhs[0]);
        }
        // Tested only after a successful call, as the expected count is the module's to set. A
        // mismatch stops the block before later calls read dialog values by position.
        if (ok && block.record.sizes.numDialogParamsExpected != kDialogParams) {
            fail(block, 0, -1,
                 "velqoao expects " + std::to_string(block.record.sizes.numDialogParamsExpected) +
                     " dialog parameters, 9 given",
                 false);
            ok = false;
        }
        block.initialized = ok;
    }

    bool method(Block& block, int flag, std::int64_t step) {
        mxGetPr(arguments_[3])[0] = flag;
        mxArray* prhs[4] = {arguments_[0], arguments_[1], arguments_[2], arguments_[3]};
        // The second output slot carries the block record itself, cast to an array pointer. It is
        // no array, so it must not be read or destroyed as one. The output count of -1 goes with
        // this form of call, where initialize() passes 1.
        mxArray* plhs[2] = {nullptr, reinterpret_cast<mxArray*>(&block.record)};
        return call(block, flag, step, -1, plhs, prhs);
    }

    // One call into the module; true when it reported no error. An Octave
    // error raised in the call (the module's, or its driver's through
    // mexCallMATLAB) ends it as it ends any MEX function.
    bool call(Block& block, int flag, std::int64_t step, int nlhs, mxArray** plhs, mxArray** prhs) {
        try {
            entry_(nlhs, plhs, 4, prhs);
        } catch (const std::exception& e) {
            // Octave's text carries the running MEX function's name first.
            std::string message = e.what();
            // The module is entered directly, so Octave takes velqo_block as the running function.
            // "velqo_block: no device" is cut to "no device", while a message without the prefix
            // stays whole.
            std::string prefix = std::string(mexFunctionName()) + ": ";
            if (message.compare(0, prefix.size(), prefix) == 0) {
                message.erase(0, prefix.size());
            }
            fail(block, flag, step, message, true);
            return false;
        }
        // The text is copied and the pointer cleared at once. The root record is shared, so an
        // error left there would be charged to the next block that is called.
        if (root_.errorStatus != nullptr) {
            std::string message = root_.errorStatus;
            root_.errorStatus = nullptr;
            fail(block, flag, step, message, false);
            return false;
        }
        if (block.services.fatalErrorFlag != 0) {
            // The block showed its fatal-error dialog; a host stops it there.
            block.services.fatalErrorFlag = 0;
            fail(block, flag, step, "fatal error flag set", false);
            return false;
        }
        return true;
    }

    void fail(Block& block, int flag, std::int64_t step, const std::string& message, bool raised) {
        // Every failure takes the block out of the run, but the details are kept from the first
        // one. A failing cleanup call therefore does not hide the error that led to it.
        block.active = false;
        if (block.failed) {
            return; // the first error stands
        }
        block.failed = true;
        block.raised = raised;
        block.errorFlag = flag;
        block.errorStep = step;
        block.errorMessage = message;
    }

    // "real 1x2", "text 1x8", "single 1x1": what a change must keep.
    static std::string kindOf(const mxArray* value) {
        std::string kind = mxIsChar(value)     ? "text"
                           : mxIsStruct(value) ? "struct"
                           : mxIsDouble(value) ? (mxIsComplex(value) ? "complex" : "real")
                                               : mxGetClassName(value);
        const mwSize* dims = mxGetDimensions(value);
        for (mwSize d = 0; d < mxGetNumberOfDimensions(value); ++d) {
            kind += (d > 0 ? "x" : " ") + std::to_string(dims[d]);
        }
        return kind;
    }

    bool sameKind(const mxArray* a, const mxArray* b) {
        // The dimension counts are compared before the sizes, because std::equal below reads as
        // many sizes from db as a has. Real 1x2 against real 1x3 passes here and fails there.
        if (mxGetClassID(a) != mxGetClassID(b) || mxIsComplex(a) != mxIsComplex(b) ||
            mxGetNumberOfDimensions(a) != mxGetNumberOfDimensions(b)) {
            return false;
        }
        const mwSize* da = mxGetDimensions(a);
        const mwSize* db = mxGetDimensions(b);
        return std::equal(da, da + mxGetNumberOfDimensions(a), db);
    }

    // The changes of this step, then one check and one processing call for
    // those taken. False when the block stopped.
    bool applyChanges(Block& block, std::int64_t step) {
        bool any = false;
        std::vector<std::size_t> applied;
        // The cursor moves past each change of this step, refused or not, so each is handled once.
        // It stops at the first change meant for another step.
        for (; block.nextChange < block.changes.size() &&
               block.changes[block.nextChange].step == step;
             ++block.nextChange) {
            Change& change = block.changes[block.nextChange];
            any = true;
            const std::uint32_t attribs = block.attribs[change.param];
            const std::string name = kDialogNames[change.param];
            // Attributes of 0 are refused too: the module has to declare a parameter tunable with
            // bit 1, and bit 0 overrides that. A refusal does not stop the block.
            if ((attribs & 1u) != 0 || (attribs & 2u) == 0) {
                refuse(change,
                       name +
                           ((attribs & 1u) != 0 ? " is not tunable"
                                                : " was not declared tunable by the block") +
                           "; the run goes on with " + block.literals[change.param]);
                continue;
            }
            if (!sameKind(block.dialog[change.param], change.value)) {
                refuse(change, name + " is tunable, but a running block keeps its size and kind: " +
                                   kindOf(block.dialog[change.param]) + ", not " +
                                   kindOf(change.value) + "; the run goes on with the old value");
                continue;
            }
            // The old value's reals may still be registered until the
            // processing call: kept until the end.
            retired_.push_back(block.dialog[change.param]);
            // Duplicated again, so the change keeps its own array and the destructor can release
            // both. Two changes of one parameter in the same step are taken in order, and the
            // module sees the last one.
            block.dialog[change.param] = mxDuplicateArray(change.value);
            block.literals[change.param] = change.literal;
            applied.push_back(block.nextChange);
        }
        // When all changes of the step were refused the module is not called, and no snapshot is
        // added.
        if (!any || applied.empty()) {
            return true;
        }
        // The processing call is skipped when the check fails. All changes taken in this step
        // share the outcome, since the module judges them together.
        const bool ok = method(block, 112, step) && method(block, 118, step);
        for (std::size_t k : applied) {
            block.changes[k].outcome = ok ? "applied" : "failed";
        }
        if (ok) {
            block.runtime.push_back(snapshot(block, step));
        }
        return ok;
    }

    void refuse(Change& change, const std::string& reason) {
        change.outcome = "refused";
        change.reason = reason;
        ++refused_;
    }

    MexEntry entry_ = nullptr;
    BlockRecord root_{};
    std::array<mxArray*, 4> arguments_{};
    mxArray* recordArgument_ = nullptr;
    std::vector<mxArray*> retired_;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::int64_t steps_ = 0;
    int refused_ = 0;
    std::int64_t buffersLeft_ = 0;
};

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1 || nlhs > 1) {
        mexErrMsgIdAndTxt("velqo_block:usage",
                          "usage: report = velqo_block(blocks or model file, steps, "
                          "'RefuseInputPorts', false)");
    }
    // A missing or empty second argument gives -1, which leaves the step count to each block's
    // Steps field or the default.
    double steps = nrhs >= 2 && !mxIsEmpty(prhs[1]) ? mxGetScalar(prhs[1]) : -1;
    bool refusePorts = false;
    for (int k = 2; k + 1 < nrhs; k += 2) {
        if (textOf(prhs[k]) == "RefuseInputPorts") {
            refusePorts = mxGetScalar(prhs[k + 1]) != 0;
        } else {
            mexErrMsgIdAndTxt("velqo_block:usage", "unknown option '%s'", textOf(prhs[k]).c_str());
        }
    }
    std::string model = "velqo_block", file;
    mxArray* read = nullptr;
    const mxArray* blocks = prhs[0];
    if (mxIsChar(blocks)) {
        file = textOf(blocks);
        mxArray* input = const_cast<mxArray*>(blocks);
        // velqo_model returns the struct array of blocks and the model's name. The struct is kept
        // in read until the report is made, while the name is copied and released at once.
        mxArray* outputs[2] = {nullptr, nullptr};
        mexCallMATLAB(2, outputs, 1, &input, "velqo_model");
        read = outputs[0];
        model = textOf(outputs[1]);
        mxDestroyArray(outputs[1]);
        blocks = read;
    }
    if (!mxIsStruct(blocks)) {
        mexErrMsgIdAndTxt("velqo_block:usage", "the blocks must be a struct array or a model file");
    }
    auto host = std::make_unique<Host>();
    host->load();
    for (std::size_t k = 0; k < mxGetNumberOfElements(blocks); ++k) {
        host->add(blocks, k, model, steps, refusePorts);
    }
    try {
        host->run();
    } catch (...) {
        // An exception that leaves run() still gets the module's cleanup calls before it goes on
        // to Octave. Errors raised inside a single module call do not normally come here, since
        // call() turns them into a failed block.
        host->finish();
        throw;
    }
    // Made while the host still exists. The report holds its own copies of texts and numbers, so
    // it remains valid after the host and its blocks are destroyed on return.
    plhs[0] = host->report(model, file);
    if (read != nullptr) {
        mxDestroyArray(read);
    }
}

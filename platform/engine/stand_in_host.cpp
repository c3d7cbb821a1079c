// The stand-in's block host behind the engine's call interface.
#include "platform/engine/stand_in_host.h"

#include "platform/boards/velqoio.h"
#include "platform/engine/simulation.h"
#include "platform/mx/books.h"
#include "platform/mx/interpreter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vh {

namespace {

// The S-function's name, which is the module's.
constexpr const char* kFunctionName = "velqoao";
// The driver whose queries a parameter check and a start call make.
constexpr const char* kDriver = "velqoio";

// Complexity shows for doubles alone: a complex value of another numeric class gets the same word
// as a real one, though sameKind still tells the two apart.
const char* kindName(ArrayClass arrayClass, bool complex) {
    switch (arrayClass) {
    case ArrayClass::Char:
        return "text";
    case ArrayClass::Struct:
        return "struct";
    case ArrayClass::Double:
        return complex ? "complex" : "real";
    default:
        return className(arrayClass); // int32, single, logical...
    }
}

// The flags around which method() counts driver queries; for the others it reports none.
bool asksDriver(int flag) {
    return flag == kFlagCheckParameters || flag == kFlagStart;
}

} // namespace

// A HostValue is an index into values_, handed out in model order: a block's dialog values first,
// then its changes. dialog_ and changes_ keep these indices by block.
StandInHost::StandInHost(BlockHost& host, const Model& model)
    : host_(host), shown_(interpreter().dialogs) {
    try {
        for (const ModelBlock& block : model.blocks) {
            std::vector<HostValue>& dialog = dialog_.emplace_back();
            for (const ModelValue& value : block.values) {
                dialog.push_back(make(value));
            }
            std::vector<HostValue>& changes = changes_.emplace_back();
            for (const ParamChange& change : block.changes) {
                changes.push_back(make(change.value));
            }
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the copies made so far are
        // destroyed here.
        for (Value& value : values_) {
            destroyHostArray(value.array);
        }
        throw;
    }
}

// Removes the blocks still held. removeBlock leaves null in a slot, so no block is removed twice.
StandInHost::~StandInHost() {
    for (Block* block : blocks_) {
        if (block != nullptr) {
            host_.removeBlock(*block);
        }
    }
    for (Value& value : values_) {
        destroyHostArray(value.array); // the changes never applied
    }
}

// The block's own copy, made now and not when the block takes it: a change
// applied in the loop hands over an array and makes none. Copied outside any
// module call, the copy is the host's.
HostValue StandInHost::make(const ModelValue& model) {
    if (!model) {
        throw std::invalid_argument("a model value that the model reader did not parse");
    }
    // The entry comes before the copy, so an array always has an owner: if copyArray throws, the
    // entry just holds null.
    Value& value = values_.emplace_back();
    value.model = model;
    value.array = copyArray(model.get());
    return static_cast<HostValue>(values_.size() - 1);
}

// Hands the array over and leaves null, so the destructor does not destroy what a block now holds.
// A value can be taken once; a second take gives null. The model's own value stays readable.
HostArray* StandInHost::take(HostValue value) {
    return std::exchange(values_[static_cast<std::size_t>(value)].array, nullptr);
}

HostValue StandInHost::dialogValue(std::size_t block, std::size_t param) const {
    return dialog_[block][param];
}

HostValue StandInHost::changeValue(std::size_t block, std::size_t change) const {
    return changes_[block][change];
}

// Compares class, complexity and dimensions, not contents: a 1-by-3 and a 3-by-1 differ. It reads
// the model's values, so it still works after a block took the copy.
bool StandInHost::sameKind(HostValue a, HostValue b) const {
    const HostArray& x = modelValue(a);
    const HostArray& y = modelValue(b);
    return x.arrayClass == y.arrayClass && x.complex == y.complex && x.dims == y.dims;
}

std::string StandInHost::kindText(HostValue value) const {
    const HostArray& v = modelValue(value);
    return std::string(kindName(v.arrayClass, v.complex)) + " " + dimsText(v.dims, "x");
}

// Empty text gives an empty string; nullopt means that the value is not text.
std::optional<std::string> StandInHost::textOf(HostValue value) const {
    const HostArray& v = modelValue(value);
    if (v.arrayClass != ArrayClass::Char) {
        return std::nullopt;
    }
    return v.text;
}

// Uses up the dialog values: each handle's array goes to the block. The id is the slot in blocks_.
BlockId StandInHost::addBlock(const std::string& path, std::span<const HostValue> dialog) {
    // The S-function's name is the module's; the model names the path.
    Block& block = host_.addBlock(kFunctionName, path);
    std::vector<HostArray*> arrays;
    // Reserved before the first take, so that no push_back can throw while an array belongs to
    // nobody.
    arrays.reserve(dialog.size());
    for (HostValue value : dialog) {
        arrays.push_back(take(value));
    }
    block.setDialog(std::move(arrays));
    blocks_.push_back(&block);
    return static_cast<BlockId>(blocks_.size() - 1);
}

void StandInHost::removeBlock(BlockId block) {
    Block*& found = blocks_[static_cast<std::size_t>(block)];
    host_.removeBlock(*found);
    // The slot is nulled, not erased, so the ids of later blocks keep their meaning. This id must
    // not be used again, since blockOf dereferences the slot.
    found = nullptr;
}

// The call's outcome as the engine reads it, in a report reused by every
// call: a call that went right (every step, nearly) copies nothing.
const CallReport& StandInHost::settle(Block& block, CallOutcome& outcome,
                                      std::size_t dialogsBefore) {
    const std::vector<Dialog>& shown = shown_;
    // Judged first: the swaps and the flag reset below change what quiet() reads.
    lastQuiet_ = quiet(block, outcome, dialogsBefore);
    last_.raised = outcome.raised;
    last_.error.swap(outcome.error);
    last_.errorStatus.swap(outcome.errorStatus);
    last_.violations.swap(outcome.violations);
    last_.fatalErrorFlag = block.services.fatalErrorFlag != 0;
    // Cleared once read, so that the next call does not report this error again.
    block.services.fatalErrorFlag = 0;
    last_.dialogs.clear();
    // Only this call's dialogs: with 2 shown before and 3 after, just index 2 is copied.
    for (std::size_t k = dialogsBefore; k < shown.size(); ++k) {
        last_.dialogs.push_back(ShownDialog{shown[k].message, shown[k].title, shown[k].mode});
    }
    last_.output.clear();
    const HostArray* output = outcome.output.get();
    // Output of another class leaves last_.output empty, but the call still does not count as
    // quiet.
    if (output != nullptr && output->arrayClass == ArrayClass::Double) {
        last_.output = output->real;
    }
    // One report serves all blocks, so the caller must read it before the next initialize or
    // method call.
    return last_;
}

const CallReport& StandInHost::initialize(BlockId id) {
    Block& block = blockOf(id);
    const std::size_t dialogs = shown_.size();
    CallOutcome outcome = host_.initialize(block, 1);
    last_.boardQueries = 0;
    return settle(block, outcome, dialogs);
}

const CallReport& StandInHost::method(BlockId id, int flag) {
    Block& block = blockOf(id);
    const std::size_t dialogs = shown_.size();
    if (!asksDriver(flag)) {
        CallOutcome outcome = host_.method(block, flag);
        last_.boardQueries = 0;
        // Both must be quiet: after a call that reported something, a quiet one still goes through
        // settle to clear the old contents.
        if (lastQuiet_ && quiet(block, outcome, dialogs)) {
            return last_; // every step, nearly: last_ says it already
        }
        return settle(block, outcome, dialogs);
    }
    // Counted, not read from the log, which keeps only the latest calls.
    const int queries = interpreter().countCalls(kDriver);
    CallOutcome outcome = host_.method(block, flag);
    // The count grows over the run, so the difference is this call's: 12 before and 15 after give
    // 3. settle leaves this field alone.
    last_.boardQueries = interpreter().countCalls(kDriver) - queries;
    return settle(block, outcome, dialogs);
}

BlockRecord& StandInHost::record(BlockId block) {
    return blockOf(block).record;
}

std::span<const InputPortRecord> StandInHost::inputPorts(BlockId block) {
    return blockOf(block).inputPorts;
}

std::span<const OutputPortRecord> StandInHost::outputPorts(BlockId block) {
    return blockOf(block).outputPorts;
}

std::span<RuntimeParamRecord* const> StandInHost::runtimeParams(BlockId block) {
    return blockOf(block).runtimeTable;
}

// Sizes each port's buffer to its width, filled with zeros, and returns the first port's. A
// negative width counts as 0. Calling again zeroes the signal and may invalidate an earlier span.
std::span<double> StandInHost::inputSignal(BlockId id) {
    Block& block = blockOf(id);
    for (std::size_t p = 0; p < block.inputPorts.size() && p < block.inputData.size(); ++p) {
        block.inputData[p].assign(static_cast<std::size_t>(std::max(0, block.inputPorts[p].width)),
                                  0.0);
    }
    if (block.inputData.empty()) {
        return {};
    }
    return block.inputData[0];
}

// Uses up the value's copy, so a change can be applied once.
void StandInHost::setDialogParam(BlockId block, std::size_t param, HostValue value) {
    blockOf(block).setDialogParam(static_cast<std::int32_t>(param), take(value));
}

std::vector<NameValuePair> StandInHost::takePairs(BlockId id) {
    Block& block = blockOf(id);
    std::vector<NameValuePair> pairs = std::move(block.pairs);
    // A moved-from vector's contents are unspecified; clearing makes the next call return only
    // pairs added since.
    block.pairs.clear();
    return pairs;
}

// The allocator's count as it stands, not a difference since this host was made.
std::int64_t StandInHost::persistentBlocks() const {
    return allocator().counts.livePersistentBlocks;
}

// Made once a run for each board asked for.
const BoardEntry* StandInHost::boardEntry(const std::string& name) {
    // Fetched on the first request and then held, which keeps the Board pointers used as keys in
    // entries_ valid.
    if (!database_) {
        database_ = activeBoardDatabase();
    }
    const Board* found = database_ ? database_->find(name) : nullptr;
    if (found == nullptr) {
        return nullptr;
    }
    auto entry = entries_.find(found);
    if (entry == entries_.end()) {
        // The qualifier is needed: the member of the same name hides the free function.
        entry = entries_.emplace(found, vh::boardEntry(*found)).first;
    }
    // Stays valid as more boards are added, since an unordered_map does not move its elements.
    return &entry->second;
}

// Every value is copied before the first block call, so a bad model throws before anything runs.
// `calls` serves as both the host calls and the board entries, and its destructor removes leftover
// blocks even when the run throws.
SimulationReport simulate(BlockHost& host, const Model& model, const SimulationOptions& options) {
    StandInHost calls(host, model);
    return runSimulation(calls, &calls, model, options);
}

} // namespace vh

// The stand-in block host: block records, the host's services, and the two calls.
#include "platform/blockhost/block_host.h"
#include "platform/blockhost/module_loader.h"
#include "platform/mx/interpreter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#ifndef VELQOAO_MODULE_PATH
// Used when the build defines no path of its own; defaultModulePath() falls back to it when the
// environment variable is unset or empty.
#define VELQOAO_MODULE_PATH "velqoao.mexa64"
#endif

namespace vh {

namespace {

// Requests beyond these are refused, as a host out of memory would.
constexpr std::int32_t kMaxPorts = 1 << 16;
constexpr std::int32_t kMaxRuntimeParams = 1 << 16;
// Bounds both the dimension count and the dialog-index count of a run-time parameter, so neither
// copy in hostRuntimeParamService can be sized by a wild number.
constexpr std::int32_t kMaxDims = 1 << 10;

// The live blocks by record, for the run-time service.
std::unordered_map<const BlockRecord*, Block*>& blocksByRecord() {
    // Allocated once and not deleted, so the table is still there for a Block destroyed during
    // static destruction.
    static auto* table = new std::unordered_map<const BlockRecord*, Block*>;
    return *table;
}

// The live blocks by address: the context word of the setters and the writer.
std::unordered_set<const void*>& liveBlocks() {
    static auto* blocks = new std::unordered_set<const void*>;
    return *blocks;
}

// Looks the address up before casting it. A context word that is not in the set gives null and is
// not dereferenced.
Block* blockOf(const void* context) {
    if (liveBlocks().count(context) == 0) {
        return nullptr;
    }
    return static_cast<Block*>(const_cast<void*>(context));
}

void setRootStatus(Block& block, const Refusals& refusals) {
    if (!refusals.message) {
        return;
    }
    // A block built with a null root reports into its own record.
    BlockRecord* root = block.record.rootRecord ? block.record.rootRecord : &block.record;
    // The record borrows the text. The plan's message must stay unchanged until takeErrorStatus()
    // has copied it at the end of the call.
    root->errorStatus = refusals.message->c_str();
}

// Shortest text that reads back as the same double: 3.0 gives "3" and 111.9 gives "111.9". The
// longest such text has 24 characters, so the buffer cannot run out.
std::string flagText(double flag) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, flag);
    return std::string(text, result.ptr);
}

// Whether a method call's flag argument asks for `method`: the module
// truncates the flag, so 111.9 is a kFlagSetWorkWidths call.
bool servesFlag(double flag, MethodFlag method) {
    // Compares as doubles instead of converting the flag to an integer, which would be undefined
    // for NaN or a huge value. With a method of 111, flags from 111 up to but not including 112
    // match; NaN matches nothing.
    const auto served = static_cast<double>(method);
    return flag >= served && flag < served + 1;
}

// Appends to the allocator's shared list; callOn() later cuts out the entries its own call added.
void noteViolation(const std::string& callName, const std::string& what) {
    allocator().violations.push_back("mexFunction: " + what + " (in call '" + callName + "')");
}

void checkEnding(CallEnding ending) {
#if defined(_WIN32)
    if (ending != CallEnding::Longjmp) {
        throw std::invalid_argument("calls end only by longjmp on Windows: the module's C++ "
                                    "runtime is its own and cannot unwind the host's exceptions");
    }
#else
    (void)ending;
#endif
}

// Enters the module with a landing armed; 0 when the call returned, else how
// it ended by longjmp (kLandedByError, kLandedOutOfMemory). Nothing in this
// frame has a destructor, and after the jump nothing of it is read but the
// landing.
[[gnu::noinline]] int enterLanded(MexFunctionFn entry, std::int32_t nlhs, HostArray** plhs,
                                  std::int32_t nrhs, HostArray** prhs) {
    CallLanding landing;
    if (int how = setjmp(landing.buffer); how != 0) {
        return how;
    }
    // Armed after setjmp has filled the buffer, so a jump cannot land on an unset one.
    armLanding(&landing);
    try {
        entry(nlhs, plhs, nrhs, prhs);
    } catch (...) {
        // The landing lives in this frame. It must be disarmed before the exception leaves, or a
        // later error would jump into a frame that is gone.
        disarmLanding(&landing);
        throw;
    }
    disarmLanding(&landing);
    return 0;
}

} // namespace

CallEnding defaultCallEnding() {
    const char* text = std::getenv("VELQO_CALL_ENDING");
    // An empty variable counts as unset and gives the platform's default.
    if (text == nullptr || *text == '\0') {
#if defined(_WIN32)
        return CallEnding::Longjmp;
#else
        return CallEnding::Throw;
#endif
    }
    std::optional<CallEnding> ending = parseCallEnding(text);
    if (!ending) {
        throw std::invalid_argument(std::string("VELQO_CALL_ENDING is '") + text +
                                    "'; it takes throw or longjmp");
    }
    // On Windows "throw" parses correctly but is still refused here.
    checkEnding(*ending);
    return *ending;
}

// The record is filled with pointers into this very object (texts, slots, vectors, services),
// which is why a Block can be neither copied nor moved.
Block::Block(std::string blockName, std::string blockPath, BlockRecord* root)
    : name(std::move(blockName)), path(std::move(blockPath)) {
    record.blockName = name.c_str();
    record.blockPath = path.c_str();
    record.rootRecord = root;
    record.setNumInputPorts = hostSetNumInputPorts;
    // The context word is the Block's own address, which blockOf() looks up when the setter is
    // called.
    record.setNumInputPortsContext = this;
    record.setNumOutputPorts = hostSetNumOutputPorts;
    record.setNumOutputPortsContext = this;
    record.hostServices = &services;
    services.nameValueWriter = hostNameValueWriter;
    services.writerContext = this;
    services.runtimeParamService = hostRuntimeParamService;
    record.portMethodSlots = &portSlots;
    // Points at the vector's storage. Code that makes the vector grow has to set this pointer
    // again.
    record.sampleTimePeriods = periods.data();
    record.sampleTimeOffsets = offsets.data();
    record.runtimeParams = nullptr;
    // Registered under two keys: the run-time service receives the record's address, the setters
    // and the writer receive the Block's.
    blocksByRecord()[&record] = this;
    liveBlocks().insert(this);
}

Block::~Block() {
    // Unregistered first, so a service call naming this block is refused from here on. The dialog
    // arrays belong to the block and go with it.
    blocksByRecord().erase(&record);
    liveBlocks().erase(this);
    for (HostArray* value : dialog) {
        destroyHostArray(value);
    }
}

namespace {
// Must follow every change to the dialog or attribute vectors, since growth can move their storage
// and leave the record pointing at freed memory. An empty vector is shown as null.
void syncDialog(Block& block) {
    block.record.numDialogParams = static_cast<std::int32_t>(block.dialog.size());
    block.record.dialogParams = block.dialog.empty() ? nullptr : block.dialog.data();
    block.record.dialogParamAttribs = block.attribs.empty() ? nullptr : block.attribs.data();
}
} // namespace

void Block::setDialog(std::vector<HostArray*> values) {
    std::vector<HostArray*> old = std::move(dialog);
    dialog = std::move(values);
    for (HostArray* value : dialog) {
        if (value != nullptr) {
            // Marked as the host's so that the module's mxDestroyArray refuses it.
            value->owner = ArrayOwner::Host;
        }
    }
    for (HostArray* value : old) {
        // An array handed in again stays alive; a replaced one that is absent from the new list is
        // destroyed.
        if (std::find(dialog.begin(), dialog.end(), value) == dialog.end()) {
            destroyHostArray(value);
        }
    }
    // Attribute words are kept by position, not by array: going from two values to three keeps
    // words 0 and 1 and adds a zero for 2.
    attribs.resize(dialog.size(), 0);
    syncDialog(*this);
}

void Block::setDialogParam(std::int32_t index, HostArray* value) {
    if (index < 0) {
        throw std::out_of_range("setDialogParam: negative index");
    }
    auto at = static_cast<std::size_t>(index);
    while (dialog.size() <= at) {
        // Slots skipped on the way get empty 0x0 arrays, and the target slot starts as null. With
        // one value and index 3, slots 1 and 2 become empty arrays and slot 3 holds null until
        // `value` is stored below.
        dialog.push_back(dialog.size() == at ? nullptr : makeReal(0, 0));
    }
    attribs.resize(dialog.size(), 0);
    HostArray* old = dialog[at];
    dialog[at] = value;
    if (value != nullptr) {
        value->owner = ArrayOwner::Host;
    }
    // Setting the array that is already there must not destroy it.
    if (old != value) {
        destroyHostArray(old);
    }
    syncDialog(*this);
}

void Block::rename(const std::string& blockName, const std::string& blockPath) {
    name = blockName;
    path = blockPath;
    // Assigning to the strings can move their buffers, so the record's pointers are taken afresh.
    record.blockName = name.c_str();
    record.blockPath = path.c_str();
}

void Block::setOutputPortWidth(std::int32_t port, std::int32_t width) {
    // The port must already exist, so a port count has to be set first; setNumPorts() sizes
    // outputPorts and outputData alike, which lets one check cover both.
    if (port < 0 || static_cast<std::size_t>(port) >= outputPorts.size() || width < 0) {
        throw std::out_of_range("setOutputPortWidth: no such port or a negative width");
    }
    auto& data = outputData[static_cast<std::size_t>(port)];
    // Clears the old signal and may move the buffer, so signalData is set again below. Width 0
    // leaves it null.
    data.assign(static_cast<std::size_t>(width), 0.0);
    outputPorts[static_cast<std::size_t>(port)].width = width;
    outputPorts[static_cast<std::size_t>(port)].signalData = data.empty() ? nullptr : data.data();
}

namespace {
// One side's ports: the count in the record's sizes, the port records and
// the host's signals beside them.
template <typename PortRecord>
std::int32_t setNumPorts(void* context, std::int32_t count, std::int32_t BlockSizes::*numPorts,
                         std::vector<PortRecord> Block::*ports,
                         std::vector<std::vector<double>> Block::*data,
                         PortRecord* BlockRecord::*recordPorts) {
    // Returns 1 when the count is taken and 0 when it is refused; a refusal leaves the block as it
    // was.
    Block* block = blockOf(context);
    if (block == nullptr || count < 0 || count > kMaxPorts) {
        return 0;
    }
    block->record.sizes.*numPorts = count;
    std::vector<PortRecord>& records = block->*ports;
    // Starts from fresh port records even when the count is unchanged, so earlier widths and
    // signals are lost. Pointers the caller kept to the old records are no longer valid.
    records.assign(static_cast<std::size_t>(count), PortRecord{});
    (block->*data).assign(static_cast<std::size_t>(count), {});
    block->record.*recordPorts = count > 0 ? records.data() : nullptr;
    return 1;
}
} // namespace

// The four member pointers must name the same side of the block, or the count and the port records
// would disagree.
std::int32_t hostSetNumInputPorts(void* context, std::int32_t count) {
    return setNumPorts(context, count, &BlockSizes::numInputPorts, &Block::inputPorts,
                       &Block::inputData, &BlockRecord::inputPorts);
}

std::int32_t hostSetNumOutputPorts(void* context, std::int32_t count) {
    return setNumPorts(context, count, &BlockSizes::numOutputPorts, &Block::outputPorts,
                       &Block::outputData, &BlockRecord::outputPorts);
}

std::int32_t hostRuntimeParamService(BlockRecord* record, std::int32_t operation, std::int32_t a,
                                     void* b) {
    auto found = blocksByRecord().find(record);
    if (found == blocksByRecord().end()) {
        return 0;
    }
    Block& block = *found->second;
    // Logged as not accepted before anything is checked. Each early return below leaves it so, and
    // the last lines flip it on success.
    block.runtimeRequests.push_back(ServiceRequest{operation, a, false});
    // The plan is asked before the arguments are examined, so a malformed request also counts
    // towards it.
    if (block.runtimeRefusals.refuseNext()) {
        setRootStatus(block, block.runtimeRefusals);
        return 0;
    }
    if (operation == 0) {
        if (a < 0 || a > kMaxRuntimeParams) {
            return 0;
        }
        // Operation 0 opens a registration: a = 3 gives three null slots, to be filled through
        // indices 0 to 2. The copies of the previous registration are dropped, since no slot
        // refers to them any more.
        block.runtimeTable.assign(static_cast<std::size_t>(a), nullptr);
        block.runtimeCopies.clear();
        block.record.runtimeParams = a > 0 ? block.runtimeTable.data() : nullptr;
    } else if (operation == 1) {
        const auto* source = static_cast<const RuntimeParamRecord*>(b);
        // Operation 1 needs a slot made by operation 0; while the table is empty every index is
        // refused. A count above zero also needs its pointer, because the ranges are read below.
        if (source == nullptr || a < 0 ||
            static_cast<std::size_t>(a) >= block.runtimeTable.size() || source->numDims < 0 ||
            source->numDims > kMaxDims || (source->numDims > 0 && source->dims == nullptr) ||
            source->numDialogParamIndices < 0 || source->numDialogParamIndices > kMaxDims ||
            (source->numDialogParamIndices > 0 && source->dialogParamIndices == nullptr)) {
            return 0;
        }
        // The module's record and what it points at are its temporaries.
        RuntimeParamCopy& copy = block.runtimeCopies.emplace_back();
        // The copies sit in a deque because adding at its end does not move earlier elements, so
        // the addresses already in runtimeTable stay valid. Filling a slot twice adds a second
        // copy; the first remains until the next operation 0.
        copy.record = *source;
        copy.name = source->name ? source->name : "";
        copy.dims.assign(source->dims, source->dims + source->numDims);
        copy.dialogParamIndices.assign(source->dialogParamIndices,
                                       source->dialogParamIndices + source->numDialogParamIndices);
        // The struct copy above still points at the module's texts and arrays, so the pointers are
        // turned to the host's own copies.
        copy.record.name = copy.name.c_str();
        // With plainRuntimeCopies the dims pointer stays the one the module supplied, so it
        // follows whatever happens to that memory.
        if (!block.plainRuntimeCopies) {
            copy.record.dims = copy.dims.empty() ? nullptr : copy.dims.data();
        }
        copy.record.dialogParamIndices =
            copy.dialogParamIndices.empty() ? nullptr : copy.dialogParamIndices.data();
        block.runtimeTable[static_cast<std::size_t>(a)] = &copy.record;
        block.record.runtimeParams = block.runtimeTable.data();
    } else {
        return 0;
    }
    block.runtimeRequests.back().accepted = true;
    return 1;
}

std::int32_t hostNameValueWriter(void* writerContext, std::int32_t code, const char* name,
                                 const void* value, std::int32_t dataType, std::int32_t rows,
                                 std::int32_t columns) {
    Block* block = blockOf(writerContext);
    if (block == nullptr) {
        return 0;
    }
    // Logged before the refusal plan and the decoding, so a refused or undecodable pair still
    // shows up as a request that was not accepted.
    block->writerRequests.push_back(ServiceRequest{code, 0, false});
    if (block->writerRefusals.refuseNext()) {
        setRootStatus(*block, block->writerRefusals);
        return 0;
    }
    std::optional<NameValuePair> pair = decodePair(code, name, value, dataType, rows, columns);
    if (!pair) {
        return 0;
    }
    // Pairs are kept in the order they were accepted; duplicates are not merged.
    block->pairs.push_back(std::move(*pair));
    block->writerRequests.back().accepted = true;
    return 1;
}

BlockHost::BlockHost(const std::string& modulePath, CallEnding ending)
    : ending_(ending), methodArgs_{ArrayPtr(makeReal(0, 0)), ArrayPtr(makeReal(0, 0)),
                                   ArrayPtr(makeReal(0, 0)), ArrayPtr(makeScalar(0))},
      recordArg_(makeReal(2, 1)) {
    // Checked before the module is loaded, so a refused ending leaves nothing to close.
    checkEnding(ending);
    // The root record is its own root, and addBlock() gives every block this same one, so the host
    // finds error texts in a single place.
    root_.rootRecord = &root_;
    root_.blockName = "model";
    root_.blockPath = "model";
    std::string why;
    handle_ = openModule(modulePath, &why);
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load module '" + modulePath + "': " + why);
    }
    void* symbol = findSymbol(handle_, "mexFunction", &why);
    if (symbol == nullptr) {
        // The destructor does not run for a constructor that throws, so the handle is closed here.
        closeModule(handle_);
        throw std::runtime_error("module '" + modulePath + "' has no mexFunction: " + why);
    }
    entry_ = reinterpret_cast<MexFunctionFn>(symbol);
}

BlockHost::~BlockHost() {
    // The blocks are destroyed while the module is still loaded.
    blocks_.clear();
    if (handle_ != nullptr) {
        closeModule(handle_);
    }
}

void BlockHost::setCallEnding(CallEnding ending) {
    checkEnding(ending);
    ending_ = ending;
}

// Blocks are held by pointer, so the returned reference survives later additions and ends with
// removeBlock() or the host.
Block& BlockHost::addBlock(const std::string& name, const std::string& path) {
    blocks_.push_back(std::make_unique<Block>(name, path, &root_));
    return *blocks_.back();
}

// Destroys the block, so the caller's reference is dead afterwards. A block of another host is not
// found and is left alone.
void BlockHost::removeBlock(Block& block) {
    auto found = std::find_if(blocks_.begin(), blocks_.end(),
                              [&](const std::unique_ptr<Block>& b) { return b.get() == &block; });
    if (found != blocks_.end()) {
        blocks_.erase(found);
    }
}

CallOutcome BlockHost::initialize(Block& block, std::int32_t nlhs) {
    // Made once, as the method call's are, and set anew each time: the module
    // can only read them. Flag 0 is the scalar of the method calls.
    recordArg_->real = {static_cast<double>(reinterpret_cast<std::uintptr_t>(&block.record)),
                        static_cast<double>(kRecordVersion)};
    // The scalar is shared with method(), which leaves its last flag in it.
    methodArgs_[3]->real.assign(1, 0.0);
    HostArray* prhs[4] = {methodArgs_[0].get(), recordArg_.get(), methodArgs_[2].get(),
                          methodArgs_[3].get()};
    // Four slots serve up to nlhs 4, and a larger count uses the vector. At least one slot must
    // exist even for nlhs 0, as takeSlotZero() reads slot 0 for any count that is not negative.
    HostArray* few[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<HostArray*> many;
    HostArray** plhs = few;
    if (nlhs > 4) {
        many.assign(static_cast<std::size_t>(nlhs), nullptr);
        plhs = many.data();
    }
    return call(nlhs, plhs, 4, prhs, "initialize " + block.name);
}

CallOutcome BlockHost::method(Block& block, double flag) {
    // Read when the call opens: fetched while the arguments are set.
    __builtin_prefetch(&block.recordBlocks);
    // The arguments are made once, as a method call is made for every block at
    // every step; the module can only read them (mxDestroyArray refuses the
    // host's arrays), and the flag is set anew each time.
    methodArgs_[3]->real.assign(1, flag);
    HostArray* prhs[4] = {methodArgs_[0].get(), methodArgs_[1].get(), methodArgs_[2].get(),
                          methodArgs_[3].get()};
    // Slot 1 carries the record's address dressed as an array pointer. It must not be treated as
    // an array; with nlhs -1 takeSlotZero() looks at no slot at all.
    HostArray* plhs[2] = {nullptr, reinterpret_cast<HostArray*>(&block.record)};
    // Compared by bits, so a repeated NaN still hits the kept name, and 0.0 and -0.0 get their own
    // texts. The test for an empty name covers the first call, whose flag 0.0 would otherwise
    // match the initial bits.
    const auto flagBits = std::bit_cast<std::uint64_t>(flag);
    if (methodName_.empty() || flagBits != methodNameFlag_) {
        methodName_ = "method " + flagText(flag);
        methodNameFlag_ = flagBits;
    }
    // Registering again before the module gave the last registration's
    // buffers back loses them: the host's fault, which this host never makes.
    const bool registers = servesFlag(flag, kFlagSetWorkWidths);
    // Decided before the call, because the requests made during it set registrationLive again.
    const bool breach = registers && block.registrationLive;
    // Read only when needed: a step's call reads no more of the block.
    const std::size_t requestsBefore = registers ? block.runtimeRequests.size() : 0;
    CallOutcome outcome =
        callOn(-1, plhs, 4, prhs, methodName_, &block.record, &block.recordBlocks);
    if (breach) {
        noteViolation(methodName_, "host-order breach: mdlSetWorkWidths again without mdlCleanup "
                                   "since the last registration");
        // callOn() has already collected its violations, so this one is added to the outcome by
        // hand.
        outcome.violations.push_back(allocator().violations.back());
    }
    if (registers) {
        // Looks only at requests made by this call. An accepted operation 0 marks a live
        // registration, even one for zero parameters.
        for (std::size_t i = requestsBefore; i < block.runtimeRequests.size(); ++i) {
            const ServiceRequest& request = block.runtimeRequests[i];
            block.registrationLive =
                block.registrationLive || (request.operation == 0 && request.accepted);
        }
    } else if (servesFlag(flag, kFlagCleanup)) {
        // A cleanup ends the registration even when the call raised an error.
        block.registrationLive = false;
    }
    return outcome;
}

namespace {

// Makes the call as `ending` says, noting in `outcome` how it ended. True when
// the host's own memory ran out during it.
bool enterModule(MexFunctionFn entry, CallEnding ending, std::int32_t nlhs, HostArray** plhs,
                 std::int32_t nrhs, HostArray** prhs, CallOutcome& outcome) {
    bool exhausted = false;
    try {
        if (ending == CallEnding::Throw) {
            entry(nlhs, plhs, nrhs, prhs);
        } else if (int how = enterLanded(entry, nlhs, plhs, nrhs, prhs); how != 0) {
            // Running out of memory leaves the error text empty; callOn() turns it into
            // std::bad_alloc.
            exhausted = how == kLandedOutOfMemory;
            outcome.raised = true;
            outcome.error = exhausted ? std::string() : landedError();
        }
    } catch (const ModuleError& e) {
        outcome.raised = true;
        outcome.error = e.what();
    } catch (const std::bad_alloc&) {
        // Has to stand before the std::exception handler, which would otherwise catch it as an
        // ordinary block error.
        exhausted = true;
        outcome.raised = true;
    } catch (const std::exception& e) {
        outcome.raised = true;
        outcome.error = e.what();
    }
    return exhausted;
}

// The message the call left in the root record, which the host then clears.
void takeErrorStatus(BlockRecord& root, CallOutcome& outcome) {
    if (root.errorStatus != nullptr) {
        // The text is copied at once because the block's buffer may change later. The address is
        // kept for comparison, and clearing the field stops the next call from reporting this
        // message again.
        outcome.errorStatus = std::string(root.errorStatus);
        outcome.errorStatusAddress = root.errorStatus;
        root.errorStatus = nullptr;
    }
}

// What the module left in left-hand slot 0, taken before the call's books
// close: its own temporary is kept (moved out once the call ends), anything
// else the host still holds is copied, so the outcome never shares an array.
struct SlotZero {
    std::vector<HostArray*> keep; // for endCall
    HostArray* copySource = nullptr;
};

SlotZero takeSlotZero(std::int32_t nlhs, HostArray** plhs, const std::string& callName,
                      bool raised) {
    SlotZero taken;
    HostArray* returned = nlhs >= 0 && plhs != nullptr ? plhs[0] : nullptr;
    if (returned == nullptr) {
        return taken;
    }
    // Liveness is checked before the owner field is read, since the slot may hold any address.
    if (!isLiveArray(returned)) {
        noteViolation(callName,
                      "left-hand slot 0 holds " + pointerText(returned) + ", not a live array");
        plhs[0] = nullptr;
    } else if (returned->owner == ArrayOwner::CallTemp) {
        // After an error the array is not put on the keep list, so the outcome has no output.
        if (!raised) {
            taken.keep.push_back(returned);
        }
        plhs[0] = nullptr;
    } else if (!raised) {
        taken.copySource = returned;
    }
    return taken;
}

} // namespace

CallOutcome BlockHost::call(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs,
                            HostArray** prhs, const std::string& callName, const void* context) {
    // Without a RecordBlocks at hand, beginCall() gets the context instead.
    return callOn(nlhs, plhs, nrhs, prhs, callName, context, nullptr);
}

CallOutcome BlockHost::callOn(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs,
                              HostArray** prhs, const std::string& callName, const void* context,
                              RecordBlocks* record) {
    Allocator& books = allocator(); // one call into the services library, not three
    CallOutcome outcome;
    // Counts and list length are noted before the call opens, so all it does falls between the two
    // readings.
    outcome.before = books.counts;
    const std::size_t violationsBefore = books.violations.size();
    if (record != nullptr) {
        beginCall(callName, *record);
    } else {
        beginCall(callName, context);
    }
    // The host's own memory ran out during the call (its books, its services):
    // not the block's error. The call's books are closed, then the run ends.
    const bool exhausted = enterModule(entry_, ending_, nlhs, plhs, nrhs, prhs, outcome);
    // Must come after the module has returned and before endCall(), which needs the list of arrays
    // to keep.
    SlotZero slotZero = takeSlotZero(nlhs, plhs, callName, outcome.raised);
    endCall(slotZero.keep);
    if (!slotZero.keep.empty()) {
        outcome.output.reset(slotZero.keep.front());
    } else if (slotZero.copySource != nullptr) {
        outcome.output.reset(copyArray(slotZero.copySource));
    }
    // Done before the throw below, so a call that ran out of memory leaves no stale message in the
    // root record.
    takeErrorStatus(root_, outcome);
    if (exhausted) {
        throw std::bad_alloc();
    }
    outcome.after = books.counts;
    const auto& all = books.violations;
    // The list grows across calls: with 3 entries before and 5 now, the last two belong to this
    // call.
    if (violationsBefore < all.size()) [[unlikely]] {
        outcome.violations.assign(all.begin() + static_cast<std::ptrdiff_t>(violationsBefore),
                                  all.end());
    }
    return outcome;
}

bool looksLikeRecordArgument(const HostArray* array) {
    // The size test comes before real[1] is read, and a null or empty-shaped array gives false. An
    // array {address, kRecordVersion} with 2 rows passes.
    return array != nullptr && array->arrayClass == ArrayClass::Double && !array->dims.empty() &&
           array->dims[0] == 2 && array->real.size() >= 2 && array->real[1] == kRecordVersion;
}

std::string defaultModulePath() {
    const char* path = std::getenv("VELQOAO_MODULE");
    // A variable set to an empty string counts as unset.
    return path != nullptr && *path != '\0' ? std::string(path) : std::string(VELQOAO_MODULE_PATH);
}

} // namespace vh

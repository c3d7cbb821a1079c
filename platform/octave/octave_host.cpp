// The engine's calls on Octave's arrays and the module's mexFunction.
#include "platform/octave/octave_host.h"

#include "platform/octave/host_report.h"

#include <quit.h>

#include <dlfcn.h>

#include <algorithm>
#include <exception>

namespace vb {

namespace {

// "real 1x2", "text 1x8", "single 1x1": what a change must keep.
std::string kindOf(const mxArray* value) {
    // The tests run from the special to the general: a value that is not text, a struct or a
    // double goes by its class name. The first size follows a space, the later ones an "x".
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

// Octave itself searches its load path for the file; the entry point then comes from the dynamic
// loader. Each failure is an Octave error, so a caller that gets a result has a usable function
// pointer.
OctaveHost::MexEntry loadModule() {
    mxArray* name = mxCreateString("velqoao.mex");
    mxArray* found = nullptr;
    mexCallMATLAB(1, &found, 1, &name, "file_in_loadpath");
    // The path is copied out before both arrays are destroyed. A file that is not found comes back
    // as an empty matrix, not a char array, and so reads as an empty path.
    const std::string path = vb::textOf(found);
    mxDestroyArray(name);
    mxDestroyArray(found);
    if (path.empty()) {
        mexErrMsgIdAndTxt("velqo_block:module", "no velqoao.mex on Octave's path");
    }
    // Loaded as Octave loads it; the handle stays open, as Octave's does.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* symbol = handle != nullptr ? dlsym(handle, "mexFunction") : nullptr;
    // One test covers both failures, a library that did not load and a missing symbol; dlerror
    // tells of the latest one.
    if (symbol == nullptr) {
        mexErrMsgIdAndTxt("velqo_block:module", "cannot load %s: %s", path.c_str(), dlerror());
    }
    return reinterpret_cast<OctaveHost::MexEntry>(symbol);
}

} // namespace

OctaveHost::OctaveHost(const OctaveModel& model, bool refusePorts) : refusePorts_(refusePorts) {
    // The module comes first: when it cannot be loaded, the error ends construction before an
    // array has been made.
    entry_ = loadModule();
    for (mxArray*& argument : arguments_) {
        argument = mxCreateDoubleMatrix(0, 0, mxREAL);
    }
    // The fourth argument is the flag. The empty matrix that the loop put there is destroyed
    // before a scalar takes its place, and the calls then write their flag into that one scalar.
    mxDestroyArray(arguments_[3]);
    arguments_[3] = mxCreateDoubleScalar(0);
    recordArgument_ = mxCreateDoubleMatrix(2, 1, mxREAL);
    // The root record is its own root. Each block's record points to it, which is why call() looks
    // for an error status here and not in the block.
    root_.rootRecord = &root_;
    root_.blockName = "model";
    root_.blockPath = "model";
    for (std::size_t k = 0; k < model.dialog.size(); ++k) {
        // All values lie in one list, each block's dialog values followed by its changes. With
        // nine dialog values and two changes in the first block, its dialog starts at 0, its
        // changes at 9 and the second block's dialog at 11.
        dialogAt_.push_back(values_.size());
        values_.insert(values_.end(), model.dialog[k].begin(), model.dialog[k].end());
        changeAt_.push_back(values_.size());
        values_.insert(values_.end(), model.changes[k].begin(), model.changes[k].end());
    }
}

OctaveHost::~OctaveHost() {
    // The list holds plain pointers to blocks that `blocks_` owns, so it is emptied before the
    // members are destroyed. The arrays in `values_` are not destroyed here, as they are the
    // model's.
    liveBlocks().clear();
    for (mxArray* argument : arguments_) {
        mxDestroyArray(argument);
    }
    mxDestroyArray(recordArgument_);
}

// A HostValue is a position in `values_`, not a pointer; valueOf turns it back into the array.
vh::HostValue OctaveHost::dialogValue(std::size_t block, std::size_t param) const {
    return vh::HostValue(dialogAt_[block] + param);
}

vh::HostValue OctaveHost::changeValue(std::size_t block, std::size_t change) const {
    return vh::HostValue(changeAt_[block] + change);
}

mxArray* OctaveHost::valueOf(vh::HostValue value) const {
    return values_[std::size_t(value)];
}

bool OctaveHost::sameKind(vh::HostValue a, vh::HostValue b) const {
    const mxArray* x = valueOf(a);
    const mxArray* y = valueOf(b);
    if (mxGetClassID(x) != mxGetClassID(y) || mxIsComplex(x) != mxIsComplex(y) ||
        mxGetNumberOfDimensions(x) != mxGetNumberOfDimensions(y)) {
        return false;
    }
    const mwSize* dx = mxGetDimensions(x);
    // The numbers of dimensions are already known to be equal, so the comparison stays within both
    // size lists.
    return std::equal(dx, dx + mxGetNumberOfDimensions(x), mxGetDimensions(y));
}

std::string OctaveHost::kindText(vh::HostValue value) const {
    return kindOf(valueOf(value));
}

std::optional<std::string> OctaveHost::textOf(vh::HostValue value) const {
    const mxArray* array = valueOf(value);
    // No value means that the array is not text, which keeps it apart from a text that is empty.
    return mxIsChar(array) ? std::optional<std::string>(vb::textOf(array)) : std::nullopt;
}

// The slot of a removed block is null, so an id must not be used after removeBlock.
Block& OctaveHost::blockOf(vh::BlockId block) const {
    return *blocks_[std::size_t(block)];
}

vh::BlockId OctaveHost::addBlock(const std::string& path, std::span<const vh::HostValue> dialog) {
    // Each block is allocated on its own, so its address holds while `blocks_` grows. The live
    // list, the record and the callback contexts below all keep pointers into it.
    Block& block = *blocks_.emplace_back(std::make_unique<Block>());
    liveBlocks().push_back(&block);
    // The path is copied into the block first, because the record keeps only a pointer to its
    // characters.
    block.path = path;
    block.record.blockName = "velqoao";
    block.record.blockPath = block.path.c_str();
    block.record.rootRecord = &root_;
    block.record.setNumInputPorts = setNumInputPorts;
    block.record.setNumInputPortsContext = &block;
    block.record.setNumOutputPorts = setNumOutputPorts;
    block.record.setNumOutputPortsContext = &block;
    block.record.hostServices = &block.services;
    block.record.portMethodSlots = &block.portSlots;
    block.record.sampleTimePeriods = &block.period;
    block.record.sampleTimeOffsets = &block.offset;
    block.services.nameValueWriter = nameValueWriter;
    block.services.writerContext = &block;
    block.services.runtimeParamService = runtimeParamService;
    block.refusePorts = refusePorts_;
    // The model's arrays themselves: they live as long as the host.
    for (std::size_t p = 0; p < dialog.size() && p < block.dialog.size(); ++p) {
        block.dialog[p] = valueOf(dialog[p]);
    }
    block.record.numDialogParams = std::int32_t(block.dialog.size());
    block.record.dialogParams = reinterpret_cast<HostArray**>(block.dialog.data());
    block.record.dialogParamAttribs = block.attribs.data();
    // The id is the block's position in `blocks_`, and it stays valid because removal empties a
    // slot without closing the gap.
    return vh::BlockId(blocks_.size() - 1);
}

void OctaveHost::removeBlock(vh::BlockId id) {
    Block& block = blockOf(id);
    // Counted before the block goes, since the table goes with it. An entry counts when it is
    // marked as transformed and its data pointer is still set.
    for (const RuntimeParamRecord* entry : block.table) {
        if (entry != nullptr && entry->transformedFlag != 0 && entry->data != nullptr) {
            ++buffersLeft_;
        }
    }
    // The pointer leaves the live list before the block is freed, so the list does not hold a
    // dangling one.
    std::erase(liveBlocks(), &block);
    blocks_[std::size_t(id)].reset();
}

// One report serves every call, so the reference that initialize or method returns shows the
// latest call only; a caller that needs an earlier result must copy it first.
void OctaveHost::clearReport() {
    report_.raised = false;
    report_.error.clear();
    report_.errorStatus.reset();
    report_.fatalErrorFlag = false;
    report_.violations.clear();
    report_.dialogs.clear();
    report_.boardQueries = 0;
    report_.output.clear();
}

const vh::CallReport& OctaveHost::initialize(vh::BlockId id) {
    Block& block = blockOf(id);
    double* record = mxGetPr(recordArgument_);
    // The record's address travels as a double, which holds whole numbers exactly up to 2^53; an
    // address in that range comes back unchanged.
    record[0] = double(reinterpret_cast<std::uintptr_t>(&block.record));
    record[1] = double(kRecordVersion);
    mxArray* prhs[4] = {arguments_[0], recordArgument_, arguments_[2], arguments_[3]};
    mxArray* plhs[1] = {nullptr};
    // The flag scalar is shared with method(), which leaves its last flag in it, so it is set back
    // to 0.
    mxGetPr(arguments_[3])[0] = 0;
    call(block, 1, plhs, prhs);
    // The output stays null when the module raised an error before making it. The sizes are stored
    // after call(), which clears the report at its start.
    if (plhs[0] != nullptr) {
        if (mxIsDouble(plhs[0]) && !mxIsComplex(plhs[0])) {
            const double* sizes = mxGetPr(plhs[0]);
            report_.output.assign(sizes, sizes + mxGetNumberOfElements(plhs[0]));
        }
        mxDestroyArray(plhs[0]);
    }
    return report_;
}

const vh::CallReport& OctaveHost::method(vh::BlockId id, int flag) {
    Block& block = blockOf(id);
    mxGetPr(arguments_[3])[0] = flag;
    mxArray* prhs[4] = {arguments_[0], arguments_[1], arguments_[2], arguments_[3]};
    // A method call asks for -1 outputs, and the second output slot carries the block's record
    // instead of an array. Nothing here may destroy it as an array.
    mxArray* plhs[2] = {nullptr, reinterpret_cast<mxArray*>(&block.record)};
    return call(block, -1, plhs, prhs);
}

// One call into the module. An Octave error raised in the call (the
// module's, or its driver's through mexCallMATLAB) ends it as it ends any
// MEX function; Ctrl-C in a driver call is the run's, not the block's.
const vh::CallReport& OctaveHost::call(Block& block, int nlhs, mxArray** plhs, mxArray** prhs) {
    clearReport();
    try {
        entry_(nlhs, plhs, 4, prhs);
    } catch (const octave::interrupt_exception&) {
        throw;
    } catch (const std::exception& e) {
        // Octave's text carries the running MEX function's name first.
        report_.raised = true;
        report_.error = e.what();
        const std::string prefix = std::string(mexFunctionName()) + ": ";
        // With velqo_block running, "velqo_block: bad value" becomes "bad value"; a text without
        // the prefix stays whole.
        if (report_.error.compare(0, prefix.size(), prefix) == 0) {
            report_.error.erase(0, prefix.size());
        }
    }
    // Set back to null once taken, or the next call would report the same status again. This also
    // runs after a raised error, so a report can carry both.
    if (root_.errorStatus != nullptr) {
        report_.errorStatus = root_.errorStatus;
        root_.errorStatus = nullptr;
    }
    if (block.services.fatalErrorFlag != 0) {
        block.services.fatalErrorFlag = 0;
        report_.fatalErrorFlag = true;
    }
    return report_;
}

BlockRecord& OctaveHost::record(vh::BlockId block) {
    return blockOf(block).record;
}

std::span<const InputPortRecord> OctaveHost::inputPorts(vh::BlockId block) {
    return blockOf(block).inputs;
}

std::span<const OutputPortRecord> OctaveHost::outputPorts(vh::BlockId block) {
    return blockOf(block).outputs;
}

// The span looks into the block's own table without copying it, so it must not be used once the
// block is removed.
std::span<RuntimeParamRecord* const> OctaveHost::runtimeParams(vh::BlockId block) {
    return blockOf(block).table;
}

std::span<double> OctaveHost::inputSignal(vh::BlockId id) {
    Block& block = blockOf(id);
    const std::int32_t width = block.inputs.empty() ? 0 : block.inputs[0].width;
    // Sized by the first input port; no port or a negative width gives an empty signal. Each call
    // fills the signal with zeros again and may move it, so an earlier span must not be kept.
    block.inputData.assign(std::size_t(std::max(0, width)), 0.0);
    return block.inputData;
}

// The record's dialogParams points to this same list, so the module finds the new value there
// without any change to the record.
void OctaveHost::setDialogParam(vh::BlockId block, std::size_t param, vh::HostValue value) {
    // The old value stays the model's: its reals may be registered until
    // the processing call.
    blockOf(block).dialog[param] = valueOf(value);
}

std::vector<vh::NameValuePair> OctaveHost::takePairs(vh::BlockId block) {
    // Moved out, so each pair is handed over once and later ones start a new list.
    return std::move(blockOf(block).pairs);
}

void OctaveHost::betweenMoments() {
    // Ctrl-C: Octave's interrupt ends the run here, between calls into the
    // module; the engine makes the cleanup calls before it goes on.
    octave_quit();
}

} // namespace vb

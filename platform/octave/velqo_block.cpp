// velqo_block: a host of the velqoao module inside GNU Octave. It loads the
// module from its file, builds a block record per block as a host does and
// makes the host's calls in the host's order, every block through one phase
// before the next: the initialization call, the setup flags (sample times,
// work widths, check and process parameters, start), the outputs steps with
// the parameter changes, the code-generation record and the cleanup.
//
//   report = velqo_block(blocks, steps, 'RefuseInputPorts', false, 'Trace', false)
//
// `blocks` is a struct array, each element with the nine dialog values as
// fields and, optionally, Name, Literals (a cell of nine texts, as the report
// shows the values), Steps and Changes (a struct array of Step, Parameter,
// Value, Literal, Line); or the name of a model file, which velqo_model reads.
// The report holds what `velqo-host simulate --json` reports; with 'Trace',
// also every call as `--trace` shows it.
#include "platform/engine/sample_time.h"
#include "platform/octave/host_block.h"
#include "platform/octave/host_report.h"
#include "shell/block_record.h"

#include <mex.h>
#include <quit.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vb;

using MexEntry = void (*)(int, mxArray**, int, mxArray**);

class Host {
  public:
    ~Host() {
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
        void* symbol = handle != nullptr ? dlsym(handle, "mexFunction") : nullptr;
        if (symbol == nullptr) {
            mexErrMsgIdAndTxt("velqo_block:module", "cannot load %s: %s", path.c_str(), dlerror());
        }
        entry_ = reinterpret_cast<MexEntry>(symbol);
        for (mxArray*& argument : arguments_) {
            argument = mxCreateDoubleMatrix(0, 0, mxREAL);
        }
        mxDestroyArray(arguments_[3]);
        arguments_[3] = mxCreateDoubleScalar(0);
        recordArgument_ = mxCreateDoubleMatrix(2, 1, mxREAL);
        retired_.push_back(recordArgument_);
        root_.rootRecord = &root_;
        root_.blockName = "model";
        root_.blockPath = "model";
    }

    void add(const mxArray* blocks, std::size_t k, const std::string& model, std::int64_t steps,
             bool refusePorts) {
        auto& block = *blocks_.emplace_back(std::make_unique<Block>());
        liveBlocks().push_back(&block);
        const mxArray* name = mxGetField(blocks, k, "Name");
        block.name = name != nullptr ? textOf(name) : "block " + std::to_string(k + 1);
        block.path = model + "/" + block.name;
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
        block.refusePorts = refusePorts;
        const mxArray* literals = mxGetField(blocks, k, "Literals");
        for (int p = 0; p < kDialogParams; ++p) {
            const mxArray* value = mxGetField(blocks, k, kDialogNames[p]);
            if (value == nullptr) {
                mexErrMsgIdAndTxt("velqo_block:dialog", "block %s has no %s", block.name.c_str(),
                                  kDialogNames[p]);
            }
            block.dialog[p] = mxDuplicateArray(value);
            block.literals[p] =
                literals != nullptr && mxGetNumberOfElements(literals) > std::size_t(p)
                    ? textOf(mxGetCell(literals, p))
                    : shown(value);
        }
        block.declaredLiterals = block.literals;
        block.record.numDialogParams = kDialogParams;
        block.record.dialogParams = reinterpret_cast<HostArray**>(block.dialog.data());
        block.record.dialogParamAttribs = block.attribs.data();
        block.steps = steps >= 0 ? steps
                                 : stepCountOf(mxGetField(blocks, k, "Steps"), kDefaultSteps,
                                               "block \"" + block.name + "\": Steps");
        block.sampleTimeLine = int(numberOf(mxGetField(blocks, k, "SampleTimeLine"), 0));
        const mxArray* changes = mxGetField(blocks, k, "Changes");
        std::size_t count =
            changes != nullptr && mxIsStruct(changes) ? mxGetNumberOfElements(changes) : 0;
        for (std::size_t c = 0; c < count; ++c) {
            Change& change = block.changes.emplace_back();
            change.step = stepCountOf(mxGetField(changes, c, "Step"), 0,
                                      "block \"" + block.name + "\": the Step of a change");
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
        for (auto& block : blocks_) {
            initialize(*block);
        }
        for (int flag : {kFlagSetupSampleTimes, kFlagSetWorkWidths, kFlagCheckParameters,
                         kFlagProcessParameters, kFlagStart}) {
            for (auto& block : blocks_) {
                if (block->active) {
                    block->widthsRan = block->widthsRan || flag == kFlagSetWorkWidths;
                    if (method(*block, flag, -1)) {
                        if (flag == kFlagSetupSampleTimes) {
                            block->haveSampleTime = true;
                            takeSampleTime(*block);
                        } else if (flag == kFlagProcessParameters) {
                            block->runtime.push_back(snapshot(*block, -1));
                        }
                    }
                }
            }
        }
        std::int64_t last = 0;
        for (auto& block : blocks_) {
            last = block->active && block->steps > last ? block->steps : last;
        }
        for (std::int64_t step = 0; step < last; ++step) {
            // Ctrl-C: Octave's interrupt ends the run here, between calls
            // into the module; the cleanup below gives the buffers back.
            octave_quit();
            bool any = false;
            for (auto& block : blocks_) {
                if (!block->active || step >= block->steps) {
                    continue;
                }
                any = true;
                if (!applyChanges(*block, step)) {
                    continue;
                }
                block->record.sizes.hostArgWord = 0;
                if (method(*block, kFlagOutputs, step)) {
                    ++block->stepsRun;
                }
            }
            if (!any) {
                break;
            }
            steps_ = step + 1;
        }
        for (auto& block : blocks_) {
            if (block->active && method(*block, kFlagRTW, -1)) {
                block->rtwWritten = true;
            }
        }
        finish();
    }

    // Cleanup where work widths ran: that call may have registered buffers.
    void finish() {
        for (auto& block : blocks_) {
            if (block->widthsRan) {
                block->widthsRan = false;
                block->cleanedUp = method(*block, kFlagCleanup, -1);
                for (const RuntimeParamRecord* entry : block->table) {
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
        if (tracing_) {
            mxAddField(out, "trace");
            mxSetField(out, 0, "trace", reportTrace(trace_));
        }
        return out;
    }

    void traceCalls(bool on) { tracing_ = on; }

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
            std::string literal = rows * columns > 1 ? "[" : "";
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t c = 0; c < columns; ++c) {
                    char number[32];
                    std::snprintf(number, sizeof number, "%.15g", reals[c * rows + r]);
                    literal += (c > 0 ? " " : r > 0 ? "; " : "") + std::string(number);
                }
            }
            return literal + (rows * columns > 1 ? "]" : "");
        }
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
        record[0] = double(reinterpret_cast<std::uintptr_t>(&block.record));
        record[1] = double(kRecordVersion);
        mxArray* prhs[4] = {arguments_[0], recordArgument_, arguments_[2], arguments_[3]};
        mxArray* plhs[1] = {nullptr};
        mxGetPr(arguments_[3])[0] = 0;
        block.active = true;
        bool ok = call(block, 0, -1, 1, plhs, prhs);
        if (plhs[0] != nullptr) {
            if (mxIsDouble(plhs[0])) {
                const double* sizes = mxGetPr(plhs[0]);
                block.sizes.assign(sizes, sizes + mxGetNumberOfElements(plhs[0]));
            }
            mxDestroyArray(plhs[0]);
        }
        if (ok && block.record.sizes.numDialogParamsExpected != kDialogParams) {
            fail(block, 0, -1,
                 "velqoao expects " + std::to_string(block.record.sizes.numDialogParamsExpected) +
                     " dialog parameters, 9 given");
            ok = false;
        }
        block.initialized = ok;
    }

    bool method(Block& block, int flag, std::int64_t step) {
        mxGetPr(arguments_[3])[0] = flag;
        mxArray* prhs[4] = {arguments_[0], arguments_[1], arguments_[2], arguments_[3]};
        mxArray* plhs[2] = {nullptr, reinterpret_cast<mxArray*>(&block.record)};
        return call(block, flag, step, -1, plhs, prhs);
    }

    // One call into the module; true when it reported no error. An Octave
    // error raised in the call (the module's, or its driver's through
    // mexCallMATLAB) ends it as it ends any MEX function.
    bool call(Block& block, int flag, std::int64_t step, int nlhs, mxArray** plhs, mxArray** prhs) {
        try {
            entry_(nlhs, plhs, 4, prhs);
        } catch (const octave::interrupt_exception&) {
            throw; // Ctrl-C in a driver call: the run's, not the block's
        } catch (const std::exception& e) {
            // Octave's text carries the running MEX function's name first.
            std::string message = e.what();
            std::string prefix = std::string(mexFunctionName()) + ": ";
            if (message.compare(0, prefix.size(), prefix) == 0) {
                message.erase(0, prefix.size());
            }
            traced(block, flag, step, "error raised: " + message);
            fail(block, flag, step, message);
            return false;
        }
        if (root_.errorStatus != nullptr) {
            std::string message = root_.errorStatus;
            root_.errorStatus = nullptr;
            traced(block, flag, step, "error status: " + message);
            fail(block, flag, step, message);
            return false;
        }
        traced(block, flag, step, "ok");
        if (block.services.fatalErrorFlag != 0) {
            // The block showed its fatal-error dialog; a host stops it there.
            block.services.fatalErrorFlag = 0;
            fail(block, flag, step, "fatal error flag set");
            return false;
        }
        return true;
    }

    void traced(const Block& block, int flag, std::int64_t step, std::string outcome) {
        if (tracing_) {
            trace_.push_back({&block, flag, step, std::move(outcome)});
        }
    }

    // The declared sample time, checked as velqo-host checks it before any
    // step; a constant one gets one outputs call.
    void takeSampleTime(Block& block) {
        const vh::SampleTimeCheck check =
            vh::checkSampleTime(block.period, block.offset, block.steps);
        if (!check.ok) {
            fail(block, kFlagSetupSampleTimes, -1,
                 "block \"" + block.name + "\"" +
                     (block.sampleTimeLine > 0
                          ? " (line " + std::to_string(block.sampleTimeLine) + ")"
                          : "") +
                     ": SampleTime " + vh::sampleTimeText(block.period, block.offset) + ": " +
                     check.why);
        } else if (check.kind == vh::SampleKind::Constant && block.steps > 1) {
            block.steps = 1;
        }
    }

    void fail(Block& block, int flag, std::int64_t step, const std::string& message) {
        block.active = false;
        if (block.failed) {
            return; // the first error stands
        }
        block.failed = true;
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
        std::vector<std::size_t> applied;
        for (; block.nextChange < block.changes.size() &&
               block.changes[block.nextChange].step == step;
             ++block.nextChange) {
            Change& change = block.changes[block.nextChange];
            const std::uint32_t attribs = block.attribs[change.param];
            const std::string name = kDialogNames[change.param];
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
            block.dialog[change.param] = mxDuplicateArray(change.value);
            block.literals[change.param] = change.literal;
            applied.push_back(block.nextChange);
        }
        if (applied.empty()) {
            return true;
        }
        const bool ok = method(block, kFlagCheckParameters, step) &&
                        method(block, kFlagProcessParameters, step);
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
    bool tracing_ = false;
    std::vector<TraceCall> trace_;
};

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1 || nlhs > 1) {
        mexErrMsgIdAndTxt("velqo_block:usage",
                          "usage: report = velqo_block(blocks or model file, steps, "
                          "'RefuseInputPorts', false, 'Trace', false)");
    }
    const std::int64_t steps = nrhs >= 2 ? stepCountOf(prhs[1], -1, "the step count") : -1;
    bool refusePorts = false, trace = false;
    for (int k = 2; k < nrhs; k += 2) {
        if (k + 1 == nrhs) {
            mexErrMsgIdAndTxt("velqo_block:usage", "option '%s' needs a value",
                              textOf(prhs[k]).c_str());
        }
        if (textOf(prhs[k]) == "RefuseInputPorts") {
            refusePorts = mxGetScalar(prhs[k + 1]) != 0;
        } else if (textOf(prhs[k]) == "Trace") {
            trace = mxGetScalar(prhs[k + 1]) != 0;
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
    host->traceCalls(trace);
    for (std::size_t k = 0; k < mxGetNumberOfElements(blocks); ++k) {
        host->add(blocks, k, model, steps, refusePorts);
    }
    try {
        host->run();
    } catch (...) {
        host->finish();
        throw;
    }
    plhs[0] = host->report(model, file);
    if (read != nullptr) {
        mxDestroyArray(read);
    }
}

// The engine's calls of a block and what it makes of their errors: the
// block's error is the first call that reported one, and it leaves the run
// there.
#include "platform/engine/engine_run.h"

#include "platform/engine/sample_time.h"
#include "platform/engine/tick_text.h"

#include <algorithm>

namespace vh::engine {

namespace {

// The S-function's name, which is the module's.
constexpr const char* kFunctionName = "velqoao";

// The nearest setting wins: the run's option, then the block's own count, then the model's, then
// the default. With 50 on the block and 200 on the model, the block runs 50 steps, but an option
// of 10 makes it 10.
std::int64_t stepsOf(const Model& model, const ModelBlock& block,
                     const SimulationOptions& options) {
    if (options.steps) {
        return *options.steps;
    }
    if (block.steps) {
        return *block.steps;
    }
    return model.steps.value_or(kDefaultSteps);
}

// The caller must have tested that a trace function is set, as settle does. The event only points
// at the name and the outcome, so a receiver that wants to keep them has to copy what they hold.
void trace(const Run& run, const Running& r, int flag, std::int64_t step,
           const CallReport& outcome) {
    TraceEvent event;
    event.block = r.index;
    event.name = &r.model->name;
    event.step = step;
    // Calls outside the steps come with step -1 and get tick -1, since there is no step to work a
    // time out from.
    event.tick = step >= 0 ? ticksAt(r, step) : -1;
    event.flag = flag;
    event.outcome = &outcome;
    run.options.trace(event);
}

// What the initialization call declared, for the report.
void takeDeclarations(Run& run, Running& r) {
    BlockReport& report = *r.report;
    const BlockRecord& record = *r.record;
    report.numInputPorts = record.sizes.numInputPorts;
    for (const InputPortRecord& port : run.host.inputPorts(r.id)) {
        report.inputWidths.push_back(port.width);
        report.directFeedthrough.push_back(port.directFeedthrough);
    }
    report.numOutputPorts = record.sizes.numOutputPorts;
    for (const OutputPortRecord& port : run.host.outputPorts(r.id)) {
        report.outputWidths.push_back(port.width);
    }
    report.numSampleTimes = record.sizes.numSampleTimes;
    report.options = record.sizes.options;
    report.sizeFlags = record.sizes.sizeFlags;
    report.dialog.reserve(block_params::kDialogCount);
    for (std::size_t k = 0; k < block_params::kDialogCount; ++k) {
        DialogParamReport& param = report.dialog.emplace_back();
        param.name = block_params::kDialogNames[k];
        param.literal = r.model->dialog[k];
        // The block may give no attributes, or fewer than the dialog has parameters. With 3
        // declared, entries 0 to 2 are read and the rest count as 0, so the array is not read past
        // its end.
        const bool has = record.dialogParamAttribs != nullptr &&
                         k < static_cast<std::size_t>(record.numDialogParams);
        param.attribs = has ? record.dialogParamAttribs[k] : 0;
        param.tunability = tunabilityOf(param.attribs);
    }
}

} // namespace

// Books what one call left behind and decides whether the block may go on. Dialogs, queries and
// violations pile up in the report over all calls, whether or not the call failed; false means
// fail has taken the block out of the run.
bool settle(Run& run, Running& r, int flag, std::int64_t step, const CallReport& outcome) {
    BlockReport& report = *r.report;
    if (!outcome.dialogs.empty()) {
        report.dialogsShown.insert(report.dialogsShown.end(), outcome.dialogs.begin(),
                                   outcome.dialogs.end());
    }
    report.boardQueries += outcome.boardQueries;
    // A violation marks the whole run as breached but does not by itself stop the block: ok
    // depends only on the three error tests below.
    if (!outcome.violations.empty()) {
        run.report.memoryBreach = true;
        report.violations.insert(report.violations.end(), outcome.violations.begin(),
                                 outcome.violations.end());
    }
    bool ok = true;
    // One call gives at most one error, tested in this order: a call that raised and also set an
    // error status is reported with the raised message.
    if (outcome.raised) {
        fail(run, r, flag, step, outcome.error, true);
        ok = false;
    } else if (outcome.errorStatus) {
        fail(run, r, flag, step, *outcome.errorStatus, false);
        ok = false;
    } else if (outcome.fatalErrorFlag) {
        // The block showed its fatal-error dialog; a host stops it there.
        fail(run, r, flag, step,
             outcome.dialogs.empty() ? std::string("fatal error flag set")
                                     : outcome.dialogs.back().message,
             false);
        ok = false;
    }
    // Comes after the error handling, so failed calls are traced too, and their error is already
    // in the report by then.
    if (run.options.trace) {
        trace(run, r, flag, step, outcome);
    }
    return ok;
}

// Ties r to block k of the model and registers it with the host. It keeps pointers into
// run.model.blocks and run.report.blocks, so the report must already have its entry k, and neither
// list may be resized while r is in use.
void addBlock(Run& run, Running& r, std::size_t k) {
    const ModelBlock& source = run.model.blocks[k];
    r.model = &source;
    r.index = k;
    r.report = &run.report.blocks[k];
    r.report->name = source.name;
    r.report->path = run.model.name + "/" + source.name;
    for (std::size_t p = 0; p < block_params::kDialogCount; ++p) {
        r.literals[p] = &source.dialog[p];
        r.values[p] = run.host.dialogValue(k, p);
    }
    r.steps = stepsOf(run.model, source, run.options);
    r.report->stepsPlanned = r.steps;
    r.id = run.host.addBlock(r.report->path, r.values);
    r.record = &run.host.record(r.id);
    // Entries follow the order of source.changes; changeBoard later picks them by position.
    for (const ParamChange& change : source.changes) {
        ChangeReport& c = r.report->changes.emplace_back();
        c.step = change.step;
        c.param = block_params::kDialogNames[static_cast<std::size_t>(change.param)];
        c.literal = change.literal;
        c.line = change.line;
    }
}

void initialize(Run& run, Running& r) {
    const CallReport& outcome = run.host.initialize(r.id);
    BlockReport& report = *r.report;
    // Sizes are copied only when the output has exactly as many entries as the report has room
    // for; otherwise haveSizes is left as it was.
    if (outcome.output.size() == report.sizes.size()) {
        std::copy(outcome.output.begin(), outcome.output.end(), report.sizes.begin());
        report.haveSizes = true;
    }
    if (run.options.detail && !outcome.raised) {
        takeDeclarations(run, r);
    }
    // Must come before settle: fail clears the flag, and setting it afterwards would bring a
    // failed block back.
    r.active = true;
    bool ok = settle(run, r, kInitializationFlag, -1, outcome);
    const auto expected = static_cast<std::int32_t>(block_params::kDialogCount);
    if (ok && r.record->sizes.numDialogParamsExpected != expected) {
        // The host's own check, as a host makes it after the call.
        fail(run, r, kInitializationFlag, -1,
             std::string(kFunctionName) + " expects " +
                 std::to_string(r.record->sizes.numDialogParamsExpected) + " dialog parameters, " +
                 std::to_string(expected) + " given",
             false);
        ok = false;
    }
    report.initialized = ok;
}

// Takes the block out of the run and records why. The flag is cleared even when an error already
// stands, while blockErrors goes up only with the first, so it counts failed blocks rather than
// failures.
void fail(Run& run, Running& r, int flag, std::int64_t step, const std::string& message,
          bool raised) {
    r.active = false;
    if (r.report->error) {
        return; // the first error stands; a later one can come only from cleanup
    }
    r.report->error = BlockError{flag, step, message, raised};
    ++run.report.blockErrors;
}

// What the block declared at 101, checked before any step: what the engine
// cannot schedule is the block's error. The check's ticks are the ones run.
void takeSampleTime(Run& run, Running& r) {
    const BlockRecord& record = *r.record;
    // Only the first declared sample time is used, and an absent array counts as 0.
    const double period = record.sampleTimePeriods != nullptr ? record.sampleTimePeriods[0] : 0;
    const double offset = record.sampleTimeOffsets != nullptr ? record.sampleTimeOffsets[0] : 0;
    // Noted before the check, so that a refused sample time still shows in the report.
    if (run.options.detail) {
        r.report->haveSampleTime = true;
        r.report->period = period;
        r.report->offset = offset;
    }
    const SampleTimeCheck check = checkSampleTime(period, offset, r.steps);
    if (!check.ok) {
        // The model's line goes into the message only when it is above 0.
        const int line = r.model->dialogLines[block_params::kSampleTimeParam];
        fail(run, r, kFlagSetupSampleTimes, -1,
             "block \"" + r.model->name + "\"" +
                 (line > 0 ? " (line " + std::to_string(line) + ")" : "") + ": SampleTime " +
                 sampleTimeText(period, offset) + ": " + check.why,
             false);
        return;
    }
    r.periodTicks = check.periodTicks;
    r.offsetTicks = check.offsetTicks;
    r.constant = check.kind == SampleKind::Constant;
    // A constant block has at most one step: 500 planned become 1, and 0 stays 0. The planned
    // count in the report is corrected to match, and its tick fields are left unset.
    if (r.constant) {
        r.steps = std::min<std::int64_t>(r.steps, 1);
        r.report->stepsPlanned = r.steps;
    } else {
        r.report->periodTicks = check.periodTicks;
        r.report->offsetTicks = check.offsetTicks;
    }
}

// Gives the most specific reason first: the block's own error, then a stop of the whole run, and
// only then that the steps were used up.
std::string notReachedReason(const Run& run, const Running& r) {
    if (r.report->error) {
        return std::string("the block stopped at ") + methodName(r.report->error->flag);
    }
    if (run.report.stoppedAt) {
        return std::string("the run was ") + (run.report.interruptedAt ? "interrupted" : "ended") +
               " at " + ticksText(*run.report.stoppedAt) + " s, before the block's step " +
               std::to_string(r.next);
    }
    return "the run ended after " + std::to_string(r.report->stepsRun) +
           (r.report->stepsRun == 1 ? " step" : " steps");
}

} // namespace vh::engine

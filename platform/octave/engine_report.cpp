// The engine's report of a run as Octave values.
#include "platform/octave/engine_report.h"

#include "platform/engine/time_base.h"
#include "platform/octave/host_report.h"
#include "platform/report/report_names.h"

#include <algorithm>

namespace vb {

namespace {

// Turns the C++ report of a run, and the list of calls made in it, into nested Octave structs.
// reportOf builds the outermost struct and has blockOf fill one struct per block, which in turn
// uses declaredOf, errorOf, snapshotOf, changesOf and pairsOf for its parts. The helpers share no
// state: they create new arrays, fill them and return them, and the caller puts each into a parent
// struct or cell, which then owns it. A value that does not exist is given as [], so that a script
// can tell it from zero.
template <typename Number> mxArray* row(const std::vector<Number>& values) {
    mxArray* out = mxCreateDoubleMatrix(1, values.size(), mxREAL);
    std::copy(values.begin(), values.end(), mxGetPr(out));
    return out;
}

// Makes a new array on each call instead of sharing one, because a struct owns the array put into
// its field, and one array in two fields would be freed twice. Its size is 0x0, where row gives
// 1x0 for an empty vector; isempty is true of both.
mxArray* none() {
    return mxCreateDoubleMatrix(0, 0, mxREAL);
}

// Step 0 is a real step and gives 0; a negative one such as -1 stands for no step and gives [].
mxArray* stepOrNone(std::int64_t step) {
    return step >= 0 ? real(double(step)) : none();
}

mxArray* snapshotOf(const vh::RuntimeSnapshot& shot) {
    mxArray* params = record(shot.params.size(), {"name", "dataType", "dims", "values"});
    for (std::size_t p = 0; p < shot.params.size(); ++p) {
        const vh::RuntimeParamReport& param = shot.params[p];
        mxSetField(params, p, "name", text(param.name));
        mxSetField(params, p, "dataType",
                   param.registered ? text(vh::dataTypeName(param.dataType)) : none());
        mxSetField(params, p, "dims", row(param.dims));
        // noData gives a 0x0 array, while a parameter with data but no elements gives a 1x0 row.
        mxSetField(params, p, "values", param.noData ? none() : row(param.values));
    }
    return params;
}

mxArray* pairsOf(const std::vector<vh::NameValuePair>& pairs) {
    mxArray* list = record(pairs.size(), {"name", "code", "type", "rows", "columns", "value"});
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const vh::NameValuePair& pair = pairs[k];
        mxSetField(list, k, "name", text(pair.name));
        mxSetField(list, k, "code", real(pair.code));
        mxSetField(list, k, "type", text(vh::pairTypeName(pair)));
        mxSetField(list, k, "rows", real(pair.rows));
        mxSetField(list, k, "columns", real(pair.columns));
        // The code decides which member holds the value: up to 2 it is texts, above that real.
        // Code 2 with three texts gives a 1x3 cell of strings, code 3 with three numbers a 1x3
        // row. A single text still comes in a cell.
        if (pair.code <= 2) {
            mxArray* texts = mxCreateCellMatrix(1, pair.texts.size());
            for (std::size_t t = 0; t < pair.texts.size(); ++t) {
                mxSetCell(texts, t, text(pair.texts[t]));
            }
            mxSetField(list, k, "value", texts);
        } else {
            mxSetField(list, k, "value", row(pair.real));
        }
    }
    return list;
}

// The period and offset in the engine's whole ticks, where they differ from
// the declared ones.
mxArray* asRunOf(const vh::BlockReport& block) {
    // [] means that the block ran at its declared times, so a filled field in itself tells of a
    // difference.
    if (!vh::runsOtherThanDeclared(block)) {
        return none();
    }
    mxArray* asRun = record(1, {"period", "offset"});
    mxSetField(asRun, 0, "period", real(vh::tickSeconds(block.periodTicks)));
    mxSetField(asRun, 0, "offset", real(vh::tickSeconds(block.offsetTicks)));
    return asRun;
}

mxArray* declaredOf(const vh::BlockReport& block) {
    // A name set below must also stand in this list, because mxSetField adds no new field to a
    // struct.
    mxArray* declared = record(1, {"inputPorts", "outputPorts", "sampleTimes", "period", "offset",
                                   "asRun", "options", "dialogParameters", "sizes"});
    mxArray* inputs = record(block.inputWidths.size(), {"width", "directFeedthrough"});
    for (std::size_t p = 0; p < block.inputWidths.size(); ++p) {
        mxSetField(inputs, p, "width", real(block.inputWidths[p]));
        // Read at the index of the input width, so directFeedthrough needs at least as many
        // entries as inputWidths.
        mxSetField(inputs, p, "directFeedthrough",
                   mxCreateLogicalScalar(block.directFeedthrough[p] != 0));
    }
    mxArray* params = record(block.dialog.size(), {"name", "value", "tunability"});
    for (std::size_t k = 0; k < block.dialog.size(); ++k) {
        mxSetField(params, k, "name", text(block.dialog[k].name));
        mxSetField(params, k, "value", text(block.dialog[k].literal));
        mxSetField(params, k, "tunability", text(vh::tunabilityName(block.dialog[k].tunability)));
    }
    mxSetField(declared, 0, "inputPorts", inputs);
    mxSetField(declared, 0, "outputPorts", row(block.outputWidths));
    mxSetField(declared, 0, "sampleTimes", real(block.numSampleTimes));
    // A period or offset of 0 is a valid number, so haveSampleTime, not the value, decides whether
    // [] is given.
    mxSetField(declared, 0, "period", block.haveSampleTime ? real(block.period) : none());
    mxSetField(declared, 0, "offset", block.haveSampleTime ? real(block.offset) : none());
    mxSetField(declared, 0, "asRun", asRunOf(block));
    mxSetField(declared, 0, "options", real(block.options));
    mxSetField(declared, 0, "dialogParameters", params);
    mxSetField(declared, 0, "sizes",
               block.haveSizes ? row(std::vector<double>(block.sizes.begin(), block.sizes.end()))
                               : none());
    return declared;
}

// Gives the flag twice, as the number and as the method name for it, and [] as the step where the
// error has a negative one.
mxArray* errorOf(const vh::BlockReport& block) {
    if (!block.error) {
        return none();
    }
    mxArray* error = record(1, {"flag", "method", "step", "message"});
    mxSetField(error, 0, "flag", real(block.error->flag));
    mxSetField(error, 0, "method", text(vh::methodName(block.error->flag)));
    mxSetField(error, 0, "step", stepOrNone(block.error->step));
    mxSetField(error, 0, "message", text(block.error->message));
    return error;
}

mxArray* changesOf(const std::vector<vh::ChangeReport>& changes) {
    mxArray* list =
        record(changes.size(), {"step", "parameter", "value", "line", "outcome", "reason"});
    for (std::size_t k = 0; k < changes.size(); ++k) {
        const vh::ChangeReport& change = changes[k];
        // The step goes out as the bare number, without the [] that stepOrNone gives for a
        // negative one. A double holds it exactly up to 2^53.
        mxSetField(list, k, "step", real(double(change.step)));
        mxSetField(list, k, "parameter", text(change.param));
        mxSetField(list, k, "value", text(change.literal));
        mxSetField(list, k, "line", real(change.line));
        mxSetField(list, k, "outcome", text(vh::outcomeName(change.outcome)));
        mxSetField(list, k, "reason", text(change.reason));
    }
    return list;
}

mxArray* blockOf(const vh::BlockReport& block) {
    mxArray* item = record(1, {"name", "path", "declared", "error", "stepsPlanned", "stepsRun",
                               "runtimeParameters", "changes", "codeGeneration", "cleanedUp"});
    mxSetField(item, 0, "name", text(block.name));
    mxSetField(item, 0, "path", text(block.path));
    mxSetField(item, 0, "declared", block.initialized ? declaredOf(block) : none());
    mxSetField(item, 0, "error", errorOf(block));
    mxSetField(item, 0, "stepsPlanned", real(double(block.stepsPlanned)));
    mxSetField(item, 0, "stepsRun", real(double(block.stepsRun)));
    // One element per snapshot, each with its own nested struct array: two snapshots of three
    // parameters give two elements holding three each.
    mxArray* runtime = record(block.runtime.size(), {"fromStep", "parameters"});
    for (std::size_t k = 0; k < block.runtime.size(); ++k) {
        mxSetField(runtime, k, "fromStep", stepOrNone(block.runtime[k].step));
        mxSetField(runtime, k, "parameters", snapshotOf(block.runtime[k]));
    }
    mxSetField(item, 0, "runtimeParameters", runtime);
    mxSetField(item, 0, "changes", changesOf(block.changes));
    // When rtwWritten is true and rtw is empty, pairsOf still gives a struct array with its field
    // names, which a script can tell from the [] of a block that wrote nothing.
    mxSetField(item, 0, "codeGeneration", block.rtwWritten ? pairsOf(block.rtw) : none());
    mxSetField(item, 0, "cleanedUp", mxCreateLogicalScalar(block.cleanedUp));
    return item;
}

} // namespace

mxArray* reportTrace(const std::vector<TraceCall>& calls) {
    mxArray* list = record(calls.size(), {"block", "flag", "method", "step", "time", "outcome"});
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const TraceCall& call = calls[k];
        mxSetField(list, k, "block", text(call.block));
        mxSetField(list, k, "flag", real(call.flag));
        mxSetField(list, k, "method", text(vh::methodName(call.flag)));
        mxSetField(list, k, "step", stepOrNone(call.step));
        // Both sides become doubles before the division, so that fractions of a second survive: at
        // 1000 ticks a second, tick 1500 would give 1.5, where integer division would give 1. Tick
        // 0 is a real moment and gives 0.
        mxSetField(list, k, "time",
                   call.tick >= 0 ? real(double(call.tick) / double(vh::kTicksPerSecond)) : none());
        mxSetField(list, k, "outcome", text(call.outcome));
    }
    return list;
}

mxArray* reportOf(const vh::SimulationReport& report, std::int64_t buffersLeft) {
    mxArray* out = record(1, {"model", "file", "steps", "blocks", "blockErrors", "refusedChanges",
                              "persistentBlocksLeft"});
    // Blocks go into a cell array, unlike the struct arrays used for parameters, changes and
    // pairs, so a script reaches the first one with blocks{1}.
    mxArray* blocks = mxCreateCellMatrix(1, report.blocks.size());
    for (std::size_t k = 0; k < report.blocks.size(); ++k) {
        mxSetCell(blocks, k, blockOf(report.blocks[k]));
    }
    mxSetField(out, 0, "model", text(report.model));
    mxSetField(out, 0, "file", text(report.file));
    mxSetField(out, 0, "steps", real(double(report.steps)));
    mxSetField(out, 0, "blocks", blocks);
    // Both counts are taken over from the report, not counted again from the blocks above.
    mxSetField(out, 0, "blockErrors", real(report.blockErrors));
    mxSetField(out, 0, "refusedChanges", real(report.refusedChanges));
    mxSetField(out, 0, "persistentBlocksLeft", real(double(buffersLeft)));
    return out;
}

} // namespace vb

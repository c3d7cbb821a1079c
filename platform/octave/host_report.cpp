// The report of a run as Octave values.
#include "platform/octave/host_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vb {

mxArray* text(const std::string& value) {
    return mxCreateString(value.c_str());
}

mxArray* real(double value) {
    return mxCreateDoubleScalar(value);
}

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
            mxSetField(params, k, "value", text(block.declaredLiterals[k]));
            mxSetField(params, k, "tunability",
                       text(vh::tunabilityName(vh::tunabilityOf(block.attribs[k]))));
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

mxArray* reportTrace(const std::vector<TraceCall>& calls) {
    mxArray* list = record(calls.size(), {"block", "flag", "method", "step", "outcome"});
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const TraceCall& call = calls[k];
        mxSetField(list, k, "block", text(call.block->name));
        mxSetField(list, k, "flag", real(call.flag));
        mxSetField(list, k, "method", text(methodName(call.flag)));
        mxSetField(list, k, "step", call.step >= 0 ? real(double(call.step)) : none());
        mxSetField(list, k, "outcome", text(call.outcome));
    }
    return list;
}

std::string textOf(const mxArray* value) {
    if (value == nullptr || !mxIsChar(value)) {
        return "";
    }
    char* chars = mxArrayToString(value);
    std::string result = chars != nullptr ? chars : "";
    mxFree(chars);
    return result;
}

double numberOf(const mxArray* value, double fallback) {
    return value != nullptr && !mxIsEmpty(value) && mxIsNumeric(value) ? mxGetScalar(value)
                                                                       : fallback;
}

// As Octave shows a number, to the digits that give it back.
std::string numberText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Inf" : "-Inf";
    }
    char number[32];
    std::snprintf(number, sizeof number, "%.15g", value);
    if (std::strtod(number, nullptr) != value) {
        std::snprintf(number, sizeof number, "%.17g", value);
    }
    return number;
}

std::int64_t stepCountOf(const mxArray* value, std::int64_t fallback, const std::string& what) {
    if (value == nullptr || mxIsEmpty(value)) {
        return fallback;
    }
    // Below 2^63: the largest double that a 64-bit count holds is 2^63 - 1024.
    constexpr double kBeyond = 9223372036854775808.0;
    std::string shown;
    if (mxIsNumeric(value) && !mxIsComplex(value) && mxGetNumberOfElements(value) == 1) {
        const double count = mxGetScalar(value);
        if (count >= 0 && count < kBeyond && std::trunc(count) == count) {
            return std::int64_t(count);
        }
        shown = numberText(count);
    } else if (mxIsChar(value)) {
        shown = "'" + textOf(value) + "'";
    } else {
        shown = std::string("a ") + (mxIsComplex(value) ? "complex " : "") + mxGetClassName(value) +
                " ";
        const mwSize* dims = mxGetDimensions(value);
        for (mwSize d = 0; d < mxGetNumberOfDimensions(value); ++d) {
            shown += (d > 0 ? "x" : "") + std::to_string(dims[d]);
        }
    }
    mexErrMsgIdAndTxt("velqo_block:steps", "%s must be a whole number of 0 or more, not %s",
                      what.c_str(), shown.c_str());
    return fallback; // not reached: the error ends the call
}

} // namespace vb

// The model's parameter changes during the run, each applied with a value the
// host made when the model was read; and the run-time parameters as the host
// holds them after each processing call.
#include "platform/engine/engine_run.h"

#include <algorithm>

namespace vh::engine {

namespace {

// More entries than this in one run-time parameter are not copied into a report.
constexpr std::int64_t kMaxReportedEntries = std::int64_t{1} << 20;

const char* untunableText(Tunability tunability) {
    return tunability == Tunability::NotTunable ? " is not tunable"
                                                : " was not declared tunable by the block";
}

void refuse(Run& run, ChangeReport& c, const std::string& reason) {
    c.outcome = ChangeReport::Outcome::Refused;
    c.reason = reason;
    ++run.report.refusedChanges;
}

// Takes change r.nextChange, or refuses it; true when taken.
bool takeChange(Run& run, Running& r) {
    const ParamChange& change = r.model->changes[r.nextChange];
    ChangeReport& c = r.report->changes[r.nextChange];
    const auto index = static_cast<std::size_t>(change.param);
    const std::string name = block_params::kDialogNames[index];
    const BlockRecord& record = *r.record;
    const bool has =
        record.dialogParamAttribs != nullptr && index < std::size_t(record.numDialogParams);
    const Tunability tunability = tunabilityOf(has ? record.dialogParamAttribs[index] : 0);
    if (tunability != Tunability::Tunable) {
        refuse(run, c,
               name + untunableText(tunability) + "; the run goes on with " + *r.literals[index]);
        return false;
    }
    const HostValue value = run.host.changeValue(r.index, r.nextChange);
    if (!run.host.sameKind(r.values[index], value)) {
        refuse(run, c,
               name + " is tunable, but a running block keeps its size and kind: " +
                   run.host.kindText(r.values[index]) + ", not " + run.host.kindText(value) +
                   "; the run goes on with the old value");
        return false;
    }
    run.host.setDialogParam(r.id, index, value);
    r.values[index] = value;
    r.literals[index] = &change.literal;
    return true;
}

// One run-time parameter's entries, converted from its data type.
void copyEntries(const RuntimeParamRecord& entry, std::int64_t count, RuntimeParamReport& param) {
    param.values.reserve(static_cast<std::size_t>(count));
    for (std::int64_t e = 0; e < count; ++e) {
        if (entry.dataType == kHostDataTypeInt32) {
            param.values.push_back(static_cast<const std::int32_t*>(entry.data)[e]);
        } else if (entry.dataType == kHostDataTypeUint32) {
            param.values.push_back(static_cast<const std::uint32_t*>(entry.data)[e]);
        } else if (entry.dataType == kHostDataTypeReal) {
            param.values.push_back(static_cast<const double*>(entry.data)[e]);
        }
    }
}

bool copiesEntries(std::int32_t dataType) {
    return dataType == kHostDataTypeInt32 || dataType == kHostDataTypeUint32 ||
           dataType == kHostDataTypeReal;
}

} // namespace

bool applyChanges(Run& run, Running& r, std::int64_t step) {
    std::vector<std::size_t> applied;
    const std::vector<ParamChange>& changes = r.model->changes;
    for (; r.nextChange < changes.size() && changes[r.nextChange].step <= step; ++r.nextChange) {
        if (takeChange(run, r)) {
            applied.push_back(r.nextChange);
        }
    }
    if (applied.empty()) {
        return true;
    }
    const bool ok =
        method(run, r, kFlagCheckParameters, step) && method(run, r, kFlagProcessParameters, step);
    for (std::size_t k : applied) {
        r.report->changes[k].outcome =
            ok ? ChangeReport::Outcome::Applied : ChangeReport::Outcome::Failed;
    }
    if (ok && run.options.detail) {
        r.report->runtime.push_back(snapshotRuntimeParams(run.host.runtimeParams(r.id), step));
    }
    if (ok && r.board) {
        changeBoard(run, r, step, applied);
    }
    return ok;
}

// Call it only while the registered data is valid: after a registration or
// processing call, before cleanup.
RuntimeSnapshot snapshotRuntimeParams(std::span<RuntimeParamRecord* const> table,
                                      std::int64_t step) {
    // Sized exactly: a report keeps a snapshot per block and change.
    RuntimeSnapshot shot;
    shot.step = step;
    shot.params.reserve(table.size());
    for (const RuntimeParamRecord* entry : table) {
        RuntimeParamReport& param = shot.params.emplace_back();
        if (entry == nullptr) {
            continue;
        }
        param.registered = true;
        param.name = entry->name != nullptr ? entry->name : "";
        param.dataType = entry->dataType;
        std::int64_t count = entry->numDims > 0 ? 1 : 0;
        if (entry->dims != nullptr && entry->numDims > 0) {
            param.dims.reserve(static_cast<std::size_t>(entry->numDims));
        }
        for (std::int32_t d = 0; d < entry->numDims && entry->dims != nullptr; ++d) {
            param.dims.push_back(entry->dims[d]);
            count = entry->dims[d] <= 0 ? 0 : std::min(count * entry->dims[d], kMaxReportedEntries);
        }
        if (count > 0 && entry->data == nullptr) {
            param.noData = true;
        } else if (copiesEntries(entry->dataType)) {
            copyEntries(*entry, count, param);
        }
    }
    return shot;
}

} // namespace vh::engine

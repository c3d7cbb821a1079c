// Run-time parameters: the channel list, signal mode and voltage range as
// zero-based integers in module buffers, the initial and final values by
// reference to the dialog's own reals.
#include "block/analog_output.h"
#include "host/conversions.h"
#include "shell/shell.h"

namespace {

const std::int32_t kNumRuntimeParams = 5;
const std::int32_t kRuntimeChannels = 0;
const std::int32_t kRuntimeRangeMode = 1;
const std::int32_t kRuntimeVoltRange = 2;
const std::int32_t kRuntimeInitialValue = 3;
const std::int32_t kRuntimeFinalValue = 4;

const std::int32_t kTransformed = 2;

// A scalar parameter always holds one entry, whatever the dialog value's shape.
const std::int32_t kScalarDims[2] = {1, 1};

const char kNoMemoryMessage[] = "Not enough memory for the run-time parameters of the block";

RuntimeParamServiceFn runtimeService(const BlockRecord* record) {
    return record->hostServices != nullptr ? record->hostServices->runtimeParamService : nullptr;
}

void describe(RuntimeParamRecord* param, const char* name, const HostArray* value,
              const std::int32_t* dialogIndex) {
    param->name = name;
    param->numDims = mxGetNumberOfDimensions(value);
    param->dims = mxGetDimensions(value);
    param->complexFlag = 0;
    param->dataAttribs = nullptr;
    param->numDialogParamIndices = 1;
    param->dialogParamIndices = dialogIndex;
    param->matrixOutputFlag = 0;
}

// A persistent, zero-filled buffer of `count` entries; at least one, so that a
// null buffer always means the allocator had none.
std::int32_t* newBuffer(std::int32_t count) {
    std::size_t entries = count > 0 ? static_cast<std::size_t>(count) : 1;
    void* block = mxCalloc(entries, sizeof(std::int32_t));
    if (block != nullptr) {
        mexMakeMemoryPersistent(block);
    }
    return static_cast<std::int32_t*>(block);
}

// Offers a parameter with a module buffer; the buffer is given back when the
// host refuses it, as nothing else refers to it then.
std::int32_t offerBuffer(BlockRecord* record, std::int32_t runtimeIndex,
                         RuntimeParamRecord* param) {
    std::int32_t status = runtimeService(record)(record, 1, runtimeIndex, param);
    if (status == 0) {
        mxFree(param->data);
    }
    return status;
}

// Entries the host's copy describes, which is what its buffer was made for.
std::int32_t registeredEntries(const RuntimeParamRecord* param) {
    if (param->dims == nullptr || param->numDims <= 0) {
        return 0;
    }
    std::int64_t entries = 1;
    for (std::int32_t d = 0; d < param->numDims; ++d) {
        if (param->dims[d] <= 0) {
            return 0;
        }
        entries *= param->dims[d];
        if (entries > 2147483647) {
            entries = 2147483647;
        }
    }
    return static_cast<std::int32_t>(entries);
}

// A buffer entry the module made and has not given back.
RuntimeParamRecord* liveBuffer(const BlockRecord* record, std::int32_t runtimeIndex) {
    RuntimeParamRecord* param = record->runtimeParams[runtimeIndex];
    if (param == nullptr || param->transformedFlag == 0 || param->data == nullptr) {
        return nullptr;
    }
    return param;
}

} // namespace

std::int32_t* fillZeroBased(BlockRecord* record, std::int32_t dialogIndex, std::int32_t* buffer,
                            std::int32_t capacity) {
    const HostArray* value = dialogParam(record, dialogIndex);
    const double* reals = mxGetPr(value);
    if (reals == nullptr) {
        return buffer;
    }
    std::int32_t count = mxGetNumberOfElements(value);
    if (count > capacity) {
        count = capacity;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        buffer[i] = zeroBased(reals[i]);
    }
    return buffer;
}

namespace {

// Describes a parameter computed into a new module buffer of `entries`; null,
// with the message set, when the host allocator has no buffer to give.
std::int32_t* describeWithBuffer(BlockRecord* record, RuntimeParamRecord* param, const char* name,
                                 const HostArray* value, const std::int32_t* dialogIndex,
                                 std::int32_t entries) {
    describe(param, name, value, dialogIndex);
    param->dataType = kHostDataTypeInt32;
    param->transformedFlag = kTransformed;
    std::int32_t* buffer = newBuffer(entries);
    if (buffer == nullptr) {
        reportError(record, kNoMemoryMessage);
    }
    param->data = buffer;
    return buffer;
}

} // namespace

std::int32_t registerZeroBasedVector(BlockRecord* record, const char* name,
                                     std::int32_t dialogIndex, std::int32_t runtimeIndex) {
    if (runtimeService(record) == nullptr) {
        return 0;
    }
    const HostArray* value = dialogParam(record, dialogIndex);
    RuntimeParamRecord param{};
    std::int32_t count = mxGetNumberOfElements(value);
    std::int32_t* buffer = describeWithBuffer(record, &param, name, value, &dialogIndex, count);
    if (buffer == nullptr) {
        return 0;
    }
    fillZeroBased(record, dialogIndex, buffer, count);
    return offerBuffer(record, runtimeIndex, &param);
}

std::int32_t registerZeroBasedScalar(BlockRecord* record, const char* name,
                                     std::int32_t dialogIndex, std::int32_t runtimeIndex) {
    if (runtimeService(record) == nullptr) {
        return 0;
    }
    const HostArray* value = dialogParam(record, dialogIndex);
    RuntimeParamRecord param{};
    std::int32_t* buffer = describeWithBuffer(record, &param, name, value, &dialogIndex, 1);
    if (buffer == nullptr) {
        return 0;
    }
    if (mxGetNumberOfElements(value) != 1) {
        param.numDims = 2;
        param.dims = kScalarDims;
    }
    buffer[0] = zeroBased(firstReal(value));
    return offerBuffer(record, runtimeIndex, &param);
}

std::int32_t registerRealParam(BlockRecord* record, const char* name, std::int32_t dialogIndex,
                               std::int32_t runtimeIndex) {
    RuntimeParamServiceFn service = runtimeService(record);
    if (service == nullptr) {
        return 0;
    }
    HostArray* value = dialogParam(record, dialogIndex);
    RuntimeParamRecord param{};
    describe(&param, name, value, &dialogIndex);
    param.dataType = kHostDataTypeReal;
    param.data = mxGetPr(value);
    param.transformedFlag = 0;
    return service(record, 1, runtimeIndex, &param);
}

std::int32_t mdlSetWorkWidths(BlockRecord* record) {
    RuntimeParamServiceFn service = runtimeService(record);
    if (service == nullptr || !hasAllDialogParams(record)) {
        return 0;
    }
    // A registration without a cleanup since the last one: the host is about
    // to drop the entries that hold the earlier buffers, so give those back.
    mdlCleanup(record);
    if (service(record, 0, kNumRuntimeParams, nullptr) == 0) {
        return 0;
    }
    if (registerZeroBasedVector(record, "Channels", kChannels, kRuntimeChannels) == 0 ||
        registerZeroBasedScalar(record, "RangeMode", kRangeMode, kRuntimeRangeMode) == 0 ||
        registerZeroBasedScalar(record, "VoltRange", kVoltRange, kRuntimeVoltRange) == 0 ||
        registerRealParam(record, "InitialValue", kInitialValue, kRuntimeInitialValue) == 0 ||
        registerRealParam(record, "FinalValue", kFinalValue, kRuntimeFinalValue) == 0) {
        return 0;
    }
    return 1;
}

void mdlProcessParameters(BlockRecord* record) {
    if (record->runtimeParams == nullptr || !hasAllDialogParams(record)) {
        return;
    }
    // A changed channel count fills only the entries registered; the rest of
    // a longer list is dropped, and a shorter one leaves the tail as it was.
    if (RuntimeParamRecord* channels = liveBuffer(record, kRuntimeChannels)) {
        std::int32_t* buffer = static_cast<std::int32_t*>(channels->data);
        channels->data = fillZeroBased(record, kChannels, buffer, registeredEntries(channels));
    }
    const std::int32_t scalars[2][2] = {{kRuntimeRangeMode, kRangeMode},
                                        {kRuntimeVoltRange, kVoltRange}};
    for (const auto& scalar : scalars) {
        if (RuntimeParamRecord* param = liveBuffer(record, scalar[0])) {
            std::int32_t* buffer = static_cast<std::int32_t*>(param->data);
            buffer[0] = zeroBased(firstReal(dialogParam(record, scalar[1])));
            param->data = buffer;
        }
    }
    // The reals are the dialog's own; a null pointer is an empty value here.
    const std::int32_t reals[2][2] = {{kRuntimeInitialValue, kInitialValue},
                                      {kRuntimeFinalValue, kFinalValue}};
    for (const auto& real : reals) {
        if (RuntimeParamRecord* param = record->runtimeParams[real[0]]) {
            param->data = mxGetPr(dialogParam(record, real[1]));
        }
    }
}

void mdlCleanup(BlockRecord* record) {
    if (record->runtimeParams == nullptr) {
        return;
    }
    for (std::int32_t i = 0; i < kNumRuntimeParams; ++i) {
        if (RuntimeParamRecord* param = liveBuffer(record, i)) {
            mxFree(param->data);
            // Nothing may reach the freed buffer through the host's entry.
            param->data = nullptr;
        }
    }
}

// Run-time parameters: the channel list, signal mode and voltage range as
// zero-based integers in module buffers, the initial and final values by
// reference to the dialog's own reals.
#include "block/analog_output.h"
#include "host/block_params.h"
#include "host/conversions.h"

namespace {

// The hosts read them by these indices and names (host/block_params.h).
using namespace block_params;
const std::int32_t kNumRuntimeParams = static_cast<std::int32_t>(kRuntimeCount);

const char* runtimeName(RuntimeIndex index) {
    return kRuntimeNames[static_cast<std::size_t>(index)];
}

const std::int32_t kTransformed = 2;

// A scalar parameter always holds one entry, whatever the dialog value's shape.
const std::int32_t kScalarDims[2] = {1, 1};
const std::int32_t kNoDims[2] = {0, 0};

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

// A module buffer keeps its entry count in a leading word of its own block,
// `data` pointing past it: the refresh bound is then the buffer's, whatever the
// host did with the dims it was registered with. The entries stay 4-byte
// aligned for int32.
constexpr std::size_t kCountWords = 1;

// A persistent, zero-filled buffer of `count` entries; null only when the
// allocator had none.
std::int32_t* newBuffer(std::int32_t count) {
    std::size_t entries = count > 0 ? static_cast<std::size_t>(count) : 0;
    void* block = mxCalloc(entries + kCountWords, sizeof(std::int32_t));
    if (block == nullptr) {
        return nullptr;
    }
    mexMakeMemoryPersistent(block);
    auto* words = static_cast<std::int32_t*>(block);
    words[0] = static_cast<std::int32_t>(entries);
    return words + kCountWords;
}

std::int32_t bufferEntries(const void* data) {
    return static_cast<const std::int32_t*>(data)[-1];
}

void freeBuffer(void* data) {
    mxFree(static_cast<std::int32_t*>(data) - kCountWords);
}

// Offers a parameter with a module buffer; the buffer is given back when the
// host refuses it, as nothing else refers to it then.
std::int32_t offerBuffer(BlockRecord* record, std::int32_t runtimeIndex,
                         RuntimeParamRecord* param) {
    std::int32_t status = runtimeService(record)(record, 1, runtimeIndex, param);
    if (status == 0) {
        freeBuffer(param->data);
    }
    return status;
}

// A buffer entry the module made and has not given back.
RuntimeParamRecord* liveBuffer(const BlockRecord* record, std::int32_t runtimeIndex) {
    RuntimeParamRecord* param = record->runtimeParams[runtimeIndex];
    if (param == nullptr || param->transformedFlag == 0 || param->data == nullptr) {
        return nullptr;
    }
    return param;
}

// Writes the zero-based value of the dialog value's elements into `buffer`,
// entry i from element i, at most `capacity` entries; gives the buffer.
std::int32_t* fillZeroBased(BlockRecord* record, std::int32_t dialogIndex, std::int32_t* buffer,
                            std::int32_t capacity) {
    const HostArray* value = dialogParam(record, dialogIndex);
    std::int32_t count = mxGetNumberOfElements(value);
    if (count > capacity) {
        count = capacity;
    }
    // By value whatever the class; an element without a number (a struct's)
    // becomes -1, no valid index, as NaN does.
    const DialogNumbers numbers = numbersOf(value);
    for (std::int32_t i = 0; i < count; ++i) {
        buffer[i] = zeroBased(numberAt(numbers, i));
    }
    return buffer;
}

// What both registrations into a module buffer share: the service is there,
// the record describes the value as transformed, and a buffer of `entries`
// is made. Null when there is no service, or no buffer (the message set).
std::int32_t* prepareBuffer(BlockRecord* record, RuntimeParamRecord* param, const char* name,
                            const std::int32_t* dialogIndex, std::int32_t entries) {
    if (runtimeService(record) == nullptr) {
        return nullptr;
    }
    describe(param, name, dialogParam(record, *dialogIndex), dialogIndex);
    param->dataType = kHostDataTypeInt32;
    param->transformedFlag = kTransformed;
    std::int32_t* buffer = newBuffer(entries);
    if (buffer == nullptr) {
        reportError(record, kNoMemoryMessage);
    }
    param->data = buffer;
    return buffer;
}

// Each gives the service's result, or 0 when it was not asked (empty slot, no
// buffer to be had).
std::int32_t registerZeroBasedVector(BlockRecord* record, const char* name,
                                     std::int32_t dialogIndex, std::int32_t runtimeIndex) {
    std::int32_t count = mxGetNumberOfElements(dialogParam(record, dialogIndex));
    RuntimeParamRecord param{};
    std::int32_t* buffer = prepareBuffer(record, &param, name, &dialogIndex, count);
    if (buffer == nullptr) {
        return 0;
    }
    fillZeroBased(record, dialogIndex, buffer, count);
    return offerBuffer(record, runtimeIndex, &param);
}

std::int32_t registerZeroBasedScalar(BlockRecord* record, const char* name,
                                     std::int32_t dialogIndex, std::int32_t runtimeIndex) {
    RuntimeParamRecord param{};
    std::int32_t* buffer = prepareBuffer(record, &param, name, &dialogIndex, 1);
    if (buffer == nullptr) {
        return 0;
    }
    const HostArray* value = dialogParam(record, dialogIndex);
    // More than one element would describe more entries than the one held;
    // an empty value describes fewer and keeps its own dims.
    if (mxGetNumberOfElements(value) > 1) {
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
    param.data = realsOf(value);
    if (param.data == nullptr && !mxIsEmpty(value)) {
        // A value of another class has no reals (the shape test refuses it):
        // nothing may be described that the data do not hold.
        param.numDims = 2;
        param.dims = kNoDims;
    }
    param.transformedFlag = 0;
    return service(record, 1, runtimeIndex, &param);
}

} // namespace

std::int32_t mdlSetWorkWidths(BlockRecord* record) {
    RuntimeParamServiceFn service = runtimeService(record);
    if (service == nullptr || !hasAllDialogParams(record)) {
        return 0;
    }
    // The table is the host's to make: nothing of it is read before, and an
    // earlier registration stays as it was when the host refuses.
    if (service(record, 0, kNumRuntimeParams, nullptr) == 0) {
        return 0;
    }
    if (registerZeroBasedVector(record, runtimeName(kRuntimeChannels), kChannels,
                                kRuntimeChannels) == 0 ||
        registerZeroBasedScalar(record, runtimeName(kRuntimeRangeMode), kRangeMode,
                                kRuntimeRangeMode) == 0 ||
        registerZeroBasedScalar(record, runtimeName(kRuntimeVoltRange), kVoltRange,
                                kRuntimeVoltRange) == 0 ||
        registerRealParam(record, runtimeName(kRuntimeInitialValue), kInitialValue,
                          kRuntimeInitialValue) == 0 ||
        registerRealParam(record, runtimeName(kRuntimeFinalValue), kFinalValue,
                          kRuntimeFinalValue) == 0) {
        return 0;
    }
    return 1;
}

namespace {

// A run-time parameter and the dialog parameter it is derived from.
struct DerivedParam {
    std::int32_t runtimeIndex;
    std::int32_t dialogIndex;
};

} // namespace

void mdlProcessParameters(BlockRecord* record) {
    if (record->runtimeParams == nullptr || !hasAllDialogParams(record)) {
        return;
    }
    // A changed channel count fills only the entries registered; the rest of
    // a longer list is dropped, and a shorter one leaves the tail as it was.
    if (RuntimeParamRecord* channels = liveBuffer(record, kRuntimeChannels)) {
        std::int32_t* buffer = static_cast<std::int32_t*>(channels->data);
        channels->data = fillZeroBased(record, kChannels, buffer, bufferEntries(buffer));
    }
    const DerivedParam scalars[] = {{kRuntimeRangeMode, kRangeMode},
                                    {kRuntimeVoltRange, kVoltRange}};
    for (const DerivedParam& scalar : scalars) {
        if (RuntimeParamRecord* param = liveBuffer(record, scalar.runtimeIndex)) {
            std::int32_t* buffer = static_cast<std::int32_t*>(param->data);
            if (bufferEntries(buffer) >= 1) {
                buffer[0] = zeroBased(firstReal(dialogParam(record, scalar.dialogIndex)));
            }
            param->data = buffer;
        }
    }
    // The reals are the dialog's own; a null pointer is an empty value here.
    const DerivedParam reals[] = {{kRuntimeInitialValue, kInitialValue},
                                  {kRuntimeFinalValue, kFinalValue}};
    for (const DerivedParam& real : reals) {
        if (RuntimeParamRecord* param = record->runtimeParams[real.runtimeIndex]) {
            param->data = realsOf(dialogParam(record, real.dialogIndex));
        }
    }
}

void mdlCleanup(BlockRecord* record) {
    if (record->runtimeParams == nullptr) {
        return;
    }
    // Only the module's own buffers: entries 3 and 4 hold the dialog's reals,
    // and a buffer there, however a host marked it, is none the module made.
    for (std::int32_t i = kRuntimeChannels; i <= kRuntimeVoltRange; ++i) {
        if (RuntimeParamRecord* param = liveBuffer(record, i)) {
            freeBuffer(param->data);
            // Nothing may reach the freed buffer through the host's entry.
            param->data = nullptr;
        }
    }
}

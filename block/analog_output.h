// The analog output block's methods, as its descriptor hands them to the shell.
#ifndef VELQOAO_BLOCK_ANALOG_OUTPUT_H
#define VELQOAO_BLOCK_ANALOG_OUTPUT_H

#include "host/block_params.h"
#include "host/block_record.h"
#include "host/host_api.h"
#include "shell/block_api.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Dialog parameter indices, in the order the host supplies them.
enum DialogParamIndex {
    kSampleTime = 0,
    kDrvName = 1,
    kDrvAddress = 2,
    kDrvOptions = 3,
    kChannels = 4,
    kRangeMode = 5,
    kVoltRange = 6,
    kInitialValue = 7,
    kFinalValue = 8,
    kNumDialogParams = 9,
};
// The hosts' list (host/block_params.h) names them in this order.
static_assert(kNumDialogParams == block_params::kDialogCount);
static_assert(std::size_t{kSampleTime} == block_params::kSampleTimeParam);
static_assert(std::size_t{kDrvName} == block_params::kDrvNameParam);

// The methods below read all nine dialog values; with fewer supplied they do
// nothing, as the host reports the count mismatch itself.
inline bool hasAllDialogParams(const BlockRecord* record) {
    return record->dialogParams != nullptr && record->numDialogParams >= kNumDialogParams;
}

// Room for a board name: 79 characters and the terminator.
constexpr std::int32_t kBoardNameSize = 80;
// Copies DrvName into `buffer` of `size` characters (kBoardNameSize at every
// caller), always terminated; a longer name is cut, a value that is not text
// gives the empty name.
void copyDrvName(const BlockRecord* record, char* buffer, std::int32_t size);

// Block configuration.
void mdlInitializeSizes(BlockRecord* record);
void mdlSetupSampleTimes(BlockRecord* record);
void mdlOutputs(BlockRecord* record, std::int32_t taskIndicator);

// Parameter validation.
void mdlStart(BlockRecord* record);
void mdlCheckParameters(BlockRecord* record);

// Run-time parameters.
std::int32_t mdlSetWorkWidths(BlockRecord* record);
void mdlProcessParameters(BlockRecord* record);
void mdlCleanup(BlockRecord* record);

// Code-generation settings.
std::int32_t mdlRTW(BlockRecord* record);

// Each method has the type of the slot it is stored in.
static_assert(std::is_same_v<decltype(&mdlInitializeSizes), RecordMethodFn>);
static_assert(std::is_same_v<decltype(&mdlSetupSampleTimes), RecordMethodFn>);
static_assert(std::is_same_v<decltype(&mdlOutputs), OutputsMethodFn>);
static_assert(std::is_same_v<decltype(&mdlStart), RecordMethodFn>);
static_assert(std::is_same_v<decltype(&mdlCheckParameters), RecordMethodFn>);
static_assert(std::is_same_v<decltype(&mdlSetWorkWidths), RecordStatusMethodFn>);
static_assert(std::is_same_v<decltype(&mdlProcessParameters), RecordMethodFn>);
static_assert(std::is_same_v<decltype(&mdlCleanup), RecordMethodFn>);
static_assert(std::is_same_v<decltype(&mdlRTW), RecordStatusMethodFn>);

#endif

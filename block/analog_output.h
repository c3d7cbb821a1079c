// The analog output block's methods, as the entry point installs and calls them.
#ifndef VELQOAO_BLOCK_ANALOG_OUTPUT_H
#define VELQOAO_BLOCK_ANALOG_OUTPUT_H

#include "shell/block_record.h"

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

// Block configuration.
void mdlInitializeSizes(BlockRecord* record);
void configurePorts(BlockRecord* record);
void ssSetInputPortDirectFeedThrough(BlockRecord* record, std::int32_t port,
                                     std::int32_t directFeedthrough);
std::int32_t showFatalErrorDialog(const char* message);
void mdlSetupSampleTimes(BlockRecord* record);
void mdlOutputs(BlockRecord* record, std::int32_t taskIndicator);

// Parameter validation. Messages formatted into these outlive the call; both are
// shared by every instance of the block.
extern char messageBuffer[256];
extern char valueMessageBuffer[91];
void mdlStart(BlockRecord* record);
void mdlCheckParameters(BlockRecord* record);
std::int32_t checkValueShapes(BlockRecord* record, char* output, const char** message);
std::int32_t checkRangeSettings(BlockRecord* record, char* output, const char* boardName);

// Run-time parameters.
std::int32_t mdlSetWorkWidths(BlockRecord* record);
void mdlProcessParameters(BlockRecord* record);
void mdlCleanup(BlockRecord* record);

// Code-generation settings.
std::int32_t mdlRTW(BlockRecord* record);
std::int32_t ssWriteRTWNameValuePair(BlockRecord* record, std::int32_t code, const char* name,
                                     const void* value, ...);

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

// What a block and the shell know of each other: the one descriptor a block
// supplies, and what every block's methods share whatever the block
// (reporting a failure, reading a dialog value, the host's checked setters).
#ifndef VELQOAO_SHELL_BLOCK_API_H
#define VELQOAO_SHELL_BLOCK_API_H

#include "host/block_record.h"
#include "host/host_api.h"
#include "shell/dialog_values.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// A block as the shell serves it. The shell tests the host's blockName
// against `sFunctionName`, names the module by it in its messages, and writes
// every filled entry of `methods` into the record slot of the same name,
// leaving the others as the host has them. Flags kFlagSetupSampleTimes, kFlagOutputs,
// kFlagCleanup and kFlagStart and
// the initialization call run the entries here directly, not the record's;
// such a flag finding its entry empty is answered as an unexpected call.
struct BlockDescriptor {
    const char* sFunctionName;
    MethodSlots methods;
};

// Defined once by the block the module is built with.
extern const BlockDescriptor kBlockDescriptor;

// Points the root record's errorStatus at `message`, which must outlive the call:
// a string constant or a module-level buffer.
inline void reportError(BlockRecord* record, const char* message) {
    record->rootRecord->errorStatus = message;
}

inline HostArray* dialogParam(const BlockRecord* record, int index) {
    return record->dialogParams[index];
}

// The answers to the two features the shell does not support, for a block to
// put into its slots: each sets its fixed message.
void mdlZeroCrossings(BlockRecord* record);
void mdlGetTimeOfNextVarHit(BlockRecord* record);

// Sets the direct feedthrough of an input port. An index outside the ports
// the block configured sets nothing: it shows the fatal-error dialog and sets
// fatalErrorFlag instead, and the caller goes on.
void ssSetInputPortDirectFeedThrough(BlockRecord* record, std::int32_t port,
                                     std::int32_t directFeedthrough);
// A modal "Fatal Error" dialog through errordlg; the interpreter's status.
std::int32_t showFatalErrorDialog(const char* message);

// Checks a name-value pair and hands it to the host's writer; the arguments
// after the value are those the code (a NameValueCode) names. The writer's result, or 0 with a
// message set when a check failed.
std::int32_t ssWriteRTWNameValuePair(BlockRecord* record, std::int32_t code, const char* name,
                                     const void* value, ...);

static_assert(std::is_same_v<decltype(&mdlZeroCrossings), RecordMethodFn>);
static_assert(std::is_same_v<decltype(&mdlGetTimeOfNextVarHit), RecordMethodFn>);

#endif

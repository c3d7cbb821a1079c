// The entry point's internal steps and what every method shares: reporting a
// failure, and reaching a dialog parameter.
#ifndef VELQOAO_SHELL_SHELL_H
#define VELQOAO_SHELL_SHELL_H

#include "host/host_api.h"
#include "shell/block_record.h"

#include <cstdint>
#include <type_traits>

#define S_FUNCTION_NAME "velqoao"

#if defined(_WIN32)
#define VELQOAO_EXPORT __declspec(dllexport)
#else
#define VELQOAO_EXPORT __attribute__((visibility("default")))
#endif

// The exported entry point: the only symbol the module exports.
extern "C" VELQOAO_EXPORT void mexFunction(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs,
                                           HostArray** prhs);

void handleInitializationCall(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs,
                              HostArray** prhs);
BlockRecord* createStandaloneRecord(std::int32_t nrhs, HostArray** prhs);
std::int32_t standaloneSetNumInputPorts(void* record, std::int32_t count);
std::int32_t standaloneSetNumOutputPorts(void* record, std::int32_t count);
void mdlZeroCrossings(BlockRecord* record);
void mdlGetTimeOfNextVarHit(BlockRecord* record);
static_assert(std::is_same_v<decltype(&standaloneSetNumInputPorts), SetNumPortsFn>);
static_assert(std::is_same_v<decltype(&mdlZeroCrossings), RecordMethodFn>);

// Points the root record's errorStatus at `message`, which must outlive the call:
// a string constant or a module-level buffer.
inline void reportError(BlockRecord* record, const char* message) {
    record->rootRecord->errorStatus = message;
}

inline HostArray* dialogParam(const BlockRecord* record, int index) {
    return record->dialogParams[index];
}

#endif

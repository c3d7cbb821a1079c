// The entry point, and the stand-alone record's port-count setters.
#ifndef VELQOAO_SHELL_SHELL_H
#define VELQOAO_SHELL_SHELL_H

#include "host/block_record.h"
#include "host/host_api.h"
#include "shell/block_api.h"

#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
#define VELQOAO_EXPORT __declspec(dllexport)
#else
#define VELQOAO_EXPORT __attribute__((visibility("default")))
#endif

// The exported entry point: the only symbol the module exports.
extern "C" VELQOAO_EXPORT void mexFunction(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs,
                                           HostArray** prhs);

// The port-count setters of a stand-alone record, which tests reach directly.
std::int32_t standaloneSetNumInputPorts(void* record, std::int32_t count);
std::int32_t standaloneSetNumOutputPorts(void* record, std::int32_t count);
static_assert(std::is_same_v<decltype(&standaloneSetNumInputPorts), SetNumPortsFn>);

#endif

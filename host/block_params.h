// The block's dialog parameters and run-time parameters by index: one list for
// the module, the hosts (velqo-host, Octave), the model readers and the
// simulated board, so that a name and its index cannot drift apart.
#ifndef VELQOAO_HOST_BLOCK_PARAMS_H
#define VELQOAO_HOST_BLOCK_PARAMS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace block_params {

// The dialog parameters in the order the host supplies them.
inline constexpr std::size_t kDialogCount = 9;
inline constexpr std::array<const char*, kDialogCount> kDialogNames = {
    "SampleTime", "DrvName",   "DrvAddress",   "DrvOptions", "Channels",
    "RangeMode",  "VoltRange", "InitialValue", "FinalValue"};
enum DialogIndex : std::size_t {
    kSampleTimeParam = 0,
    kDrvNameParam = 1,
};

// The run-time parameters the block registers, by run-time index, with the
// names it registers them under.
enum RuntimeIndex : std::int32_t {
    kRuntimeChannels = 0,
    kRuntimeRangeMode = 1,
    kRuntimeVoltRange = 2,
    kRuntimeInitialValue = 3,
    kRuntimeFinalValue = 4,
};
inline constexpr std::size_t kRuntimeCount = 5;
inline constexpr std::array<const char*, kRuntimeCount> kRuntimeNames = {
    "Channels", "RangeMode", "VoltRange", "InitialValue", "FinalValue"};

} // namespace block_params

#endif

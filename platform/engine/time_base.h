// The engine's common time base: every sample hit is a whole number of ticks.
#pragma once

#include <cstdint>

namespace vh {
inline constexpr std::int64_t kTicksPerSecond = 1'000'000'000;
} // namespace vh

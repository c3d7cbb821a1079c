// The names a host shows for what a block record holds: the method a flag
// serves, the tunability an attribute word gives.
#ifndef VELQO_PLATFORM_HOST_NAMES_H
#define VELQO_PLATFORM_HOST_NAMES_H

#include <cstdint>

namespace vh {

// Flag of the initialization call in reports and traces; method calls carry
// their own, a MethodFlag.
constexpr int kInitializationFlag = 0;
// The method a flag serves, e.g. "mdlOutputs" for kFlagOutputs; "mdlInitializeSizes"
// for the initialization call; "unknown" otherwise.
const char* methodName(int flag);

enum class Tunability { HostDefault, NotTunable, Tunable, ThirdSetting };
// Read from an attribute word: bit 0 not tunable, bit 1 tunable, bit 2 the third.
Tunability tunabilityOf(std::uint32_t attribs);
const char* tunabilityName(Tunability tunability); // "not tunable", "tunable", ...

} // namespace vh

#endif

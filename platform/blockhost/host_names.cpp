// The names a host shows for what a block record holds.
#include "platform/blockhost/host_names.h"

#include "host/block_record.h"

namespace vh {

// Returns string literals, so the caller frees nothing and may keep the pointer.
const char* methodName(int flag) {
    switch (flag) {
    case kInitializationFlag:
        return "mdlInitializeSizes";
    case kFlagSetupSampleTimes:
        return "mdlSetupSampleTimes";
    case kFlagOutputs:
        return "mdlOutputs";
    case kFlagCleanup:
        return "mdlCleanup";
    case kFlagSetWorkWidths:
        return "mdlSetWorkWidths";
    case kFlagCheckParameters:
        return "mdlCheckParameters";
    case kFlagStart:
        return "mdlStart";
    case kFlagProcessParameters:
        return "mdlProcessParameters";
    case kFlagRTW:
        return "mdlRTW";
    default:
        return "unknown";
    }
}

// The lowest set bit wins: 6 (bits 1 and 2) gives Tunable, 5 (bits 0 and 2) gives NotTunable.
// Higher bits are ignored, so 8 gives HostDefault, as 0 does.
Tunability tunabilityOf(std::uint32_t attribs) {
    if ((attribs & 1u) != 0) {
        return Tunability::NotTunable;
    }
    if ((attribs & 2u) != 0) {
        return Tunability::Tunable;
    }
    if ((attribs & 4u) != 0) {
        return Tunability::ThirdSetting;
    }
    return Tunability::HostDefault;
}

const char* tunabilityName(Tunability tunability) {
    switch (tunability) {
    case Tunability::NotTunable:
        return "not tunable";
    case Tunability::Tunable:
        return "tunable";
    case Tunability::ThirdSetting:
        return "tunability bit 2";
    case Tunability::HostDefault:
        // Leaves the switch for the return below it, which also serves a value outside the
        // enumeration, so the result is not null.
        break;
    }
    return "host's default";
}

} // namespace vh

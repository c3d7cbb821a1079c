// The checked direct-feedthrough setter: a port index the block did not
// configure is reported in the fatal-error dialog, never written through.
#include "shell/block_api.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

const char kFeedthroughFormat[] =
    "S-function '%s' in block '%s' is setting or clearing the direct feedthrough flag for port "
    "%d. However, the S-function's mdlInitializeSizes routine has configured the block to have "
    "only %d input port(s). Setting of clearing the direct feedthrough flag for an invalid port "
    "index will cause a segmentation violation. Please verify that all calls to "
    "ssSetInputPortDirectFeedThrough are using port indices in the range [0..%d].\n";

// Room for the message beside the two names: the format without its five
// conversions, the port as the block reports it (port 0 is "1") and two
// counts at their widest, "-2147483648".
constexpr std::size_t kConversionLength = 2; // "%s", "%d"
constexpr std::size_t kReportedPortLength = 1;
constexpr std::size_t kWidestCountLength = 11;
constexpr std::size_t kFeedthroughMessageExtra = sizeof kFeedthroughFormat - 5 * kConversionLength +
                                                 kReportedPortLength + 2 * kWidestCountLength;
static_assert(kFeedthroughMessageExtra == 437, "the message buffer keeps its size");

// The highest valid port index for the message, without the overflow of
// numPorts - 1 at the lowest count.
int lastPortIndex(std::int32_t numPorts) {
    return numPorts > std::numeric_limits<std::int32_t>::min() ? numPorts - 1 : numPorts;
}

const char* textOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

void ssSetInputPortDirectFeedThrough(BlockRecord* record, std::int32_t port,
                                     std::int32_t directFeedthrough) {
    std::int32_t numPorts = record->sizes.numInputPorts;
    if (port >= 0 && port < numPorts) {
        if (record->inputPorts != nullptr) {
            record->inputPorts[port].directFeedthrough = directFeedthrough;
        }
        return;
    }
    const char* name = textOrEmpty(record->blockName);
    const char* path = textOrEmpty(record->blockPath);
    std::size_t size = std::strlen(name) + std::strlen(path) + kFeedthroughMessageExtra;
    // From the host allocator: the dialog's call may end the module's call, and
    // then the host reclaims the buffer, as nothing of this frame would.
    auto* message = static_cast<char*>(mxCalloc(size, 1));
    if (message == nullptr) {
        return;
    }
    std::snprintf(message, size, kFeedthroughFormat, name, path, port + 1, numPorts,
                  lastPortIndex(numPorts));
    if (record->hostServices != nullptr) {
        record->hostServices->fatalErrorFlag = 1;
    }
    showFatalErrorDialog(message);
    mxFree(message);
}

// What velqo-host's commands share.
#include "tools/command.h"

#include "platform/io/display_text.h"

namespace vt {

std::string shown(const std::string& text) {
    return vh::displayText(text);
}

std::string readInput(const CommandSettings& settings, const std::string& file,
                      const std::string& prefix) {
    try {
        return readInputFile(file, settings.maxInput);
    } catch (const InputError& e) {
        throw Failure{kUsageError, prefix + ": " + e.what()};
    }
}

} // namespace vt

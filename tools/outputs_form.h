// velqo-host simulate --outputs-format and --max-output-size: which form the
// outputs file takes, and the wide form's size refused before the run when it
// would pass the limit.
#ifndef VELQO_TOOLS_OUTPUTS_FORM_H
#define VELQO_TOOLS_OUTPUTS_FORM_H

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace vh {
struct Model;
}

namespace vt {

// No shipped example's outputs come near it: two-boards' are about 60 KB.
constexpr std::uint64_t kDefaultMaxOutput = std::uint64_t{256} << 20;

struct OutputsForm {
    std::optional<std::string> format;  // "wide" (the default) or "long"
    std::optional<std::string> maxSize; // as given
    bool isLong() const { return format == "long"; }
};

// Adds the two options to the simulate command.
void addOutputsFormOptions(CLI::App& simulate, OutputsForm& form);

// Throws Failure when either option came without --outputs, or when the wide
// form's estimate for `model` passes the limit and the outputs go to a file
// (not to a device or a pipe, which takes them as they come).
void checkOutputsForm(const OutputsForm& form, const std::optional<std::string>& outputsFile,
                      const vh::Model& model, std::optional<std::int64_t> steps, bool realtime);

} // namespace vt

#endif

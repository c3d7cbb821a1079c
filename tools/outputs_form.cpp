// The outputs file's form and the wide form's size limit: the blocks' periods,
// offsets and channels read from the model's values, as the blocks will
// declare them, and the estimate checked before any block is made.
#include "tools/outputs_form.h"

#include "platform/engine/tick_text.h"
#include "platform/io/display_text.h"
#include "platform/model/model.h"
#include "platform/mx/host_array.h"
#include "platform/report/outputs_size.h"
#include "tools/command.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <filesystem>
#include <vector>

namespace vt {

namespace {

constexpr std::size_t kSampleTime = 0; // in kDialogParamNames
constexpr std::size_t kChannels = 4;

// As the engine counts a block's steps.
std::int64_t stepsOf(const vh::Model& model, const vh::ModelBlock& block,
                     std::optional<std::int64_t> steps) {
    // The caller's count wins over the block's own, which wins over the model's; the default
    // serves when none of them is given.
    return steps ? *steps : block.steps ? *block.steps : model.steps.value_or(vh::kDefaultSteps);
}

// Makes one entry for each block whose parameters can be read, for both the wide and the long
// estimate to work from.
std::vector<vh::OutputsBlockPlan> planOf(const vh::Model& model,
                                         std::optional<std::int64_t> steps) {
    // kChannels is the larger of the two indexes, so checking it covers both: a shorter parameter
    // table stops the build instead of reading past its end.
    static_assert(kChannels < vh::kModelDialogParams);
    std::vector<vh::OutputsBlockPlan> plan;
    for (const vh::ModelBlock& block : model.blocks) {
        // As the model reader parsed them; null in none that it read.
        const HostArray* sampleTime = block.values[kSampleTime].get();
        const HostArray* channels = block.values[kChannels].get();
        // A block without these values is left out of the plan and adds nothing to the estimate.
        // The test for an element also makes the read of element 0 below valid.
        if (!sampleTime || !channels || sampleTime->numberOfElements() < 1) {
            continue;
        }
        vh::OutputsBlockPlan entry;
        const double period = vh::elementValue(sampleTime, 0);
        // The sample time may be the period alone or a period and an offset; alone, the offset is
        // 0.
        const double offset =
            sampleTime->numberOfElements() > 1 ? vh::elementValue(sampleTime, 1) : 0;
        entry.steps = stepsOf(model, block, steps);
        if (std::isinf(period)) {
            // An infinite period means the block does not repeat, so 1,000 steps count as 1, while
            // 0 steps stay 0. No tick count is taken from infinity, and `periodTicks` keeps its
            // initial value.
            entry.steps = std::min<std::int64_t>(entry.steps, 1); // a constant block
        } else {
            entry.periodTicks = vh::ticksOf(period);
        }
        entry.offsetTicks = vh::ticksOf(offset);
        // The number of entries counts, not their values: a list of three channels gives 3,
        // whatever the channels are.
        entry.channels = std::size_t(channels->numberOfElements());
        plan.push_back(entry);
    }
    return plan;
}

CLI::Validator byteSize() {
    return CLI::Validator(
        [](std::string& text) {
            // This is the parser that checkOutputsForm uses on the same text, so what passes here
            // can be read there.
            return parseByteSize(text) ? std::string()
                                       : "a number of bytes such as 1048576, 512K, 256M or 2G, "
                                         "not \"" +
                                             text + "\"";
        },
        ""); // the label is the type name alone
}

CLI::Validator outputsFormat() {
    return CLI::Validator(
        [](std::string& text) {
            // The match is exact, so "Long" is refused. It has to be, since isLong compares with
            // "long" alone and any other text would quietly count as wide.
            return text == "wide" || text == "long" ? std::string()
                                                    : "wide or long, not \"" + text + "\"";
        },
        "");
}

} // namespace

// CLI11 keeps references to the two fields and fills them while parsing, so `form` must outlive
// the parse. An option not given leaves its field empty, which checkOutputsForm tells apart from
// one given with the default value.
void addOutputsFormOptions(CLI::App& simulate, OutputsForm& form) {
    simulate
        .add_option("--outputs-format", form.format,
                    "with --outputs: wide, a column per block channel and a row per moment "
                    "(the default), or long, a row per block channel and step")
        ->type_name("FORM")
        ->check(outputsFormat());
    simulate
        .add_option("--max-output-size", form.maxSize,
                    "with --outputs: refuse before the run a wide outputs file estimated larger "
                    "than this (default 256M)")
        ->type_name("BYTES")
        ->check(byteSize());
}

void checkOutputsForm(const OutputsForm& form, const std::optional<std::string>& outputsFile,
                      const vh::Model& model, std::optional<std::int64_t> steps, bool realtime) {
    // Without an outputs file the options would have no effect, so they are refused. When both
    // were given, the message names --max-output-size.
    if (!outputsFile) {
        if (form.format || form.maxSize) {
            throw Failure{kUsageError,
                          std::string(form.maxSize ? "--max-output-size" : "--outputs-format") +
                              " needs --outputs"};
        }
        return;
    }
    // A device or a pipe takes the outputs as they come: no disk fills.
    std::error_code error;
    // status follows links, so a link to a device counts as the device. A path that does not exist
    // yet, or whose status cannot be read, is still held to the limit, as is an existing regular
    // file.
    const std::filesystem::file_status status = std::filesystem::status(*outputsFile, error);
    if (form.isLong() ||
        (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) {
        return;
    }
    // Taking the value without a test relies on the option's check having accepted the text.
    // Without the option the limit is 256 shifted left by 20, or 268,435,456 bytes.
    const std::uint64_t limit = form.maxSize ? *parseByteSize(*form.maxSize) : kDefaultMaxOutput;
    const std::vector<vh::OutputsBlockPlan> plan = planOf(model, steps);
    const std::uint64_t wide = vh::wideOutputsBytes(plan, realtime);
    // An estimate equal to the limit passes.
    if (wide <= limit) {
        return;
    }
    // The long form's estimate comes from the same plan, so the user can compare the two sizes
    // before choosing between the other form and a higher limit.
    throw Failure{kUsageError,
                  "the outputs file " + shown(*outputsFile) + " would take " +
                      vh::groupedNumber(wide) +
                      " bytes or more in its wide form (a column per block channel, a row per "
                      "moment), over --max-output-size " +
                      byteSizeText(limit) +
                      ": --outputs-format long writes a row per block "
                      "channel and step (" +
                      vh::groupedNumber(vh::longOutputsBytes(plan, realtime)) +
                      " bytes or more), or raise the limit"};
}

} // namespace vt

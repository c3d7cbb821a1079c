// A simulation's report as text: names, texts and messages from the model and
// the module go through displayText, so that none can move the cursor or
// start a line of its own.
#include "platform/report/text_report.h"

#include "platform/engine/tick_text.h"
#include "platform/io/display_text.h"
#include "platform/mx/host_array.h"
#include "platform/report/realtime_report.h"
#include "platform/report/report_names.h"

#include <cstdio>

namespace vh {

namespace {

std::string shown(const std::string& text) {
    return displayText(text);
}

// A text in the report, in double quotes.
std::string quotedText(const std::string& text) {
    return "\"" + shown(text) + "\"";
}

// A single value stands bare and any other count goes in brackets, so values a and b give "[a b]"
// and an empty list gives "[]". pairValue and writeSnapshot both rely on this form, and pairValue
// puts two such lists side by side for a complex value.
std::string listValues(const std::vector<double>& values) {
    if (values.size() == 1) {
        return formatReal(values[0]);
    }
    std::string text = "[";
    for (std::size_t k = 0; k < values.size(); ++k) {
        text += (k == 0 ? "" : " ") + formatReal(values[k]);
    }
    return text + "]";
}

// Texts win over numbers: when the pair has any, its real and imaginary parts are not looked at.
// Texts a and b come out as 'a' 'b'. A complex value is written as two whole lists, so reals a, b
// with imaginaries c, d give "[a b] + [c d]i"; an empty imaginary list means the value is real.
std::string pairValue(const NameValuePair& pair) {
    if (!pair.texts.empty()) {
        std::string text;
        for (std::size_t k = 0; k < pair.texts.size(); ++k) {
            text += (k == 0 ? "'" : " '") + shown(pair.texts[k]) + "'";
        }
        return text;
    }
    std::string text = listValues(pair.real);
    if (!pair.imag.empty()) {
        text += " + " + listValues(pair.imag) + "i";
    }
    return text;
}

// One line per table entry, led by its index. An unregistered entry still gets a line, so the
// indices shown match the positions in the table.
void writeSnapshot(std::ostream& out, const RuntimeSnapshot& shot) {
    for (std::size_t k = 0; k < shot.params.size(); ++k) {
        const RuntimeParamReport& param = shot.params[k];
        if (!param.registered) {
            out << "    " << k << " (not registered)\n";
            continue;
        }
        const std::string dims = param.dims.empty() ? "-" : dimsText(param.dims, "x");
        // Only the fixed columns go through this buffer, where snprintf cuts an overlong name
        // instead of overrunning. The values are streamed after it, so a long list is never cut.
        char line[128];
        std::snprintf(line, sizeof line, "    %zu %-13s %-7s %-5s ", k, shown(param.name).c_str(),
                      dataTypeName(param.dataType), dims.c_str());
        out << line << (param.noData ? std::string("(no data)") : listValues(param.values)) << "\n";
    }
}

// Called only for a block whose initialization ran, as the figures come from there.
// directFeedthrough is indexed by input port and must be at least as long as inputWidths.
void writeDeclared(std::ostream& out, const BlockReport& block, const TextReportOptions& options) {
    out << "  declared:\n";
    for (std::size_t p = 0; p < block.inputWidths.size(); ++p) {
        out << "    input port " << p << ": width " << block.inputWidths[p]
            << (block.directFeedthrough[p] != 0 ? ", direct feedthrough"
                                                : ", no direct feedthrough")
            << "\n";
    }
    if (block.inputWidths.empty()) {
        out << "    input ports: none\n";
    }
    out << "    output ports: ";
    if (block.outputWidths.empty()) {
        out << "none\n";
    } else {
        for (std::size_t p = 0; p < block.outputWidths.size(); ++p) {
            out << (p == 0 ? "" : ", ") << "width " << block.outputWidths[p];
        }
        out << "\n";
    }
    out << "    sample times: " << block.numSampleTimes;
    if (block.haveSampleTime) {
        out << ", period " << formatReal(block.period) << ", offset " << formatReal(block.offset);
        // The declared period and offset are printed as given. When the run used others, the tick
        // counts it really ran with are turned back to seconds and added, so that a reader can
        // tell the two apart.
        if (runsOtherThanDeclared(block)) {
            out << ", run as period " << formatReal(tickSeconds(block.periodTicks)) << ", offset "
                << formatReal(tickSeconds(block.offsetTicks)) << " (whole ns)";
        }
    }
    out << "\n    options word: " << hexText(block.options) << "\n"
        << "    dialog parameters:\n";
    for (const DialogParamReport& param : block.dialog) {
        // The text is made printable first and cut afterwards, so the limit applies to what the
        // reader sees, escapes included, and a cut cannot leave a raw control byte behind.
        std::string value = cutText(shown(param.literal), kShownValueLength);
        const std::size_t width = 15;
        // Pads to 15 bytes so that the tunability column lines up: a value of 5 bytes gets 10
        // spaces. The size test comes before the subtraction because both are unsigned, and a
        // longer value would otherwise wrap to a huge count.
        value += std::string(value.size() < width ? width - value.size() : 0, ' ');
        char line[32];
        std::snprintf(line, sizeof line, "      %-13s ", param.name.c_str());
        out << line << value << " " << tunabilityName(param.tunability) << "\n";
    }
    if (options.sizes && block.haveSizes) {
        out << "    sizes vector:\n";
        // Reads 38 entries without asking for a length, so block.sizes must hold that many
        // whenever haveSizes is set.
        for (int k = 0; k < 38; ++k) {
            out << "      " << sizeLine(k, block.sizes[k]) << "\n";
        }
    }
}

// Six digits: a board's codes are finer than a reader needs; the outputs
// file has every digit.
std::string volts(double value) {
    char text[32];
    // The comparison also holds for negative zero, which is replaced by plain 0.0 so that the
    // report doesn't show "-0 V".
    std::snprintf(text, sizeof text, "%.6g V", value == 0 ? 0.0 : value);
    return text;
}

// The sections follow the block's life: declaration, checks, start, changes, outputs, code
// generation, cleanup. Those with nothing to tell are left out, while the checks, steps and
// cleanup lines are written for every block, even one that failed early.
void writeBlock(std::ostream& out, const BlockReport& block, const TextReportOptions& options) {
    out << "\nblock " << quotedText(block.name) << " at " << quotedText(block.path) << "\n";
    if (block.initialized) {
        writeDeclared(out, block, options);
    }
    for (const ShownDialog& dialog : block.dialogsShown) {
        out << "  errordlg shown: " << shown(dialog.message) << " (title \"" << shown(dialog.title)
            << "\", mode \"" << shown(dialog.mode) << "\")\n";
    }
    if (block.error) {
        out << "  checks: error at " << whereText(*block.error) << ": "
            << shown(block.error->message) << "\n";
    } else {
        out << "  checks: ok\n";
    }
    out << "  steps run: " << block.stepsRun << " of " << block.stepsPlanned << "\n";
    // The next snapshot to print. It moves on only when one is printed, so block.runtime has to be
    // in the order of the applied changes.
    std::size_t shot = 0;
    // A negative step marks the snapshot taken before the first step. Without one, shot stays at 0
    // and the first snapshot is left for the changes below.
    if (!block.runtime.empty() && block.runtime[0].step < 0) {
        out << "  run-time parameters:\n";
        writeSnapshot(out, block.runtime[shot++]);
    }
    for (const ChangeReport& change : block.changes) {
        out << "  at step " << change.step << ": " << change.param << " = " << shown(change.literal)
            << " (line " << change.line << "): " << outcomeName(change.outcome);
        if (!change.reason.empty()) {
            out << ": " << shown(change.reason);
        }
        out << "\n";
        // A snapshot is shown under a change only if that change was applied and the next snapshot
        // carries the same step. With snapshots at steps -1 and 5, a change refused at step 3
        // prints its reason alone, and one applied at step 5 is followed by the second snapshot.
        if (change.outcome == ChangeReport::Outcome::Applied && shot < block.runtime.size() &&
            block.runtime[shot].step == change.step) {
            out << "  run-time parameters from step " << change.step << ":\n";
            writeSnapshot(out, block.runtime[shot++]);
        }
    }
    if (!block.channels.empty()) {
        out << "  simulated board outputs:\n";
        for (const ChannelReport& channel : block.channels) {
            out << "    ch" << channel.channel << ": first " << volts(channel.first) << ", last "
                << volts(channel.last) << ", min " << volts(channel.min) << ", max "
                << volts(channel.max) << ", " << channel.clippedSteps << " of " << block.stepsRun
                << " steps clipped, signal mode " << channel.signalMode;
            if (!channel.modeName.empty()) {
                out << " (" << shown(channel.modeName) << ")";
            }
            if (channel.notFiniteSteps > 0) {
                out << "; input not a number from step " << channel.firstNotFinite << " ("
                    << channel.notFiniteSteps << " of " << block.stepsRun
                    << " steps): no code written, the output held its last voltage";
            }
            out << "\n";
        }
    }
    if (block.rtwWritten) {
        out << "  code-generation settings:\n";
        for (const NameValuePair& pair : block.rtw) {
            // As in writeSnapshot, the buffer bounds only the name, type and dimensions; the value
            // itself is streamed whole by pairValue.
            char line[128];
            std::snprintf(line, sizeof line, "    %-11s %-7s %d x %d  ", shown(pair.name).c_str(),
                          pairTypeName(pair).c_str(), pair.rows, pair.columns);
            out << line << pairValue(pair) << "\n";
        }
    }
    for (const std::string& violation : block.violations) {
        out << "  memory contract breach: " << shown(violation) << "\n";
    }
    out << "  cleanup: " << (block.cleanedUp ? "done" : "not run") << "\n";
}

} // namespace

// Blocks come in the report's order, then the real-time part, then the interruption if there was
// one, and the totals last.
void writeTextReport(std::ostream& out, const SimulationReport& report,
                     const TextReportOptions& options) {
    out << "model " << shown(report.model) << " (" << shown(report.file)
        << "): " << report.blocks.size() << " block" << (report.blocks.size() == 1 ? "" : "s")
        << ", " << report.steps << " step" << (report.steps == 1 ? "" : "s") << ", boards from "
        << shown(options.boards) << "\n";
    for (const BlockReport& block : report.blocks) {
        writeBlock(out, block, options);
    }
    writeRealtimeText(out, report);
    // The time shown is where the run stopped, or the planned end when no stopping point was
    // recorded.
    if (report.interruptedAt) {
        // Each block's own count is its "steps run" above.
        out << "\ninterrupted at " << ticksText(report.stoppedAt.value_or(report.endTicks))
            << " s by " << options.interruption << ": no code generation, every block cleaned up\n";
    }
    out << "\n"
        << report.blockErrors << " block error" << (report.blockErrors == 1 ? "" : "s") << ", "
        << report.refusedChanges << " change" << (report.refusedChanges == 1 ? "" : "s")
        << " refused, persistent blocks left: " << report.persistentLeft << "\n";
}

} // namespace vh

// The text report on its own: from a run of a small model, and from reports
// built by hand for what a run rarely gives (errors at each kind of call,
// control characters, long values, parameters the host holds no data for).
#include "platform/report/text_report.h"
#include "tests/platform/report/report_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

namespace {

using velqotest::hasLine;
using velqotest::linesOf;

// Renders a report to text and checks the lines that come out. A test gets its report either from
// simulateText, by running a small model, or from cleanBlock and reportOf, and then changes the
// fields it is about. textOf hands the report to the writer over a string stream; the text then
// goes to hasLine or linesOf for single lines, or to find where order and adjacency count. The
// builders leave the report's totals alone, so a test that expects a particular total in the
// closing line sets that counter by hand.
std::string textOf(const vh::SimulationReport& report, const vh::TextReportOptions& options = {}) {
    std::ostringstream out;
    vh::writeTextReport(out, report, options);
    return out.str();
}

// A block that went through the whole run without a call to report.
vh::BlockReport cleanBlock(const std::string& name = "AO") {
    vh::BlockReport block;
    block.name = name;
    block.path = "m/" + name;
    // Both counts agree with the 3 steps that reportOf gives the model, so an unchanged block
    // reads as a complete run. `initialized` is not set here; the tests on dialog values and
    // sample times set it themselves.
    block.stepsPlanned = 3;
    block.stepsRun = 3;
    block.cleanedUp = true;
    return block;
}

// Sets no block count: the "1 block" or "2 blocks" of the heading has to follow from the list
// itself.
vh::SimulationReport reportOf(std::vector<vh::BlockReport> blocks) {
    vh::SimulationReport report;
    report.model = "m";
    report.file = "m.model";
    report.steps = 3;
    report.blocks = std::move(blocks);
    return report;
}

TEST(TextReport, ShowsWhatARunOfTheModuleDeclaredAndDid) {
    const vh::SimulationReport report = velqotest::simulateText(velqotest::reportModel());
    vh::TextReportOptions options;
    options.boards = "boards.json";
    const std::string text = textOf(report, options);
    const std::vector<std::string> lines = linesOf(text);
    // front() and back() are undefined on an empty vector, and linesOf returns one for an empty
    // text. ASSERT ends the test here, where EXPECT would carry on into them.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "model tiny (tiny.model): 1 block, 2 steps, boards from boards.json");
    EXPECT_EQ(lines.back(), "0 block errors, 0 changes refused, persistent blocks left: 0");
    const char* const expected[] = {
        "block \"AO\" at \"tiny/AO\"",
        "    input port 0: width 2, direct feedthrough",
        "    sample times: 1, period 0.001, offset 0",
        "    options word: 0x301A",
        "      VoltRange     2               tunable",
        "  checks: ok",
        "  steps run: 2 of 2",
        "    0 Channels      int32   1x2   [0 1]",
        "    3 InitialValue  double  1x2   [0 5]",
        "    DrvName     text    1 x 1  'PCI-6208'",
        "    DrvAddress  uint32  1 x 1  768",
        "    DrvOptions  double  2 x 1  [0 1]",
        "  cleanup: done",
    };
    // Each line is looked up on its own, so this loop says nothing about their order. The message
    // carries the whole text because a bare false from hasLine would not show what was written
    // instead.
    for (const char* line : expected) {
        EXPECT_TRUE(hasLine(text, line)) << "no line: " << line << "\nin:\n" << text;
    }
    // The sizes vector is shown only on request.
    EXPECT_FALSE(hasLine(text, "    sizes vector:"));
}

TEST(TextReport, SizesVectorOnRequestWithEachElementsMeaning) {
    const vh::SimulationReport report = velqotest::simulateText(velqotest::reportModel());
    vh::TextReportOptions options;
    options.sizes = true;
    const std::string text = textOf(report, options);
    EXPECT_TRUE(hasLine(text, "    sizes vector:")) << text;
    EXPECT_TRUE(hasLine(text, "       3            1  numInputPorts: input ports")) << text;
    // The same value twice, in decimal and in hex: 0x4F5965 is 79 * 65536 + 89 * 256 + 101 =
    // 5200229.
    EXPECT_TRUE(hasLine(text, "      19      5200229  recordVersion: record version (0x4F5965)"))
        << text;

    // Not for a block that returned none.
    vh::SimulationReport without = report;
    // Only this flag differs from the report that did show the vector, and options.sizes is still
    // true, so the request alone must not bring the section out.
    without.blocks[0].haveSizes = false;
    EXPECT_FALSE(hasLine(textOf(without, options), "    sizes vector:"));
}

TEST(TextReport, WhereABlockErrorCameFrom) {
    struct Case {
        const char* label;
        int flag;
        std::int64_t step;
        const char* line;
    };
    // A step of -1 means that the call belonged to no step, and the line then names only the call.
    // With a step of 0 or more, as 50 and 7 here, "step N, " goes before the flag. The
    // initialization flag is written in words instead of as a number.
    const Case cases[] = {
        {"initialization", vh::kInitializationFlag, -1,
         "  checks: error at initialization call (mdlInitializeSizes): went wrong"},
        {"check", 112, -1, "  checks: error at flag 112 (mdlCheckParameters): went wrong"},
        {"check_after_a_change", 112, 50,
         "  checks: error at step 50, flag 112 (mdlCheckParameters): went wrong"},
        {"outputs", 104, 7, "  checks: error at step 7, flag 104 (mdlOutputs): went wrong"},
    };
    for (const Case& c : cases) {
        // The cases share the same expectations below, so without the label a failure would not
        // tell which of them it came from.
        SCOPED_TRACE(c.label);
        vh::BlockReport block = cleanBlock();
        block.error = vh::BlockError{c.flag, c.step, "went wrong", false};
        vh::SimulationReport report = reportOf({block});
        // The closing line prints this counter and does not count the blocks that hold an error,
        // so it has to be set along with block.error.
        report.blockErrors = 1;
        const std::string text = textOf(report);
        EXPECT_TRUE(hasLine(text, c.line)) << text;
        EXPECT_TRUE(hasLine(text, "1 block error, 0 changes refused, persistent blocks left: 0"))
            << text;
    }
}

TEST(TextReport, ABlockThatFailedItsInitializationDeclaredNothing) {
    vh::BlockReport block = cleanBlock();
    block.error = vh::BlockError{vh::kInitializationFlag, -1, "no", true};
    // stepsPlanned stays at 3, which gives "0 of 3": the planned count is shown even when no step
    // was run.
    block.stepsRun = 0;
    const std::string text = textOf(reportOf({block}));
    EXPECT_EQ(text.find("declared:"), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, "  steps run: 0 of 3")) << text;
}

TEST(TextReport, ControlCharactersFromTheModelAndTheModuleAreEscaped) {
    // The explicit length of 5 keeps the NUL and the C after it; built from the literal alone, the
    // name would end at "A\tB".
    vh::BlockReport block = cleanBlock(std::string("A\tB\0C", 5));
    // ESC [2J clears a terminal when printed raw, so the escape character has to come out as the
    // four visible characters \x1B.
    block.path = "m/\x1b[2J";
    block.error = vh::BlockError{112, -1, "bad\nline", false};
    block.dialogsShown.push_back({"msg\r", "title\x07", "modal"});
    block.violations.push_back("mxFree: \x7f");
    block.rtwWritten = true;
    vh::NameValuePair pair;
    // The name column is padded by the escaped length. The name has 8 characters but takes 9 once
    // its line feed is written as \n, so 3 spaces follow to fill the 12 columns; padding by the
    // raw length would give 4 and shift the rest of the line.
    pair.name = "Drv\nName";
    pair.code = 1;
    pair.rows = 1;
    pair.columns = 1;
    pair.texts = {"PCI\x01"};
    block.rtw.push_back(pair);
    vh::SimulationReport report = reportOf({block});
    // An unescaped line feed here would break the heading in two. Tab, line feed and carriage
    // return have short escapes, while the other control characters, DEL (0x7F) included, become
    // \x and two upper-case hex digits.
    report.model = "m\n";
    const std::string text = textOf(report);
    for (const char* line : {"model m\\n (m.model): 1 block, 3 steps, boards from ",
                             "block \"A\\tB\\x00C\" at \"m/\\x1B[2J\"",
                             "  errordlg shown: msg\\r (title \"title\\x07\", mode \"modal\")",
                             "  checks: error at flag 112 (mdlCheckParameters): bad\\nline",
                             "    Drv\\nName   text    1 x 1  'PCI\\x01'",
                             "  memory contract breach: mxFree: \\x7F"}) {
        EXPECT_TRUE(hasLine(text, line)) << "no line: " << line << "\nin:\n" << text;
    }
}

TEST(TextReport, LongDialogValuesAreCutAndShortOnesPadded) {
    vh::BlockReport block = cleanBlock();
    block.initialized = true;
    // 100 characters: the first kShownValueLength shown, and how many more.
    const std::size_t shown = vh::kShownValueLength;
    // 98 digits and the two brackets make 100 characters. The cut keeps the opening bracket and
    // shown - 1 digits, then tells that 100 - shown are left. The expectation is computed from the
    // constant, so it follows a new limit as long as that stays from 1 to 99; at 0 or above 100
    // the unsigned subtractions would wrap.
    block.dialog.push_back(
        {"InitialValue", "[" + std::string(98, '1') + "]", 0, vh::Tunability::Tunable});
    block.dialog.push_back({"FinalValue", "0", 0, vh::Tunability::Tunable});
    const std::string text = textOf(reportOf({block}));
    EXPECT_TRUE(hasLine(text, "      InitialValue  [" + std::string(shown - 1, '1') + "\u2026 " +
                                  std::to_string(100 - shown) + " more tunable"))
        << text;
    EXPECT_TRUE(hasLine(text, "      FinalValue    0               tunable")) << text;
}

TEST(TextReport, RunTimeParametersAndTheChangesThatReplacedThem) {
    vh::BlockReport block = cleanBlock();
    vh::RuntimeSnapshot start;
    // Entry 1 is left as resize made it, and must keep its place in the list as "(not registered)"
    // so that the entry after it is still number 2.
    start.params.resize(3);
    start.params[0] = {"Channels", {1, 2}, {0, 1}, 6, true, false};
    // With no dimensions and no values, the size is shown as "-" and the value as "(no data)".
    start.params[2] = {"Buffer", {}, {}, 0, true, true};
    vh::RuntimeSnapshot later;
    later.step = 4;
    // A single value is written without brackets, as 3, unlike the [0 1] of the first snapshot.
    later.params = {{"Channels", {1, 1}, {3}, 6, true, false}};
    block.runtime = {start, later};
    using Outcome = vh::ChangeReport::Outcome;
    // One change of each outcome. The text after the outcome is the last field, so the applied
    // one, where it is empty, ends without a second colon.
    block.changes = {{4, "Channels", "4", 12, Outcome::Applied, ""},
                     {5, "DrvAddress", "16", 13, Outcome::Refused, "DrvAddress is not tunable"},
                     {9, "VoltRange", "3", 14, Outcome::NotReached, "the run ended at step 3"}};
    vh::SimulationReport report = reportOf({block});
    report.refusedChanges = 1;
    // One unbroken string, so that find also checks the order: the starting parameters, the change
    // at step 4, the parameters that hold from step 4, and only then the later changes.
    const std::string expected = "  run-time parameters:\n"
                                 "    0 Channels      int32   1x2   [0 1]\n"
                                 "    1 (not registered)\n"
                                 "    2 Buffer        double  -     (no data)\n"
                                 "  at step 4: Channels = 4 (line 12): applied\n"
                                 "  run-time parameters from step 4:\n"
                                 "    0 Channels      int32   1x1   3\n"
                                 "  at step 5: DrvAddress = 16 (line 13): refused: DrvAddress is "
                                 "not tunable\n"
                                 "  at step 9: VoltRange = 3 (line 14): not reached: the run "
                                 "ended at step 3\n";
    const std::string text = textOf(report);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, "0 block errors, 1 change refused, persistent blocks left: 0"))
        << text;
}

TEST(TextReport, NameValuePairsOfEachKind) {
    vh::BlockReport block = cleanBlock();
    block.rtwWritten = true;
    vh::NameValuePair texts{"Names", 2, 0, 2, 1, {"a", "b"}, {}, {}};
    // Real and imaginary parts are written as two separate lists, which leaves the sign of -3
    // inside the second one.
    vh::NameValuePair complex{"Gain", 9, 0x10000, 1, 2, {}, {1, 2}, {-3, 0.5}};
    // The sign of -0.0 is kept in these pairs, unlike in the figures of a board channel. It has to
    // be a floating-point literal, since an integer -0 is plain 0.
    vh::NameValuePair special{
        "Limits",
        3,
        0,
        1,
        3,
        {},
        {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), -0.0},
        {}};
    block.rtw = {texts, complex, special};
    const std::string text = textOf(reportOf({block}));
    EXPECT_NE(text.find("  code-generation settings:\n"
                        "    Names       text    2 x 1  'a' 'b'\n"
                        "    Gain        complex double 1 x 2  [1 2] + [-3 0.5]i\n"
                        "    Limits      double  1 x 3  [NaN -Inf -0]\n"),
              std::string::npos)
        << text;
}

// The period as run is said only where it is not the one declared.
TEST(TextReport, APeriodRunAtOtherTicksThanDeclaredIsSaid) {
    vh::BlockReport block = cleanBlock();
    block.initialized = true;
    block.numSampleTimes = 1;
    block.haveSampleTime = true;
    // 1.5e-9 s is one and a half nanoseconds, which whole ticks cannot hold. The 2 ticks below are
    // 2e-09 s, so declared and run periods differ and both are written.
    block.period = 1.5e-9;
    block.periodTicks = 2;
    EXPECT_TRUE(hasLine(textOf(reportOf({block})),
                        "    sample times: 1, period 1.5e-09, offset 0, run as period 2e-09, "
                        "offset 0 (whole ns)"));
    block.period = 0.001;
    // 0.001 s is exactly 1,000,000 ns, so the remark about the run period must go away.
    block.periodTicks = 1'000'000;
    EXPECT_TRUE(hasLine(textOf(reportOf({block})), "    sample times: 1, period 0.001, offset 0"));
}

TEST(TextReport, AnInterruptedRunSaysByWhichSignal) {
    vh::SimulationReport report = reportOf({cleanBlock()});
    report.interruptedAt = 2;
    // In nanoseconds: 35,000,000 ns is the 0.035 s of the line. The step in interruptedAt does not
    // appear there.
    report.stoppedAt = 35'000'000;
    vh::TextReportOptions options;
    options.interruption = "SIGTERM";
    const std::string text = textOf(report, options);
    EXPECT_TRUE(hasLine(text, "interrupted at 0.035 s by SIGTERM: no code generation, every "
                              "block cleaned up"))
        << text;
    // The signal's name is still in the options, so this shows that the line depends on the report
    // and not on the name being given.
    EXPECT_EQ(textOf(reportOf({cleanBlock()}), options).find("interrupted"), std::string::npos);
}

TEST(TextReport, CountsInTheSingularAndThePlural) {
    vh::SimulationReport one = reportOf({cleanBlock()});
    one.steps = 1;
    // The block itself is clean: the figure is printed as it stands, not checked against the
    // blocks.
    one.blockErrors = 1;
    one.refusedChanges = 1;
    // This count comes after its label, so its wording is the same for any number.
    one.persistentLeft = 2;
    vh::SimulationReport two = reportOf({cleanBlock("A"), cleanBlock("B")});
    // Zero takes the plural, "0 steps".
    two.steps = 0;
    two.blockErrors = 2;
    two.refusedChanges = 0;
    const std::vector<std::string> first = linesOf(textOf(one));
    const std::vector<std::string> second = linesOf(textOf(two));
    EXPECT_EQ(first.front(), "model m (m.model): 1 block, 1 step, boards from ");
    EXPECT_EQ(first.back(), "1 block error, 1 change refused, persistent blocks left: 2");
    EXPECT_EQ(second.front(), "model m (m.model): 2 blocks, 0 steps, boards from ");
    EXPECT_EQ(second.back(), "2 block errors, 0 changes refused, persistent blocks left: 0");
}

// Each channel of the simulated board: its figures, -0 shown as 0, a mode's
// name where the board gives one, and no section for a block without a board.
TEST(TextReport, TheSimulatedBoardsChannels) {
    vh::BlockReport block = cleanBlock();
    // Figures are shown to six significant digits, so 9.999847412109375 becomes 9.99985. The empty
    // string at the end leaves out the parentheses after the mode number.
    block.channels = {{1, -0.0, 2.5, -10, 9.999847412109375, 0, 1, ""},
                      {16, 0.1, 0, 0, 0.1, 3, 2, "differential"}};
    vh::BlockReport boardless = cleanBlock("B");
    const std::string text = textOf(reportOf({block, boardless}));
    EXPECT_TRUE(hasLine(text, "  simulated board outputs:")) << text;
    EXPECT_TRUE(hasLine(text, "    ch1: first 0 V, last 2.5 V, min -10 V, max 9.99985 V, 0 of 3 "
                              "steps clipped, signal mode 1"))
        << text;
    EXPECT_TRUE(hasLine(text, "    ch16: first 0.1 V, last 0 V, min 0 V, max 0.1 V, 3 of 3 steps "
                              "clipped, signal mode 2 (differential)"))
        << text;
    // First and last occurrence coincide when the heading stands there once, so the second block
    // has none. They would also be equal if it were missing altogether, which the first
    // expectation of this test rules out.
    EXPECT_EQ(text.find("simulated board outputs"), text.rfind("simulated board outputs"));
}

} // namespace

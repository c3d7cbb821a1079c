// Input signals as a model gives them: each kind's values over time, and the
// mistakes, each a model error with its file and line.
#include "platform/model/model_error.h"
#include "platform/model/model_text.h"
#include "platform/model/signal.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace {

// Checks input signals from their text to their values over time. The fixture writes a set of CSV
// files into a fresh scratch folder before each test and removes the folder afterwards; the tests
// then parse a signal alone or inside a whole model and look at its values, its tables or the
// error raised. CSV names in the signals are relative to the folder of the model path, which is
// how the parser finds the files written here.
class InputSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = velqotest::makeScratchFolder();
        write("sig.csv", "time, a, b\n0, 1, 10\n\n0.5, 2, 20\r\n1, 3, 30\n");
        write("bad.csv", "0, 1\n0.25, 2\n0.5, x\n");
        write("back.csv", "0.5, 1\n0.25, 2\n");
        write("short.csv", "0, 1\n");
        write("header-only.csv", "time, volts\n");
        write("bom.csv", "\xEF\xBB\xBF"
                         "0, 1\n1, 2\n");
        write("bom-header.csv", "\xEF\xBB\xBFtime, volts\n0, 1\n1, 2\n");
        // A lone CR ends each line here, and the doubled one makes an empty line, which is skipped
        // as in sig.csv.
        write("cr.csv", "time, a\r0, 1\r0.5, 2\r\r1, 3\r");
        write("cr-bad.csv", "0, 1\r0.5, 2\r1, y\r");
        // The bad field is 1048576 digits and an x, 1048577 bytes in all: the size that the
        // shortened message must report.
        write("long.csv", "0, 1\n1, " + std::string(1 << 20, '7') + "x\n");
    }
    void TearDown() override { velqotest::removeFolder(folder_); }
    // Binary mode keeps the CR and LF bytes as given on every platform. The temporary stream
    // closes at the end of the statement, so the text is in the file before a test reads it.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }
    // No file is written under this name. The path serves to find the CSV files beside it and to
    // name the model in errors.
    std::string modelFile() const { return folder_ + "/test.model"; }
    // A two-channel block; the input line is line 11, `extra` follows it.
    std::string model(const std::string& input, const std::string& extra = "") const {
        return "[block AO]\n"
               "SampleTime = 0.1\n"
               "DrvName = 'PCI-6208'\n"
               "DrvAddress = 768\n"
               "DrvOptions = []\n"
               "Channels = [1 3]\n"
               "RangeMode = 1\n"
               "VoltRange = 1\n"
               "InitialValue = []\n"
               "FinalValue = []\n"
               "input = " +
               input + "\n" + extra;
    }
    std::string folder_;
};

TEST_F(InputSignals, EachKindAtChosenTimes) {
    struct Row {
        const char* input;
        std::size_t channel;
        double t;
        double expected;
    };
    // A lone signal serves every channel asked for, as 2.5 does on channel 1. A step has its new
    // value from the very instant it happens: step(0.5, -1, 4) is -1 at 0.49 and 4 at 0.5. ramp(2,
    // 1) is 0 until t = 1, then 2 * (3 - 1) = 4 at t = 3. sine(2, 1, 0.5, 0) gives 2 * sin(pi / 2)
    // + 0.5 = 2.5 at 0.25. square(1, 2, 0, 0.25) has a period of 0.5 and is high for its first
    // 0.125. A CSV column is 0 before its first row and then holds the latest row: at 0.7 the row
    // of 0.5 counts.
    const Row rows[] = {
        {"2.5", 1, 7, 2.5},
        {"[1 -2.5 3e-1]", 1, 0, -2.5},
        {"[1 -2.5 3e-1]", 2, 0, 0.3},
        {"[1; step(0.5, -1, 4)]", 0, 9, 1},
        {"[1, step(0.5, -1, 4)]", 1, 0.49, -1},
        {"[1 step(0.5, -1, 4)]", 1, 0.5, 4},
        {"step(1, 2, 3)", 0, 0.999, 2},
        {"step(1, 2, 3)", 0, 1, 3},
        {"ramp(2, 1)", 0, 0.5, 0},
        {"ramp(2, 1)", 0, 1, 0},
        {"ramp(2, 1)", 0, 3, 4},
        {"ramp(-1.5, -2)", 0, 0, -3},
        {"sine(2, 1, 0.5, 0)", 0, 0, 0.5},
        {"sine(2, 1, 0.5, 0)", 0, 0.25, 2.5},
        {"sine(2, 1, 0.5, 0)", 0, 0.75, -1.5},
        {"sine(1, 0.25, 0, 1.5707963267948966)", 0, 0, 1},
        {"sine(1, 0.25, 0, 1.5707963267948966)", 0, 2, -1},
        // At t = 0 the angle is the phase, however high the frequency.
        {"sine(2, 1e308, 5, 0)", 0, 0, 5},
        {"square(1, 2, 0, 0.25)", 0, 0, 1},
        {"square(1, 2, 0, 0.25)", 0, 0.1, 1},
        {"square(1, 2, 0, 0.25)", 0, 0.2, -1},
        {"square(1, 2, 0, 0.25)", 0, 0.5, 1},
        {"square(3, 1, 1, 0)", 0, 0, -2},
        {"square(3, 1, 1, 1)", 0, 0.99, 4},
        {"csv('sig.csv', 3)", 0, -0.1, 0},
        {"csv('sig.csv', 3)", 0, 0, 10},
        // A byte-order mark is skipped, with a header after it or a row.
        {"csv('bom.csv', 2)", 0, 0, 1},
        {"csv('bom-header.csv', 2)", 0, 0, 1},
        {"csv('sig.csv', 3)", 0, 0.7, 20},
        {"csv('sig.csv', 3)", 0, 5, 30},
        {"csv('sig.csv', 2)", 0, 0.5, 2},
        {"[0; csv( 'sig.csv' , 2 )]", 1, 1, 3},
        // Rows that end in a lone CR.
        {"csv('cr.csv', 2)", 0, 0.2, 1},
        {"csv('cr.csv', 2)", 0, 0.7, 2},
        {"csv('cr.csv', 2)", 0, 9, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input) + " on channel " + std::to_string(row.channel) +
                     " at t = " + std::to_string(row.t));
        const vh::InputSignal signal = vh::parseInputSignal(row.input, modelFile(), 4);
        // The tolerance is for the sines, whose angles are rounded multiples of pi.
        EXPECT_NEAR(signal.at(row.channel, row.t), row.expected, 1e-12);
    }
}

// A value below the smallest double is the nearest one, as a literal reads
// it: 0, or a subnormal; one beyond the largest is no finite number.
TEST_F(InputSignals, ACsvValueBeyondTheDoublesRangeIsItsNearest) {
    // Both 1e-400 values lie below half the smallest subnormal, about 4.9e-324, and so round to
    // zero, each keeping its sign. The other two are subnormals and must not be flushed to zero.
    write("tiny.csv", "0, 1e-400\n1, -1e-400\n2, 4.9e-324\n3, 2.5e-310\n");
    write("huge.csv", "0, 1e400\n");
    const vh::InputSignal signal = vh::parseInputSignal("csv('tiny.csv', 2)", modelFile(), 4);
    EXPECT_EQ(signal.at(0, 0), 0.0);
    EXPECT_EQ(signal.at(0, 1), 0.0);
    // Needed beside the comparison above, since -0.0 == 0.0 holds and would hide a lost sign.
    EXPECT_TRUE(std::signbit(signal.at(0, 1)));
    EXPECT_EQ(signal.at(0, 2), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(signal.at(0, 3), 2.5e-310);
    EXPECT_THROW(vh::parseInputSignal("csv('huge.csv', 2)", modelFile(), 4), vh::ModelError);
}

TEST_F(InputSignals, WithoutInputEveryChannelIsZero) {
    // Cutting the text at the word "input" leaves the block's first ten lines, a complete block
    // without a signal.
    const vh::Model parsed =
        vh::parseModel(model("0").substr(0, model("0").find("input")), modelFile());
    const vh::InputSignal& signal = parsed.blocks[0].signal;
    EXPECT_TRUE(signal.empty());
    // An empty signal fits a block of two channels, though a list must not hold more signals than
    // there are channels.
    EXPECT_TRUE(signal.fits(2));
    EXPECT_EQ(signal.at(1, 3), 0.0);
}

TEST_F(InputSignals, TheModelKeepsTheTextAndItsLine) {
    const vh::Model parsed = vh::parseModel(model("  [sine(1, 2, 0, 0); -1]  # two"), modelFile());
    // The blanks around the value and the trailing comment are gone; the text between them is kept
    // as written.
    EXPECT_EQ(parsed.blocks[0].input, "[sine(1, 2, 0, 0); -1]");
    EXPECT_EQ(parsed.blocks[0].inputLine, 11);
    EXPECT_EQ(parsed.blocks[0].signal.signals.size(), 2u);
}

TEST_F(InputSignals, MistakesAreModelErrorsWithTheirLine) {
    struct Row {
        std::string input;
        std::string extra;
        std::string file; // "" for the model file
        int line;
        std::string why; // a part of the message
    };
    const Row rows[] = {
        {"wobble(1)", "", "", 11, "unknown signal \"wobble\""},
        {"step(1, 2)", "", "", 11, "step takes 3 arguments"},
        {"sine(1, 2, 3, 4, 5)", "", "", 11, "sine takes 4 arguments"},
        {"ramp(1 2)", "", "", 11, "expected ','"},
        {"ramp(1, 2", "", "", 11, "no closing ')'"},
        {"square(1, 1, 0, 1.5)", "", "", 11, "duty is a fraction from 0 to 1"},
        {"square(1, -1, 0, 0.5)", "", "", 11, "frequency must be 0 or more"},
        {"[1 2", "", "", 11, "no closing ']'"},
        {"[]", "", "", 11, "an empty list"},
        {"[1; ]", "", "", 11, "a separator before ']'"},
        {"[1 [2]]", "", "", 11, "a list inside a list"},
        {"[1-2]", "", "", 11, "expected ';', ',' or ']'"},
        {"1e999", "", "", 11, "expected a finite number"},
        {"NaN", "", "", 11, "unknown signal"},
        {"step(1, 2, 3) 4", "", "", 11, "unexpected text"},
        {"", "", "", 11, "expected a finite number"},
        {"csv('sig.csv', 1)", "", "", 11, "give 2 or more"},
        {"csv('sig.csv', 2.5)", "", "", 11, "give 2 or more"},
        {"csv(sig.csv, 2)", "", "", 11, "a file name in quotes"},
        {"csv('sig.csv, 2)", "", "", 11, "no closing quote"},
        {"csv('missing.csv', 2)", "", "", 11, "cannot read the CSV file"},
        {"csv('header-only.csv', 2)", "", "", 11, "has no rows"},
        {"csv('bad.csv', 2)", "", "bad.csv", 3, "column 2 is not a finite number: \"x\""},
        {"csv('back.csv', 2)", "", "back.csv", 2, "the time goes back"},
        {"csv('short.csv', 3)", "", "short.csv", 1, "column 3 was asked for"},
        {"csv('cr-bad.csv', 2)", "", "cr-bad.csv", 3, "column 2 is not a finite number: \"y\""},
        {"csv('long.csv', 2)", "", "long.csv", 2,
         "is not a finite number: \"" + std::string(40, '7') + "... (1048577 bytes)\""},
        {"[1; 2; 3]", "", "", 11, "3 signals for 2 channels"},
        {"1", "input = 2\n", "", 12, "input given twice in block \"AO\" (first on line 11)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("input = " + row.input);
        try {
            vh::parseModel(model(row.input, row.extra), modelFile());
            ADD_FAILURE() << "no error";
        } catch (const vh::ModelError& e) {
            // The folder is part of the expected name, so the error carries the path that was
            // opened and not just the name in the quotes.
            EXPECT_EQ(e.file, row.file.empty() ? modelFile() : folder_ + "/" + row.file);
            EXPECT_EQ(e.line, row.line);
            EXPECT_NE(e.why.find(row.why), std::string::npos) << e.what();
        }
    }
}

// However many blocks use a file, and however they name it, it is read once
// and each of its columns made into one table; under the limit the model is
// read with.
TEST_F(InputSignals, AFileIsReadOnceUnderTheModelsLimit) {
    std::string text;
    const char* const inputs[] = {"csv('sig.csv', 2)", "csv('./sig.csv', 2)",
                                  "[csv('sig.csv', 2); csv('sig.csv', 3)]"};
    for (const char* input : inputs) {
        text += model(input);
        // A block name may be given only once, so each copy is renamed by the length of the text
        // so far, which grows every time. The last "[block AO]" is the copy just added, because
        // the earlier ones already carry a number.
        text.replace(text.rfind("[block AO]"), 10, "[block AO" + std::to_string(text.size()) + "]");
    }
    const vh::Model parsed = vh::parseModel(text, modelFile(), {vh::kDefaultMaxInput, "raise"});
    ASSERT_EQ(parsed.blocks.size(), 3u);
    // Equal addresses prove that one table is shared; equal values would also pass with two
    // separate copies.
    const auto* first = parsed.blocks[0].signal.signals[0].table.get();
    EXPECT_EQ(parsed.blocks[1].signal.signals[0].table.get(), first);
    EXPECT_EQ(parsed.blocks[2].signal.signals[0].table.get(), first);
    // Column 3 of the same file needs a table of its own, whose first value is the 10 of the row
    // at time 0.
    EXPECT_NE(parsed.blocks[2].signal.signals[1].table.get(), first);
    EXPECT_EQ(parsed.blocks[2].signal.signals[1].table->values[0], 10);

    try {
        // The limit of 16 bytes is far below the size of sig.csv. The model's text is longer still
        // but already in memory, so the error is that of the CSV file, on the input line, and it
        // names the option passed along with the limit.
        vh::parseModel(model("csv('sig.csv', 2)"), modelFile(), {16, "--max-input-size"});
        ADD_FAILURE() << "no error";
    } catch (const vh::ModelError& e) {
        EXPECT_EQ(e.line, 11);
        EXPECT_NE(e.why.find("cannot read the CSV file"), std::string::npos) << e.what();
        EXPECT_NE(e.why.find("--max-input-size"), std::string::npos) << e.what();
    }
}

#if defined(__linux__)
// The rule holds for the reads themselves, not only for the tables kept: a
// pipe or a device gives its text once, so the file is opened once for all
// its columns and blocks. The kernel counts the opens.
TEST_F(InputSignals, AFileIsOpenedOnceForAllItsColumnsAndBlocks) {
    const std::string file = folder_ + "/sig.csv";
    // Non-blocking, so that the loop below ends once the queue is empty; a blocking read would
    // then wait forever.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // With the closes, no two events in a row are alike, which the kernel
    // would count as one.
    ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_CLOSE), 0);
    // The three blocks ask for column 2 twice and column 3 twice, under two spellings of the file
    // name. An open per column, per block or per spelling would each give a count above 1.
    const std::string text = model("[csv('sig.csv', 2); csv('sig.csv', 3)]") +
                             model("csv('./sig.csv', 3)").replace(0, 10, "[block AO2]") +
                             model("csv('sig.csv', 2)").replace(0, 10, "[block AO3]");
    const vh::Model parsed = vh::parseModel(text, modelFile());
    EXPECT_EQ(parsed.blocks.size(), 3u);

    int opens = 0;
    // One read can return several events, which are looked at in place, so the buffer needs the
    // alignment of the event struct.
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            // Events vary in size: a name of `len` bytes may follow the fixed part, and the next
            // event starts after it.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    EXPECT_EQ(opens, 1);
}
#endif

TEST_F(InputSignals, OutsideABlockIsAModelError) {
    try {
        vh::parseModel("input = 1\n" + model("1"), modelFile());
        ADD_FAILURE() << "no error";
    } catch (const vh::ModelError& e) {
        EXPECT_EQ(e.line, 1);
        EXPECT_NE(e.why.find("input outside a block"), std::string::npos) << e.what();
    }
}

} // namespace

// Files written whole or not at all: the writer stopped at known points (a
// second writer between the temporary and the rename, a signal, a full disk)
// leaves one complete file and no temporary.
#include "tests/system.h"
#include "tools/interrupt.h"
#include "tools/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

using velqotest::readFile;

namespace {

namespace fs = std::filesystem;

// Checks that a file is replaced whole or left as it was, through writeFileWhole for text at hand
// and WholeFile for text streamed piece by piece. Each test starts from a target holding an old
// record, then lets the write succeed, stop or fail, and looks at both the target's text and the
// folder's entries, where a forgotten temporary would show. The beforeRename hook lets a test act
// at the moment between the finished temporary and the rename. The stop flag, the file size limit
// and the umask belong to the whole process, so they are set back after use.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The old record makes an untouched target distinguishable from one that was emptied, removed or
// half written.
class RecordFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = velqotest::makeScratchFolder();
        target_ = folder_ + "/record.rtw";
        writeFile(target_, "old record\n");
        vt::stopSignal = 0;
    }
    void TearDown() override {
        // The flag outlives the test, and a value left in it would stop later writes that look at
        // it.
        vt::stopSignal = 0;
        velqotest::removeFolder(folder_);
    }
    // The folder's entries: a temporary left behind shows here.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives entries in no fixed order; sorting lets tests compare against a
        // written list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string folder_;
    std::string target_;
};

TEST_F(RecordFile, ReplacesTheOldFileWhole) {
    EXPECT_EQ(vt::writeFileWhole(target_, "new record\n"), vt::WriteOutcome::Written);
    EXPECT_EQ(readFile(target_), "new record\n");
    const std::string fresh = folder_ + "/fresh.rtw";
    // An empty text is still a record: the file must come into being with no bytes in it.
    EXPECT_EQ(vt::writeFileWhole(fresh, ""), vt::WriteOutcome::Written);
    EXPECT_EQ(readFile(fresh), "");
    EXPECT_EQ(entries(), (std::vector<std::string>{"fresh.rtw", "record.rtw"}));
}

// The first writer is held between its temporary and its rename while a
// second one writes the whole of its record: each rename puts a complete
// record in place, and the last one stands.
TEST_F(RecordFile, OfTwoWritersAtOnceOneCompleteRecordStands) {
    // The two records differ in letter and length, so a mixture of them, or a long one cut short,
    // could not equal either.
    const std::string first = std::string(3 << 20, 'a') + "\n"; // more than one piece
    const std::string second = std::string(1000, 'b') + "\n";
    vt::WriteOptions options;
    bool held = false;
    options.beforeRename = [&](const std::string& temporary) {
        held = true;
        EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(folder_));
        EXPECT_EQ(readFile(temporary), first);
        EXPECT_EQ(readFile(target_), "old record\n");
        // This inner write has no options, so it does not enter the hook again. It runs to its end
        // while the first temporary exists, which works only if the two writers use different
        // temporaries.
        EXPECT_EQ(vt::writeFileWhole(target_, second), vt::WriteOutcome::Written);
        EXPECT_EQ(readFile(target_), second);
    };
    EXPECT_EQ(vt::writeFileWhole(target_, first, options), vt::WriteOutcome::Written);
    // Without this a writer that skipped the hook would pass, as the checks inside it would never
    // run.
    EXPECT_TRUE(held);
    EXPECT_EQ(readFile(target_), first);
    EXPECT_EQ(entries(), std::vector<std::string>{"record.rtw"});
}

// SIGINT arrives once the temporary is complete: the handler only notes it,
// the writer sees it before the rename and takes the temporary away.
TEST_F(RecordFile, ASignalBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
    for (int signal : {SIGINT, SIGTERM}) {
        // The signal of the round before is still noted here and would stop the write before its
        // hook could raise the next one.
        vt::stopSignal = 0;
        // The scope must be in place before the raise, or the signal's default action would end
        // the test program.
        vt::InterruptScope interrupts;
        vt::WriteOptions options;
        options.stop = &vt::stopSignal;
        // raise returns only after the handler has run, so the flag is already set when the writer
        // goes on from the hook.
        options.beforeRename = [signal](const std::string&) { std::raise(signal); };
        EXPECT_EQ(vt::writeFileWhole(target_, "new record\n", options), vt::WriteOutcome::Stopped);
        EXPECT_EQ(vt::stopSignal, signal);
        EXPECT_EQ(readFile(target_), "old record\n");
        EXPECT_EQ(entries(), std::vector<std::string>{"record.rtw"});
    }
}

TEST_F(RecordFile, AStopWhileWritingLeavesTheOldFileAndNoTemporary) {
    // The stop is set before the write begins, so the writer has to notice it before reaching the
    // hook, which fails the test if it is called.
    volatile std::sig_atomic_t stop = SIGTERM;
    vt::WriteOptions options;
    options.stop = &stop;
    options.beforeRename = [](const std::string&) { ADD_FAILURE() << "no rename after a stop"; };
    EXPECT_EQ(vt::writeFileWhole(target_, std::string(3 << 20, 'x'), options),
              vt::WriteOutcome::Stopped);
    EXPECT_EQ(readFile(target_), "old record\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"record.rtw"});
}

#if !defined(_WIN32)
// A file size limit fails the write part way, as a full disk does.
// Runs `write` with files limited to 4 KiB; gives the WriteError's text.
std::string underASmallFileLimit(const std::function<void()>& write) {
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write past the
    // limit returns an error that the writer can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Only the soft limit is lowered; the hard one stays, so that an ordinary user may raise the
    // soft limit again afterwards.
    small.rlim_cur = 4096;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        write();
    } catch (const vt::WriteError& e) {
        // Catching the error here lets the limit and the handler be restored before the caller
        // checks anything. The text stays empty if the write did not fail.
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    return message;
}

TEST_F(RecordFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    // 64 KiB against a limit of 4 KiB, so the write fails after a part of the text may already be
    // in the temporary.
    const std::string message =
        underASmallFileLimit([&] { vt::writeFileWhole(target_, std::string(1 << 16, 'x')); });
    EXPECT_EQ(message, "File too large");
    EXPECT_EQ(readFile(target_), "old record\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"record.rtw"});
}

TEST_F(RecordFile, KeepsTheOldFilesPermissionsAndGivesANewOneTheUsers) {
    // 0640 differs from the 0644 that a new file gets under a umask of 022, so a mode that was not
    // carried over to the replacement would show.
    ASSERT_EQ(chmod(target_.c_str(), 0640), 0);
    vt::writeFileWhole(target_, "new record\n");
    struct stat info {};
    ASSERT_EQ(stat(target_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // The umask is fixed for this one write so that the result does not depend on who runs the
    // test: 0666 without the bits of 022 is 0644.
    const mode_t mask = umask(022);
    vt::writeFileWhole(folder_ + "/fresh.rtw", "fresh\n");
    umask(mask);
    ASSERT_EQ(stat((folder_ + "/fresh.rtw").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(RecordFile, ALinkIsFollowedToTheFileItNames) {
    const std::string link = folder_ + "/link.rtw";
    // The link's text is relative and resolves from the link's own folder, which makes it name
    // target_. A rename onto the link's path would replace the link by a plain file and leave the
    // old record as it was.
    fs::create_symlink("record.rtw", link);
    vt::writeFileWhole(link, "through the link\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target_), "through the link\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.rtw", "record.rtw"}));
}

// A device cannot be replaced by a rename without losing the device, so its text goes straight
// into it. /dev/full refuses each write for lack of space, which shows that errors are reported on
// this way too.
TEST_F(RecordFile, ADeviceIsWrittenDirectly) {
    EXPECT_EQ(vt::writeFileWhole("/dev/null", "record\n"), vt::WriteOutcome::Written);
    try {
        vt::writeFileWhole("/dev/full", "record\n");
        ADD_FAILURE() << "/dev/full took the record";
    } catch (const vt::WriteError& e) {
        EXPECT_STREQ(e.what(), "No space left on device");
    }
}
#endif

// A file written as it is made: nothing of it shows until the commit, and a
// writer dropped before its commit leaves the old file and no temporary.
TEST_F(RecordFile, AStreamedFileAppearsWholeAtItsCommit) {
    const std::string big(3 << 20, 'z'); // past the stream's buffer many times
    {
        // The blocks in this test bound the life of each WholeFile, since its destructor is what
        // has to clear away a file that was not committed.
        vt::WholeFile file(target_);
        file.stream() << "head\n" << big;
        EXPECT_EQ(readFile(target_), "old record\n");
#if defined(__linux__)
        EXPECT_EQ(entries().size(), 1u) << "the temporary has no name until the commit";
#else
        EXPECT_EQ(entries().size(), 2u) << "the temporary beside the target";
#endif
        EXPECT_EQ(file.commit(), vt::WriteOutcome::Written);
    }
    EXPECT_EQ(readFile(target_), "head\n" + big);
    {
        vt::WholeFile file(target_);
        file.stream() << "never committed\n";
    }
    EXPECT_EQ(readFile(target_), "head\n" + big);
    EXPECT_EQ(entries(), std::vector<std::string>{"record.rtw"});
    // Set by hand instead of by a signal: commit looks at the flag's value, however it came there.
    // TearDown clears it.
    vt::stopSignal = SIGINT;
    {
        vt::WholeFile file(target_);
        file.stream() << "stopped\n";
        vt::WriteOptions options;
        options.stop = &vt::stopSignal;
        EXPECT_EQ(file.commit(options), vt::WriteOutcome::Stopped);
    }
    EXPECT_EQ(readFile(target_), "head\n" + big);
    EXPECT_EQ(entries(), std::vector<std::string>{"record.rtw"});
}

#if !defined(_WIN32)
TEST_F(RecordFile, AStreamedFileThatCannotBeWrittenFailsItsCommit) {
    bool streamFailed = false;
    std::string message = underASmallFileLimit([&] {
        vt::WholeFile file(target_);
        file.stream() << std::string(1 << 18, 'x');
        // Noted in a variable outside because commit is expected to throw and the file is gone by
        // the time of the checks. The failed stream itself throws nothing; commit must still give
        // the system's reason for it.
        streamFailed = !file.stream();
        file.commit();
    });
    EXPECT_TRUE(streamFailed);
    EXPECT_EQ(message, "File too large");
    EXPECT_EQ(readFile(target_), "old record\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"record.rtw"});

    message.clear();
    try {
        // The text is short enough to sit in a buffer, so the error may come up as late as the
        // commit. The message is checked, not the step that raised it.
        vt::WholeFile device("/dev/full");
        device.stream() << "record\n";
        device.commit();
    } catch (const vt::WriteError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "No space left on device");
}
#endif

struct TargetCase {
    const char* label;
    std::string target;  // in the folder
    std::string refusal; // part of the refusal; "" when the target is fine
};

// Runs checkOutputTarget over names that are fine and names that would destroy an input or cannot
// be written. The inputs are recognised as files and not by spelling, so a detour through "..", a
// hard link and a symbolic link to one are refused like its plain name.
TEST_F(RecordFile, TargetsAreCheckedBeforeTheRun) {
    writeFile(folder_ + "/m.model", "model\n");
    writeFile(folder_ + "/boards.json", "{}\n");
    writeFile(folder_ + "/plain", "a file\n");
    // The folder serves two cases: as a target that is a folder, and as the step that
    // "sub/../m.model" passes through, which has to exist for the system to resolve it.
    fs::create_directory(folder_ + "/sub");
    // The second member is the wording used in a refusal: "the model" becomes "it is the model",
    // followed by the path given here.
    std::vector<vt::RunInput> inputs = {{folder_ + "/m.model", "the model"},
                                        {folder_ + "/boards.json", "the board database"}};
    std::vector<TargetCase> cases = {
        {"new file", "new.rtw", ""},
        {"old file", "record.rtw", ""},
        {"folder", "sub", "it is a folder"},
        {"missing folder", "none/x.rtw", "none does not exist"},
        {"model itself", "m.model", "it is the model " + folder_ + "/m.model (the same file)"},
        {"model by another name", "sub/../m.model", "it is the model "},
        {"board database", "boards.json", "it is the board database "},
    };
#if !defined(_WIN32)
    // A hard link has no path leading back to the model, so only the identity of the file gives it
    // away.
    fs::create_hard_link(folder_ + "/m.model", folder_ + "/hard.rtw");
    fs::create_symlink("boards.json", folder_ + "/soft.rtw");
    cases.push_back({"hard link of the model", "hard.rtw", "it is the model "});
    cases.push_back({"link to the board database", "soft.rtw", "it is the board database "});
    cases.push_back({"a file as a folder", "plain/x.rtw", "Not a directory"});
#endif
    for (const TargetCase& c : cases) {
        std::string refusal;
        try {
            vt::checkOutputTarget(folder_ + "/" + c.target, inputs);
        } catch (const vt::WriteError& e) {
            refusal = e.what();
        }
        // The fine targets need a branch of their own: an empty text is found in any string, so
        // the search below would accept every refusal for them.
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "") << c.label;
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.label << ": " << refusal;
        }
    }
    // The check by itself must not open a target for writing in a way that empties it; the model
    // was named by several of the cases.
    EXPECT_EQ(readFile(folder_ + "/m.model"), "model\n");
}

} // namespace

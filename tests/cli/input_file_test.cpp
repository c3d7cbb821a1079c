// velqo-host's input files: read whole, every read checked, with a size limit.
#include "tests/system.h"
#include "tools/input_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

// Checks vt::readInputFile and the byte size helpers against small files, a folder and devices.
// The fixture gives each test its own scratch folder, file() fills it and returns the path, and
// refusal() turns a thrown InputError into its text, so that a refusal compares as a plain string.
// A read that succeeds gives "(read)", which is none of the expected messages, so a refusal that
// fails to come shows up as a mismatch.
std::string refusal(const std::string& path, std::uint64_t limit) {
    try {
        vt::readInputFile(path, limit);
    } catch (const vt::InputError& e) {
        return e.what();
    }
    return "(read)";
}

class InputFile : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = velqotest::makeScratchFolder(); }
    void TearDown() override { velqotest::removeFolder(folder_); }
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = folder_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before the path is handed out.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string folder_;
};

TEST_F(InputFile, ReadsTheWholeFileNulsIncluded) {
    // The length 4 is needed: from the pointer alone the string would end at the NUL and hold just
    // "a".
    const std::string text = std::string("a\0b\n", 4) + std::string(200000, 'x');
    EXPECT_EQ(vt::readInputFile(file("m.model", text), vt::kDefaultMaxInput), text);
    EXPECT_EQ(vt::readInputFile(file("empty", ""), vt::kDefaultMaxInput), "");
    // The limit is inclusive: 1024 bytes pass a limit of 1024, and 1025 are refused in the next
    // test.
    EXPECT_EQ(vt::readInputFile(file("exact", std::string(1024, 'x')), 1024).size(), 1024u);
}

TEST_F(InputFile, SaysWhyItCannotRead) {
    EXPECT_EQ(refusal(folder_, 1024), "it is a folder");
    EXPECT_EQ(refusal(folder_ + "/none", 1024), "No such file or directory");
    EXPECT_EQ(refusal(file("big", std::string(1025, 'x')), 1024),
              "it holds more than 1 KiB, the input size limit (raise it with --max-input-size "
              "or VELQO_MAX_INPUT)");
}

#if defined(__linux__)
// A device has no size to go by; a read that fails is an error, not an end.
TEST_F(InputFile, EndlessDevicesStopAtTheLimitAndReadErrorsAreReported) {
    // rfind from position 0 can match at the start alone, so a result of 0 means the message
    // begins with this text.
    EXPECT_EQ(refusal("/dev/zero", std::uint64_t{1} << 20).rfind("it holds more than 1 MiB", 0),
              0u);
    EXPECT_EQ(vt::readInputFile("/dev/null", 1024), "");
    EXPECT_EQ(refusal("/proc/self/mem", 1024), "Input/output error");
}
#endif

TEST(ByteSize, ReadsNumbersWithBinarySuffixes) {
    // The last two fail in different ways: twenty nines do not fit 64 bits as a number, while
    // 17179869184 is 2^34 and fits, but times 2^30 for the G gives 2^64, one past the largest
    // value.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"1048576", 1048576},
        {"512K", 512 * 1024},
        {"256M", std::uint64_t{256} << 20},
        {"256MiB", std::uint64_t{256} << 20},
        {"2G", std::uint64_t{2} << 30},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1.5G", std::nullopt},
        {"12T", std::nullopt},
        {"M", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt}, // beyond 64 bits
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(vt::parseByteSize(text), value) << text;
    }
    EXPECT_EQ(vt::byteSizeText(std::uint64_t{256} << 20), "256 MiB");
    // 1536 is one and a half KiB, so it is given in bytes instead of a rounded unit.
    EXPECT_EQ(vt::byteSizeText(1536), "1,536 bytes");
    EXPECT_EQ(vt::byteSizeText(1), "1 byte");
}

} // namespace

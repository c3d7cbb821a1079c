// Long lives: many simulations of several blocks, repeated and out-of-order
// calls on one record, and the module loaded, used and unloaded many times.
// CTest also runs these under valgrind (label valgrind).
#include "block/analog_output.h"
#include "fixture.h"
#include "platform/velqoio.h"
#include "tests/system.h"

#if defined(__linux__)
#include <dirent.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using velqotest::ModuleTest;

constexpr int kRounds = 1000;

// Blocks the host holds for the module: not given back and not reclaimed.
std::int64_t blocksHeld(const vh::MemoryCounts& from) {
    const vh::MemoryCounts& now = vh::allocator().counts;
    return (now.callocs - from.callocs) - (now.freed - from.freed) -
           (now.blocksReclaimed - from.blocksReclaimed);
}

class Lifetimes : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        vh::defineVelqoio();
    }
    void expectQuiet(const vh::CallOutcome& outcome, const std::string& where) {
        EXPECT_FALSE(outcome.raised) << where << ": " << outcome.error;
        EXPECT_FALSE(outcome.errorStatus) << where << ": " << *outcome.errorStatus;
        EXPECT_TRUE(outcome.violations.empty()) << where << ": " << outcome.violations.front();
    }
};

TEST_F(Lifetimes, ManySimulationsOfSeveralBlocks) {
    std::vector<vh::Block*> all = {block};
    for (int b = 1; b < 4; ++b) {
        all.push_back(&addBlock("velqoao", "model/AO" + std::to_string(b)));
        all.back()->setDialog(velqotest::typicalDialog());
    }
    const vh::MemoryCounts start = vh::allocator().counts;
    for (int round = 0; round < kRounds; ++round) {
        for (vh::Block* b : all) {
            expectQuiet(blockHost().initialize(*b), "initialize");
            for (double flag : {101.0, 111.0, 117.0}) {
                expectQuiet(blockHost().method(*b, flag), "method");
            }
        }
        // A parameter change between the start and the refresh.
        for (vh::Block* b : all) {
            b->setDialogParam(kChannels, vh::makeRow({double(1 + round % 8), 1}));
            b->setDialogParam(kInitialValue, vh::makeScalar(round));
            for (double flag : {112.0, 118.0, 119.0, 104.0, 107.0}) {
                expectQuiet(blockHost().method(*b, flag), "method");
            }
        }
        ASSERT_EQ(blocksHeld(start), 0) << "round " << round;
        ASSERT_EQ(vh::allocator().counts.livePersistentBlocks, start.livePersistentBlocks);
    }
}

TEST_F(Lifetimes, RepeatedInitializationOfOneRecord) {
    const vh::MemoryCounts start = vh::allocator().counts;
    std::vector<double> first;
    MethodSlots slots{};
    for (int round = 0; round < kRounds; ++round) {
        vh::CallOutcome outcome = blockHost().initialize(*block, round % 2);
        expectQuiet(outcome, "initialize");
        ASSERT_TRUE(outcome.output);
        if (round == 0) {
            first = outcome.output->real;
            slots = block->record.methods;
        }
        ASSERT_EQ(outcome.output->real, first) << "round " << round;
        ASSERT_EQ(std::memcmp(&slots, &block->record.methods, sizeof slots), 0) << round;
    }
    EXPECT_EQ(blocksHeld(start), 0);
    EXPECT_EQ(block->inputPorts.size(), 1u);
}

TEST_F(Lifetimes, CallsAfterTheEnd) {
    blockHost().initialize(*block);
    const vh::MemoryCounts start = vh::allocator().counts;
    expectQuiet(blockHost().method(*block, 111), "register");
    const std::vector<RuntimeParamRecord*> table = block->runtimeTable;
    for (double flag : {107.0, 107.0, 118.0, 107.0, 118.0, 119.0, 117.0}) {
        expectQuiet(blockHost().method(*block, flag), "after cleanup");
    }
    EXPECT_EQ(vh::allocator().counts.freed - start.freed, 3);
    EXPECT_EQ(blocksHeld(start), 0);
    // The freed buffers are not reachable through the host's entries any more.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table[i]->data, nullptr);
    }
}

// --- Loading and unloading

// What the process holds, where the system shows it (/proc on Linux).
struct ProcessUse {
    std::int64_t residentKiB = -1;
    int descriptors = -1;
};

ProcessUse processUse() {
    ProcessUse use;
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            use.residentKiB = std::stoll(line.substr(6));
        }
    }
    if (DIR* dir = opendir("/proc/self/fd")) {
        use.descriptors = 0;
        while (readdir(dir) != nullptr) {
            ++use.descriptors;
        }
        closedir(dir);
    }
#endif
    return use;
}

// Whether `path` is mapped into the process; false where that cannot be seen.
bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(path) != std::string::npos) {
            return true;
        }
    }
    return false;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(ModuleLoading, LoadUseUnloadRounds) {
    velqotest::resetHostState();
    vh::defineVelqoio();
    // A copy of its own, so that the module is really unloaded each round
    // whatever other tests of this program hold loaded.
    std::filesystem::path dir = velqotest::makeScratchFolder();
    std::filesystem::path copy = dir / std::filesystem::path(vh::defaultModulePath()).filename();
    std::filesystem::copy_file(vh::defaultModulePath(), copy,
                               std::filesystem::copy_options::overwrite_existing);

    auto round = [&] {
        vh::BlockHost host(copy.string());
        vh::Block& b = host.addBlock();
        b.setDialog(velqotest::typicalDialog());
        EXPECT_FALSE(host.initialize(b).raised);
        for (double flag : {101.0, 111.0, 117.0, 118.0, 119.0, 107.0}) {
            vh::CallOutcome outcome = host.method(b, flag);
            EXPECT_FALSE(outcome.errorStatus) << *outcome.errorStatus;
        }
    };
    // Warm-up: the loader's and allocators' first-use costs.
    for (int i = 0; i < 20; ++i) {
        round();
    }
    const ProcessUse before = processUse();
    const std::int64_t persistent = vh::allocator().counts.livePersistentBlocks;
    for (int i = 0; i < kRounds; ++i) {
        round();
        ASSERT_FALSE(mapped(copy.string())) << "round " << i;
    }
    const ProcessUse after = processUse();
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(vh::allocator().counts.livePersistentBlocks, persistent);
    // Memory kept back by the address sanitizer's quarantine, or by valgrind for
    // the code it translated, is no leak of the module's.
    if (!kSanitized && std::getenv("VELQO_UNDER_VALGRIND") == nullptr) {
        EXPECT_LT(after.residentKiB - before.residentKiB, 2048)
            << "resident KiB before: " << before.residentKiB;
    }
    EXPECT_TRUE(vh::allocator().violations.empty());
    velqotest::removeFolder(dir.string());
}

} // namespace

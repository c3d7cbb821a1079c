// Long lives: many simulations of several blocks, repeated and out-of-order
// calls on one record, and the module loaded, used and unloaded many times.
// CTest also runs these under valgrind (label valgrind), with fewer rounds.
// What the process keeps in resident memory meanwhile is a figure of the
// lifecycle benchmarks, not a test's.
#include "block/analog_output.h"
#include "platform/boards/velqoio.h"
#include "tests/fixture.h"
#include "tests/system.h"

#if defined(__linux__)
#include <dirent.h>
#elif defined(_WIN32)
#include <windows.h>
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

// Valgrind runs each call some fifty times slower; what it finds shows in
// the first rounds.
int rounds() {
    return std::getenv("VELQO_UNDER_VALGRIND") != nullptr ? 50 : 1000;
}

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
    for (int round = 0; round < rounds(); ++round) {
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
    for (int round = 0; round < rounds(); ++round) {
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

// Descriptors or handles the process holds; -1 where the system does not say.
int openDescriptors() {
#if defined(__linux__)
    int count = -1;
    if (DIR* dir = opendir("/proc/self/fd")) {
        count = 0;
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
#elif defined(_WIN32)
    // Wine answers 0 for any process, which holds at least its standard streams.
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0 ? int(count) : -1;
#else
    return -1;
#endif
}

// Whether the module file at `path` is loaded in the process.
bool loaded(const std::filesystem::path& path) {
#if defined(_WIN32)
    return GetModuleHandleW(path.wstring().c_str()) != nullptr;
#else
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(path.string()) != std::string::npos) {
            return true;
        }
    }
    return false;
#endif
}

// A copy of the module of its own, so that it is really unloaded each round
// whatever other tests of this program hold loaded; removed with the
// interpreter's state put back even when the test stops early.
class ModuleLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        velqotest::resetHostState();
        vh::defineVelqoio();
        dir = velqotest::makeScratchFolder();
        copy =
            std::filesystem::path(dir) / std::filesystem::path(vh::defaultModulePath()).filename();
        std::filesystem::copy_file(vh::defaultModulePath(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        interpreterState.restore();
        velqotest::resetHostState();
        velqotest::removeFolder(dir);
    }
    velqotest::InterpreterState interpreterState;
    std::string dir;
    std::filesystem::path copy;
};

TEST_F(ModuleLoading, LoadUseUnloadRounds) {
    auto round = [&] {
        vh::BlockHost host(copy.string());
        // The check below can see a loaded module.
        EXPECT_TRUE(loaded(copy));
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
    const int descriptors = openDescriptors();
    const std::int64_t persistent = vh::allocator().counts.livePersistentBlocks;
    const vh::MemoryCounts start = vh::allocator().counts;
    for (int i = 0; i < rounds(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        round();
        ASSERT_FALSE(loaded(copy));
    }
    if (descriptors >= 0) {
        EXPECT_EQ(openDescriptors(), descriptors);
    }
    EXPECT_EQ(vh::allocator().counts.livePersistentBlocks, persistent);
    EXPECT_EQ(blocksHeld(start), 0);
    EXPECT_TRUE(vh::allocator().violations.empty());
}

} // namespace

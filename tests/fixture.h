// What the tests share: one block host over the built module, and a block with
// the nine dialog values of a typical board.
#ifndef VELQO_TESTS_FIXTURE_H
#define VELQO_TESTS_FIXTURE_H

#include "platform/blockhost/block_host.h"
#include "platform/mx/host_array.h"
#include "platform/mx/interpreter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velqotest {

// Loaded once per test program, as a host loads a module once.
inline vh::BlockHost& host() {
    static vh::BlockHost blockHost(vh::defaultModulePath());
    return blockHost;
}

// The ways a host may end a call that the platform can take: both, or longjmp
// alone on Windows.
inline std::vector<vh::CallEnding> callEndings() {
#if defined(_WIN32)
    return {vh::CallEnding::Longjmp};
#else
    return {vh::CallEnding::Throw, vh::CallEnding::Longjmp};
#endif
}

// Nine dialog values: 10 ms, board "PCI-6208" at 0x300, two channels on
// unipolar mode 1 and range 1, no initial or final value.
inline std::vector<HostArray*> typicalDialog() {
    return {vh::makeScalar(0.01), vh::makeText("PCI-6208"), vh::makeScalar(768),
            vh::makeRow({0, 1}),  vh::makeRow({1, 2}),      vh::makeScalar(1),
            vh::makeScalar(1),    vh::makeReal(0, 0),       vh::makeReal(0, 0)};
}

// Clears what earlier tests left in the host: breaches, refusal and exhaustion
// plans, dialogs and the interpreter's call log.
inline void resetHostState() {
    vh::allocator().violations.clear();
    vh::allocator().setCallocRefusals({});
    vh::allocator().setArrayRefusals({});
    vh::allocator().setBookExhaustion(0);
    vh::interpreter().dialogs.clear();
    vh::interpreter().clearLog();
}

// The interpreter's functions as a test found them, put back with the rest of
// the interpreter's state afterwards: a test that redefines or removes the
// driver, or traps errors, leaves nothing of it to the next one.
struct InterpreterState {
    std::map<std::string, std::shared_ptr<const vh::InterpreterFunction>> functions =
        vh::interpreter().functions;
    void restore() const {
        vh::interpreter().functions = functions;
        vh::interpreter().trapErrors = false;
    }
};

// A fresh block per test, removed afterwards. A test fails when the module
// breached the host's contract (double free, destroying a host array...).
// Whatever the test changed in the host is put back in TearDown, which runs
// also after a failed assertion ended the test early.
class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetHostState();
        block = &addBlock("velqoao", "model/Analog Output");
        block->setDialog(typicalDialog());
    }
    void TearDown() override {
        if (vh::inCall()) {
            vh::endCall({});
        }
        host().setCallEnding(vh::defaultCallEnding());
        interpreterState.restore();
        vh::allocator().setCallocRefusals({});
        vh::allocator().setArrayRefusals({});
        vh::allocator().setBookExhaustion(0);
        for (vh::Block* b : blocks) {
            // A registration left live gives its buffers back, as a host ends
            // a simulation before it lets a block go.
            if (b->registrationLive) {
                b->record.rootRecord = &host().root();
                host().method(*b, 107);
            }
            host().removeBlock(*b);
        }
        blocks.clear();
        host().root().errorStatus = nullptr;
        EXPECT_TRUE(vh::allocator().violations.empty())
            << "first violation: " << vh::allocator().violations.front();
        resetHostState();
    }
    // One more block of the host's, removed with the test's own.
    vh::Block& addBlock(const std::string& name, const std::string& path) {
        blocks.push_back(&host().addBlock(name, path));
        return *blocks.back();
    }
    vh::BlockHost& blockHost() { return host(); }
    // A call with these right-hand arguments, which are destroyed afterwards.
    vh::CallOutcome rawCall(std::int32_t nlhs, std::vector<HostArray*> rhs,
                            const std::string& name = "raw call") {
        HostArray* plhs[2] = {nullptr, nullptr};
        vh::CallOutcome outcome =
            host().call(nlhs, plhs, std::int32_t(rhs.size()), rhs.data(), name);
        for (HostArray* array : rhs) {
            vh::destroyHostArray(array);
        }
        return outcome;
    }
    // The initialization call's record argument for `record`, forged or not.
    static HostArray* recordArgument(const void* record, double version = kRecordVersion) {
        return vh::makeReal(2, 1, {double(reinterpret_cast<std::uintptr_t>(record)), version});
    }
    vh::Block* block = nullptr;
    std::vector<vh::Block*> blocks; // block first
    InterpreterState interpreterState;
};

} // namespace velqotest

#endif

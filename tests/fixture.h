// What the tests share: one block host over the built module, and a block with
// the nine dialog values of a typical board.
#ifndef VELQO_TESTS_FIXTURE_H
#define VELQO_TESTS_FIXTURE_H

#include "platform/block_host.h"
#include "platform/host_array.h"
#include "platform/interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velqotest {

// Loaded once per test program, as a host loads a module once.
inline vh::BlockHost& host() {
    static vh::BlockHost blockHost(vh::defaultModulePath());
    return blockHost;
}

// Nine dialog values: 10 ms, board "PCI-6208" at 0x300, two channels on
// unipolar mode 1 and range 1, no initial or final value.
inline std::vector<HostArray*> typicalDialog() {
    return {vh::makeScalar(0.01),  vh::makeText("PCI-6208"), vh::makeScalar(768),
            vh::makeRow({0, 1}),   vh::makeRow({1, 2}),      vh::makeScalar(1),
            vh::makeScalar(1),     vh::makeReal(0, 0),       vh::makeReal(0, 0)};
}

// A fresh block per test, removed afterwards. A test fails when the module
// breached the host's contract (double free, destroying a host array...).
class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vh::allocator().violations.clear();
        vh::allocator().setCallocRefusals({});
        vh::allocator().setArrayRefusals({});
        vh::interpreter().dialogs.clear();
        vh::interpreter().clearLog();
        block = &host().addBlock();
        block->setDialog(typicalDialog());
    }
    void TearDown() override {
        host().removeBlock(*block);
        EXPECT_TRUE(vh::allocator().violations.empty())
            << "first violation: " << vh::allocator().violations.front();
    }
    vh::BlockHost& blockHost() { return host(); }
    vh::Block* block = nullptr;
};

} // namespace velqotest

#endif

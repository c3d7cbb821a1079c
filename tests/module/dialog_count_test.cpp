// A host that supplies fewer than the nine dialog values: the methods read
// none that is not there, ask nothing of the driver or the host's services
// and report nothing; the host reports the count mismatch itself.
#include "block/analog_output.h"
#include "platform/boards/velqoio.h"
#include "tests/fixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

using velqotest::ModuleTest;

struct CountCase {
    double flag;
    std::size_t count; // dialog values supplied
};
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << "flag " << c.flag << " with " << c.count << " values";
}

std::vector<CountCase> countCases() {
    std::vector<CountCase> cases;
    for (double flag : {101.0, 104.0, 107.0, 111.0, 112.0, 117.0, 118.0, 119.0}) {
        for (std::size_t count : {0u, 1u, 5u, 8u}) {
            cases.push_back({flag, count});
        }
    }
    return cases;
}

class FewerDialogValues : public ModuleTest, public ::testing::WithParamInterface<CountCase> {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        vh::defineVelqoio();
    }
};

TEST_P(FewerDialogValues, AreNotReadAndNothingIsAsked) {
    const CountCase& c = GetParam();
    ASSERT_FALSE(blockHost().initialize(*block).raised);
    // The refresh and the cleanup follow a registration made with all nine.
    const bool registered = c.flag == 118 || c.flag == 107;
    if (registered) {
        ASSERT_FALSE(blockHost().method(*block, 111).errorStatus);
    }
    std::vector<HostArray*> values = velqotest::typicalDialog();
    for (std::size_t i = c.count; i < values.size(); ++i) {
        vh::destroyHostArray(values[i]);
    }
    values.resize(c.count);
    block->setDialog(values);
    block->periods[0] = 7;
    block->runtimeRequests.clear();
    vh::interpreter().clearLog();

    vh::CallOutcome outcome = blockHost().method(*block, c.flag);
    EXPECT_FALSE(outcome.raised) << outcome.error;
    EXPECT_FALSE(outcome.errorStatus) << *outcome.errorStatus;
    EXPECT_TRUE(outcome.violations.empty()) << outcome.violations.front();
    EXPECT_EQ(vh::interpreter().countCalls("velqoio"), 0);
    EXPECT_TRUE(vh::interpreter().dialogs.empty());
    EXPECT_TRUE(block->runtimeRequests.empty());
    EXPECT_TRUE(block->writerRequests.empty());
    EXPECT_EQ(outcome.after.callocs, outcome.before.callocs);
    // The values that are there are used: the period from SampleTime; the
    // cleanup needs none to give the buffers back.
    if (c.flag == 101) {
        EXPECT_EQ(block->periods[0], c.count >= 1 ? 0.01 : 7);
    }
    if (c.flag == 107) {
        EXPECT_EQ(outcome.after.freed - outcome.before.freed, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FewerDialogValues, ::testing::ValuesIn(countCases()),
                         [](const auto& info) {
                             return "Flag" + std::to_string(int(info.param.flag)) + "With" +
                                    std::to_string(info.param.count);
                         });

} // namespace

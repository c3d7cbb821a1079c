// Run-time parameters: registration (flag 111), refresh (flag 118) and
// cleanup (flag 107), as the host sees them through its service.
#include "block/analog_output.h"
#include "platform/mx/host_array.h"
#include "tests/fixture.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using velqotest::ModuleTest;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

class RuntimeParamsTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_FALSE(blockHost().initialize(*block).raised);
    }

    vh::CallOutcome run(double flag) {
        vh::CallOutcome outcome = blockHost().method(*block, flag);
        EXPECT_FALSE(outcome.raised) << outcome.error;
        return outcome;
    }
    void registerAll() {
        vh::CallOutcome outcome = run(111);
        ASSERT_EQ(block->runtimeRequests.size(), 6u);
        ASSERT_FALSE(outcome.errorStatus.has_value()) << *outcome.errorStatus;
    }
    const RuntimeParamRecord& param(std::size_t index) const {
        return *block->record.runtimeParams[index];
    }
    std::vector<std::int32_t> entries(std::size_t index, std::size_t count) const {
        const auto* data = static_cast<const std::int32_t*>(param(index).data);
        return std::vector<std::int32_t>(data, data + count);
    }
};

// --- Registration

struct Registered {
    const char* name;
    std::int32_t dataType;
    std::int32_t transformedFlag;
    std::int32_t dialogIndex;
};

TEST_F(RuntimeParamsTest, RegistersFiveParametersInOrder) {
    block->setDialogParam(kChannels, vh::makeRow({1, 3, 4}));
    block->setDialogParam(kRangeMode, vh::makeScalar(3));
    block->setDialogParam(kVoltRange, vh::makeScalar(1));
    block->setDialogParam(kInitialValue, vh::makeReal(3, 1, {0.5, 1.5, 2.5}));
    block->setDialogParam(kFinalValue, vh::makeScalar(-1));
    registerAll();

    EXPECT_EQ(block->runtimeRequests[0].operation, 0);
    EXPECT_EQ(block->runtimeRequests[0].argument, 5);
    const Registered expected[] = {{"Channels", 6, 2, kChannels},
                                   {"RangeMode", 6, 2, kRangeMode},
                                   {"VoltRange", 6, 2, kVoltRange},
                                   {"InitialValue", 0, 0, kInitialValue},
                                   {"FinalValue", 0, 0, kFinalValue}};
    ASSERT_EQ(block->runtimeCopies.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(block->runtimeRequests[i + 1].operation, 1);
        EXPECT_EQ(block->runtimeRequests[i + 1].argument, static_cast<std::int32_t>(i));
        const RuntimeParamRecord& p = param(i);
        EXPECT_STREQ(p.name, expected[i].name);
        EXPECT_EQ(p.dataType, expected[i].dataType);
        EXPECT_EQ(p.transformedFlag, expected[i].transformedFlag);
        EXPECT_EQ(p.complexFlag, 0);
        EXPECT_EQ(p.dataAttribs, nullptr);
        EXPECT_EQ(p.matrixOutputFlag, 0);
        ASSERT_EQ(p.numDialogParamIndices, 1);
        EXPECT_EQ(p.dialogParamIndices[0], expected[i].dialogIndex);
        const HostArray* dialog = block->dialog[expected[i].dialogIndex];
        EXPECT_EQ(std::vector<std::int32_t>(p.dims, p.dims + p.numDims), dialog->dims);
    }
    EXPECT_EQ(entries(0, 3), (std::vector<std::int32_t>{0, 2, 3}));
    EXPECT_EQ(entries(1, 1), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(entries(2, 1), (std::vector<std::int32_t>{0}));
    // The reals go by reference.
    EXPECT_EQ(param(3).data, block->dialog[kInitialValue]->real.data());
    EXPECT_EQ(param(4).data, block->dialog[kFinalValue]->real.data());
}

TEST_F(RuntimeParamsTest, BuffersArePersistentAndOnlyThree) {
    vh::MemoryCounts before = vh::allocator().counts;
    registerAll();
    vh::MemoryCounts after = vh::allocator().counts;
    EXPECT_EQ(after.callocs - before.callocs, 3);
    EXPECT_EQ(after.madePersistent - before.madePersistent, 3);
    EXPECT_EQ(after.livePersistentBlocks - before.livePersistentBlocks, 3);
    EXPECT_EQ(after.blocksReclaimed, before.blocksReclaimed);
}

struct Conversion {
    double dialog;
    std::int32_t runtime;
};

// Rounded to nearest, ties to even, minus one; NaN and huge values never wrap.
const Conversion kConversions[] = {
    {1, 0},
    {2.5, 1},
    {3.5, 3},
    {2.4999, 1},
    {0.5, -1},
    {-0.5, -1},
    {1.5, 1},
    {kNaN, -1},
    {kInf, kMax},
    {-kInf, kMin},
    {1e12, kMax},
    {-1e12, kMin},
    {4294967297.0, kMax},
    {2147483648.0, kMax},
    {-2147483647.0, kMin},
};

TEST_F(RuntimeParamsTest, ChannelsBecomeZeroBasedIntegers) {
    std::vector<double> values;
    for (const Conversion& c : kConversions) {
        values.push_back(c.dialog);
    }
    block->setDialogParam(kChannels, vh::makeRow(values));
    registerAll();
    std::vector<std::int32_t> got = entries(0, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(got[i], kConversions[i].runtime) << "dialog value " << values[i];
    }
}

TEST_F(RuntimeParamsTest, ScalarsConvertTheFirstElement) {
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.dialog);
        block->setDialogParam(kRangeMode, vh::makeScalar(c.dialog));
        block->setDialogParam(kVoltRange, vh::makeRow({c.dialog, 7}));
        block->runtimeRequests.clear();
        registerAll();
        EXPECT_EQ(entries(1, 1), std::vector<std::int32_t>{c.runtime});
        EXPECT_EQ(entries(2, 1), std::vector<std::int32_t>{c.runtime});
        run(107);
    }
}

TEST_F(RuntimeParamsTest, ScalarOfOtherShapeIsDeclaredOneByOne) {
    block->setDialogParam(kRangeMode, vh::makeRow({2, 3, 4}));
    block->setDialogParam(kVoltRange, vh::makeReal(1, 0));
    registerAll();
    // More elements than the one entry are declared 1 by 1; an empty value
    // describes no more than the buffer holds and keeps its own dims.
    EXPECT_EQ(std::vector<std::int32_t>(param(1).dims, param(1).dims + param(1).numDims),
              (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(std::vector<std::int32_t>(param(2).dims, param(2).dims + param(2).numDims),
              (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(entries(1, 1), std::vector<std::int32_t>{1});
    // An empty index is no index.
    EXPECT_EQ(entries(2, 1), std::vector<std::int32_t>{-1});
}

// Values of other classes: a number is read by value where one is wanted; the
// data of a vector are not reals, and are never read as such.
TEST_F(RuntimeParamsTest, ValuesOfOtherClasses) {
    block->setDialogParam(kChannels, vh::makeOfClass(ArrayClass::Int32, {1, 2}, {1, 2}));
    block->setDialogParam(kRangeMode, vh::makeOfClass(ArrayClass::Int32, {1, 1}, {3}));
    block->setDialogParam(kVoltRange, vh::makeOfClass(ArrayClass::Single, {1, 1}, {2}));
    block->setDialogParam(kInitialValue, vh::makeOfClass(ArrayClass::Int32, {1, 2}, {5, 6}));
    block->setDialogParam(kFinalValue, vh::makeOfClass(ArrayClass::Logical, {0, 0}, {}));
    registerAll();
    EXPECT_EQ(entries(0, 2), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(entries(1, 1), std::vector<std::int32_t>{2});
    EXPECT_EQ(entries(2, 1), std::vector<std::int32_t>{1});
    // No reals to hand over: nothing described, nothing pointed at.
    EXPECT_EQ(param(3).data, nullptr);
    EXPECT_EQ(std::vector<std::int32_t>(param(3).dims, param(3).dims + param(3).numDims),
              (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(param(4).data, nullptr);

    block->setDialogParam(kChannels, vh::makeText("ab"));
    block->setDialogParam(kRangeMode, vh::makeOfClass(ArrayClass::Uint8, {1, 1}, {4}));
    run(118);
    EXPECT_EQ(entries(0, 2), (std::vector<std::int32_t>{96, 97}));
    EXPECT_EQ(entries(1, 1), std::vector<std::int32_t>{3});
    run(107);
}

TEST_F(RuntimeParamsTest, EmptyChannelsRegisterWithNothingWritten) {
    block->setDialogParam(kChannels, vh::makeReal(1, 0));
    registerAll();
    EXPECT_EQ(std::vector<std::int32_t>(param(0).dims, param(0).dims + param(0).numDims),
              (std::vector<std::int32_t>{1, 0}));
    ASSERT_NE(param(0).data, nullptr);
    // The buffer's own count, in the word before its entries: none.
    const auto* count = static_cast<const std::int32_t*>(param(0).data) - 1;
    EXPECT_EQ(*count, 0);
    // The refresh writes no entry the registration did not make room for (the
    // sanitizer build sees a write past the block).
    block->setDialogParam(kChannels, vh::makeRow({5, 6}));
    run(118);
    EXPECT_EQ(*count, 0);
}

// --- Refresh

TEST_F(RuntimeParamsTest, RefreshRewritesTheSameBuffers) {
    registerAll();
    void* buffers[3] = {param(0).data, param(1).data, param(2).data};
    block->setDialogParam(kChannels, vh::makeRow({2, 1}));
    block->setDialogParam(kRangeMode, vh::makeScalar(4));
    block->setDialogParam(kVoltRange, vh::makeScalar(2.5));
    block->setDialogParam(kInitialValue, vh::makeRow({3, 4}));
    block->setDialogParam(kFinalValue, vh::makeScalar(9));
    std::size_t requests = block->runtimeRequests.size();

    vh::CallOutcome outcome = run(118);
    EXPECT_EQ(outcome.after.callocs, outcome.before.callocs);
    EXPECT_EQ(block->runtimeRequests.size(), requests);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(param(i).data, buffers[i]);
    }
    EXPECT_EQ(entries(0, 2), (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(entries(1, 1), std::vector<std::int32_t>{3});
    EXPECT_EQ(entries(2, 1), std::vector<std::int32_t>{1});
    EXPECT_EQ(param(3).data, block->dialog[kInitialValue]->real.data());
    EXPECT_EQ(param(4).data, block->dialog[kFinalValue]->real.data());
}

TEST_F(RuntimeParamsTest, RefreshKeepsTheRegisteredDescription) {
    registerAll();
    block->setDialogParam(kInitialValue, vh::makeReal(2, 1, {1, 2}));
    run(118);
    EXPECT_EQ(std::vector<std::int32_t>(param(3).dims, param(3).dims + param(3).numDims),
              (std::vector<std::int32_t>{0, 0}));
    EXPECT_STREQ(param(3).name, "InitialValue");
}

struct LengthChange {
    const char* label;
    std::vector<double> registered;
    std::vector<double> current;
    std::vector<std::int32_t> buffer;
};

TEST_F(RuntimeParamsTest, RefreshStaysInsideTheRegisteredEntries) {
    const LengthChange cases[] = {
        // A longer list: the entries past the registered ones are dropped.
        {"longer", {1, 2}, {3, 4, 5}, {2, 3}},
        // A shorter list: the tail keeps its values.
        {"shorter", {1, 2, 3}, {5}, {4, 1, 2}},
        {"emptied", {1, 2}, {}, {0, 1}},
    };
    for (const LengthChange& c : cases) {
        SCOPED_TRACE(c.label);
        block->setDialogParam(kChannels, vh::makeRow(c.registered));
        block->runtimeRequests.clear();
        registerAll();
        block->setDialogParam(kChannels, vh::makeRow(c.current));
        run(118);
        EXPECT_EQ(entries(0, c.buffer.size()), c.buffer);
        run(107);
    }
}

TEST_F(RuntimeParamsTest, RefreshWithoutRegistrationReadsNothing) {
    vh::CallOutcome outcome = run(118);
    EXPECT_FALSE(outcome.errorStatus.has_value());
    EXPECT_EQ(outcome.after.callocs, outcome.before.callocs);
}

// --- Refusals

TEST_F(RuntimeParamsTest, EmptyServiceSlotRegistersNothing) {
    block->services.runtimeParamService = nullptr;
    vh::CallOutcome outcome = run(111);
    EXPECT_FALSE(outcome.errorStatus.has_value());
    EXPECT_EQ(outcome.after.callocs, outcome.before.callocs);
    EXPECT_TRUE(block->runtimeRequests.empty());
}

// The refresh is bounded by the buffer's own count; had it taken one entry
// more, the host's guard words tell the write past the buffer at the end of
// the call, sanitizer or not.
TEST_F(RuntimeParamsTest, ARefreshPastItsBufferIsCaughtByTheHost) {
    block->setDialogParam(kChannels, vh::makeRow({1, 2}));
    registerAll();
    block->setDialogParam(kChannels, vh::makeRow({3, 4, 5}));
    EXPECT_TRUE(run(118).violations.empty());
    auto* count = static_cast<std::int32_t*>(param(0).data) - 1;
    *count = 3; // as a module that miscounted its buffer
    vh::CallOutcome refresh = run(118);
    ASSERT_EQ(refresh.violations.size(), 1u);
    EXPECT_EQ(refresh.violations[0].rfind("mxCalloc: block 0x", 0), 0u) << refresh.violations[0];
    EXPECT_NE(refresh.violations[0].find("was written past its end (in call 'method 118')"),
              std::string::npos)
        << refresh.violations[0];
    *count = 2;
    vh::allocator().violations.clear();
}

// --- Cleanup

TEST_F(RuntimeParamsTest, CleanupFreesTheThreeBuffers) {
    vh::MemoryCounts start = vh::allocator().counts;
    registerAll();
    // The block's record keeps them, for the guard check at each call's end.
    EXPECT_EQ(block->recordBlocks.kept.size(), 3u);
    const void* initial = param(3).data;
    vh::CallOutcome cleanup = run(107);
    EXPECT_EQ(cleanup.after.freed - cleanup.before.freed, 3);
    EXPECT_TRUE(block->recordBlocks.kept.empty());
    EXPECT_EQ(cleanup.after.livePersistentBlocks, start.livePersistentBlocks);
    EXPECT_EQ(param(3).data, initial);

    vh::CallOutcome again = run(107);
    EXPECT_EQ(again.after.freed, again.before.freed);

    // A refresh after cleanup leaves the freed buffers alone.
    block->setDialogParam(kChannels, vh::makeRow({3, 4}));
    block->setDialogParam(kInitialValue, vh::makeScalar(1));
    run(118);
    EXPECT_EQ(param(3).data, block->dialog[kInitialValue]->real.data());
    EXPECT_TRUE(vh::allocator().violations.empty());
}

// Registering again before a cleanup is the host's mistake: this host reports
// it, and the module reads nothing of the table before the host made it anew.
TEST_F(RuntimeParamsTest, RegistrationAgainWithoutCleanupIsAHostOrderBreach) {
    registerAll();
    void* buffers[3] = {param(0).data, param(1).data, param(2).data};
    block->runtimeRequests.clear();
    vh::CallOutcome again = run(111);
    ASSERT_EQ(again.violations.size(), 1u);
    EXPECT_NE(again.violations[0].find("host-order breach"), std::string::npos);
    EXPECT_EQ(again.after.freed, again.before.freed);
    EXPECT_NE(param(0).data, buffers[0]);
    vh::allocator().violations.clear();

    // With the cleanup between, no breach.
    run(107);
    block->runtimeRequests.clear();
    EXPECT_TRUE(run(111).violations.empty());
    run(107);
}

// A refused operation 0 leaves the earlier registration as it was: its
// entries, their buffers and their values.
TEST_F(RuntimeParamsTest, RefusedSecondCountLeavesTheFirstRegistration) {
    block->setDialogParam(kChannels, vh::makeRow({1, 3}));
    registerAll();
    void* buffers[3] = {param(0).data, param(1).data, param(2).data};
    block->runtimeRequests.clear();
    block->runtimeRefusals = vh::Refusals{
        {{block->runtimeRefusals.requests + 1}, block->runtimeRefusals.requests}, std::nullopt};
    vh::CallOutcome refused = run(111);
    vh::allocator().violations.clear(); // the breach, as above
    ASSERT_EQ(block->runtimeRequests.size(), 1u);
    EXPECT_FALSE(block->runtimeRequests[0].accepted);
    EXPECT_EQ(refused.after.freed, refused.before.freed);
    EXPECT_EQ(refused.after.callocs, refused.before.callocs);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(param(i).data, buffers[i]);
    }
    EXPECT_EQ(entries(0, 2), (std::vector<std::int32_t>{0, 2}));
    block->setDialogParam(kChannels, vh::makeRow({2, 2}));
    run(118);
    EXPECT_EQ(entries(0, 2), (std::vector<std::int32_t>{1, 1}));
    vh::CallOutcome cleanup = run(107);
    EXPECT_EQ(cleanup.after.freed - cleanup.before.freed, 3);
}

// A host that keeps the module's record as a plain copy holds the dialog
// value's own dims: growing or replacing the value changes what they say.
// The refresh still writes no more than the buffer was made for.
TEST_F(RuntimeParamsTest, PlainCopyOfTheRecordWithGrownChannels) {
    block->plainRuntimeCopies = true;
    block->setDialogParam(kChannels, vh::makeRow({1, 2}));
    registerAll();
    EXPECT_EQ(param(0).dims, block->dialog[kChannels]->dims.data());
    // Grown in place: the same dims storage now says 1 by 4.
    HostArray* channels = block->dialog[kChannels];
    channels->real = {4, 3, 2, 1};
    channels->dims[1] = 4;
    run(118);
    EXPECT_EQ(entries(0, 2), (std::vector<std::int32_t>{3, 2}));
    // Replaced: the registered dims went with the old value.
    block->setDialogParam(kChannels, vh::makeRow({5, 6, 7, 8, 9, 10, 11, 12}));
    run(118);
    EXPECT_EQ(entries(0, 2), (std::vector<std::int32_t>{4, 5}));
    vh::CallOutcome cleanup = run(107);
    EXPECT_EQ(cleanup.after.freed - cleanup.before.freed, 3);
}

// Entries 3 and 4 hold the dialog's reals however a host marks them: a
// transformed mark there frees nothing the module did not make.
TEST_F(RuntimeParamsTest, CleanupFreesNothingOfEntriesMarkedTransformed) {
    block->setDialogParam(kInitialValue, vh::makeRow({0.5, 1.5}));
    block->setDialogParam(kFinalValue, vh::makeScalar(2));
    registerAll();
    block->runtimeTable[3]->transformedFlag = 2;
    block->runtimeTable[4]->transformedFlag = 1;
    vh::CallOutcome cleanup = run(107);
    EXPECT_TRUE(cleanup.violations.empty()) << cleanup.violations.front();
    EXPECT_EQ(cleanup.after.freed - cleanup.before.freed, 3);
    EXPECT_EQ(param(3).data, block->dialog[kInitialValue]->real.data());
}

TEST_F(RuntimeParamsTest, CleanupSkipsMissingEntries) {
    registerAll();
    RuntimeParamRecord* channels = block->runtimeTable[0];
    block->runtimeTable[0] = nullptr;
    vh::CallOutcome cleanup = run(107);
    EXPECT_EQ(cleanup.after.freed - cleanup.before.freed, 2);
    block->runtimeTable[0] = channels;
    run(107);
    EXPECT_EQ(vh::allocator().counts.freed - cleanup.before.freed, 3);
}

TEST_F(RuntimeParamsTest, CleanupWithoutTableDoesNothing) {
    block->record.runtimeParams = nullptr;
    vh::CallOutcome cleanup = run(107);
    EXPECT_EQ(cleanup.after.freed, cleanup.before.freed);
    vh::CallOutcome refresh = run(118);
    EXPECT_FALSE(refresh.errorStatus.has_value());
}

} // namespace

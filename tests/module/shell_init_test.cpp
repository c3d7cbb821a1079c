// The initialization call through mexFunction: its checks and their order, host
// record against stand-alone record, the sizes vector and the declared block.
#include "block/analog_output.h"
#include "platform/boards/velqoio.h"
#include "shell/shell.h"
#include "tests/fixture.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#if !defined(_WIN32)
#include <dlfcn.h>
#endif
#include <limits>

namespace {

using velqotest::ModuleTest;
using vh::makeReal;
using vh::makeScalar;

const std::string kIdentity = "MEX level2 S-function \"velqoao\"";

std::vector<double> sizesOf(const vh::CallOutcome& outcome) {
    EXPECT_FALSE(outcome.raised) << outcome.error;
    if (!outcome.output) {
        ADD_FAILURE() << "no sizes vector";
        return {};
    }
    EXPECT_EQ(outcome.output->dims, (std::vector<std::int32_t>{38, 1}));
    EXPECT_FALSE(outcome.output->complex);
    return outcome.output->real;
}

std::vector<double> sizesWith(std::initializer_list<std::pair<int, double>> elements) {
    std::vector<double> sizes(38, 0.0);
    for (auto [index, value] : elements) {
        sizes[index] = value;
    }
    return sizes;
}

std::vector<HostArray*> commandLineArgs(double flag, std::vector<HostArray*> dialog = {}) {
    std::vector<HostArray*> rhs = {makeReal(0, 0), makeReal(0, 0), makeReal(0, 0),
                                   makeScalar(flag)};
    rhs.insert(rhs.end(), dialog.begin(), dialog.end());
    return rhs;
}

using InitChecks = ModuleTest;

TEST_F(InitChecks, ArgumentErrorsComeInTheirOrder) {
    const std::string flagMessage =
        "The 4th right hand argument, FLAG, passed to " + kIdentity + " must be an integer";
    struct Case {
        const char* what;
        std::int32_t nlhs;
        std::vector<HostArray*> rhs;
        std::string message;
    };
    auto withFlag = [](HostArray* flag) {
        return std::vector<HostArray*>{makeReal(0, 0), makeReal(0, 0), makeReal(0, 0), flag};
    };
    Case cases[] = {
        {"3 right, 2 left",
         2,
         {makeReal(0, 0), makeReal(0, 0), makeReal(0, 0)},
         kIdentity + " must be called with at least 4 right hand arguments"},
        {"no arguments", 0, {}, kIdentity + " must be called with at least 4 right hand arguments"},
        {"2 left", 2, withFlag(makeScalar(0)),
         kIdentity + " called with too many left hand arguments"},
        {"flag [0 0]", 1, withFlag(vh::makeRow({0, 0})), flagMessage},
        {"flag []", 1, withFlag(makeReal(0, 0)), flagMessage},
        {"flag 0.5", 1, withFlag(makeScalar(0.5)), flagMessage},
        {"flag 2^32", 1, withFlag(makeScalar(4294967296.0)), flagMessage},
        {"flag -2^31-1", 1, withFlag(makeScalar(-2147483649.0)), flagMessage},
        {"flag NaN", 1, withFlag(makeScalar(std::nan(""))), flagMessage},
        {"flag Inf", 1, withFlag(makeScalar(std::numeric_limits<double>::infinity())), flagMessage},
        {"flag complex 0", 1, withFlag(vh::makeComplex(1, 1, {0}, {0})), flagMessage},
        {"flag text", 1, withFlag(vh::makeText("0")), flagMessage},
        {"flag struct", 1, withFlag(vh::makeStruct({"a"})), flagMessage},
        {"flag 1", 1, withFlag(makeScalar(1)), "Invalid flag passed to " + kIdentity},
        {"flag -2^31", 1, withFlag(makeScalar(-2147483648.0)),
         "Invalid flag passed to " + kIdentity},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        vh::CallOutcome outcome = rawCall(c.nlhs, c.rhs, c.what);
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_FALSE(outcome.output);
    }
}

TEST_F(InitChecks, NegativeZeroFlagIsZero) {
    vh::CallOutcome outcome = rawCall(1, commandLineArgs(-0.0));
    EXPECT_FALSE(outcome.raised) << outcome.error;
    EXPECT_TRUE(outcome.output);
}

TEST_F(InitChecks, NoLeftHandCountStillReturnsTheSizesVector) {
    vh::CallOutcome outcome = blockHost().initialize(*block, 0);
    EXPECT_EQ(sizesOf(outcome).size(), 38u);
}

using CommandLine = ModuleTest;

TEST_F(CommandLine, FourArgumentsDeclareNineParametersAndStop) {
    vh::CallOutcome outcome = rawCall(1, commandLineArgs(0));
    EXPECT_EQ(sizesOf(outcome), sizesWith({{7, 9}, {19, 5200229}, {23, 8192}}));
}

TEST_F(CommandLine, NineDialogValuesDeclareTheBlock) {
    vh::CallOutcome outcome = rawCall(1, commandLineArgs(0, velqotest::typicalDialog()));
    EXPECT_EQ(sizesOf(outcome),
              sizesWith({{3, 1}, {6, 1}, {7, 9}, {19, 5200229}, {23, 0x101A | 0x2000}, {31, 6}}));
    EXPECT_TRUE(vh::interpreter().dialogs.empty());
    // The stand-alone record and its arrays were the call's: all reclaimed,
    // nothing freed or destroyed by the module.
    EXPECT_GT(outcome.after.blocksReclaimed, outcome.before.blocksReclaimed);
    EXPECT_EQ(outcome.after.freed, outcome.before.freed);
    EXPECT_EQ(outcome.after.arraysDestroyed, outcome.before.arraysDestroyed);
    EXPECT_EQ(outcome.after.livePersistentBlocks, outcome.before.livePersistentBlocks);
}

using RecordArgument = ModuleTest;

TEST_F(RecordArgument, HostRecordGetsMethodsVersionAndBlock) {
    vh::CallOutcome outcome = blockHost().initialize(*block);
    std::vector<double> sizes = sizesOf(outcome);
    EXPECT_EQ(sizes[19], 5200229);
    EXPECT_EQ(block->record.sizes.recordVersion, 5200229);
    EXPECT_EQ(block->record.sizes.options, 0x101Au | 0x2000u);
    EXPECT_EQ(block->record.sizes.numInputPorts, 1);
    ASSERT_EQ(block->inputPorts.size(), 1u);
    EXPECT_EQ(block->inputPorts[0].width, 2);
    EXPECT_EQ(block->inputPorts[0].directFeedthrough, 1);

    // What the eleven filled slots hold is checked by calling them, below; no
    // other slot is written.
    const MethodSlots& slots = block->record.methods;
    for (void (*const* slot)() :
         {reinterpret_cast<void (*const*)()>(&slots.mdlSetInputPortWidth),
          reinterpret_cast<void (*const*)()>(&slots.mdlSetOutputPortWidth),
          reinterpret_cast<void (*const*)()>(&slots.mdlSetInputPortDataType),
          reinterpret_cast<void (*const*)()>(&slots.mdlSetOutputPortDataType),
          reinterpret_cast<void (*const*)()>(&slots.mdlSetInputPortSampleTime),
          reinterpret_cast<void (*const*)()>(&slots.mdlSetOutputPortSampleTime),
          reinterpret_cast<void (*const*)()>(&slots.mdlSetInputPortComplexSignal),
          reinterpret_cast<void (*const*)()>(&slots.mdlSetOutputPortComplexSignal)}) {
        EXPECT_EQ(*slot, nullptr);
    }
    // The host record was the module's to write, not the host allocator's.
    EXPECT_EQ(outcome.after.callocs, outcome.before.callocs);
}

// Each slot that the initialization call fills, called as a host calls it,
// does what its own method does, and no other method's work.
TEST_F(RecordArgument, EachFilledSlotRunsItsOwnMethod) {
    vh::defineVelqoio();
    ASSERT_FALSE(blockHost().initialize(*block).raised);
    BlockRecord& record = block->record;
    const MethodSlots slots = record.methods;
    const char* const& status = blockHost().root().errorStatus;
    const vh::MemoryCounts& counts = vh::allocator().counts;
    struct Case {
        const char* slot;
        std::function<void()> callAndCheck;
    };
    const Case cases[] = {
        {"mdlInitializeSizes",
         [&] {
             record.sizes.numDialogParamsExpected = 0;
             record.sizes.options = 0;
             slots.mdlInitializeSizes(&record);
             EXPECT_EQ(record.sizes.numDialogParamsExpected, 9);
             // The method alone: bit 13 is the initialization call's.
             EXPECT_EQ(record.sizes.options, 0x101Au);
         }},
        {"mdlSetupSampleTimes",
         [&] {
             block->periods[0] = 7;
             slots.mdlSetupSampleTimes(&record);
             EXPECT_EQ(block->periods[0], 0.01);
         }},
        {"mdlSetWorkWidths",
         [&] {
             EXPECT_EQ(slots.mdlSetWorkWidths(&record), 1);
             EXPECT_EQ(block->runtimeRequests.size(), 6u);
         }},
        {"mdlProcessParameters",
         [&] {
             block->setDialogParam(kRangeMode, makeScalar(3));
             slots.mdlProcessParameters(&record);
             EXPECT_EQ(*static_cast<const std::int32_t*>(record.runtimeParams[1]->data), 2);
         }},
        {"mdlStart",
         [&] {
             block->setDialogParam(kInitialValue, vh::makeRow({1, 2, 3}));
             slots.mdlStart(&record);
             EXPECT_STREQ(status, "Initial value must be either scalar or a vector of the same "
                                  "length as the number of channels");
             EXPECT_EQ(vh::interpreter().countCalls("velqoio"), 0);
         }},
        {"mdlCheckParameters",
         [&] {
             // The start's shape test is not the check's.
             block->setDialogParam(kInitialValue, vh::makeRow({1, 2, 3}));
             slots.mdlCheckParameters(&record);
             EXPECT_EQ(status, nullptr);
             EXPECT_EQ(vh::interpreter().countCalls("velqoio"), 2);
         }},
        {"mdlRTW",
         [&] {
             EXPECT_NE(slots.mdlRTW(&record), 0);
             EXPECT_EQ(block->pairs.size(), 3u);
         }},
        {"mdlOutputs",
         [&] {
             vh::hostSetNumOutputPorts(block, 1);
             block->setOutputPortWidth(0, 2);
             block->outputData[0] = {5, 6};
             record.outputPorts[0].signalData = block->outputData[0].data();
             slots.mdlOutputs(&record, 0);
             EXPECT_EQ(block->outputData[0], (std::vector<double>{0, 0}));
             vh::hostSetNumOutputPorts(block, 0);
         }},
        {"mdlGetTimeOfNextVarHit",
         [&] {
             slots.mdlGetTimeOfNextVarHit(&record);
             EXPECT_STREQ(status, "To have a variable sample time, you must define "
                                  "MDL_GET_TIME_OF_NEXT_VAR_HIT and add a "
                                  "mdlGetTimeOfNextVarHit routine");
         }},
        {"mdlZeroCrossings",
         [&] {
             slots.mdlZeroCrossings(&record);
             EXPECT_STREQ(status, "To have nonsampled zero crossings, you must define "
                                  "MDL_ZERO_CROSSINGS and have a mdlZeroCrossings routine");
         }},
        // Last: it ends the registration made above.
        {"mdlCleanup",
         [&] {
             const std::int64_t freed = counts.freed;
             slots.mdlCleanup(&record);
             EXPECT_EQ(counts.freed - freed, 3);
             EXPECT_EQ(status, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        block->setDialog(velqotest::typicalDialog());
        vh::interpreter().clearLog();
        blockHost().root().errorStatus = nullptr;
        vh::beginCall(c.slot);
        c.callAndCheck();
        vh::endCall({});
    }
}

// A host whose libraries offer the platform's operations alone, and nothing to
// ask which records are its own, loads the module (every import resolved at
// load) and gets the slots filled and the version stamped.
TEST_F(RecordArgument, AHostThatAnswersNothingAboutItsRecordsGetsSlotsAndVersion) {
#if !defined(_WIN32)
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "mexIsHostBlockRecord"), nullptr);
#endif
    vh::BlockHost fresh(vh::defaultModulePath());
    vh::Block& other = fresh.addBlock();
    other.setDialog(velqotest::typicalDialog());
    vh::CallOutcome outcome = fresh.initialize(other);
    EXPECT_FALSE(outcome.raised) << outcome.error;
    EXPECT_EQ(other.record.sizes.recordVersion, 5200229);
    EXPECT_NE(other.record.methods.mdlSetWorkWidths, nullptr);
    EXPECT_NE(other.record.methods.mdlCleanup, nullptr);
    fresh.method(other, 111);
    EXPECT_EQ(other.runtimeRequests.size(), 6u);
    fresh.method(other, 107);
}

// The address is read at the platform's full width. A 32-bit process has its
// stack above 2^31, where a signed 32-bit conversion breaks; and an address
// 2^32 past a record must not wrap onto it.
TEST_F(RecordArgument, AddressIsReadAtFullWidth) {
    vh::Block onStack("velqoao", "model/On Stack", &blockHost().root());
    onStack.setDialog(velqotest::typicalDialog());
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(&onStack.record);
    vh::CallOutcome outcome = blockHost().initialize(onStack);
    EXPECT_EQ(sizesOf(outcome)[19], 5200229);
    EXPECT_NE(onStack.record.methods.mdlStart, nullptr) << "record at 0x" << std::hex << address;

    // 2 to the address width past it: no address at all, at either width.
    const double beyond = sizeof(void*) == 4 ? 4294967296.0 : 18446744073709551616.0;
    onStack.record.methods.mdlStart = nullptr;
    rawCall(1, {makeReal(0, 0), makeReal(2, 1, {double(address) + beyond, 5200229}), makeReal(0, 0),
                makeScalar(0)});
    EXPECT_EQ(onStack.record.methods.mdlStart, nullptr);
}

TEST_F(RecordArgument, ArraysThatAreNotTheHostsRunStandAlone) {
    const double address = double(reinterpret_cast<std::uintptr_t>(&block->record));
    struct Case {
        const char* what;
        HostArray* argument;
    };
    Case cases[] = {
        {"version 5200229.5", recordArgument(&block->record, 5200229.5)},
        {"3 rows", makeReal(3, 1, {address, 5200229, 0})},
        {"2 by 0", makeReal(2, 0)},
        {"address NaN", makeReal(2, 1, {std::nan(""), 5200229})},
        {"address -1", makeReal(2, 1, {-1, 5200229})},
        {"address 2^64", makeReal(2, 1, {18446744073709551616.0, 5200229})},
        {"address 0", makeReal(2, 1, {0, 5200229})},
        {"address not aligned", makeReal(2, 1, {address + 1, 5200229})},
        {"address with a fraction", makeReal(2, 1, {address + 0.5, 5200229})},
        {"int32", vh::makeOfClass(ArrayClass::Int32, {2, 1}, {0, 5200229})},
        {"text", vh::makeText("ab")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        vh::CallOutcome outcome =
            rawCall(1, {makeReal(0, 0), c.argument, makeReal(0, 0), makeScalar(0)}, c.what);
        // Stand-alone with no dialog values: 9 expected, nothing declared.
        EXPECT_EQ(sizesOf(outcome), sizesWith({{7, 9}, {19, 5200229}, {23, 8192}}));
    }
    EXPECT_EQ(block->record.methods.mdlStart, nullptr);
    EXPECT_EQ(block->record.sizes.recordVersion, 0);
}

// The host's record argument is a number that a command-line caller can type
// too; with no operation to ask the host, such a call is taken for the host's.
TEST_F(RecordArgument, AnAddressTypedAtTheCommandLineIsTakenForTheHosts) {
    BlockRecord typed{};
    typed.blockName = "velqoao";
    vh::CallOutcome outcome =
        rawCall(1, {makeReal(0, 0), recordArgument(&typed), makeReal(0, 0), makeScalar(0)});
    EXPECT_FALSE(outcome.raised) << outcome.error;
    EXPECT_EQ(typed.sizes.recordVersion, 5200229);
    EXPECT_NE(typed.methods.mdlStart, nullptr);
    EXPECT_EQ(typed.sizes.numDialogParamsExpected, 9);
}

// The name test fails for any other name, the message naming both; a name
// too long for the call's own 256 characters gets a buffer of the host
// allocator's, which the host reclaims when the call ends, and without one the
// text is cut. The record stays as it was.
TEST_F(RecordArgument, NameMismatchLeavesTheRecordAsItWas) {
    auto mismatch = [](const std::string& name) {
        return "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME "
               "velqoao\", whereas name of the S-function MEX file is \"" +
               name + "\". The source needs to be updated";
    };
    struct Case {
        const char* label;
        std::string name;
        bool bufferRefused;
        std::string message;
    };
    const std::string n300(300, 'n'), n64k(65536, 'n');
    const Case cases[] = {
        {"one more character", "velqoaox", false, mismatch("velqoaox")},
        {"first five characters", "velqo", false, mismatch("velqo")},
        {"empty", "", false, mismatch("")},
        {"300 characters", n300, false, mismatch(n300)},
        {"64 KiB", n64k, false, mismatch(n64k)},
        {"300 characters, no buffer", n300, true, mismatch(n300).substr(0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        block->rename(c.name, "model/Analog Output");
        vh::allocator().setCallocRefusals(c.bufferRefused ? std::vector<std::int64_t>{1}
                                                          : std::vector<std::int64_t>{});
        vh::CallOutcome outcome = blockHost().initialize(*block);
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.error.size(), c.message.size());
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_FALSE(outcome.output);
        EXPECT_EQ(block->record.methods.mdlStart, nullptr);
        EXPECT_EQ(block->record.sizes.recordVersion, 0);
        EXPECT_EQ(block->record.sizes.numDialogParamsExpected, 0);
        // A buffer of the call's own is the host's to reclaim, not the module's to free.
        EXPECT_EQ(outcome.after.freed, outcome.before.freed);
        EXPECT_EQ(outcome.after.callocs - outcome.before.callocs,
                  outcome.after.blocksReclaimed - outcome.before.blocksReclaimed);
    }
}

TEST_F(RecordArgument, RepeatedInitializationRefillsTheSameRecord) {
    blockHost().initialize(*block);
    block->record.methods.mdlStart = nullptr;
    block->record.sizes.recordVersion = 1;
    vh::CallOutcome again = blockHost().initialize(*block);
    EXPECT_NE(block->record.methods.mdlStart, nullptr);
    EXPECT_EQ(block->record.sizes.recordVersion, 5200229);
    EXPECT_TRUE(again.output);
}

// Element k of the sizes vector is word k of the record after the call, read
// as unsigned for words 15 to 18 and 23 and as signed for the others. Every
// word is preset with its top bit and its index, so that a word left out,
// read at another index or with the other signedness shows.
TEST_F(RecordArgument, EveryElementIsItsRecordWord) {
    auto* words = reinterpret_cast<std::uint32_t*>(&block->record.sizes);
    for (std::uint32_t k = 0; k < 38; ++k) {
        words[k] = 0x80000000u | (k << 16) | k;
    }
    // And the extremes: all bits, the top bit alone.
    words[14] = 0xFFFFFFFFu;
    words[15] = 0xFFFFFFFFu;
    words[18] = 0x80000000u;
    words[37] = std::uint32_t(-7);
    std::vector<double> sizes = sizesOf(blockHost().initialize(*block));
    ASSERT_EQ(sizes.size(), 38u);
    for (int k = 0; k < 38; ++k) {
        SCOPED_TRACE("element " + std::to_string(k));
        const bool isUnsigned = (k >= 15 && k <= 18) || k == 23;
        std::int32_t signedWord = 0;
        std::memcpy(&signedWord, &words[k], sizeof signedWord);
        EXPECT_EQ(sizes[k], isUnsigned ? double(words[k]) : double(signedWord));
    }
}

TEST_F(RecordArgument, OptionsCarryBit13EvenWithTheWrongParameterCount) {
    block->setDialog({makeScalar(0.1)});
    block->record.sizes.options = 0x80000000u;
    block->record.sizes.numSampleTimes = 5;
    std::vector<double> sizes = sizesOf(blockHost().initialize(*block));
    EXPECT_EQ(sizes[23], double(0x80002000u));
    EXPECT_EQ(sizes[6], 5);
    EXPECT_EQ(sizes[7], 9);
}

// A fixture for its teardown, which ends a call left open by a failed assertion.
using StandaloneSetters = ModuleTest;

TEST_F(StandaloneSetters, NegativeCountChangesNothingZeroMakesNoPorts) {
    BlockRecord record{};
    record.sizes.sizeFlags = 0x10;
    record.sizes.numInputPorts = 7;
    EXPECT_EQ(standaloneSetNumInputPorts(&record, -1), 0);
    EXPECT_EQ(standaloneSetNumOutputPorts(&record, -1), 0);
    EXPECT_EQ(record.sizes.sizeFlags, 0x10);
    EXPECT_EQ(record.sizes.numInputPorts, 7);

    EXPECT_EQ(standaloneSetNumInputPorts(&record, 0), 1);
    EXPECT_EQ(record.sizes.sizeFlags, 0x12);
    EXPECT_EQ(record.sizes.numInputPorts, 0);
    EXPECT_EQ(record.inputPorts, nullptr);

    vh::beginCall("stand-alone setters");
    EXPECT_EQ(standaloneSetNumOutputPorts(&record, 2), 1);
    EXPECT_EQ(record.sizes.numOutputPorts, 2);
    ASSERT_NE(record.outputPorts, nullptr);
    EXPECT_EQ(record.outputPorts[1].width, 0);
    EXPECT_EQ(record.outputPorts[1].signalData, nullptr);
    vh::endCall({});
}

} // namespace

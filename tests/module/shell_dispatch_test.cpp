// Method calls through mexFunction: which flag reaches which method with which
// arguments, and which is answered with which message.
#include "tests/fixture.h"

#include <cmath>
#include <limits>

namespace {

using velqotest::ModuleTest;

// What the last slot method that a test put into the record received.
struct SlotCall {
    // The defaults matter as much as the fields. A recorder sets only what its request carries, so
    // a field that was not passed reads as zero or null and can be compared exactly.
    std::string slot;
    BlockRecord* record = nullptr;
    std::int32_t port = 0;
    std::int32_t value = 0;
    const void* dims = nullptr;
    double period = 0;
    double offset = 0;
};
// Shared by all recorders, because a slot holds a plain function pointer and has no room for a
// test's own state. A test must reset it before the calls it wants to judge, or a record left by
// an earlier call could pass for a new one.
SlotCall lastCall;

// Name is a template argument, not a parameter, so each slot gets a distinct function that still
// has the slot's exact signature and knows which slot it stands for.
template <const char* Name> void recordOnly(BlockRecord* record) {
    lastCall = {Name, record};
}
// For the two slots that return a status, mdlSetWorkWidths and mdlRTW. With 1 returned, the tests
// expect no error message.
template <const char* Name> std::int32_t recordStatus(BlockRecord* record) {
    lastCall = {Name, record};
    return 1;
}
template <const char* Name> void portInt(BlockRecord* record, std::int32_t port, std::int32_t v) {
    lastCall = {Name, record, port, v};
}
// The 0 fills value, which this request does not carry, so that the pointer lands in dims.
template <const char* Name> void portDims(BlockRecord* record, std::int32_t port, const void* d) {
    lastCall = {Name, record, port, 0, d};
}
// Here 0 and nullptr skip value and dims, because aggregate initialization goes strictly by field
// order. Reordering SlotCall's fields would break these lists.
template <const char* Name>
void portTime(BlockRecord* record, std::int32_t port, double period, double offset) {
    lastCall = {Name, record, port, 0, nullptr, period, offset};
}

// Named arrays, because a string literal cannot be a template argument. Their addresses pick the
// recorder instance, and their text is what ends up in SlotCall::slot.
constexpr char kWidth[] = "width", kOutWidth[] = "out width", kInType[] = "in type",
               kOutType[] = "out type", kInTime[] = "in time", kOutTime[] = "out time",
               kWorkWidths[] = "work widths", kRtw[] = "rtw", kStart[] = "start",
               kCheck[] = "check", kProcess[] = "process", kInComplex[] = "in complex",
               kOutComplex[] = "out complex", kFrame[] = "frame", kDefDims[] = "default dims",
               kDefTypes[] = "default types", kDefComplex[] = "default complex",
               kVarHit[] = "var hit", kZero[] = "zero crossings";

const char kInvalid[] = "Invalid flag encountered in simulink";
const char kVarHitMessage[] = "To have a variable sample time, you must define "
                              "MDL_GET_TIME_OF_NEXT_VAR_HIT and add a mdlGetTimeOfNextVarHit "
                              "routine";
const char kZeroMessage[] = "To have nonsampled zero crossings, you must define "
                            "MDL_ZERO_CROSSINGS and have a mdlZeroCrossings routine";

// Fills every slot of the record and every port slot with a recorder.
void fillAllSlots(vh::Block& block) {
    // The slots for initializing sizes, sample times, outputs and cleanup are not touched here.
    // The width slots get the form that takes an integer, which fits sizeFlags bit 0 clear; a test
    // that sets the bit and expects a call must replace them.
    MethodSlots& m = block.record.methods;
    m.mdlSetInputPortWidth = portInt<kWidth>;
    m.mdlSetOutputPortWidth = portInt<kOutWidth>;
    m.mdlSetInputPortDataType = portInt<kInType>;
    m.mdlSetOutputPortDataType = portInt<kOutType>;
    m.mdlSetInputPortSampleTime = portTime<kInTime>;
    m.mdlSetOutputPortSampleTime = portTime<kOutTime>;
    m.mdlSetWorkWidths = recordStatus<kWorkWidths>;
    m.mdlRTW = recordStatus<kRtw>;
    m.mdlStart = recordOnly<kStart>;
    m.mdlCheckParameters = recordOnly<kCheck>;
    m.mdlProcessParameters = recordOnly<kProcess>;
    m.mdlGetTimeOfNextVarHit = recordOnly<kVarHit>;
    m.mdlZeroCrossings = recordOnly<kZero>;
    m.mdlSetInputPortComplexSignal = portInt<kInComplex>;
    m.mdlSetOutputPortComplexSignal = portInt<kOutComplex>;
    // These four requests have their slots in the block's portSlots, not in the record's method
    // table.
    block.portSlots.mdlSetInputPortFrameData = portInt<kFrame>;
    block.portSlots.mdlSetDefaultPortDimensionInfo = recordOnly<kDefDims>;
    block.portSlots.mdlSetDefaultPortDataTypes = recordOnly<kDefTypes>;
    block.portSlots.mdlSetDefaultPortComplexSignals = recordOnly<kDefComplex>;
}

using Dispatch = ModuleTest;

// The table covers 100 to 134 except 101, 104 and 107, which do work instead of answering with a
// message. The ends, 100 and 134, lie just outside the accepted range. A fraction is cut toward
// zero: 111.9 is answered as 111, while -101.5 does not become 101.
TEST_F(Dispatch, EmptySlotsAndInvalidFlagsAnswerWithTheirMessages) {
    struct Case {
        double flag;
        const char* message;
    };
    // Neither value converts to an integer, and in C++ such a conversion is undefined, so the
    // flag's range has to be tested before it is converted.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    Case cases[] = {
        {102, kInvalid},
        {103, kVarHitMessage},
        {105, kInvalid},
        {106, kInvalid},
        {108, kZeroMessage},
        {109, kInvalid},
        {110, kInvalid},
        {111, "Unexpected call to mdlSetWorkWidths"},
        {112, "Unexpected call to mdlCheckParameters"},
        {113, "Unexpected call to mdlSetInputPortDataType"},
        {114, "Unexpected call to mdlSetOutputPortDataType"},
        {115, "Unexpected call to mdlSetInputPortWidth"},
        {116, "Unexpected call to mdlSetOutputPortWidth"},
        {117, "Unexpected call to mdlStart"},
        {118, "Unexpected call to mdlProcessParameters"},
        {119, "Unexpected call to mdlRTW"},
        {120, "Unexpected call to mdlSetInputPortComplexSignal"},
        {121, "Unexpected call to mdlSetOutputPortComplexSignal"},
        {122, "Unexpected call to mdlSetInputPortSampleTime"},
        {123, "Unexpected call to mdlSetOutputPortSampleTime"},
        {124, kInvalid},
        {125, kInvalid},
        {126, "Unexpected call to mdlSetInputPortDimensionInfo"},
        {127, "Unexpected call to mdlSetOutputPortDimensionInfo"},
        {128, "Unexpected call to mdlSetInputPortFrameData"},
        {129, kInvalid},
        {130, kInvalid},
        {131, "Unexpected call to mdlSetDefaultPortDimensionInfo"},
        {132, "Unexpected call to mdlSetDefaultPortDataTypes"},
        {133, "Unexpected call to mdlSetDefaultPortComplexSignals"},
        {100, kInvalid},
        {134, kInvalid},
        {0, kInvalid},
        {-1, kInvalid},
        {111.9, "Unexpected call to mdlSetWorkWidths"},
        {-101.5, kInvalid},
        // No 32-bit value: never wrapped onto a valid flag (2^32 + 101).
        {4294967397.0, kInvalid},
        {nan, kInvalid},
        {inf, kInvalid},
        {-inf, kInvalid},
        {1e300, kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flag " << c.flag);
        vh::CallOutcome outcome = blockHost().method(*block, c.flag);
        // A method call reports through the error status and must not raise an error, unlike the
        // argument checks of the initialization call.
        EXPECT_FALSE(outcome.raised);
        EXPECT_EQ(outcome.errorStatus.value_or("(none)"), c.message);
    }
}

// What a filled slot receives, by the kind of request.
enum class Request {
    Record,    // the record alone
    PortValue, // port, intRequestArg
    PortTime,  // port, periodRequestArg, offsetRequestArg
    PortDims,  // port, dimsRequestArg
};

// One request: the flag sent, the state of the width slots, and the recorder and arguments that
// must result.
struct SlotCase {
    double flag;
    std::int32_t sizeFlags; // bit 0: the width slots hold dimension methods
    const char* slot;
    Request request;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it, a failure would show the struct as raw bytes.
void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << "flag " << c.flag;
}

// Flags 103, 108 and 117 are left out because their slots are not called even when filled. 115 and
// 126 share one slot, as do 116 and 127; bit 0 decides which of the pair is served.
const SlotCase kSlotCases[] = {
    {111, 0, kWorkWidths, Request::Record},
    {112, 0, kCheck, Request::Record},
    {113, 0, kInType, Request::PortValue},
    {114, 0, kOutType, Request::PortValue},
    {115, 0, kWidth, Request::PortValue},
    {116, 0, kOutWidth, Request::PortValue},
    {118, 0, kProcess, Request::Record},
    {119, 0, kRtw, Request::Record},
    {120, 0, kInComplex, Request::PortValue},
    {121, 0, kOutComplex, Request::PortValue},
    {122, 0, kInTime, Request::PortTime},
    {123, 0, kOutTime, Request::PortTime},
    {126, 1, kWidth, Request::PortDims},
    {127, 1, kOutWidth, Request::PortDims},
    {128, 0, kFrame, Request::PortValue},
    {131, 0, kDefDims, Request::Record},
    {132, 0, kDefTypes, Request::Record},
    {133, 0, kDefComplex, Request::Record},
    // The same requests with bit 0 set where it does not matter.
    {113, 1, kInType, Request::PortValue},
    {122, 1, kInTime, Request::PortTime},
    {128, 1, kFrame, Request::PortValue},
};

class FilledSlots : public ModuleTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(FilledSlots, GetTheRecordAndEveryRequestArgument) {
    const SlotCase& c = GetParam();
    fillAllSlots(*block);
    // The casts keep the address but not the type. Calling a function through the wrong pointer
    // type is undefined, so with bit 0 set these slots may be called only after a cast back to the
    // signature of portDims.
    if ((c.sizeFlags & 1) != 0) {
        // With bit 0 set the host keeps dimension methods in the width slots.
        block->record.methods.mdlSetInputPortWidth =
            reinterpret_cast<PortIntMethodFn>(reinterpret_cast<void (*)()>(portDims<kWidth>));
        block->record.methods.mdlSetOutputPortWidth =
            reinterpret_cast<PortIntMethodFn>(reinterpret_cast<void (*)()>(portDims<kOutWidth>));
    }
    block->record.sizes.sizeFlags = c.sizeFlags;
    // Every request argument differs from the others and from 0.
    block->record.sizes.hostArgWord = 3;
    // The port number travels in the record itself, in hostArgWord; the value, times and
    // dimensions come from the host's services.
    block->services.intRequestArg = 77;
    // Both times are exact in binary, so the comparisons below can ask for equality without a
    // tolerance.
    block->services.periodRequestArg = 0.25;
    block->services.offsetRequestArg = 0.125;
    // Only the address is compared. The recorder takes it as an opaque pointer and does not read
    // through it.
    int dimsInfo = 0;
    block->services.dimsRequestArg = &dimsInfo;

    // Starts with the record alone, and the switch adds what the request carries. For flag 113
    // that gives port 3 and value 77 with null dims and zero times, so an argument that reaches
    // the wrong kind of slot fails the test too.
    SlotCall expected{c.slot, &block->record};
    switch (c.request) {
    case Request::Record:
        break;
    case Request::PortValue:
        expected.port = 3;
        expected.value = 77;
        break;
    case Request::PortTime:
        expected.port = 3;
        expected.period = 0.25;
        expected.offset = 0.125;
        break;
    case Request::PortDims:
        expected.port = 3;
        expected.dims = &dimsInfo;
        break;
    }
    lastCall = {};
    vh::CallOutcome outcome = blockHost().method(*block, c.flag);
    // The status is dereferenced only when the check fails, which is when it holds a message,
    // because GoogleTest evaluates the streamed part only on failure.
    EXPECT_FALSE(outcome.errorStatus) << *outcome.errorStatus;
    EXPECT_EQ(lastCall.slot, expected.slot);
    EXPECT_EQ(lastCall.record, expected.record);
    EXPECT_EQ(lastCall.port, expected.port);
    EXPECT_EQ(lastCall.value, expected.value);
    EXPECT_EQ(lastCall.dims, expected.dims);
    EXPECT_EQ(lastCall.period, expected.period);
    EXPECT_EQ(lastCall.offset, expected.offset);
}

// The size flags are part of the name because 113, 122 and 128 occur with both settings and
// GoogleTest requires unique names: Flag113SizeFlags0 and Flag113SizeFlags1.
INSTANTIATE_TEST_SUITE_P(Cases, FilledSlots, ::testing::ValuesIn(kSlotCases), [](const auto& info) {
    return "Flag" + std::to_string(int(info.param.flag)) + "SizeFlags" +
           std::to_string(info.param.sizeFlags);
});

// Bit 0 of sizeFlags says which of the two requests the width slots serve;
// the other is unexpected even with the slots filled.
TEST_F(Dispatch, SizeFlagBit0SwitchesWidthAndDimensionRequests) {
    fillAllSlots(*block);
    // One reset serves all four requests below, so the last check covers them together: a recorder
    // reached by any of them would have left its name.
    lastCall = {};
    block->record.sizes.sizeFlags = 0x1;
    EXPECT_EQ(blockHost().method(*block, 115).errorStatus,
              "Unexpected call to mdlSetInputPortWidth");
    EXPECT_EQ(blockHost().method(*block, 116).errorStatus,
              "Unexpected call to mdlSetOutputPortWidth");
    block->record.sizes.sizeFlags = 0;
    EXPECT_EQ(blockHost().method(*block, 126).errorStatus,
              "Unexpected call to mdlSetInputPortDimensionInfo");
    EXPECT_EQ(blockHost().method(*block, 127).errorStatus,
              "Unexpected call to mdlSetOutputPortDimensionInfo");
    EXPECT_EQ(lastCall.slot, "");
}

// Flags 103 and 108 give the same text here as with empty slots, so the slot's content plays no
// part in the answer.
TEST_F(Dispatch, FixedAnswersIgnoreTheirSlots) {
    fillAllSlots(*block);
    lastCall = {};
    EXPECT_EQ(*blockHost().method(*block, 103).errorStatus, kVarHitMessage);
    EXPECT_EQ(*blockHost().method(*block, 108).errorStatus, kZeroMessage);
    EXPECT_EQ(lastCall.slot, "");
}

// An empty slot makes flag 117 an unexpected call, as the table above shows. A filled one only
// lets the request through, and the recorder in it is not run.
TEST_F(Dispatch, StartSlotIsOnlyTestedTheModulesOwnStartRuns) {
    fillAllSlots(*block);
    lastCall = {};
    block->setDialogParam(1, vh::makeReal(0, 0)); // no board: the module's start says so
    vh::CallOutcome outcome = blockHost().method(*block, 117);
    EXPECT_EQ(lastCall.slot, "");
    EXPECT_EQ(outcome.errorStatus.value_or("(none)"), "No data acquisition board has been set");
}

TEST_F(Dispatch, MessagesGoToTheRootRecordOnly) {
    BlockRecord otherRoot{};
    // Preset so that a message written to the block's own record instead of the root would show.
    block->record.errorStatus = "the block's own";
    vh::CallOutcome outcome = blockHost().method(*block, 102);
    EXPECT_EQ(outcome.errorStatus.value_or("(none)"), kInvalid);
    EXPECT_STREQ(block->record.errorStatus, "the block's own");

    block->record.rootRecord = &otherRoot;
    // The host still reads its own root, so the outcome carries no status although the message was
    // written, this time to otherRoot.
    outcome = blockHost().method(*block, 102);
    EXPECT_FALSE(outcome.errorStatus);
    EXPECT_STREQ(otherRoot.errorStatus, kInvalid);
    EXPECT_STREQ(block->record.errorStatus, "the block's own");
    // otherRoot ends with this test body, while the block belongs to the fixture, so the pointer
    // must not be left on it.
    block->record.rootRecord = &blockHost().root();
}

TEST_F(Dispatch, AMissingFlagArgumentIsAnInvalidFlag) {
    // A method call is marked by a left-hand count of -1 and carries the record's address in the
    // second left-hand place, cast to an array pointer.
    HostArray* plhs[2] = {nullptr, reinterpret_cast<HostArray*>(&block->record)};
    std::vector<HostArray*> rhs = {vh::makeReal(0, 0), vh::makeReal(0, 0), vh::makeReal(0, 0),
                                   vh::makeReal(0, 0)};
    // The flag is the fourth argument. With 0 or 3 it is absent; with 4 it is there but is a 0 by
    // 0 array with no element to read. The three counts must give the same answer.
    for (std::int32_t nrhs : {0, 3, 4}) {
        SCOPED_TRACE(::testing::Message() << nrhs << " right-hand arguments");
        vh::CallOutcome outcome = blockHost().call(-1, plhs, nrhs, rhs.data(), "no flag");
        EXPECT_EQ(outcome.errorStatus.value_or("(none)"), kInvalid);
    }
    // The arrays serve all three calls, so they are destroyed only after the loop.
    for (HostArray* array : rhs) {
        vh::destroyHostArray(array);
    }
}

TEST_F(Dispatch, SampleTimesOutputsAndCleanupRunOnAnyRecord) {
    // The first element becomes the period and the second the offset, which the two checks after
    // flag 101 confirm.
    block->setDialogParam(0, vh::makeRow({0.5, 0.25}));
    EXPECT_FALSE(blockHost().method(*block, 101).errorStatus);
    EXPECT_EQ(block->periods[0], 0.5);
    EXPECT_EQ(block->offsets[0], 0.25);
    // Outputs and then cleanup, with no start requested in this test; both must return without a
    // message.
    EXPECT_FALSE(blockHost().method(*block, 104).errorStatus);
    EXPECT_FALSE(blockHost().method(*block, 107).errorStatus);
}

} // namespace

// The block host over a small module of its own: the two calls, what it reads
// back after each, and its run-time parameter and name-value services.
#include "platform/blockhost/block_host.h"
#include "platform/mx/host_array.h"
#include "platform/mx/interpreter.h"
#include "tests/fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The echo module is loaded at the first use and then shared by all tests that ask for it.
// Whatever a test changes on this host lasts beyond that test unless TearDown puts it back.
vh::BlockHost& echoHost() {
    static vh::BlockHost host(ECHO_MODULE);
    return host;
}

// Gives each test a new block on the shared host and undoes afterwards what the test may have left
// there: an open call, another call ending, interpreter functions.
class BlockHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Breaches are gathered in one allocator for the whole process, so those of an earlier
        // test are dropped first.
        vh::allocator().violations.clear();
        block = &echoHost().addBlock();
    }
    void TearDown() override {
        // A call still open when a test stops would run on into the next one, so it is ended
        // before the block is removed.
        if (vh::inCall()) {
            vh::endCall({});
        }
        // EachWayOfEndingACall changes the ending on the shared host and may stop halfway.
        echoHost().setCallEnding(vh::defaultCallEnding());
        echoHost().removeBlock(*block);
        interpreterState.restore();
        velqotest::resetHostState();
    }

    // An initialization-form call with mode text first, as the echo module reads it.
    vh::CallOutcome run(const std::string& mode, std::vector<HostArray*> more = {}) {
        // Takes over the arrays in more: they are held by owned and destroyed when run returns,
        // whether or not the call raised. Callers must not use or free them afterwards. rhs holds
        // plain pointers to the same arrays for the call.
        std::vector<vh::ArrayPtr> owned;
        owned.emplace_back(vh::makeText(mode));
        for (HostArray* a : more) {
            owned.emplace_back(a);
        }
        std::vector<HostArray*> rhs;
        for (auto& a : owned) {
            rhs.push_back(a.get());
        }
        HostArray* plhs[1] = {nullptr};
        // The last argument names the call. Violations quote it, and BreachesShowInTheOutcome
        // looks for that text.
        return echoHost().call(1, plhs, static_cast<std::int32_t>(rhs.size()), rhs.data(),
                               "initialize " + mode);
    }

    // Belongs to the host and is valid from SetUp to TearDown.
    vh::Block* block = nullptr;
    velqotest::InterpreterState interpreterState;
};

TEST(BlockHostLoad, MissingModuleNamesTheFile) {
    try {
        // The constructor is expected to throw. If it returns, FAIL ends the test with a failure
        // of its own.
        vh::BlockHost host("/nonexistent/velqoao.mexa64");
        FAIL() << "loaded";
    } catch (const std::runtime_error& e) {
        // The system's wording of a load failure differs by platform, so just the path is looked
        // for.
        EXPECT_THAT(e.what(), HasSubstr("/nonexistent/velqoao.mexa64"));
    }
}

// The module writes its version and port count into the record it is given. Finding them in
// block->record shows that it worked on the block's own record and not on a copy.
TEST_F(BlockHostTest, InitializationPassesTheBlocksOwnRecord) {
    vh::CallOutcome outcome = echoHost().initialize(*block);
    EXPECT_FALSE(outcome.raised);
    ASSERT_TRUE(outcome.output);
    EXPECT_EQ(outcome.output->owner, ArrayOwner::Host);
    EXPECT_EQ(outcome.output->real, std::vector<double>{1});
    EXPECT_EQ(block->record.sizes.recordVersion, kRecordVersion);
    EXPECT_EQ(block->record.sizes.numInputPorts, 1);
    ASSERT_EQ(block->inputPorts.size(), 1u);
    // The record points into the block's vector of ports, so the two views cannot drift apart.
    EXPECT_EQ(block->record.inputPorts, block->inputPorts.data());
    // The call's arguments were the host's and are gone; nothing was reclaimed.
    EXPECT_EQ(outcome.after.arraysReclaimed, outcome.before.arraysReclaimed);
    EXPECT_TRUE(outcome.violations.empty());
}

// The status text is taken into the outcome and the pointer in the root is cleared. The second
// call, which sets none, would otherwise report the text of the first.
TEST_F(BlockHostTest, MethodCallErrorStatusIsReadAndCleared) {
    vh::CallOutcome outcome = echoHost().method(*block, 1);
    EXPECT_EQ(outcome.errorStatus, "echo status");
    EXPECT_EQ(echoHost().root().errorStatus, nullptr);
    EXPECT_FALSE(outcome.output);
    EXPECT_FALSE(echoHost().method(*block, 0).errorStatus.has_value());
}

// The counters run on from call to call, so what one call did is the difference between its two
// snapshots. Mode leak leaves one block and two arrays behind, and method 2 shows that method
// calls are swept as well.
TEST_F(BlockHostTest, LeftoversAreReclaimedAndCounted) {
    vh::CallOutcome outcome = run("leak");
    EXPECT_EQ(outcome.after.blocksReclaimed - outcome.before.blocksReclaimed, 1);
    EXPECT_EQ(outcome.after.arraysReclaimed - outcome.before.arraysReclaimed, 2);
    outcome = echoHost().method(*block, 2);
    EXPECT_EQ(outcome.after.blocksReclaimed - outcome.before.blocksReclaimed, 1);
}

TEST_F(BlockHostTest, PersistentBlockOutlivesItsCall) {
    vh::CallOutcome made = run("persist");
    ASSERT_TRUE(made.output);
    EXPECT_EQ(made.after.blocksReclaimed, made.before.blocksReclaimed);
    EXPECT_EQ(made.after.livePersistentBlocks - made.before.livePersistentBlocks, 1);
    // The number that persist returned tells free which block to release, in a later call than the
    // one that made it.
    vh::CallOutcome freed = run("free", {vh::makeScalar(made.output->real[0])});
    EXPECT_TRUE(freed.violations.empty());
    EXPECT_EQ(freed.after.freed - freed.before.freed, 1);
    // Compared with the count before the first call, so the two calls together must come out even.
    EXPECT_EQ(freed.after.livePersistentBlocks, made.before.livePersistentBlocks);
}

TEST_F(BlockHostTest, RaisedCallKeepsNoOutputAndReclaimsItsMemory) {
    vh::CallOutcome outcome = run("error");
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.error, "echo failed with code 7");
    EXPECT_FALSE(outcome.output);
    EXPECT_EQ(outcome.after.blocksReclaimed - outcome.before.blocksReclaimed, 1);
    EXPECT_EQ(outcome.after.arraysReclaimed - outcome.before.arraysReclaimed, 1);
}

// Either way of ending a call, from mexErrMsgTxt or a failing interpreter
// function: the same error and the same books, but a longjmp runs none of the
// module's destructors.
TEST_F(BlockHostTest, EachWayOfEndingACall) {
    // Stands for an interpreter function that fails while the module is calling it, the second way
    // into an ended call.
    vh::interpreter().define("fails", [](int, HostArray**, int, HostArray**) {
        throw vh::InterpreterError("fails: no display");
    });
    for (vh::CallEnding ending : velqotest::callEndings()) {
        echoHost().setCallEnding(ending);
        EXPECT_EQ(echoHost().callEnding(), ending);
        // When the ending is a throw, the stack unwinds and a destructor in the module makes one
        // more calloc: 2 callocs and 2 blocks reclaimed. A longjmp skips it, which leaves 1 and 1.
        const std::int64_t unwound = ending == vh::CallEnding::Throw ? 1 : 0;
        // The empty name lets the module raise its own error; the other name makes it call the
        // failing function.
        for (const char* function : {"", "fails"}) {
            std::string where = std::string(vh::callEndingName(ending)) + " " + function;
            vh::CallOutcome outcome =
                *function != '\0' ? run("unwind", {vh::makeText(function)}) : run("unwind");
            EXPECT_TRUE(outcome.raised) << where;
            EXPECT_EQ(outcome.error, *function != '\0' ? "fails: no display" : "echo unwound")
                << where;
            EXPECT_FALSE(outcome.output) << where;
            EXPECT_EQ(outcome.after.callocs - outcome.before.callocs, 1 + unwound) << where;
            EXPECT_EQ(outcome.after.blocksReclaimed - outcome.before.blocksReclaimed, 1 + unwound)
                << where;
            EXPECT_EQ(outcome.after.arraysReclaimed - outcome.before.arraysReclaimed, 1) << where;
            EXPECT_TRUE(outcome.violations.empty()) << where;
            // Both endings have to close the call, or the next one could not begin cleanly.
            EXPECT_FALSE(vh::inCall()) << where;
        }
        // The next call goes as usual.
        vh::CallOutcome next = echoHost().initialize(*block);
        EXPECT_FALSE(next.raised) << next.error;
    }
    vh::interpreter().undefine("fails");
}

// The names are matched exactly, case included; anything else gives no value and not a default.
TEST(BlockHostEnding, TakenFromTheEnvironment) {
    EXPECT_EQ(vh::parseCallEnding("longjmp"), vh::CallEnding::Longjmp);
    EXPECT_EQ(vh::parseCallEnding("throw"), vh::CallEnding::Throw);
    EXPECT_EQ(vh::parseCallEnding("Longjmp"), std::nullopt);
    EXPECT_EQ(vh::parseCallEnding(""), std::nullopt);
#if defined(_WIN32)
    EXPECT_EQ(vh::defaultCallEnding(), vh::CallEnding::Longjmp);
    // On Windows the host refuses to be set to Throw, and it does so when the ending is set, not
    // when a call ends.
    EXPECT_THROW(echoHost().setCallEnding(vh::CallEnding::Throw), std::invalid_argument);
#endif
}

TEST_F(BlockHostTest, InterpreterOutputReturnedBecomesTheHosts) {
    vh::interpreter().define(
        "answer", [](int, HostArray** out, int, HostArray**) { out[0] = vh::makeScalar(42); });
    vh::CallOutcome outcome = run("call", {vh::makeText("answer")});
    // Undefined before the first ASSERT, so a failure there cannot skip it.
    vh::interpreter().undefine("answer");
    ASSERT_TRUE(outcome.output);
    EXPECT_EQ(outcome.output->real, std::vector<double>{42});
    // An unchanged count shows that the array made by the interpreter function passed to the host
    // as output and was not swept up as a leftover.
    EXPECT_EQ(outcome.after.arraysReclaimed, outcome.before.arraysReclaimed);

    // The error for an unknown function travels through the module and ends the call as any other
    // error does.
    vh::CallOutcome failed = run("call", {vh::makeText("nosuch")});
    EXPECT_TRUE(failed.raised);
    EXPECT_EQ(failed.error, "Undefined function 'nosuch'");
}

TEST_F(BlockHostTest, BreachesShowInTheOutcome) {
    // Expected texts are fragments, since the full messages may hold addresses that change from
    // run to run.
    struct Case {
        const char* mode;
        const char* expected;
    };
    const Case cases[] = {
        {"doublefree", "mxFree: block 0x"},
        {"destroyarg", "belongs to the host"},
        {"destroyfield", "is a struct field"},
        {"returndestroyed", "not a live array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Two of the modes need a host argument with a field to misuse. A fresh struct is built
        // for every case because run destroys it.
        HostArray* argument = vh::makeStruct({"a"});
        vh::setField(argument, 0, "a", vh::makeScalar(1));
        vh::CallOutcome outcome = run(c.mode, {argument});
        // Exactly one breach per case; the ASSERT also guards the indexing below.
        ASSERT_EQ(outcome.violations.size(), 1u);
        EXPECT_THAT(outcome.violations[0], HasSubstr(c.expected));
        EXPECT_THAT(outcome.violations[0],
                    HasSubstr(std::string("(in call 'initialize ") + c.mode + "')"));
        EXPECT_FALSE(outcome.output);
    }
}

// run destroys its arguments before it returns, so the output can still be read here just because
// it is a copy and not the argument itself.
TEST_F(BlockHostTest, ReturningAHostArrayGivesACopy) {
    vh::CallOutcome outcome = run("returnarg", {vh::makeRow({1, 2})});
    ASSERT_TRUE(outcome.output);
    EXPECT_EQ(outcome.output->real, (std::vector<double>{1, 2}));
    EXPECT_TRUE(outcome.violations.empty());
}

// The setters are called through the record with their context, as a module would call them. They
// return 1 when the count is taken and 0 when it is refused, and a refused count leaves the old
// one in place.
TEST_F(BlockHostTest, PortCountSetters) {
    BlockRecord& r = block->record;
    EXPECT_EQ(r.setNumOutputPorts(r.setNumOutputPortsContext, -1), 0);
    EXPECT_EQ(r.sizes.numOutputPorts, 0);
    EXPECT_EQ(r.setNumOutputPorts(r.setNumOutputPortsContext, 2), 1);
    EXPECT_EQ(r.sizes.numOutputPorts, 2);
    ASSERT_EQ(r.outputPorts, block->outputPorts.data());
    EXPECT_EQ(r.outputPorts[1].width, 0);
    // Setting a width provides that many signals, all zero: width 3 makes index 2 the last valid
    // one.
    block->setOutputPortWidth(1, 3);
    EXPECT_EQ(r.outputPorts[1].width, 3);
    EXPECT_EQ(r.outputPorts[1].signalData[2], 0.0);
    EXPECT_EQ(r.setNumInputPorts(r.setNumInputPortsContext, 0), 1);
    EXPECT_EQ(r.sizes.numInputPorts, 0);
    // Without ports the record holds null and not a pointer to an empty vector.
    EXPECT_EQ(r.inputPorts, nullptr);
}

TEST_F(BlockHostTest, DialogKeepsRecordInStep) {
    block->setDialog({vh::makeScalar(1), vh::makeText("PCI-6208")});
    // A mark on slot 1, to see below that attributes survive a new dialog.
    block->attribs[1] = 5;
    HostArray* kept = block->dialog[1];
    // One array of the old dialog is passed in again. It must be recognized and kept alive, while
    // the rest of the old dialog gives way.
    block->setDialog({vh::makeScalar(2), kept, vh::makeRow({0, 1})});
    BlockRecord& r = block->record;
    EXPECT_EQ(r.numDialogParams, 3);
    EXPECT_EQ(r.dialogParams[1], kept);
    EXPECT_TRUE(vh::isLiveArray(kept));
    EXPECT_THAT(std::vector<std::uint32_t>(r.dialogParamAttribs, r.dialogParamAttribs + 3),
                ElementsAre(0, 5, 0));
    // The pointer is kept to ask whether its array is still live; it must not be followed after
    // the replacement.
    HostArray* replaced = block->dialog[0];
    block->setDialogParam(0, vh::makeScalar(3));
    EXPECT_FALSE(vh::isLiveArray(replaced));
    // Setting index 4 in a dialog of 3 extends it to 5, and the skipped index 3 is filled with an
    // empty array, not null.
    block->setDialogParam(4, vh::makeScalar(4));
    EXPECT_EQ(r.numDialogParams, 5);
    EXPECT_TRUE(mxIsEmpty(r.dialogParams[3]));
    block->rename("other", "model/Other");
    EXPECT_STREQ(r.blockName, "other");
    EXPECT_STREQ(r.blockPath, "model/Other");
}

TEST_F(BlockHostTest, RuntimeServiceKeepsCopiesOfTemporaries) {
    BlockRecord& r = block->record;
    EXPECT_EQ(r.runtimeParams, nullptr);
    // Request 0 sets the size of the table, whose entries start as null; request 1 below fills the
    // entry at the given index.
    ASSERT_EQ(vh::hostRuntimeParamService(&r, 0, 5, nullptr), 1);
    ASSERT_NE(r.runtimeParams, nullptr);
    EXPECT_EQ(r.runtimeParams[4], nullptr);
    std::int32_t buffer[3] = {0, 2, 3};
    char name[] = "Channels";
    std::int32_t dims[2] = {1, 3};
    std::int32_t index = 4;
    RuntimeParamRecord temp{name, 2, dims, 6, 0, buffer, nullptr, 1, &index, 2, 0};
    ASSERT_EQ(vh::hostRuntimeParamService(&r, 1, 0, &temp), 1);
    // The module's record and what it points at are its temporaries.
    std::memset(name, 'x', sizeof name - 1);
    // Everything the temporary record points at, apart from the data, is overwritten after the
    // call. A host that had kept the pointers would show 99 here.
    dims[1] = 99;
    index = 99;
    temp.numDims = 1;
    const RuntimeParamRecord* copy = r.runtimeParams[0];
    EXPECT_STREQ(copy->name, "Channels");
    EXPECT_EQ(copy->numDims, 2);
    EXPECT_EQ(copy->dims[1], 3);
    EXPECT_EQ(copy->dialogParamIndices[0], 4);
    // The data are the exception: the host keeps the pointer itself, so the buffer must outlive
    // the registration.
    EXPECT_EQ(copy->data, buffer);
    EXPECT_EQ(copy->transformedFlag, 2);

    // Refused in turn: index 5 in a table of 0 to 4, a missing record, and a negative size.
    // Refused requests are logged too, which makes five with the two accepted.
    EXPECT_EQ(vh::hostRuntimeParamService(&r, 1, 5, r.runtimeParams[0]), 0);
    EXPECT_EQ(vh::hostRuntimeParamService(&r, 1, 0, nullptr), 0);
    EXPECT_EQ(vh::hostRuntimeParamService(&r, 0, -1, nullptr), 0);
    EXPECT_EQ(block->runtimeRequests.size(), 5u);
    EXPECT_FALSE(block->runtimeRequests.back().accepted);
}

TEST_F(BlockHostTest, ServiceRefusalsAtTheirPositions) {
    BlockRecord& r = block->record;
    // Positions count the requests to one service from 1, so the second is refused and the third
    // goes through again.
    block->runtimeRefusals.positions = {2};
    block->runtimeRefusals.message = "table full";
    EXPECT_EQ(vh::hostRuntimeParamService(&r, 0, 5, nullptr), 1);
    EXPECT_EQ(vh::hostRuntimeParamService(&r, 0, 5, nullptr), 0);
    EXPECT_STREQ(echoHost().root().errorStatus, "table full");
    // Cleared by hand, because the service is called directly here and no method call takes the
    // status away.
    echoHost().root().errorStatus = nullptr;
    EXPECT_EQ(vh::hostRuntimeParamService(&r, 0, 5, nullptr), 1);

    block->writerRefusals.positions = {1};
    const char* text = "PCI-6208";
    EXPECT_EQ(vh::hostNameValueWriter(block->services.writerContext, 1, "DrvName", text, 0, 1, 1),
              0);
    // Without a message the refusal shows in the return value alone.
    EXPECT_EQ(echoHost().root().errorStatus, nullptr);
    EXPECT_EQ(vh::hostNameValueWriter(block->services.writerContext, 1, "DrvName", text, 0, 1, 1),
              1);
    EXPECT_EQ(block->pairs.size(), 1u);
}

// After the type code and the name come the value, its data type, the rows and the columns. The
// cases cover text, typed numbers, lists of lines and complex pairs, then two that cannot be
// decoded.
TEST_F(BlockHostTest, WriterDecodesEachValueType) {
    void* context = block->services.writerContext;
    const std::uint32_t address = 768;
    const double options[2] = {0, 1};
    const std::int16_t shorts[2] = {-3, 4};
    const double re[2] = {1, 2};
    const double im[2] = {-1, -2};
    // A complex value is passed as two pointers, real part first. A null second pointer means that
    // there is no imaginary part, and the pair then has an empty imag.
    const void* complexPair[2] = {re, im};
    const void* halfPair[2] = {re, nullptr};
    const char* const lines[2] = {"one", "two"};
    EXPECT_EQ(vh::hostNameValueWriter(context, 1, "DrvName", "PCI-6208", 0, 1, 1), 1);
    EXPECT_EQ(vh::hostNameValueWriter(context, 6, "DrvAddress", &address, 7, 1, 1), 1);
    EXPECT_EQ(vh::hostNameValueWriter(context, 7, "DrvOptions", options, 0, 2, 1), 1);
    EXPECT_EQ(vh::hostNameValueWriter(context, 5, "Short", shorts, 4, 1, 2), 1);
    EXPECT_EQ(vh::hostNameValueWriter(context, 2, "Lines", lines, 0, 2, 1), 1);
    EXPECT_EQ(vh::hostNameValueWriter(context, 9, "Z", complexPair, 0x10000, 2, 1), 1);
    EXPECT_EQ(vh::hostNameValueWriter(context, 9, "Re", halfPair, 0, 2, 1), 1);
    // A null value and an unknown data type are still accepted: each adds a pair under its name,
    // with no reals. That is why nine pairs are expected and not seven.
    EXPECT_EQ(vh::hostNameValueWriter(context, 7, "Nothing", nullptr, 0, 3, 1), 1);
    EXPECT_EQ(vh::hostNameValueWriter(context, 7, "Odd", options, 99, 2, 1), 1);
    const auto& p = block->pairs;
    ASSERT_EQ(p.size(), 9u);
    EXPECT_EQ(p[0].texts, std::vector<std::string>{"PCI-6208"});
    EXPECT_EQ(p[1].real, std::vector<double>{768});
    EXPECT_EQ(p[1].dataType, 7);
    EXPECT_EQ(p[2].real, (std::vector<double>{0, 1}));
    EXPECT_EQ(p[2].rows, 2);
    EXPECT_EQ(p[3].real, (std::vector<double>{-3, 4}));
    EXPECT_EQ(p[4].texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(p[5].real, (std::vector<double>{1, 2}));
    EXPECT_EQ(p[5].imag, (std::vector<double>{-1, -2}));
    EXPECT_EQ(p[6].real, (std::vector<double>{1, 2}));
    EXPECT_TRUE(p[6].imag.empty());
    EXPECT_TRUE(p[7].real.empty());
    EXPECT_TRUE(p[8].real.empty());
    EXPECT_EQ(block->writerRequests.size(), 9u);
}

} // namespace

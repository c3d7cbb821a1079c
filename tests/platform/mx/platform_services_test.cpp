// The services library as the module meets it: allocator books, contract
// breaches, refusal plans, and the interpreter behind mexCallMATLAB.
#include "platform/mx/host_array.h"
#include "platform/mx/interpreter.h"
#include "tests/fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Drives the host's side of the mx and mex functions: a test opens a module call, runs a lambda
// that allocates, frees or calls the interpreter, ends the call, and reads what the allocator and
// interpreter noted. Both are shared by the whole process, so SetUp resets them before it takes
// the `before` counts, and tests compare differences against those. asModuleCall and callOn pair
// beginCall with endCall; endCall reclaims what the call left behind and looks at guard words.
// TearDown ends a call still open before it restores the interpreter and resets again, so that
// nothing reaches the next test.
class Services : public ::testing::Test {
  protected:
    void SetUp() override {
        velqotest::resetHostState();
        before = vh::allocator().counts;
    }
    void TearDown() override {
        if (vh::inCall()) {
            vh::endCall({});
        }
        interpreterState.restore();
        velqotest::resetHostState();
    }
    velqotest::InterpreterState interpreterState;
    // The live list, not a copy: it grows while a test runs and is empty again after a clear(). A
    // test that needs the breaches of one call alone has to copy them out.
    const std::vector<std::string>& violations() { return vh::allocator().violations; }
    vh::MemoryCounts before;
};

// Runs `body` as a module call; the ModuleError text, or "" when none.
template <typename F> std::string asModuleCall(const std::string& name, F body) {
    std::string error;
    vh::beginCall(name);
    try {
        // Only ModuleError is caught below. Another exception leaves with the call still open, and
        // TearDown is then what ends it.
        body();
    } catch (const vh::ModuleError& e) {
        error = e.what();
    }
    // Reached with and without an error, so a call cut short has its temporaries reclaimed too.
    // The empty list says that no array is kept for the host.
    vh::endCall({});
    return error;
}

// A write just outside a block shows without the address sanitizer: at the
// end of the call that made the block, at the end of a later call on the same
// record, and at mxFree; each breach is told once, naming the side.
TEST_F(Services, GuardWordsTellWritesOutsideABlock) {
    int record = 0; // a method call's record, as the block host passes it
    auto endOf = [&](const char* name, auto body) {
        // Breaches pile up over the whole test. Remembering the length first lets the lambda
        // return just those told between here and the end of this call.
        const std::size_t from = violations().size();
        vh::beginCall(name, &record);
        body();
        vh::endCall({});
        return std::vector<std::string>(violations().begin() + std::ptrdiff_t(from),
                                        violations().end());
    };
    // Declared outside the lambdas because the same block is written to in one call, looked at in
    // later ones and freed in the last.
    auto* buffer = static_cast<std::int32_t*>(nullptr);
    std::vector<std::string> made = endOf("method 111", [&] {
        buffer = static_cast<std::int32_t*>(mxCalloc(3, 4));
        mexMakeMemoryPersistent(buffer);
        buffer[2] = 7; // the last entry: no breach
    });
    EXPECT_TRUE(made.empty());

    // Three entries of 4 bytes make 12, so entry 3 covers bytes 12 to 15, just past the end. The
    // block came from 'method 111', yet the message names 'method 118', the call at whose end the
    // damage was found.
    std::vector<std::string> past = endOf("method 118", [&] { buffer[3] = 1; });
    ASSERT_EQ(past.size(), 1u);
    EXPECT_NE(past[0].find("mxCalloc: block 0x"), std::string::npos) << past[0];
    EXPECT_NE(past[0].find(" of 12 bytes was written past its end (in call 'method 118')"),
              std::string::npos)
        << past[0];
    EXPECT_TRUE(endOf("method 118", [] {}).empty()); // told once

    // A call on another record does not look; mxFree does.
    int other = 0;
    vh::beginCall("method 104", &other);
    // Covers the four bytes just before the block. The call runs under `&other`, not the address
    // the block was made on, so the count below stays at the one breach from 'method 118'.
    buffer[-1] = 1;
    vh::endCall({});
    EXPECT_EQ(violations().size(), 1u);
    std::vector<std::string> freed = endOf("method 107", [&] { mxFree(buffer); });
    ASSERT_EQ(freed.size(), 1u);
    // Searching backwards from position 0 can match only there, so this asks whether the message
    // starts with the text, not merely whether it holds it.
    EXPECT_EQ(freed[0].rfind("mxFree: block 0x", 0), 0u) << freed[0];
    EXPECT_NE(freed[0].find("was written before its start"), std::string::npos) << freed[0];

    // A scratch block of the call is looked at before it is reclaimed.
    std::vector<std::string> scratch = endOf("method 119", [] {
        // Five bytes, 0 to 4, so both writes fall outside by one. They are told as one breach that
        // names both sides, not as two. Writing 0 is enough to be noticed, since a guard byte
        // holds something else.
        auto* bytes = static_cast<unsigned char*>(mxCalloc(5, 1));
        bytes[-1] = 0;
        bytes[5] = 0;
    });
    ASSERT_EQ(scratch.size(), 1u);
    EXPECT_NE(scratch[0].find("was written on both sides"), std::string::npos) << scratch[0];
    vh::allocator().violations.clear();
}

// A call on `record`, as the block host makes one; the breaches it told.
template <typename F>
std::vector<std::string> callOn(vh::RecordBlocks& record, const std::string& name, F body) {
    // The same slice of the list as in a fixture test, but the record itself goes to beginCall
    // instead of its address. The result is a copy, so it outlasts a later clear() of the list.
    const std::size_t from = vh::allocator().violations.size();
    vh::beginCall(name, record);
    body();
    vh::endCall({});
    const auto& all = vh::allocator().violations;
    return std::vector<std::string>(all.begin() + std::ptrdiff_t(from), all.end());
}

// Sorted by address, so that a comparison does not depend on the order in which the record holds
// its blocks; `sorted` does the same for the expected side.
std::vector<void*> blocksOf(const vh::RecordBlocks& record) {
    std::vector<void*> blocks;
    for (const vh::RecordBlocks::Kept& kept : record.kept) {
        blocks.push_back(kept.block);
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

std::vector<void*> sorted(std::vector<void*> blocks) {
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

// Call it while a module call is open to get a block that outlives the call: mxCalloc alone gives
// a scratch block, which endCall reclaims unless mexMakeMemoryPersistent has taken it out first.
void* persistentBlock(std::size_t bytes) {
    void* block = mxCalloc(bytes, 1);
    mexMakeMemoryPersistent(block);
    return block;
}

// A record keeps its live blocks only: a call's scratch block goes with the
// call, a persistent one stays until freed, in a call or outside one, and a
// block made on one record is not another's. A breach is told by a call on
// the block's own record, whether the call brings the record's blocks or
// only its address.
TEST_F(Services, ARecordKeepsItsOwnLiveBlocks) {
    // Only the addresses matter: each entry stands for one record's identity, and nothing in the
    // test reads the values.
    int keys[2] = {0, 0};
    vh::RecordBlocks a(&keys[0]);
    vh::RecordBlocks b(&keys[1]);
    void* first = nullptr;
    void* second = nullptr;
    void* onB = nullptr;
    EXPECT_TRUE(callOn(a, "method 111", [&] {
                    first = persistentBlock(8);
                    mxCalloc(8, 1); // scratch
                }).empty());
    EXPECT_EQ(blocksOf(a), std::vector<void*>{first});
    callOn(b, "method 111", [&] { onB = persistentBlock(4); });
    // Adds a block and drops an older one within one call, so the list must follow both changes
    // and end with `second` alone.
    callOn(a, "method 118", [&] {
        second = persistentBlock(2);
        mxFree(first);
    });
    EXPECT_EQ(blocksOf(a), std::vector<void*>{second});
    EXPECT_EQ(blocksOf(b), std::vector<void*>{onB});

    // Byte 4 is the first one past a block of 4. The call on `a` that follows must stay silent,
    // because the block is kept by `b`.
    static_cast<unsigned char*>(onB)[4] = 1; // past its end
    EXPECT_TRUE(callOn(a, "method 104", [] {}).empty());
    // Names the record by its bare address this time. The breach is still told, which shows that
    // the address alone leads to the blocks that `b` keeps.
    vh::beginCall("method 104", &keys[1]);
    vh::endCall({});
    ASSERT_EQ(violations().size(), 1u);
    EXPECT_NE(violations()[0].find("of 4 bytes was written past its end (in call 'method 104')"),
              std::string::npos)
        << violations()[0];

    mxFree(second); // outside a call
    mxFree(onB);
    EXPECT_TRUE(a.kept.empty());
    EXPECT_TRUE(b.kept.empty());
    // Freeing `onB` looks at its guards once more, but the damage was already told at the end of
    // 'method 104', so the count stays at 1.
    EXPECT_EQ(violations().size(), 1u);
    vh::allocator().violations.clear();
}

// A record keeps any number of blocks, beyond the few it holds in its own
// storage, and tells a breach in any of them.
TEST_F(Services, ARecordKeepsManyBlocks) {
    int key = 0;
    vh::RecordBlocks record(&key);
    std::vector<void*> blocks;
    callOn(record, "method 111", [&] {
        // Nine blocks of 1 to 9 bytes, so the size in a message tells which block is meant:
        // blocks[k] has k + 1 bytes.
        for (std::size_t k = 1; k <= 9; ++k) {
            blocks.push_back(persistentBlock(k));
        }
    });
    EXPECT_EQ(blocksOf(record), sorted(blocks));
    // blocks[6] has 7 bytes, 0 to 6, so byte 7 is the first past its end and the message must say
    // 7 bytes.
    static_cast<unsigned char*>(blocks[6])[7] = 1;
    std::vector<std::string> told = callOn(record, "method 104", [] {});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("of 7 bytes was written past its end"), std::string::npos) << told[0];

    std::vector<void*> left;
    callOn(record, "method 107", [&] {
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            // Leaves blocks 0, 3 and 6 and frees the six between and after them, so entries go
            // from the middle of the list as well as from its end. The damaged block 6 is among
            // those left, and freeing it below must not tell its breach again.
            if (k % 3 == 0) {
                left.push_back(blocks[k]);
            } else {
                mxFree(blocks[k]);
            }
        }
    });
    EXPECT_EQ(blocksOf(record), sorted(left));
    for (void* block : left) {
        mxFree(block);
    }
    EXPECT_TRUE(record.kept.empty());
    EXPECT_EQ(violations().size(), 1u);
    vh::allocator().violations.clear();
}

// Blocks made on an address before its record was kept become the record's;
// those of a record that is gone are no record's, not even a new one's at the
// same address, and mxFree still looks at their guards.
TEST_F(Services, RecordsComeAndGoWithoutLosingABlock) {
    int key = 0;
    // No RecordBlocks exists for this address yet; the call is given the address only, and the
    // block is noted under it until a record is made there.
    vh::beginCall("method 111", &key);
    void* early = persistentBlock(3);
    vh::endCall({});
    void* late = nullptr;
    {
        vh::RecordBlocks record(&key);
        // Constructing the record is enough to take `early` over; no call has run on it yet.
        EXPECT_EQ(blocksOf(record), std::vector<void*>{early});
        callOn(record, "method 111", [&] { late = persistentBlock(5); });
        EXPECT_EQ(blocksOf(record), sorted({early, late}));
        static_cast<unsigned char*>(early)[3] = 1;
        std::vector<std::string> told = callOn(record, "method 118", [] {});
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("of 3 bytes was written past its end"), std::string::npos)
            << told[0];
        callOn(record, "method 107", [&] { mxFree(early); });
        EXPECT_EQ(blocksOf(record), std::vector<void*>{late});
    }
    // The record went out of scope while `late` was still live. The byte before the block is
    // changed only now, so no earlier call can have told it.
    static_cast<unsigned char*>(late)[-1] = 1;
    vh::RecordBlocks again(&key);
    EXPECT_TRUE(again.kept.empty());
    // A call that brings the new record and one that brings only the address must both stay
    // silent: `late` belongs to neither, although the address is the one it was made on. The
    // single violation so far is the one of `early`.
    EXPECT_EQ(callOn(again, "method 118", [] {}).size(), 0u);
    vh::beginCall("method 118", &key);
    vh::endCall({});
    EXPECT_EQ(violations().size(), 1u);
    mxFree(late);
    ASSERT_EQ(violations().size(), 2u);
    EXPECT_EQ(violations()[1].rfind("mxFree: block 0x", 0), 0u) << violations()[1];
    EXPECT_NE(violations()[1].find("was written before its start"), std::string::npos)
        << violations()[1];
    vh::allocator().violations.clear();
}

TEST_F(Services, CallEndReclaimsTemporariesButNotPersistentBlocks) {
    void* persistent = nullptr;
    asModuleCall("method 111", [&] {
        void* scratch = mxCalloc(4, 8);
        // A failing ASSERT inside a lambda leaves the lambda only. The call is still ended, and
        // the test goes on with the counts below.
        ASSERT_NE(scratch, nullptr);
        // 4 times 8 bytes is 32, so index 31 is the last byte; the block must be zeroed to its
        // very end.
        EXPECT_EQ(static_cast<unsigned char*>(scratch)[31], 0);
        persistent = mxCalloc(2, 4);
        mexMakeMemoryPersistent(persistent);
        mxCreateString("left behind");
        mxDestroyArray(mxCreateDoubleMatrix(1, 1, 0));
    });
    // A reference to the live counts, not a snapshot, so the differences have to be read before
    // the next call changes them.
    const vh::MemoryCounts& after = vh::allocator().counts;
    // Two blocks were asked for: the scratch one is reclaimed and the persistent one stays live.
    // Two arrays were made: the matrix is destroyed by the call itself and the string, left
    // behind, is reclaimed.
    EXPECT_EQ(after.callocs - before.callocs, 2);
    EXPECT_EQ(after.blocksReclaimed - before.blocksReclaimed, 1);
    EXPECT_EQ(after.arraysCreated - before.arraysCreated, 2);
    EXPECT_EQ(after.arraysDestroyed - before.arraysDestroyed, 1);
    EXPECT_EQ(after.arraysReclaimed - before.arraysReclaimed, 1);
    EXPECT_EQ(after.livePersistentBlocks - before.livePersistentBlocks, 1);

    // The persistent block outlives the call and is freed in a later one.
    asModuleCall("method 107", [&] { mxFree(persistent); });
    EXPECT_EQ(vh::allocator().counts.livePersistentBlocks, before.livePersistentBlocks);
    EXPECT_EQ(vh::allocator().counts.freed - before.freed, 1);
    EXPECT_TRUE(violations().empty()) << violations().front();
}

TEST_F(Services, KeptArraysBecomeTheHosts) {
    HostArray* kept = nullptr;
    vh::beginCall("initialize velqoao");
    kept = mxCreateDoubleMatrix(38, 1, 0);
    EXPECT_EQ(kept->owner, ArrayOwner::CallTemp);
    // Being in this list is what saves the array. Its owner changes from CallTemp to Host, and it
    // is not counted as reclaimed.
    vh::endCall({kept});
    EXPECT_EQ(kept->owner, ArrayOwner::Host);
    EXPECT_TRUE(vh::isLiveArray(kept));
    EXPECT_EQ(vh::allocator().counts.arraysReclaimed, before.arraysReclaimed);
    // The end of a call no longer takes care of a host array, so the test has to destroy it.
    vh::destroyHostArray(kept);
    EXPECT_FALSE(vh::isLiveArray(kept));
}

// The owner depends on whether a call is open, not on which function made the array. Arrays made
// outside are not counted in arraysCreated either, so that count speaks of the module alone.
TEST_F(Services, ArraysMadeOutsideACallAreTheHosts) {
    HostArray* made = mxCreateString("host");
    EXPECT_EQ(made->owner, ArrayOwner::Host);
    EXPECT_EQ(vh::allocator().counts.arraysCreated, before.arraysCreated);
    vh::destroyHostArray(made);
}

// Each breach is reported, names the operation and the call, and changes nothing.
TEST_F(Services, BreachesAreReportedAndSurvived) {
    struct Case {
        const char* what;
        std::string expected;
        // A plain function pointer, which only a lambda without captures converts to. Each case
        // therefore has to make its own blocks and arrays.
        void (*breach)();
    };
    const Case cases[] = {
        {"double free", "mxFree: block 0x",
         [] {
             void* block = mxCalloc(1, 8);
             mexMakeMemoryPersistent(block);
             mxFree(block);
             mxFree(block);
         }},
        {"free of a block never handed out", "is not a block of mxCalloc",
         [] {
             static double local;
             mxFree(&local);
         }},
        {"free of a reclaimed block", "was reclaimed",
         [] {
             static void* block;
             // The first end reclaims the block, and the pointer is then used in a new call. That
             // call must carry the same name, because the loop looks for 'method 107' in each
             // message; asModuleCall ends it.
             block = mxCalloc(1, 8);
             vh::endCall({});
             vh::beginCall("method 107");
             mxFree(block);
         }},
        {"destroy of a host array", "belongs to the host",
         [] {
             static HostArray* dialog;
             // The call is closed for a moment so that the array is made outside one and is the
             // host's. The refused destroy must leave it alive, which is why the case can destroy
             // it properly afterwards.
             vh::endCall({});
             dialog = vh::makeScalar(1);
             vh::beginCall("method 107");
             mxDestroyArray(dialog);
             EXPECT_TRUE(vh::isLiveArray(dialog));
             vh::destroyHostArray(dialog);
         }},
        {"destroy of a struct field", "is a struct field",
         [] {
             HostArray* caps = vh::makeStruct({"Size"});
             vh::setField(caps, 0, "Size", vh::makeScalar(8));
             mxDestroyArray(mxGetField(caps, 0, "Size"));
             // The field must still be in place and readable after the refused destroy: the struct
             // owns it, and it goes with the struct.
             EXPECT_EQ(mxGetScalar(mxGetField(caps, 0, "Size")), 8);
         }},
        {"double destroy", "was already destroyed",
         [] {
             HostArray* text = mxCreateString("x");
             mxDestroyArray(text);
             mxDestroyArray(text);
         }},
        {"persistent of an unknown block", "mexMakeMemoryPersistent: block",
         [] {
             static int local;
             mexMakeMemoryPersistent(&local);
         }},
        {"null array", "mxGetPr: null array", [] { EXPECT_EQ(mxGetPr(nullptr), nullptr); }},
        {"read of a destroyed array", "mxGetScalar: array",
         [] {
             HostArray* value = mxCreateDoubleMatrix(1, 1, 0);
             mxDestroyArray(value);
             // A read that cannot be answered gives NaN instead of stale data, so the caller
             // carries on and the breach stands in the list.
             EXPECT_TRUE(std::isnan(mxGetScalar(value)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty list, so entry 0 is its own breach and a size of 1 proves
        // that it caused no second one.
        vh::allocator().violations.clear();
        asModuleCall("method 107", c.breach);
        ASSERT_EQ(violations().size(), 1u);
        EXPECT_THAT(violations()[0], HasSubstr(c.expected));
        EXPECT_THAT(violations()[0], HasSubstr("(in call 'method 107')"));
    }
}

TEST_F(Services, CallocRefusalPlanCountsFromOne) {
    // The numbers name requests, the first being 1: of four requests, the second and third get
    // null and the fourth is served again.
    vh::allocator().setCallocRefusals({2, 3});
    std::vector<bool> given;
    asModuleCall("method 111", [&] {
        for (int i = 0; i < 4; ++i) {
            given.push_back(mxCalloc(1, 4) != nullptr);
        }
    });
    EXPECT_EQ(given, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(vh::allocator().counts.callocsRefused - before.callocsRefused, 2);

    // Setting a plan starts the count again.
    vh::allocator().setCallocRefusals({1});
    // Had the count gone on, this would be request 5 and would get a block; null shows that it is
    // request 1 of the new plan.
    asModuleCall("method 111", [&] { EXPECT_EQ(mxCalloc(1, 4), nullptr); });
}

TEST_F(Services, ArrayRefusalPlanCoversBothCreators) {
    // One count runs over both creators: the string is request 1 and refused, the first matrix is
    // 2 and made, the second matrix is 3 and refused.
    vh::allocator().setArrayRefusals({1, 3});
    asModuleCall("initialize velqoao", [] {
        EXPECT_EQ(mxCreateString("a"), nullptr);
        EXPECT_NE(mxCreateDoubleMatrix(38, 1, 0), nullptr);
        EXPECT_EQ(mxCreateDoubleMatrix(38, 1, 0), nullptr);
    });
}

TEST_F(Services, CallocOfAnOverflowingSizeIsRefused) {
    asModuleCall("method 111", [] {
        // The product is nearly twice SIZE_MAX, which size_t cannot hold. The answer is null, and
        // as the last check shows, a refusal is not a breach.
        EXPECT_EQ(mxCalloc(SIZE_MAX / 2, 4), nullptr);
        // A zero-byte request gets a block that can be freed.
        void* empty = mxCalloc(0, 4);
        EXPECT_NE(empty, nullptr);
        mexMakeMemoryPersistent(empty);
        mxFree(empty);
    });
    EXPECT_TRUE(violations().empty()) << violations().front();
}

TEST_F(Services, ErrMsgTxtEndsTheCallWithACopyOfTheText) {
    std::string error = asModuleCall("initialize velqoao", [] {
        mxCalloc(8, 8);
        // The text lives on the stack of the lambda, which is gone once the error has unwound it.
        // The host must have copied the text for the comparison below to hold.
        char local[32];
        std::strcpy(local, "bad FLAG");
        mexErrMsgTxt(local);
    });
    EXPECT_EQ(error, "bad FLAG");
    // The 64 bytes asked for before the error were never freed by the module; the end of the call
    // reclaims them even though an error ended it.
    EXPECT_EQ(vh::allocator().counts.blocksReclaimed - before.blocksReclaimed, 1);
}

TEST_F(Services, GetStringCutsAndAlwaysTerminates) {
    HostArray* text = vh::makeText("PCI-6208");
    HostArray* number = vh::makeScalar(1);
    char buffer[16];
    // The length includes the terminator: 8 characters need 9, and 9 gives 0 for success. With 4,
    // three characters and the terminator fit, and 1 reports the cut.
    EXPECT_EQ(mxGetString(text, buffer, 9), 0);
    EXPECT_STREQ(buffer, "PCI-6208");
    EXPECT_EQ(mxGetString(text, buffer, 4), 1);
    EXPECT_STREQ(buffer, "PCI");
    // Fills the buffer first, so that the empty text below proves it was written. A value that is
    // not text gives 1 and an empty string, never the old content.
    std::strcpy(buffer, "stale");
    EXPECT_EQ(mxGetString(number, buffer, 8), 1);
    EXPECT_STREQ(buffer, "");
    vh::destroyHostArray(text);
    vh::destroyHostArray(number);
}

TEST_F(Services, ReadersOfOddValues) {
    HostArray* empty = vh::makeReal(0, 3);
    HostArray* text = vh::makeText("A");
    HostArray* caps = vh::makeStruct({"Size"});
    HostArray* cube = vh::makeRealDims({2, 1, 3});
    EXPECT_EQ(mxGetPr(empty), nullptr);
    EXPECT_EQ(mxGetN(empty), 3);
    EXPECT_TRUE(mxIsEmpty(empty));
    // Text gives its characters as stored, not reals.
    ASSERT_NE(mxGetPr(text), nullptr);
    // mxGetPr returns a pointer to double whatever the class, so the characters have to be read
    // through a cast. mxGetScalar converts instead and gives 65, the code of 'A'.
    EXPECT_EQ(*reinterpret_cast<const char*>(mxGetPr(text)), 'A');
    EXPECT_EQ(mxGetScalar(text), 65);
    EXPECT_FALSE(mxIsNumeric(text));
    EXPECT_EQ(mxGetPr(caps), nullptr);
    // A name the struct does not have is an ordinary question, answered by null without a breach.
    // Asking a value that is no struct, or an element past the last, is a breach, as shown further
    // down.
    EXPECT_EQ(mxGetField(caps, 0, "Missing"), nullptr);
    EXPECT_EQ(mxGetNumberOfDimensions(cube), 3);
    EXPECT_EQ(mxGetDimensions(cube)[2], 3);
    // For more than two dimensions this is the product of all after the first: 1 times 3 for a 2
    // by 1 by 3 array.
    EXPECT_EQ(mxGetN(cube), 3);
    EXPECT_EQ(mxGetNumberOfElements(cube), 6);
    EXPECT_TRUE(violations().empty()) << violations().front();

    // What a host may answer by raising or by reading past the end: breaches.
    EXPECT_TRUE(std::isnan(mxGetScalar(empty)));
    EXPECT_EQ(mxGetField(text, 0, "Size"), nullptr);
    EXPECT_EQ(mxGetField(caps, 1, "Size"), nullptr);
    ASSERT_EQ(violations().size(), 3u);
    EXPECT_THAT(violations()[0], HasSubstr("mxGetScalar: array"));
    EXPECT_THAT(violations()[0], HasSubstr("is empty"));
    EXPECT_THAT(violations()[1], HasSubstr("mxGetField: array"));
    EXPECT_THAT(violations()[1], HasSubstr("is not a struct"));
    EXPECT_THAT(violations()[2], HasSubstr("mxGetField: element 1 of struct"));
    EXPECT_THAT(violations()[2], HasSubstr("of 1 elements"));
    for (HostArray* a : {empty, text, caps, cube}) {
        vh::destroyHostArray(a);
    }
}

// Every class gives its data as stored through mxGetPr, its first element by
// value through mxGetScalar, and answers the class tests as the API's hosts do.
TEST_F(Services, ArraysOfEveryClass) {
    struct Case {
        ArrayClass arrayClass;
        std::vector<double> values;
        std::vector<unsigned char> stored; // little-endian bytes of the elements
        double scalar;
        bool numeric;
    };
    // Integer classes round halves away from zero and stop at their limits: -2.5 is stored as -3,
    // or 0xFD, 300 in Int8 as 127, 40000 in Int16 as 32767, and -1 in Uint8 as 0. NaN in Int32
    // becomes 0. In Logical, a value other than 0 is stored as 1, so -2 gives 1.
    const Case cases[] = {
        {ArrayClass::Int8, {-2.5, 300}, {0xFD, 0x7F}, -3, true},
        {ArrayClass::Uint8, {2.5, -1}, {3, 0}, 3, true},
        {ArrayClass::Int16, {-1, 40000}, {0xFF, 0xFF, 0xFF, 0x7F}, -1, true},
        {ArrayClass::Uint16, {65535.6}, {0xFF, 0xFF}, 65535, true},
        {ArrayClass::Int32, {1, std::nan("")}, {1, 0, 0, 0, 0, 0, 0, 0}, 1, true},
        {ArrayClass::Uint32, {4294967296.0}, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0, true},
        {ArrayClass::Int64, {-1e300}, {0, 0, 0, 0, 0, 0, 0, 0x80}, -9223372036854775808.0, true},
        {ArrayClass::Uint64,
         {1e300},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         18446744073709551615.0,
         true},
        {ArrayClass::Single, {0.1}, {0xCD, 0xCC, 0xCC, 0x3D}, double(0.1f), true},
        {ArrayClass::Logical, {0, -2}, {0, 1}, 0, false},
    };
    for (const Case& c : cases) {
        const std::string name = vh::className(c.arrayClass);
        auto columns = static_cast<std::int32_t>(c.values.size());
        HostArray* array = vh::makeOfClass(c.arrayClass, {1, columns}, c.values);
        EXPECT_EQ(array->arrayClass, c.arrayClass) << name;
        const auto* data = reinterpret_cast<const unsigned char*>(mxGetPr(array));
        ASSERT_NE(data, nullptr) << name;
        EXPECT_EQ(std::vector<unsigned char>(data, data + c.stored.size()), c.stored) << name;
        EXPECT_EQ(array->bytes.size(), c.stored.size()) << name;
        // The largest Uint64 has no exact double; the expected literal and the converted element
        // both round to 2^64, so they compare equal.
        EXPECT_EQ(mxGetScalar(array), c.scalar) << name;
        EXPECT_EQ(mxGetNumberOfElements(array), columns) << name;
        EXPECT_EQ(bool(mxIsNumeric(array)), c.numeric) << name;
        EXPECT_FALSE(mxIsDouble(array)) << name;
        EXPECT_FALSE(mxIsChar(array)) << name;
        EXPECT_FALSE(mxIsStruct(array)) << name;
        EXPECT_FALSE(mxIsComplex(array)) << name;
        vh::destroyHostArray(array);
    }
    HostArray* real = vh::makeScalar(2);
    HostArray* text = vh::makeText("ab");
    HostArray* caps = vh::makeStruct({"Size"});
    EXPECT_TRUE(mxIsDouble(real) && mxIsNumeric(real) && !mxIsChar(real) && !mxIsStruct(real));
    EXPECT_TRUE(mxIsChar(text) && !mxIsDouble(text) && !mxIsNumeric(text) && !mxIsStruct(text));
    EXPECT_TRUE(mxIsStruct(caps) && !mxIsDouble(caps) && !mxIsNumeric(caps) && !mxIsChar(caps));
    // NaN is neither true nor false, so making a Logical from it throws, whereas the integer
    // classes store 0.
    EXPECT_THROW(vh::makeOfClass(ArrayClass::Logical, {1, 1}, {std::nan("")}),
                 std::invalid_argument);
    for (HostArray* a : {real, text, caps}) {
        vh::destroyHostArray(a);
    }
    EXPECT_TRUE(violations().empty()) << violations().front();
}

TEST_F(Services, ComplexMatrixOnRequest) {
    asModuleCall("method 1", [] {
        // The third argument asks for an imaginary part. Neither matrix is destroyed here; the end
        // of the call reclaims them.
        HostArray* z = mxCreateDoubleMatrix(2, 1, 1);
        EXPECT_TRUE(mxIsComplex(z));
        EXPECT_FALSE(mxIsComplex(mxCreateDoubleMatrix(2, 1, 0)));
    });
}

TEST_F(Services, DescribeRendersInterpreterSyntax) {
    struct Case {
        HostArray* array;
        const char* text;
    };
    HostArray* caps = vh::makeStruct({"Size", "Name"});
    vh::setField(caps, 0, "Size", vh::makeScalar(8));
    vh::setField(caps, 0, "Name", vh::makeText("it's"));
    // Data is given column by column, so {1, 3, 2, 4} reads as rows 1 2 and 3 4. Complex values
    // take all real parts first, then all imaginary ones. An empty array other than 0 by 0 keeps
    // its size in the text, and a quote inside a text is doubled.
    const Case cases[] = {
        {vh::makeReal(0, 0), "[]"},
        {vh::makeReal(0, 3), "zeros(0,3)"},
        {vh::makeScalar(0.01), "0.01"},
        {vh::makeReal(2, 2, {1, 3, 2, 4}), "[1 2;3 4]"},
        {vh::makeComplex(1, 2, {0, 1}, {2, -1}), "[0+2i 1-1i]"},
        {vh::makeRow({NAN, -INFINITY}), "[NaN -Inf]"},
        {caps, "struct('Size',8,'Name','it''s')"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vh::describe(c.array), c.text);
        vh::destroyHostArray(c.array);
    }
}

TEST_F(Services, CallMatlabLogsRunsAndHandsOverOutputs) {
    vh::interpreter().define("twice", [](int, HostArray** out, int, HostArray** in) {
        out[0] = vh::makeScalar(2 * in[0]->real[0]);
    });
    asModuleCall("method 117", [] {
        HostArray* in = mxCreateDoubleMatrix(1, 1, 0);
        *mxGetPr(in) = 21;
        HostArray* out = nullptr;
        EXPECT_EQ(mexCallMATLAB(1, &out, 1, &in, "twice"), 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(mxGetScalar(out), 42);
        // The result belongs to the calling module as a temporary, just as if the module had
        // created it. Both arrays are destroyed by hand here, so the reclaimed count must not
        // move.
        EXPECT_EQ(out->owner, ArrayOwner::CallTemp);
        mxDestroyArray(out);
        mxDestroyArray(in);
    });
    vh::interpreter().undefine("twice");
    // The log outlives the definition, so it can be read after undefine. Inputs are logged as text
    // in the syntax that describe gives, hence "21".
    ASSERT_EQ(vh::interpreter().countCalls("twice"), 1);
    EXPECT_EQ(vh::interpreter().calls[0].inputs, std::vector<std::string>{"21"});
    EXPECT_EQ(vh::allocator().counts.arraysReclaimed, before.arraysReclaimed);
    EXPECT_TRUE(violations().empty()) << violations().front();
}

TEST_F(Services, CallLogStaysBoundedAndCountsEveryCall) {
    vh::Interpreter& interp = vh::interpreter();
    interp.define("noop", [](int, HostArray**, int, HostArray**) {});
    // More than twice the number kept, so the log has to drop old entries along the way.
    // countCalls must still give the full number, and the last entry must be the latest call,
    // whose input is made - 1.
    const int made = int(3 * vh::Interpreter::kCallsKept) + 7;
    asModuleCall("method 117", [&] {
        for (int i = 0; i < made; ++i) {
            HostArray* in = mxCreateDoubleMatrix(1, 1, 0);
            *mxGetPr(in) = i;
            mexCallMATLAB(0, nullptr, 1, &in, "noop");
            mxDestroyArray(in);
        }
    });
    interp.undefine("noop");
    EXPECT_EQ(interp.countCalls("noop"), made);
    EXPECT_GE(interp.calls.size(), vh::Interpreter::kCallsKept);
    EXPECT_LE(interp.calls.size(), 2 * vh::Interpreter::kCallsKept);
    EXPECT_EQ(interp.calls.back().inputs, std::vector<std::string>{std::to_string(made - 1)});
    interp.clearLog();
    EXPECT_EQ(interp.countCalls("noop"), 0);
}

TEST_F(Services, AFunctionHoldingItsResultHandsOverACopy) {
    HostArray* cached = vh::makeScalar(5);
    // Returns the same array at each call and keeps it. Handing over that array itself would let
    // the module's mxDestroyArray destroy what the function still holds.
    vh::interpreter().define("cached",
                             [cached](int, HostArray** out, int, HostArray**) { out[0] = cached; });
    asModuleCall("method 117", [&] {
        HostArray* out = nullptr;
        mexCallMATLAB(1, &out, 0, nullptr, "cached");
        EXPECT_NE(out, cached);
        mxDestroyArray(out);
    });
    vh::interpreter().undefine("cached");
    EXPECT_TRUE(vh::isLiveArray(cached));
    EXPECT_TRUE(violations().empty()) << violations().front();
    vh::destroyHostArray(cached);
}

TEST_F(Services, AFailingInterpreterCallEndsTheModuleCall) {
    // Sets an output before it throws, so the failure comes with a result already made. That array
    // must not reach the module, nor count as one of its temporaries at the end.
    vh::interpreter().define("fails", [](int, HostArray** out, int, HostArray**) {
        out[0] = vh::makeScalar(1);
        throw vh::InterpreterError("Board 'X' is unknown");
    });
    vh::interpreter().define("silent", [](int, HostArray**, int, HostArray**) {});
    struct Case {
        const char* function;
        const char* error;
    };
    const Case cases[] = {
        {"fails", "Board 'X' is unknown"},
        {"nosuch", "Undefined function 'nosuch'"},
        {"silent", "One or more output arguments not assigned during call to 'silent'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Stays false only if control never comes back from mexCallMATLAB: the failure ends the
        // whole module call, so code after it does not run and there is no return value to look
        // at.
        bool returned = false;
        std::string error = asModuleCall("method 117", [&] {
            HostArray* out = nullptr;
            mexCallMATLAB(1, &out, 0, nullptr, c.function);
            returned = true;
        });
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(returned);
    }
    vh::interpreter().undefine("fails");
    vh::interpreter().undefine("silent");
    EXPECT_EQ(vh::allocator().counts.arraysReclaimed, before.arraysReclaimed);
}

TEST_F(Services, ErrordlgKeepsEachDialog) {
    asModuleCall("initialize velqoao", [] {
        // The inputs are message, title and mode, in that order. The second call passes the first
        // one alone, which leaves the title empty.
        HostArray* in[3] = {mxCreateString("Port 0 is wrong"), mxCreateString("Fatal Error"),
                            mxCreateString("modal")};
        EXPECT_EQ(mexCallMATLAB(0, nullptr, 3, in, "errordlg"), 0);
        EXPECT_EQ(mexCallMATLAB(0, nullptr, 1, in, "errordlg"), 0);
    });
    // A reference to the live list, so the size check at the end of the test also shows that the
    // refused dialog was not added.
    const auto& dialogs = vh::interpreter().dialogs;
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].message, "Port 0 is wrong");
    EXPECT_EQ(dialogs[0].title, "Fatal Error");
    EXPECT_EQ(dialogs[0].mode, "modal");
    EXPECT_EQ(dialogs[1].message, "Port 0 is wrong");
    EXPECT_EQ(dialogs[1].title, "");

    std::string error = asModuleCall("initialize velqoao", [] {
        HostArray* in = mxCreateDoubleMatrix(1, 1, 0);
        mexCallMATLAB(0, nullptr, 1, &in, "errordlg");
    });
    EXPECT_THAT(error, HasSubstr("must be text"));
    EXPECT_EQ(dialogs.size(), 2u);
}

TEST_F(Services, SecondBeginWhileOpenIsABreach) {
    vh::beginCall("outer");
    vh::beginCall("inner");
    // Closes 'inner' only. The breach does not stop calls from nesting, so each beginCall needs
    // its own endCall before inCall turns false.
    vh::endCall({});
    EXPECT_TRUE(vh::inCall());
    vh::endCall({});
    EXPECT_FALSE(vh::inCall());
    ASSERT_EQ(violations().size(), 1u);
    EXPECT_THAT(violations()[0], HasSubstr("beginCall"));
}

} // namespace

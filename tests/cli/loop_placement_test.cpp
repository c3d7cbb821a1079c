// The loop's placement: each thing asked is in force or said to be refused,
// the system agrees with what the hold says is in force, all of it is given
// back when the hold goes, and the stack is faulted in only as far as its
// limit leaves room.
#include "tools/loop_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(__linux__)
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#endif

namespace {

#if defined(__linux__)
// What the placement may change on the calling thread, as the system says.
struct ThreadState {
    int policy = 0;
    int priority = 0;
    cpu_set_t cpus{};
    int slack = 0;
    std::string locked; // VmLck of /proc/self/status

    static ThreadState now() {
        ThreadState state;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &state.policy, &param);
        state.priority = param.sched_priority;
        pthread_getaffinity_np(pthread_self(), sizeof state.cpus, &state.cpus);
        state.slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmLck:", 0) == 0) {
                state.locked = line;
            }
        }
        return state;
    }
    bool operator==(const ThreadState& other) const {
        return policy == other.policy && priority == other.priority &&
               CPU_EQUAL(&cpus, &other.cpus) && slack == other.slack && locked == other.locked;
    }
};

int firstAllowedCpu(const cpu_set_t& cpus) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            return cpu;
        }
    }
    return 0;
}

// Whether or not the system grants it (root does, an ordinary user may not).
TEST(LoopPlacement, WhatIsInForceIsWhatTheSystemSaysAndAllIsGivenBackAfter) {
    const ThreadState before = ThreadState::now();
    const int cpu = firstAllowedCpu(before.cpus);
    std::vector<std::string> notes;
    vt::PlacementHold hold = vt::placeLoop({1, cpu}, notes);
    const vh::PlacementInForce inForce = hold.inForce();
    const ThreadState held = ThreadState::now();
    EXPECT_EQ(inForce.priority.has_value(), held.policy == SCHED_FIFO && held.priority == 1);
    EXPECT_EQ(inForce.cpu.has_value(), CPU_COUNT(&held.cpus) == 1 && CPU_ISSET(cpu, &held.cpus));
    // Each refusal is said: what is not in force has its note.
    const std::size_t missing = !inForce.priority + !inForce.cpu + !inForce.memoryLocked;
    EXPECT_GE(notes.size(), missing);
    hold = vt::PlacementHold();
    EXPECT_TRUE(ThreadState::now() == before);
}

// 128 KiB of stack, less than the 256 KiB the loop asks to fault in.
TEST(LoopPlacement, TheStackIsFaultedInOnlyAsFarAsItsLimitLeavesRoom) {
    struct Outcome {
        std::vector<std::string> notes;
    } outcome;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* out) -> void* {
                      auto& o = *static_cast<Outcome*>(out);
                      vt::PlacementHold hold = vt::placeLoop({1, std::nullopt}, o.notes);
                      return nullptr;
                  },
                  &outcome),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    bool said = false;
    for (const std::string& note : outcome.notes) {
        said = said || note.find("stack limit") != std::string::npos;
    }
    EXPECT_TRUE(said);
}
#endif

// The empty hold, as before a run on the clock: nothing in force.
TEST(LoopPlacement, AHoldOfNothingHasNothingInForce) {
    const vh::PlacementInForce none = vt::PlacementHold().inForce();
    EXPECT_FALSE(none.priority);
    EXPECT_FALSE(none.cpu);
    EXPECT_FALSE(none.memoryLocked);
}

} // namespace

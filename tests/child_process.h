// velqo-host started as a child with the descriptors a test chooses: a full
// device, a closed output, a pipe without a reader, a pseudo-terminal; with
// a bound on its memory. POSIX only.
#ifndef VELQO_TESTS_CHILD_PROCESS_H
#define VELQO_TESTS_CHILD_PROCESS_H

#if !defined(_WIN32)

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velqotest {

constexpr int kClosed = -2; // as a descriptor: leave the child's one closed

struct ChildSetup {
    std::vector<std::string> arguments;   // velqo-host's
    std::string folder;                   // its working folder
    std::vector<std::string> environment; // NAME=VALUE added; VELQO_BOARDS is unset
    int out = -1;                         // its standard output; -1 the null device
    int err = -1;                         // its standard error; -1 the null device
    std::uint64_t addressSpace = 0;       // RLIMIT_AS when non-zero
    std::uint64_t fileSize = 0;           // RLIMIT_FSIZE, in bytes, when non-zero
    std::uint64_t cpuSeconds = 0;         // RLIMIT_CPU when non-zero
    bool terminal = false;                // stdout and stderr on a new pseudo-terminal
    std::vector<int> ignored;             // signals it starts with ignored, as nohup does
};

struct Child {
    pid_t pid = -1;
    int terminal = -1; // the pseudo-terminal's controlling side, when asked for
};

Child startVelqoHost(const ChildSetup& setup);
// Waits for the child: its exit status, or 1000 + the signal that ended it.
int finishChild(const Child& child);
// Reads the terminal until `wanted` has come or `seconds` passed; appends to `seen`.
bool readTerminalUntil(const Child& child, const std::string& wanted, double seconds,
                       std::string& seen);
// Reads the terminal to its end (the child has closed it).
void readTerminalToEnd(const Child& child, std::string& seen);
// Waits up to `seconds` until the child catches `caught` and ignores
// `ignored`, as /proc shows them (Linux).
bool waitForDispositions(const Child& child, const std::vector<int>& caught,
                         const std::vector<int>& ignored, double seconds);
// Waits up to `seconds` until none of `signals` is pending for the child:
// each was handled or ignored.
bool waitUntilDelivered(const Child& child, const std::vector<int>& signals, double seconds);

} // namespace velqotest

#endif
#endif

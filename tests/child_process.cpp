// Starting velqo-host with chosen descriptors and limits, and reading what it left.
#if !defined(_WIN32)

#include "tests/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velqotest {

namespace {

// Runs in the forked child and never returns. A folder that cannot be entered and a program that
// cannot be started both end as exit status 127.
[[noreturn]] void execVelqoHost(const ChildSetup& setup) {
    if (chdir(setup.folder.c_str()) != 0) {
        _exit(127);
    }
    // Values inherited from the test's own environment are dropped first, so these two are set
    // only when the setup names them.
    unsetenv("VELQO_BOARDS");
    unsetenv("VELQO_MAX_INPUT");
    for (const std::string& setting : setup.environment) {
        // Split at the first equals sign: "A=b=c" sets A to "b=c".
        const std::size_t equals = setting.find('=');
        setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    for (int signal : setup.ignored) {
        std::signal(signal, SIG_IGN); // kept across exec
    }
    const std::pair<int, std::uint64_t> limits[] = {{RLIMIT_AS, setup.addressSpace},
                                                    {RLIMIT_FSIZE, setup.fileSize},
                                                    {RLIMIT_CPU, setup.cpuSeconds}};
    // Zero leaves the inherited limit alone. Otherwise the soft and hard limits get the same
    // value, which holds across exec.
    for (const auto& [resource, value] : limits) {
        // A bound wider than rlim_t (4 GiB on a 32-bit system) is no bound there.
        if (value != 0 && value <= std::numeric_limits<rlim_t>::max()) {
            const auto bound = static_cast<rlim_t>(value);
            rlimit limit{bound, bound};
            setrlimit(resource, &limit);
        }
    }
    std::vector<char*> argv{const_cast<char*>(VELQO_HOST_EXE)};
    for (const std::string& argument : setup.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(VELQO_HOST_EXE, argv.data());
    _exit(127);
}

// Puts a stream on descriptor fd: kClosed closes it, a descriptor of zero or more is duplicated
// onto it, and any other negative value means /dev/null.
void place(int from, int fd) {
    if (from == kClosed) {
        close(fd);
        return;
    }
    const int source = from >= 0 ? from : open("/dev/null", O_WRONLY);
    if (source != fd) {
        dup2(source, fd);
    }
}

} // namespace

Child startVelqoHost(const ChildSetup& setup) {
    Child child;
    if (setup.terminal) {
        // The terminal is the child's streams but not its controlling terminal:
        // a controlling terminal is hung up when its session leader exits, which
        // throws away what the child wrote last if the test has not read it yet.
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            return child;
        }
        // Neither original descriptor outlives the exec. The copies that dup2 makes on 0, 1 and 2
        // do not inherit the flag, so the program keeps just those.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        child.pid = fork();
        if (child.pid == 0) {
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            execVelqoHost(setup);
        }
        // While the parent held this end open, reading the master would not report the end of the
        // child's output.
        close(slave);
        child.terminal = master;
        return child;
    }
    child.pid = fork();
    if (child.pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        // Output is placed before errors, so an err of 1 follows the newly placed output.
        place(setup.out, 1);
        place(setup.err, 2);
        execVelqoHost(setup);
    }
    return child;
}

// Waits for the child and gives its exit status, or 1000 plus the signal that ended it: SIGKILL
// (9) gives 1009, which no exit status (0 to 255) can equal. A failed wait gives -1. The terminal
// is closed here, so its output has to be read beforehand.
int finishChild(const Child& child) {
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (child.terminal >= 0) {
        close(child.terminal);
    }
    if (WIFSIGNALED(status)) {
        return 1000 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

bool readTerminalUntil(const Child& child, const std::string& wanted, double seconds,
                       std::string& seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Text left in seen by earlier calls does not count as a match. The search restarts here on
    // each pass, so wanted text split across two reads is still found.
    const std::size_t from = seen.size();
    while (seen.find(wanted, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{child.terminal, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop, which works out the time left
        // afresh.
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(child.terminal, buffer, sizeof buffer);
        if (got <= 0) {
            return false; // the child closed the terminal (EIO)
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Has no deadline: it blocks until the terminal reports its end or an error, so the child must be
// about to finish.
void readTerminalToEnd(const Child& child, std::string& seen) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(child.terminal, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
}

namespace {

// The mask of /proc/PID/status's line `field` ("SigCgt:"), 0 when unknown.
std::uint64_t signalMask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches only at the start of the line. The hexadecimal parse then skips the blank after
        // the field name.
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(field.size()), nullptr, 16);
        }
    }
    return 0;
}

// Signal n is bit n - 1, so SIGINT (2) is tested as mask 0x2. An unknown mask of 0 fails for a
// non-empty list, which keeps the caller waiting.
bool allIn(std::uint64_t mask, const std::vector<int>& signals) {
    for (int signal : signals) {
        if ((mask >> (signal - 1) & 1) == 0) {
            return false;
        }
    }
    return true;
}

// A mask of 0 passes, including the one signalMask gives when the status cannot be read.
bool noneIn(std::uint64_t mask, const std::vector<int>& signals) {
    for (int signal : signals) {
        if ((mask >> (signal - 1) & 1) != 0) {
            return false;
        }
    }
    return true;
}

// Repeats the test about every 20 ms until it holds or time runs out. With zero seconds the test
// is not run and the result is false.
template <class Test> bool waitFor(double seconds, Test test) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (test()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

bool waitForDispositions(const Child& child, const std::vector<int>& caught,
                         const std::vector<int>& ignored, double seconds) {
    return waitFor(seconds, [&] {
        return allIn(signalMask(child.pid, "SigCgt:"), caught) &&
               allIn(signalMask(child.pid, "SigIgn:"), ignored);
    });
}

// SigPnd holds signals pending for the thread, ShdPnd those for the whole process, where kill puts
// them, so both are joined. No longer pending does not mean that a handler has finished.
bool waitUntilDelivered(const Child& child, const std::vector<int>& signals, double seconds) {
    return waitFor(seconds, [&] {
        return noneIn(signalMask(child.pid, "SigPnd:") | signalMask(child.pid, "ShdPnd:"), signals);
    });
}

} // namespace velqotest

#endif

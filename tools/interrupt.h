// Signals that end a process by default, during a simulation: the handler only
// notes the signal; the engine looks between steps and stops there, so that
// every block still gets its cleanup call and no temporary file is left.
#ifndef VELQO_TOOLS_INTERRUPT_H
#define VELQO_TOOLS_INTERRUPT_H

#include <csignal>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace vt {

// The signal that asked the run to stop, 0 while none has; kStopBrokenPipe
// when standard output lost its reader.
extern volatile std::sig_atomic_t stopSignal;

// Not a signal's number on any platform: a closed pipe is seen as EPIPE from
// the write, also where there is no SIGPIPE.
constexpr int kStopBrokenPipe = -1;

// The signals a run catches: SIGINT, SIGTERM and, where they exist, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and SIGXFSZ.
const std::vector<int>& stoppingSignals();

// While it lives, the stopping signals set stopSignal instead of ending the
// process (one that is ignored stays ignored); the previous dispositions come
// back when it goes.
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    std::vector<void (*)(int)> previous_;
#if !defined(_WIN32)
    struct sigaction previousPipe_ {};
#endif
};

// Asks the run to stop for `reason` (a signal's number, or kStopBrokenPipe),
// from any thread, as if that signal had come: on POSIX, from a thread other
// than the one that made the scope, by a signal to that thread, whose handler
// notes it, so that its sleep ends too and the flag has one writer. Does
// nothing when a reason is noted already or no scope lives.
void requestStop(int reason);

// "SIGINT", "SIGHUP", ..., "a broken pipe" or "a signal".
const char* signalName(int signal);

// The exit status of a run stopped by `signal`: 128 + its number, 141 for a
// broken pipe.
int interruptedStatus(int signal);

} // namespace vt

#endif

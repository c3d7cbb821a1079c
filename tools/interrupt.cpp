// The signal handler that notes SIGINT and SIGTERM, and the scope that installs it.
#include "tools/interrupt.h"

#include "tools/command.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>

namespace vt {

volatile std::sig_atomic_t stopSignal = 0;

namespace {

using Handler = void (*)(int);

extern "C" void noteSignal(int signal) {
#if defined(_WIN32)
    std::signal(signal, noteSignal); // the Windows runtime resets it before the call
#endif
    // The first reason to stop is the one reported.
    if (stopSignal == 0) {
        stopSignal = signal;
    }
}

#if !defined(_WIN32)
// A closed pipe seen by another thread comes to the scope's thread as
// SIGPIPE, which velqo-host otherwise ignores (EPIPE says it).
extern "C" void notePipe(int) {
    if (stopSignal == 0) {
        stopSignal = kStopBrokenPipe;
    }
}

// The thread that made the live scope.
pthread_t scopeThread;
std::atomic<bool> scopeLive{false};
#endif

struct Named {
    int signal;
    const char* name;
};

const std::vector<Named>& namedSignals() {
    static const std::vector<Named> signals = {
        {SIGINT, "SIGINT"},
        {SIGTERM, "SIGTERM"},
#if defined(SIGHUP)
        {SIGHUP, "SIGHUP"},
#endif
#if defined(SIGQUIT)
        {SIGQUIT, "SIGQUIT"},
#endif
#if defined(SIGUSR1)
        {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"},
#endif
#if defined(SIGALRM)
        {SIGALRM, "SIGALRM"},
#endif
#if defined(SIGXFSZ)
        {SIGXFSZ, "SIGXFSZ"},
#endif
    };
    return signals;
}

// True when the process was started with `signal` ignored; asked without
// changing it where the system allows, so that not one is let through.
bool startedIgnored(int signal, Handler& previous) {
#if defined(_WIN32)
    previous = std::signal(signal, SIG_IGN);
    return previous == SIG_IGN;
#else
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0) {
        previous = SIG_DFL;
        return false;
    }
    previous = (now.sa_flags & SA_SIGINFO) != 0 ? SIG_DFL : now.sa_handler;
    return previous == SIG_IGN;
#endif
}

} // namespace

const std::vector<int>& stoppingSignals() {
    static const std::vector<int> signals = [] {
        std::vector<int> out;
        for (const Named& named : namedSignals()) {
            out.push_back(named.signal);
        }
        return out;
    }();
    return signals;
}

// glibc's std::signal keeps the handler installed (BSD semantics) and restarts
// interrupted reads and writes.
InterruptScope::InterruptScope() {
    for (int signal : stoppingSignals()) {
        Handler previous = SIG_DFL;
        // A signal the program was started ignoring (nohup, a shell's
        // background job) stays ignored.
        if (!startedIgnored(signal, previous)) {
            std::signal(signal, noteSignal);
        }
        previous_.push_back(previous);
    }
#if !defined(_WIN32)
    struct sigaction pipe {};
    pipe.sa_handler = notePipe;
    sigemptyset(&pipe.sa_mask);
    sigaction(SIGPIPE, &pipe, &previousPipe_);
    scopeThread = pthread_self();
    scopeLive.store(true);
#endif
}

InterruptScope::~InterruptScope() {
#if !defined(_WIN32)
    scopeLive.store(false);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
#endif
    const std::vector<int>& signals = stoppingSignals();
    for (std::size_t k = 0; k < signals.size(); ++k) {
        std::signal(signals[k], previous_[k] == SIG_ERR ? SIG_DFL : previous_[k]);
    }
}

void requestStop(int reason) {
#if defined(_WIN32)
    if (stopSignal == 0) {
        stopSignal = reason;
    }
#else
    if (!scopeLive.load()) {
        return;
    }
    if (pthread_equal(pthread_self(), scopeThread)) {
        if (stopSignal == 0) {
            stopSignal = reason;
        }
        return;
    }
    pthread_kill(scopeThread, reason == kStopBrokenPipe ? SIGPIPE : reason);
#endif
}

const char* signalName(int signal) {
    if (signal == kStopBrokenPipe) {
        return "a broken pipe";
    }
    for (const Named& named : namedSignals()) {
        if (named.signal == signal) {
            return named.name;
        }
    }
    return "a signal";
}

int interruptedStatus(int signal) {
    return signal == kStopBrokenPipe ? kBrokenPipe : 128 + signal;
}

} // namespace vt

// The signal handler that notes SIGINT and SIGTERM, and the scope that installs it.
#include "tools/interrupt.h"

namespace vt {

volatile std::sig_atomic_t stopSignal = 0;

namespace {

extern "C" void noteSignal(int signal) {
#if defined(_WIN32)
    std::signal(signal, noteSignal); // the Windows runtime resets it before the call
#endif
    stopSignal = signal;
}

} // namespace

// glibc's std::signal keeps the handler installed (BSD semantics) and restarts
// interrupted reads and writes.
InterruptScope::InterruptScope()
    : previousInt_(std::signal(SIGINT, noteSignal)),
      previousTerm_(std::signal(SIGTERM, noteSignal)) {
    // A signal the program was started ignoring (nohup, a shell's background
    // job) stays ignored.
    if (previousInt_ == SIG_IGN) {
        std::signal(SIGINT, SIG_IGN);
    }
    if (previousTerm_ == SIG_IGN) {
        std::signal(SIGTERM, SIG_IGN);
    }
}

InterruptScope::~InterruptScope() {
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#if defined(SIGPIPE)
    case SIGPIPE:
        return "SIGPIPE";
#endif
    default:
        return "a signal";
    }
}

} // namespace vt

// SIGINT and SIGTERM during a simulation: the handler only notes the signal;
// the engine looks between steps and stops there, so that every block still
// gets its cleanup call.
#ifndef VELQO_TOOLS_INTERRUPT_H
#define VELQO_TOOLS_INTERRUPT_H

#include <csignal>

namespace vt {

// The signal that asked the run to stop, 0 while none has.
extern volatile std::sig_atomic_t stopSignal;

// While it lives, SIGINT and SIGTERM set stopSignal instead of ending the
// process (one that is ignored stays ignored); the previous dispositions come
// back when it goes.
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    using Handler = void (*)(int);
    Handler previousInt_;
    Handler previousTerm_;
};

// "SIGINT", "SIGTERM", "SIGPIPE" or "signal N".
const char* signalName(int signal);

} // namespace vt

#endif

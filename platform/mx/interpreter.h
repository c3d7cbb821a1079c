// The stand-in interpreter: functions called by name through mexCallMATLAB.
#ifndef VELQO_PLATFORM_INTERPRETER_H
#define VELQO_PLATFORM_INTERPRETER_H

#include "host/host_api.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vh {

// An interpreter function's own error. Inside mexCallMATLAB it ends the
// module's call with this text.
struct InterpreterError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Outputs are made with the make* functions; mexCallMATLAB hands them to the
// module as temporaries of its call.
using InterpreterFunction =
    std::function<void(int outputCount, HostArray** outputs, int inputCount, HostArray** inputs)>;

struct Dialog {
    std::string message;
    std::string title;
    std::string mode;
};

// One call made through mexCallMATLAB, with its inputs rendered by describe().
struct InterpreterCall {
    std::string function;
    std::vector<std::string> inputs;
};

struct Interpreter {
    // The log keeps at least this many of the latest calls, so that a long
    // simulation does not grow it without bound; countCalls counts them all.
    static constexpr std::size_t kCallsKept = 1024;

    std::vector<Dialog> dialogs;        // every errordlg shown, in order
    std::vector<InterpreterCall> calls; // the latest calls, oldest first
    // When set, a function that fails makes mexCallMATLAB return a non-zero
    // status with its outputs null, instead of ending the module's call.
    bool trapErrors = false;
    void define(const std::string& name, InterpreterFunction function);
    void undefine(const std::string& name);
    bool defines(const std::string& name) const;
    // Number of calls of `function` made since the log was last cleared.
    int countCalls(const std::string& function) const;
    void clearLog();
    // Adds a call to the log, dropping the oldest ones beyond what it keeps.
    void logCall(InterpreterCall call);
    // The function defined under `name`, or null.
    const InterpreterFunction* find(const std::string& name) const;
    // The same, shared: a caller holds it while it runs, so that the function
    // may redefine itself meanwhile; copying a function costs an allocation.
    std::shared_ptr<const InterpreterFunction> share(const std::string& name) const;
    std::map<std::string, std::shared_ptr<const InterpreterFunction>> functions;
    std::map<std::string, std::int64_t> callCounts; // by function, since the log was cleared
};

// The interpreter the services library's mexCallMATLAB calls into. errordlg is
// always defined; it keeps each dialog.
Interpreter& interpreter();

} // namespace vh

#endif

// The stand-in interpreter: a table of functions by name, and errordlg.
#include "platform/mx/interpreter.h"
#include "platform/mx/host_array.h"

#include <algorithm>
#include <cstdint>

namespace vh {

namespace {

// errordlg(message, title, mode): all text, missing ones empty; no outputs.
void errordlg(Interpreter& interp, int outputCount, int inputCount, HostArray** inputs) {
    if (outputCount > 0) {
        throw InterpreterError("errordlg: too many output arguments");
    }
    // This limit must come before the loop, since `roles` and `texts` hold three entries each and
    // are indexed by the input's position.
    if (inputCount > 3) {
        throw InterpreterError("errordlg: too many input arguments");
    }
    static const char* const roles[] = {"message", "title", "mode"};
    std::string texts[3];
    for (int i = 0; i < inputCount; ++i) {
        const HostArray* input = inputs[i];
        if (input == nullptr || input->arrayClass != ArrayClass::Char) {
            throw InterpreterError(std::string("errordlg: the ") + roles[i] + " must be text");
        }
        texts[i] = input->text;
    }
    // Reached only after each input passed its check, so a rejected call records no dialog. With
    // one input, title and mode stay empty.
    interp.dialogs.push_back(Dialog{texts[0], texts[1], texts[2]});
}

} // namespace

void Interpreter::define(const std::string& name, InterpreterFunction function) {
    // Swaps the pointer and leaves the old function object untouched: a caller that got it from
    // share() can finish running it even when it redefines its own name.
    functions[name] = std::make_shared<const InterpreterFunction>(std::move(function));
}

void Interpreter::undefine(const std::string& name) {
    functions.erase(name);
}

bool Interpreter::defines(const std::string& name) const {
    return functions.count(name) != 0;
}

int Interpreter::countCalls(const std::string& function) const {
    auto found = callCounts.find(function);
    if (found == callCounts.end()) {
        return 0;
    }
    return static_cast<int>(std::min<std::int64_t>(found->second, INT32_MAX));
}

void Interpreter::clearLog() {
    // Log and counts go together, so countCalls restarts from 0; dialogs and defined functions
    // stay.
    calls.clear();
    callCounts.clear();
}

void Interpreter::logCall(InterpreterCall call) {
    // Counted before the move below, which may empty `call.function`.
    ++callCounts[call.function];
    // Dropped in halves, so that each call moves the log's entries once at most.
    if (calls.size() >= 2 * kCallsKept) {
        // At 2048 entries the oldest 1024 go, and the push below leaves 1025.
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(kCallsKept));
    }
    calls.push_back(std::move(call));
}

const InterpreterFunction* Interpreter::find(const std::string& name) const {
    auto found = functions.find(name);
    // The bare pointer keeps nothing alive: redefining or undefining the name can destroy the
    // function behind it. Use share() to run one.
    return found == functions.end() ? nullptr : found->second.get();
}

std::shared_ptr<const InterpreterFunction> Interpreter::share(const std::string& name) const {
    auto found = functions.find(name);
    return found == functions.end() ? nullptr : found->second;
}

Interpreter& interpreter() {
    // Never destroyed: functions defined by other statics may outlive it otherwise.
    static Interpreter* instance = [] {
        auto* interp = new Interpreter;
        interp->define("errordlg",
                       [interp](int outputCount, HostArray**, int inputCount, HostArray** inputs) {
                           // The unnamed outputs parameter is dropped because errordlg rejects
                           // calls that ask for outputs.
                           errordlg(*interp, outputCount, inputCount, inputs);
                       });
        return interp;
    }();
    return *instance;
}

} // namespace vh

// The two ways the services library ends a module call.
#include "platform/mx/call_ending.h"
#include "platform/mx/host_array.h"

#include <new>

namespace vh {

namespace {

struct Landings {
    CallLanding* armed = nullptr;
    std::string text; // of the last call ended by longjmp
};

// Never destroyed: a call may end during exit.
Landings& landings() {
    static auto* instance = new Landings;
    return *instance;
}

} // namespace

void armLanding(CallLanding* landing) {
    landing->previous = landings().armed;
    landings().armed = landing;
}

void disarmLanding(CallLanding* landing) {
    if (landings().armed == landing) {
        landings().armed = landing->previous;
    }
}

void endModuleCall(const char* text) {
    Landings& l = landings();
    CallLanding* landing = l.armed;
    if (landing == nullptr) {
        throw ModuleError(text);
    }
    l.armed = landing->previous;
    l.text.assign(text);
    // Nothing with a destructor is live in this frame.
    std::longjmp(landing->buffer, kLandedByError);
}

void endCallOutOfMemory() {
    Landings& l = landings();
    CallLanding* landing = l.armed;
    if (landing == nullptr) {
        throw std::bad_alloc();
    }
    l.armed = landing->previous;
    std::longjmp(landing->buffer, kLandedOutOfMemory);
}

const std::string& landedError() {
    return landings().text;
}

std::optional<CallEnding> parseCallEnding(std::string_view text) {
    if (text == "throw") {
        return CallEnding::Throw;
    }
    if (text == "longjmp") {
        return CallEnding::Longjmp;
    }
    return std::nullopt;
}

const char* callEndingName(CallEnding ending) {
    return ending == CallEnding::Longjmp ? "longjmp" : "throw";
}

} // namespace vh

// How the services library ends a module call from inside mexErrMsgTxt or a
// failing mexCallMATLAB: by throwing ModuleError through the module's frames,
// or by longjmp back to where the host entered the module, as a host with an
// unwinding of its own does. A longjmp runs no destructor in the frames it
// skips, the module's or the host's, so the services leave none live there.
#ifndef VELQO_PLATFORM_CALL_ENDING_H
#define VELQO_PLATFORM_CALL_ENDING_H

#include <csetjmp>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

enum class CallEnding { Throw, Longjmp };

// Where a call ended by longjmp lands: armed by the host just before it enters
// the module, disarmed when the module returns. Trivially destructible.
struct CallLanding {
    std::jmp_buf buffer;
    CallLanding* previous;
};
void armLanding(CallLanding* landing);
void disarmLanding(CallLanding* landing);

// Ends the open module call with this text: longjmp to the armed landing
// (which is disarmed first), or ModuleError when none is armed. The text is
// copied first, as it may be in the module's own frame.
[[noreturn]] void endModuleCall(const char* text);
// The text of the last call ended by longjmp.
const std::string& landedError();

// How a landing is reached: setjmp's value after the jump.
constexpr int kLandedByError = 1;
constexpr int kLandedOutOfMemory = 2;
// Ends the open module call because the host's own memory ran out: longjmp to
// the armed landing with kLandedOutOfMemory, or std::bad_alloc when none is
// armed. The host then ends the run, as the module did nothing wrong.
[[noreturn]] void endCallOutOfMemory();

// "throw", "longjmp"; nothing for another text.
std::optional<CallEnding> parseCallEnding(std::string_view text);
const char* callEndingName(CallEnding ending);

} // namespace vh

#endif

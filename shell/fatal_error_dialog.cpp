// The fatal-error dialog, shown by the interpreter's errordlg.
#include "shell/block_api.h"

std::int32_t showFatalErrorDialog(const char* message) {
    HostArray* title = mxCreateString("Fatal Error");
    HostArray* mode = mxCreateString("modal");
    HostArray* text = mxCreateString(message);
    if (title == nullptr || mode == nullptr || text == nullptr) {
        return 1; // the host could not make the texts: no dialog
    }
    // The strings are temporaries of this call: the host reclaims them.
    HostArray* inputs[3] = {text, title, mode};
    return mexCallMATLAB(0, nullptr, 3, inputs, "errordlg");
}

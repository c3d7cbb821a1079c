// Writing to a descriptor and asking it whether it is a terminal.
#include "tools/descriptor.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#include <stdlib.h>
#include <winerror.h>
#else
#include <unistd.h>
#endif

namespace vt {

#if defined(_WIN32)
// A pipe whose reader has gone fails the write with the system's "no data"
// or "broken pipe", which the runtime reports as EINVAL: it is EPIPE here.
int writeSome(int fd, const char* data, std::size_t size) {
    const int wrote = _write(fd, data, static_cast<unsigned>(size));
    if (wrote < 0 && (_doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE)) {
        errno = EPIPE;
    }
    return wrote;
}
bool isTerminal(int fd) {
    return _isatty(fd) != 0;
}
#else
int writeSome(int fd, const char* data, std::size_t size) {
    return static_cast<int>(write(fd, data, size));
}
bool isTerminal(int fd) {
    return isatty(fd) != 0;
}
#endif

} // namespace vt

// Writing to a descriptor and asking it whether it is a terminal.
#include "tools/descriptor.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#include <stdlib.h>
#include <winerror.h>
#else
#include <climits>
#include <poll.h>
#include <sys/stat.h>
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
int writeAbandoning(int fd, const char* data, std::size_t size, const std::function<bool()>&) {
    return writeSome(fd, data, size);
}
#else
int writeSome(int fd, const char* data, std::size_t size) {
    return static_cast<int>(write(fd, data, size));
}
bool isTerminal(int fd) {
    return isatty(fd) != 0;
}

namespace {

// How long a write waits for room before it asks again.
constexpr int kWaitSliceMs = 100;

} // namespace

// A pipe, a socket or a device that says it has room takes PIPE_BUF bytes
// without blocking; a file on a disk always has room.
int writeAbandoning(int fd, const char* data, std::size_t size,
                    const std::function<bool()>& abandon) {
    struct stat info {};
    if (!abandon || (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))) {
        return writeSome(fd, data, size);
    }
    for (;;) {
        if (abandon()) {
            errno = EINTR;
            return -1;
        }
        pollfd wait{fd, POLLOUT, 0};
        const int ready = poll(&wait, 1, kWaitSliceMs);
        if (ready > 0) {
            return writeSome(fd, data, size < PIPE_BUF ? size : PIPE_BUF);
        }
        if (ready < 0 && errno != EINTR) {
            return writeSome(fd, data, size); // poll cannot tell: as a plain write
        }
    }
}
#endif

} // namespace vt

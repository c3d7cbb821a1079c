// Writing to a descriptor and asking it whether it is a terminal.
#include "tools/descriptor.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vt {

#if defined(_WIN32)
int writeSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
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

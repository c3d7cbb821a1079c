// The two things velqo-host asks of a file descriptor itself, on POSIX and on
// Windows alike: a write of what it can, and whether it is a terminal.
#ifndef VELQO_TOOLS_DESCRIPTOR_H
#define VELQO_TOOLS_DESCRIPTOR_H

#include <cstddef>

namespace vt {

// One write: the bytes written, or -1 with errno set.
int writeSome(int fd, const char* data, std::size_t size);
bool isTerminal(int fd);

} // namespace vt

#endif

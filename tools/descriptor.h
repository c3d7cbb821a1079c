// The two things velqo-host asks of a file descriptor itself, on POSIX and on
// Windows alike: a write of what it can, and whether it is a terminal.
#ifndef VELQO_TOOLS_DESCRIPTOR_H
#define VELQO_TOOLS_DESCRIPTOR_H

#include <cstddef>
#include <functional>

namespace vt {

// One write: the bytes written, or -1 with errno set.
int writeSome(int fd, const char* data, std::size_t size);
// One write that waits for the descriptor to take bytes only in slices, asking
// `abandon` between them: a reader that stops reading holds the writer until
// `abandon` says so, then -1 with errno EINTR. POSIX only; elsewhere writeSome.
int writeAbandoning(int fd, const char* data, std::size_t size,
                    const std::function<bool()>& abandon);
bool isTerminal(int fd);

} // namespace vt

#endif

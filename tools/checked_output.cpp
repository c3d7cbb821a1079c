// Writes to standard output that fail loudly, line-buffered on a terminal.
#include "tools/checked_output.h"

#include "tools/descriptor.h"
#include "tools/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vt {

namespace {

// A run that a signal stopped still prints its report, but waits this long
// at most for a reader that stopped reading.
constexpr std::chrono::milliseconds kPatienceAfterStop{500};

#if !defined(_WIN32)
// Only EBADF proves a descriptor closed; after another fcntl failure it counts as open and is left
// alone.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}
#endif

} // namespace

void holdStandardDescriptors() {
#if !defined(_WIN32)
    // Ascending order matters: with 0 and 2 closed, the first open lands on 0 and the next on 2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (!isOpen(fd)) {
            // open returns the lowest free descriptor: this one.
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    }
#endif
}

CheckedOutput::CheckedOutput(int fd) : fd_(fd), lineBuffered_(isTerminal(fd)) {
    // No spare slot is kept for overflow's character, so overflow has to drain before it stores
    // one.
    setp(buffer_, buffer_ + sizeof buffer_);
}

CheckedOutput::~CheckedOutput() {
    drain();
}

bool CheckedOutput::brokenPipe() const {
    return error_ == EPIPE;
}

// The one way from the buffer to the descriptor. A partial write advances and loops: of 100 bytes
// with 60 taken, 40 go next. Once error_ is set the loop is not entered again, so the first error
// stays and later output is discarded.
bool CheckedOutput::drain() {
    const char* data = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    const auto since = std::chrono::steady_clock::now();
    // The patience counts from the start of this drain, not from the signal, and applies only once
    // a stop was asked for.
    const auto abandon = [since] {
        return stopSignal != 0 && std::chrono::steady_clock::now() - since > kPatienceAfterStop;
    };
    while (left > 0 && error_ == 0) {
        const int wrote = writeAbandoning(fd_, data, left, abandon);
        if (wrote < 0 && errno == EINTR && abandon()) {
            error_ = EINTR;
            break;
        }
        // Interrupted, but with no reason yet to give up: the same bytes are tried again.
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            // A write that takes nothing sets no errno, so it is recorded as a full device;
            // retrying it could loop forever.
            error_ = wrote < 0 ? errno : ENOSPC;
            // A stop already under way keeps its own reason.
            if (error_ == EPIPE && stopSignal == 0) {
                stopSignal = kStopBrokenPipe;
            }
            break;
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    setp(buffer_, buffer_ + sizeof buffer_); // what could not be written is dropped
    return error_ == 0;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type c) {
    if (!drain()) {
        return traits_type::eof();
    }
    // With eof as argument the call is a plain flush and stores nothing.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        if (lineBuffered_ && c == '\n' && !drain()) {
            return traits_type::eof();
        }
    }
    return traits_type::not_eof(c);
}

std::streamsize CheckedOutput::xsputn(const char* data, std::streamsize size) {
    if (error_ != 0) {
        return 0;
    }
    std::streamsize done = 0;
    // Fills, drains and refills: 100000 bytes into an empty buffer copy 65536, drain, then leave
    // 34464 waiting.
    while (done < size) {
        std::streamsize room = epptr() - pptr();
        if (room == 0) {
            if (!drain()) {
                return done;
            }
            room = epptr() - pptr();
        }
        const std::streamsize piece = std::min(room, size - done);
        std::memcpy(pptr(), data + done, static_cast<std::size_t>(piece));
        pbump(static_cast<int>(piece));
        done += piece;
    }
    // One newline anywhere in the piece sends out the whole buffer, including text after it.
    if (lineBuffered_ && std::memchr(data, '\n', static_cast<std::size_t>(size)) != nullptr &&
        !drain()) {
        return done;
    }
    return done;
}

int CheckedOutput::sync() {
    return drain() ? 0 : -1;
}

} // namespace vt

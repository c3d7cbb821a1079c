// Checked reading of whole input files.
#include "platform/io/input_file.h"

#include "platform/io/display_text.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vh {

namespace {

#if defined(_WIN32)
int openForReading(const char* path) {
    // Binary mode keeps the C runtime from turning CR LF into LF and from taking Ctrl-Z for the
    // end of the file.
    return _open(path, _O_RDONLY | _O_BINARY);
}
long readSome(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size));
}
int closeFile(int fd) {
    return _close(fd);
}
#else
int openForReading(const char* path) {
    // O_CLOEXEC keeps the descriptor from passing to a program started through exec.
    return open(path, O_RDONLY | O_CLOEXEC);
}
long readSome(int fd, char* buffer, std::size_t size) {
    return static_cast<long>(read(fd, buffer, size));
}
int closeFile(int fd) {
    return close(fd);
}
#endif

[[noreturn]] void tooLarge(std::uint64_t limit, const char* raiseWith) {
    throw InputError("it holds more than " + byteSizeText(limit) +
                     ", the input size limit (raise it with " + raiseWith + ")");
}

} // namespace

std::string readInputFile(const std::string& path, std::uint64_t limit, const char* raiseWith) {
    const int fd = openForReading(path.c_str());
    if (fd < 0) {
        // Saved first, since the stat call below may overwrite errno.
        const int why = errno;
        struct stat info {};
        // Windows refuses to open a folder at all.
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            throw InputError("it is a folder");
        }
        throw InputError(std::strerror(why));
    }
    // Closes the descriptor on each way out from here, including the throws below and a failed
    // allocation while the text grows.
    struct Closer {
        int fd;
        ~Closer() { closeFile(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        throw InputError(std::strerror(errno));
    }
    // POSIX lets a folder be opened for reading, so it is recognised here instead of failing later
    // in the read.
    if (S_ISDIR(info.st_mode)) {
        throw InputError("it is a folder");
    }
    // Refuses a regular file by its size before reading any of it. The size can still change
    // afterwards, so the loop checks the limit again.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit) {
        tooLarge(limit, raiseWith);
    }
    std::string text;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        text.reserve(static_cast<std::size_t>(info.st_size));
    }
    // A device or a pipe has no size to go by: read to its end or to the limit.
    constexpr std::size_t kChunk = 1 << 16;
    char buffer[kChunk];
    for (;;) {
        const long got = readSome(fd, buffer, kChunk);
        if (got < 0) {
            // A signal interrupted the read before it delivered anything; the same read is simply
            // tried again.
            if (errno == EINTR) {
                continue;
            }
            throw InputError(std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        // Tested before appending, so the text does not grow past the limit; a file of exactly
        // `limit` bytes is accepted.
        if (text.size() + static_cast<std::uint64_t>(got) > limit) {
            tooLarge(limit, raiseWith);
        }
        if (text.size() + static_cast<std::size_t>(got) > text.max_size()) {
            throw std::bad_alloc(); // a 32-bit program under a raised limit
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::uint64_t inputLimitFromEnvironment() {
    const char* text = std::getenv("VELQO_MAX_INPUT");
    // A variable that is set but empty counts as unset.
    if (text == nullptr || *text == '\0') {
        return kDefaultMaxInput;
    }
    std::optional<std::uint64_t> limit = parseByteSize(text);
    if (!limit) {
        throw InputError("VELQO_MAX_INPUT: expected a number of bytes such as 1048576, 512K, 256M "
                         "or 2G, not \"" +
                         displayText(text) + "\"");
    }
    return *limit;
}

std::optional<std::uint64_t> parseByteSize(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes neither leading blanks nor a sign for an unsigned value, so " 5" and "-1"
    // are refused, and digits beyond 64 bits come back as an error.
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr == text.data()) {
        return std::nullopt;
    }
    int shift = 0;
    if (ptr != end) {
        // The whole rest must match one of the units, so "1KB", "1 K" and "1Kx" are refused.
        const std::string suffix(ptr, end);
        if (suffix == "K" || suffix == "k" || suffix == "KiB") {
            shift = 10;
        } else if (suffix == "M" || suffix == "MiB") {
            shift = 20;
        } else if (suffix == "G" || suffix == "GiB") {
            shift = 30;
        } else {
            return std::nullopt;
        }
    }
    // Checked before shifting, which would silently drop the high bits. With G the largest number
    // accepted is 2^34 - 1.
    if (value > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

std::string byteSizeText(std::uint64_t bytes) {
    static const char* const units[] = {"GiB", "MiB", "KiB"};
    // Tries the largest unit first and takes one only if it divides the size exactly, so nothing
    // is rounded: 268435456 gives "256 MiB", while 1536 stays "1,536 bytes".
    for (int k = 0; k < 3; ++k) {
        const int shift = 30 - 10 * k;
        // Zero is a multiple of every unit and would read "0 GiB"; it is left for the plain byte
        // text.
        if (bytes != 0 && bytes % (std::uint64_t{1} << shift) == 0) {
            return groupedNumber(bytes >> shift) + " " + units[k];
        }
    }
    return groupedNumber(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace vh

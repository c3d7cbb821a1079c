// Writing a file whole: the temporary, its flush, the rename and every way out.
// On Linux the temporary has no name until the end (O_TMPFILE), so that a
// SIGKILL or a crash during the run leaves nothing behind.
#include "tools/record_file.h"

#include "platform/io/display_text.h"
#include "tools/descriptor.h"
#include "tools/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <streambuf>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vt {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void systemError(int error) {
    throw WriteError(std::strerror(error));
}

std::string folderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

#if defined(_WIN32)
int syncFile(int fd) {
    return _commit(fd);
}
int closeFile(int fd) {
    return _close(fd);
}
int openDirect(const char* path, const ReaderWait&) {
    return _open(path, _O_WRONLY | _O_BINARY);
}
bool writableFolder(const std::string& folder) {
    return _access(folder.c_str(), 2) == 0;
}
// A new file of its own in `folder`; fills in its name.
int createTemporary(const std::string& folder, const std::string& name, std::string& temporary) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + "\\." + name + "." + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount()) + "-" + std::to_string(serial++);
        int fd = -1;
        _sopen_s(&fd, temporary.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO,
                 _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}
int createUnnamed(const std::string&) {
    return -1;
}
bool nameUnnamed(int, int, const std::string&, const std::string&, std::string&) {
    errno = ENOSYS;
    return false;
}
void keepMode(int, bool, const struct stat&) {}
int openFolder(const std::string&) {
    return -1;
}
void removeTemporary(int, const std::string& path) {
    std::remove(path.c_str());
}
void closeFolder(int) {}
bool replace(const std::string& temporary, const std::string& target) {
    if (MoveFileExA(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
void syncFolder(const std::string&) {}
#else
int syncFile(int fd) {
    return fsync(fd);
}
int closeFile(int fd) {
    return close(fd);
}
// A FIFO that no process reads yet would block the open without a word: it
// is opened without waiting first, and the wait is told.
int openDirect(const char* path, const ReaderWait& waiting) {
    int fd = open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) {
        if (waiting) {
            waiting();
        }
        return open(path, O_WRONLY | O_CLOEXEC);
    }
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
bool writableFolder(const std::string& folder) {
    return access(folder.c_str(), W_OK | X_OK) == 0;
}
int createTemporary(const std::string& folder, const std::string& name, std::string& temporary) {
    std::string pattern = folder + "/." + name + ".XXXXXX";
    int fd = mkstemp(pattern.data());
    temporary = pattern;
    return fd;
}
#if defined(__linux__) && defined(O_TMPFILE)
// An unnamed file in `folder`, or -1 where the file system or the kernel has
// none (or /proc, through which it gets its name, is missing).
int createUnnamed(const std::string& folder) {
    if (access("/proc/self/fd", X_OK) != 0) {
        return -1;
    }
    return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}
// Gives the unnamed file `fd` a fresh name beside the target; fills in its path.
bool nameUnnamed(int fd, int folderFd, const std::string& folder, const std::string& name,
                 std::string& temporary) {
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    const std::string stem = "." + name + "." + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string leaf = stem + std::to_string(attempt);
        const std::string inFolder = folder + "/" + leaf;
        const int linked =
            folderFd >= 0
                ? linkat(AT_FDCWD, source.c_str(), folderFd, leaf.c_str(), AT_SYMLINK_FOLLOW)
                : linkat(AT_FDCWD, source.c_str(), AT_FDCWD, inFolder.c_str(), AT_SYMLINK_FOLLOW);
        if (linked == 0) {
            temporary = inFolder;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}
#else
int createUnnamed(const std::string&) {
    return -1;
}
bool nameUnnamed(int, int, const std::string&, const std::string&, std::string&) {
    errno = ENOSYS;
    return false;
}
#endif
// The folder itself, so that the temporary is found in it even when the
// folder is renamed or moved during the run.
int openFolder(const std::string& folder) {
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
void removeTemporary(int folderFd, const std::string& path) {
    if (folderFd >= 0) {
        unlinkat(folderFd, fs::path(path).filename().c_str(), 0);
    } else {
        std::remove(path.c_str());
    }
}
void closeFolder(int folderFd) {
    if (folderFd >= 0) {
        close(folderFd);
    }
}
// The new file gets the old one's permissions, else those of a file the user
// creates: mkstemp's are for the user alone.
void keepMode(int fd, bool existed, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    if (!existed) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        systemError(errno);
    }
}
bool replace(const std::string& temporary, const std::string& target) {
    return std::rename(temporary.c_str(), target.c_str()) == 0;
}
// The rename itself reaches the disk with the folder's entry.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
#endif

bool stopped(const WriteOptions& options) {
    return options.stop != nullptr && *options.stop != 0;
}

// A reader that closed its end, or the file-size limit, ends the run as the
// signal would: quietly at once, not with a message after the run.
[[noreturn]] void writeFailed(int error) {
    if (error == EPIPE) {
        requestStop(kStopBrokenPipe);
    }
#if defined(SIGXFSZ)
    if (error == EFBIG) {
        requestStop(SIGXFSZ);
    }
#endif
    systemError(error);
}

// Writes all of `contents`, in pieces so that a stop is seen between them,
// and while a reader that stopped reading holds a piece. False when stopped.
bool writeAll(int fd, std::string_view contents, const std::function<bool()>& abandon) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::size_t done = 0;
    while (done < contents.size()) {
        if (abandon && abandon()) {
            return false;
        }
        const std::size_t size = std::min(kPiece, contents.size() - done);
        const int wrote = writeAbandoning(fd, contents.data() + done, size, abandon);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            writeFailed(errno);
        }
        if (wrote == 0) {
            systemError(ENOSPC);
        }
        done += static_cast<std::size_t>(wrote);
    }
    return !(abandon && abandon());
}

std::function<bool()> stopCheck(const WriteOptions& options) {
    if (options.stop == nullptr) {
        return {};
    }
    return [stop = options.stop] { return *stop != 0; };
}

// The temporary file until it is renamed: closed and removed on every other way out.
struct Temporary {
    std::string path;
    int fd = -1;
    int folderFd = -1;
    bool kept = false;
    ~Temporary() {
        if (fd >= 0) {
            closeFile(fd);
        }
        if (!kept && !path.empty()) {
            removeTemporary(folderFd, path);
        }
        closeFolder(folderFd);
    }
    void close() {
        const int was = fd;
        fd = -1;
        if (closeFile(was) != 0) {
            systemError(errno);
        }
    }
};

} // namespace

void checkOutputTarget(const std::string& target, const std::vector<RunInput>& inputs) {
    if (target.empty()) {
        throw WriteError("no file named");
    }
    struct stat info {};
    if (stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            throw WriteError("it is a folder");
        }
        for (const RunInput& input : inputs) {
            std::error_code error;
            if (!input.path.empty() && fs::equivalent(target, input.path, error)) {
                throw WriteError("it is " + input.role + " " + vh::displayText(input.path) +
                                 " (the same file)");
            }
        }
        if (!S_ISREG(info.st_mode)) {
            return; // a device or a pipe, written directly
        }
    } else if (errno != ENOENT) {
        systemError(errno);
    }
    std::string path = target;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(target, error);
    if (!error) {
        path = resolved.string();
    }
    const std::string folder = folderOf(path);
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0) {
        if (errno == ENOENT) {
            throw WriteError("its folder " + vh::displayText(folder) + " does not exist");
        }
        systemError(errno);
    }
    if (!S_ISDIR(folderInfo.st_mode)) {
        throw WriteError(vh::displayText(folder) + " is not a folder");
    }
    if (!writableFolder(folder)) {
        throw WriteError("cannot write in its folder " + vh::displayText(folder) + ": " +
                         std::strerror(errno));
    }
}

namespace {

// Where a whole file's bytes go: a temporary beside the target, or the
// target itself when it is a device or a pipe.
struct Destination {
    Temporary temporary;
    std::string path; // the target, links followed
    std::string folder;
    std::string name; // the target's, as the temporary's name starts
    int directFd = -1;

    explicit Destination(const std::string& target, const ReaderWait& waiting = {}) {
        struct stat old {};
        const bool existed = stat(target.c_str(), &old) == 0;
        if (existed && S_ISDIR(old.st_mode)) {
            throw WriteError("it is a folder");
        }
        if (existed && !S_ISREG(old.st_mode)) {
            directFd = openDirect(target.c_str(), waiting);
            if (directFd < 0) {
                systemError(errno);
            }
            return;
        }
        path = target;
        if (existed) {
            std::error_code error;
            const fs::path resolved = fs::canonical(target, error);
            if (!error) {
                path = resolved.string();
            }
        }
        folder = folderOf(path);
        name = fs::path(path).filename().string();
        name = name.substr(0, 200); // room for the temporary's suffix within a name's limit
        temporary.folderFd = openFolder(folder);
        // Unnamed, the temporary's path stays empty until finish() names it.
        temporary.fd = createUnnamed(folder);
        if (temporary.fd < 0) {
            temporary.fd = createTemporary(folder, name, temporary.path);
        }
        if (temporary.fd < 0) {
            temporary.path.clear(); // nothing was made
            systemError(errno);
        }
        keepMode(temporary.fd, existed, old);
    }
    ~Destination() {
        if (directFd >= 0) {
            closeFile(directFd);
        }
    }
    int fd() const { return directFd >= 0 ? directFd : temporary.fd; }

    WriteOutcome finish(const WriteOptions& options) {
        if (directFd >= 0) {
            const int fd = directFd;
            directFd = -1;
            if (closeFile(fd) != 0) {
                systemError(errno);
            }
            return stopped(options) ? WriteOutcome::Stopped : WriteOutcome::Written;
        }
        if (stopped(options)) {
            return WriteOutcome::Stopped;
        }
        if (syncFile(temporary.fd) != 0) {
            systemError(errno);
        }
        if (temporary.path.empty() &&
            !nameUnnamed(temporary.fd, temporary.folderFd, folder, name, temporary.path)) {
            systemError(errno);
        }
        temporary.close();
        if (options.beforeRename) {
            options.beforeRename(temporary.path);
        }
        if (stopped(options)) {
            return WriteOutcome::Stopped;
        }
        if (!replace(temporary.path, path)) {
            systemError(errno);
        }
        temporary.kept = true;
        syncFolder(folder);
        return WriteOutcome::Written;
    }
};

// Buffers writes into the destination; the first failure is kept, and every
// write after it fails.
class DestinationBuffer : public std::streambuf {
  public:
    explicit DestinationBuffer(Destination& destination)
        : destination_(destination), buffer_(std::size_t{1} << 16) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    // The reason of the first failed write, or empty.
    const std::string& error() const { return error_; }
    std::function<bool()> abandon_; // a write gives up once it says so
    bool drain() {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (!error_.empty()) {
            return false;
        }
        try {
            if (!writeAll(destination_.fd(), std::string_view(buffer_.data(), size), abandon_)) {
                error_ = "stopped";
                return false;
            }
        } catch (const WriteError& e) {
            error_ = e.what();
            return false;
        }
        return true;
    }

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    Destination& destination_;
    std::vector<char> buffer_;
    std::string error_;
};

} // namespace

struct WholeFile::State {
    Destination destination;
    DestinationBuffer buffer{destination};
    std::ostream stream{&buffer};
    State(const std::string& target, const ReaderWait& waiting) : destination(target, waiting) {}
};

WholeFile::WholeFile(const std::string& target, const ReaderWait& waiting)
    : state_(std::make_unique<State>(target, waiting)) {}

WholeFile::~WholeFile() = default;

bool WholeFile::direct() const {
    return state_->destination.directFd >= 0;
}

void WholeFile::abandonWhen(std::function<bool()> abandon) {
    state_->buffer.abandon_ = std::move(abandon);
}

std::ostream& WholeFile::stream() {
    return state_->stream;
}

WriteOutcome WholeFile::commit(const WriteOptions& options) {
    if (!state_->buffer.drain() || !state_->buffer.error().empty()) {
        throw WriteError(state_->buffer.error());
    }
    if (!state_->stream) {
        throw WriteError("the text could not be made");
    }
    return state_->destination.finish(options);
}

WriteOutcome writeFileWhole(const std::string& target, std::string_view contents,
                            const WriteOptions& options) {
    Destination destination(target, options.waitingForReader);
    if (!writeAll(destination.fd(), contents, stopCheck(options))) {
        return WriteOutcome::Stopped;
    }
    return destination.finish(options);
}

} // namespace vt

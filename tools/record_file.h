// Files velqo-host writes, written whole or not at all: into a temporary file
// in the target's folder, flushed to the disk, then renamed over the target.
// A reader never sees half a file; an error or a signal leaves the old file as
// it was and no temporary behind; of two writers at once, one file stands. On
// Linux the temporary is unnamed (O_TMPFILE) until it is complete, so that
// even a SIGKILL or a crash leaves none.
#ifndef VELQO_TOOLS_RECORD_FILE_H
#define VELQO_TOOLS_RECORD_FILE_H

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Why a file cannot be written, without the file's name: callers put it first.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file the run reads, which it must therefore not overwrite.
struct RunInput {
    std::string path;
    std::string role; // "the model", "the board database", ...
};

// Before the run: throws WriteError when `target` is a folder, is one of
// `inputs` (the same file, however named), or lies in a folder that is missing
// or cannot be written.
void checkOutputTarget(const std::string& target, const std::vector<RunInput>& inputs);

// Called when the target is a FIFO that no process reads yet, before the
// open that waits for one.
using ReaderWait = std::function<void()>;

struct WriteOptions {
    // When it holds a non-zero value, the write is abandoned: the temporary
    // goes and the target stays as it was.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Called with the temporary's name once it is complete and closed, right
    // before the rename; lets tests stop the writer there.
    std::function<void(const std::string& temporary)> beforeRename;
    ReaderWait waitingForReader;
};

enum class WriteOutcome { Written, Stopped };

// Writes `contents` as the file `target`. A link is followed, so that the file
// it names is replaced, not the link. A device or a pipe (/dev/stdout,
// /dev/full) cannot be replaced and is written directly. Throws WriteError
// with the system's reason.
WriteOutcome writeFileWhole(const std::string& target, std::string_view contents,
                            const WriteOptions& options = {});

// A file written whole as it is produced, for outputs too large to hold: the
// temporary is made at once, the text goes into it as it comes, and commit()
// renames it over the target. Destroyed uncommitted, it leaves the target as it
// was and no temporary. A device or a pipe is written directly; `waiting` is
// told when the open waits for a FIFO's reader.
class WholeFile {
  public:
    // Throws WriteError when the temporary cannot be made.
    explicit WholeFile(const std::string& target, const ReaderWait& waiting = {});
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    // A failed write fails the stream; commit() gives the reason. A write to
    // a reader that stopped reading gives up once `abandon` says so (asked
    // every so often, on the writing thread); a closed pipe or the file-size
    // limit also asks the run to stop (requestStop).
    void abandonWhen(std::function<bool()> abandon);
    std::ostream& stream();
    // Throws WriteError with the first failed write's reason, or the sync's or
    // the rename's.
    WriteOutcome commit(const WriteOptions& options = {});
    // True for a device or a pipe, which gets the text as it comes: what was
    // written before a stop stays written.
    bool direct() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vt

#endif

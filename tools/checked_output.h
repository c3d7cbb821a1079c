// Standard output with every write checked: velqo-host's report must not be
// taken as printed when the device is full or the reader has gone.
#ifndef VELQO_TOOLS_CHECKED_OUTPUT_H
#define VELQO_TOOLS_CHECKED_OUTPUT_H

#include <streambuf>

namespace vt {

// Keeps descriptors 0, 1 and 2 taken, so that no file opened later becomes
// standard output by chance: a closed one is given the null device, opened
// for reading only, so that writes to it still fail.
void holdStandardDescriptors();

// A stream buffer over a file descriptor that keeps the first write error.
// A closed pipe (EPIPE) also asks a running simulation to stop, as there is
// no one left to tell. Line-buffered on a terminal, so that a trace shows as
// it comes.
class CheckedOutput : public std::streambuf {
  public:
    explicit CheckedOutput(int fd);
    ~CheckedOutput() override;
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;

    int error() const { return error_; } // errno of the first failed write, else 0
    bool brokenPipe() const;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

  private:
    bool drain(); // writes out the buffer; false after an error
    int fd_;
    bool lineBuffered_;
    int error_ = 0;
    char buffer_[1 << 16];
};

} // namespace vt

#endif

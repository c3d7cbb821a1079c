// Standard output whose reader has gone: the run is asked to stop for a broken
// pipe, which is what it reports and how it ends, on every platform (Windows
// has no SIGPIPE to stand for it).
#include "tools/checked_output.h"
#include "tools/interrupt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
int makePipe(int ends[2]) {
    return _pipe(ends, 4096, _O_BINARY);
}
void closeEnd(int fd) {
    _close(fd);
}
#else
int makePipe(int ends[2]) {
    return pipe(ends);
}
void closeEnd(int fd) {
    close(fd);
}
#endif

TEST(CheckedOutput, APipeWithoutAReaderStopsTheRunForABrokenPipe) {
#if defined(SIGPIPE)
    const auto previous = std::signal(SIGPIPE, SIG_IGN); // as velqo-host runs
#endif
    int ends[2];
    ASSERT_EQ(makePipe(ends), 0) << std::strerror(errno);
    closeEnd(ends[0]);
    vt::stopSignal = 0;
    {
        vt::CheckedOutput output(ends[1]);
        std::ostream out(&output);
        out << "trace: a line\n" << std::flush;
        EXPECT_TRUE(output.brokenPipe()) << std::strerror(output.error());
    }
    closeEnd(ends[1]);
    const int stop = vt::stopSignal;
    vt::stopSignal = 0;
#if defined(SIGPIPE)
    std::signal(SIGPIPE, previous);
#endif
    EXPECT_EQ(stop, vt::kStopBrokenPipe);
    EXPECT_EQ(std::string(vt::signalName(stop)), "a broken pipe");
    EXPECT_EQ(vt::interruptedStatus(stop), 141);
}

} // namespace

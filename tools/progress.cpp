// The progress line: its text, and its writes to a terminal only.
#include "tools/progress.h"

#include "platform/io/display_text.h"
#include "tools/descriptor.h"

#include <cmath>

namespace vt {

namespace {

std::string twoDigits(std::int64_t value) {
    // Pads the smaller unit, so that 62 minutes show as "1 h 02 min".
    return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string durationText(double seconds) {
    // Written as a negated comparison so that NaN is caught as well as infinity and huge values;
    // the cast to an integer below would be undefined for them.
    if (!(seconds < 1e15)) {
        return "unknown time";
    }
    // Rounding up comes before the choice of unit: 59.2 becomes 60 and shows as "1 min 00 s",
    // never "60 s". From an hour on, the smallest unit is dropped: 3,725 s gives "1 h 02 min".
    const auto whole = static_cast<std::int64_t>(std::ceil(seconds));
    if (whole < 60) {
        return std::to_string(whole) + " s";
    }
    if (whole < 3600) {
        return std::to_string(whole / 60) + " min " + twoDigits(whole % 60) + " s";
    }
    if (whole < 86400) {
        return std::to_string(whole / 3600) + " h " + twoDigits(whole / 60 % 60) + " min";
    }
    return vh::groupedNumber(static_cast<std::uint64_t>(whole / 86400)) + " d " +
           std::to_string(whole / 3600 % 24) + " h";
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // One write may take only part of the text, so the loop goes on from where it ended.
        const int wrote = writeSome(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return; // a progress line that cannot be shown is not worth an error
        }
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace

ProgressLine::ProgressLine(int fd, bool shown)
    : fd_(fd), shown_(shown), start_(Clock::now()), last_(start_) {}

ProgressLine::~ProgressLine() {
    erase();
}

std::string ProgressLine::text(std::int64_t done, std::int64_t steps, double seconds) {
    std::string line = "step " + vh::groupedNumber(static_cast<std::uint64_t>(done)) + " of " +
                       vh::groupedNumber(static_cast<std::uint64_t>(steps));
    // With no time passed or no step done the rate is 0, and the time left is then unknown instead
    // of a division by zero. For 500 of 2,000 steps in 2 s the rate is 250, and the 1,500 left
    // take 6 s.
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    line += ", " + vh::groupedNumber(static_cast<std::uint64_t>(rate)) + " steps/s, ";
    line += rate > 0 ? durationText(static_cast<double>(steps - done) / rate) + " left"
                     : std::string("time left unknown");
    return line;
}

std::string ProgressLine::clockText(std::int64_t done, std::int64_t steps, double secondsLeft) {
    return "step " + vh::groupedNumber(static_cast<std::uint64_t>(done)) + " of " +
           vh::groupedNumber(static_cast<std::uint64_t>(steps)) + ", " + durationText(secondsLeft) +
           " left on the clock";
}

// Not a plain question: a true answer also records the moment as the last line's, so ask once for
// each line. Calls at 0.9, 1.0, 1.2 and 1.25 s answer no, yes, no, yes.
bool ProgressLine::due() {
    if (!shown_) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) {
        return false;
    }
    last_ = now;
    return true;
}

void ProgressLine::update(std::int64_t done, std::int64_t steps) {
    if (due()) {
        // due() has just set `last_` to the present, so the difference is the run's time so far
        // without a second reading of the clock.
        put(text(done, steps, std::chrono::duration<double>(last_ - start_).count()));
    }
}

void ProgressLine::updateOnClock(std::int64_t done, std::int64_t steps, double secondsLeft) {
    if (due()) {
        put(clockText(done, steps, secondsLeft));
    }
}

void ProgressLine::put(const std::string& line) {
    std::string shown = "\r" + line;
    // A shorter line would leave the old one's tail on the screen. Going from 40 characters to 36
    // adds 4 blanks, then writes the line again so that the cursor rests at its end.
    if (line.size() < width_) {
        shown += std::string(width_ - line.size(), ' ') + "\r" + line;
    }
    width_ = line.size();
    writeAll(fd_, shown);
}

void ProgressLine::erase() {
    // A width of 0 means nothing is on the screen, so a hidden line or a second erase, such as the
    // destructor's, writes nothing.
    if (width_ == 0) {
        return;
    }
    writeAll(fd_, "\r" + std::string(width_, ' ') + "\r");
    width_ = 0;
}

} // namespace vt

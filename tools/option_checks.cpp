// The checks of velqo-host's option values. Each validator has no description
// of its own, so that the help shows the option's one label (N, not N:N).
#include "tools/option_checks.h"

#include "tools/input_file.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vt {

// CLI11 takes an empty result as acceptance and any other text as the error shown, a rule each
// validator here follows. The lambda keeps the pointer, not a copy of the words, so `what` must
// live as long as the validator, as a string literal does.
CLI::Validator nonEmpty(const char* what) {
    return CLI::Validator(
        [what](std::string& text) {
            return text.empty() ? std::string("expected ") + what + ", not an empty text"
                                : std::string();
        },
        "");
}

CLI::Validator wholeFrom(std::int64_t least, std::int64_t most) {
    return CLI::Validator(
        [least, most](std::string& text) {
            // from_chars skips no blanks and takes no plus sign, so " 5" and "+5" are refused. A
            // number too big for 64 bits comes back as an error rather than wrapped.
            std::int64_t value = 0;
            const char* end = text.data() + text.size();
            auto [ptr, error] = std::from_chars(text.data(), end, value);
            // Reaching `end` is what refuses "12x", of which from_chars reads just the 12. Both
            // bounds are allowed values: with 1 to 8, "8" passes and "9" gives "a whole number
            // from 1 to 8, not "9"". With the type's maximum as `most`, the message ends its range
            // with "up".
            return error == std::errc() && ptr == end && value >= least && value <= most
                       ? std::string()
                       : "a whole number from " + std::to_string(least) +
                             (most == std::numeric_limits<std::int64_t>::max()
                                  ? std::string(" up")
                                  : " to " + std::to_string(most)) +
                             ", not \"" + text + "\"";
        },
        "");
}

CLI::Validator stepCount() {
    return CLI::Validator(
        [](std::string& text) {
            std::int64_t value = 0;
            const char* end = text.data() + text.size();
            auto [ptr, error] = std::from_chars(text.data(), end, value);
            // "-1" parses well, so the test of the value is what refuses it; an empty text already
            // fails in from_chars.
            return error == std::errc() && ptr == end && value >= 0
                       ? std::string()
                       : "a whole number of 0 or more, not \"" + text + "\"";
        },
        "");
}

namespace {

// Why a text is no scale, or "" for one: a finite double greater than 0.
std::string scaleFault(const std::string& text) {
    const std::string quoted = "\"" + text + "\"";
    // from_chars would refuse the plus sign anyway; testing it first lets the message name the
    // sign as the reason.
    if (!text.empty() && text[0] == '+') {
        return "a number greater than 0 without a sign, not " + quoted;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    // Out of range is let through here only when the whole text was read: "1e400" goes on to the
    // next step, "1e400x" stops here. An empty text stops here too, so the later look at text[0]
    // has a character to read.
    if (ptr != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return "a number greater than 0, not " + quoted;
    }
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; strtod gives the nearest double
        // (a subnormal, 0 or Inf), the text being plain decimal by now.
        value = std::strtod(text.c_str(), nullptr);
        // A tiny value such as 1e-310 still has a subnormal double, so it is accepted even if
        // from_chars called it out of range.
        if (std::isfinite(value) && value > 0) {
            return "";
        }
        // Without this, "-1e400" would read as minus infinity and get the message about the
        // largest double.
        if (text[0] == '-') {
            return "a number greater than 0, not " + quoted;
        }
        // What is left is 0, as from "1e-400", or infinity, as from "1e400".
        return value == 0 ? "a number greater than 0, not " + quoted +
                                ", which is below the smallest double and reads as 0"
                          : "a number greater than 0 that a double holds, not " + quoted +
                                ", which is beyond the largest double (about 1.8e308)";
    }
    // from_chars also reads the words "inf" and "nan", without an error.
    if (!std::isfinite(value)) {
        return "a finite number greater than 0, not " + quoted;
    }
    return value > 0 ? std::string() : "a number greater than 0, not " + quoted;
}

} // namespace

CLI::Validator positiveScale() {
    return CLI::Validator([](std::string& text) { return scaleFault(text); }, "");
}

CLI::Validator byteSize() {
    return CLI::Validator(
        [](std::string& text) {
            // The text is only tested, not replaced by a count of bytes, so whoever uses the
            // option's value parses it again.
            return parseByteSize(text) ? std::string()
                                       : "a number of bytes such as 1048576, 512K, 256M or "
                                         "2G, not \"" +
                                             text + "\"";
        },
        "");
}

} // namespace vt

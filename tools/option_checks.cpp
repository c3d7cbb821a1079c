// The checks of velqo-host's option values. Each validator has no description
// of its own, so that the help shows the option's one label (N, not N:N).
#include "tools/option_checks.h"

#include "tools/input_file.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vt {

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
            std::int64_t value = 0;
            const char* end = text.data() + text.size();
            auto [ptr, error] = std::from_chars(text.data(), end, value);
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
            return error == std::errc() && ptr == end && value >= 0
                       ? std::string()
                       : "a whole number of 0 or more, not \"" + text + "\"";
        },
        "");
}

CLI::Validator positiveScale() {
    return CLI::Validator(
        [](std::string& text) {
            double value = 0;
            const char* end = text.data() + text.size();
            auto [ptr, error] = std::from_chars(text.data(), end, value);
            return error == std::errc() && ptr == end && std::isfinite(value) && value > 0
                       ? std::string()
                       : "a number greater than 0, not \"" + text + "\"";
        },
        "");
}

CLI::Validator byteSize() {
    return CLI::Validator(
        [](std::string& text) {
            return parseByteSize(text) ? std::string()
                                       : "a number of bytes such as 1048576, 512K, 256M or "
                                         "2G, not \"" +
                                             text + "\"";
        },
        "");
}

} // namespace vt

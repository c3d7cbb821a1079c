// Input signals: their text form, their CSV files and their values over time.
#include "platform/model/signal.h"

#include "platform/io/input_file.h"
#include "platform/io/trimmed.h"
#include "platform/model/model_error.h"
#include "platform/mx/host_array.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include <sys/stat.h>

namespace vh {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A finite decimal number filling all of `text`; one below the smallest
// double reads as the nearest (0 or a subnormal), as a literal does.
bool finiteNumber(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Makes "+5" read as 5.
    if (begin != end && *begin == '+') {
        ++begin; // from_chars takes no plus sign
    }
    auto [ptr, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // Tested before the range error, because from_chars moves ptr past the whole number even when
    // it does not fit a double. "1e999x" is thus refused for its tail.
    if (begin == end || ptr != end) {
        return false;
    }
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; strtod rounds to the nearest
        // double, Inf for an overflow. The text is plain decimal by now.
        value = std::strtod(std::string(begin, end).c_str(), nullptr);
        error = std::errc();
    }
    // from_chars also accepts "inf" and "nan"; isfinite is what turns them away.
    return error == std::errc() && std::isfinite(value);
}

// A cell as a message shows it: a long one cut, so that a line of megabytes
// does not become one of stderr.
std::string cellText(const std::string& cell) {
    constexpr std::size_t kShown = 40;
    if (cell.size() <= kShown) {
        return cell;
    }
    std::size_t cut = kShown;
    // `cell[cut]` is the first byte dropped. If it continues a character (bits 10xxxxxx), the cut
    // moves back to that character's first byte: a three-byte character at bytes 39 to 41 moves it
    // from 40 to 39, so the character is left out whole.
    while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) {
        --cut; // not inside a UTF-8 character
    }
    return cell.substr(0, cut) + "... (" + std::to_string(cell.size()) + " bytes)";
}

// Keeps the slash, so a file name can be appended directly: "models/a.txt" gives "models/". A name
// without a folder gives "", which leaves paths relative to the current directory.
std::string folderOf(const std::string& file) {
    const std::size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

bool isAbsolute(const std::string& path) {
    // Either slash or a drive letter with a colon counts, on every platform.
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() > 1 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
}

// An array rather than a pointer, so that sizeof gives its length: 4 with the closing zero, hence
// the minus 1 where the three bytes are skipped.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The rows of `text`, the CSV file `path`, as a table of column `column`.
std::shared_ptr<const SignalTable> makeTable(const std::string& path, const std::string& text,
                                             std::size_t column, const std::string& modelFile,
                                             int modelLine) {
    auto table = std::make_shared<SignalTable>();
    table->file = path;
    bool first = true;
    // A byte-order mark is no part of the first row, header or not.
    std::size_t start = text.rfind(kByteOrderMark, 0) == 0 ? sizeof kByteOrderMark - 1 : 0;
    // Counts blank rows and the header too, so the number in a message is the row's real line in
    // the file.
    for (int number = 1; start < text.size(); ++number) {
        // Rows end in LF, CR LF or a lone CR (as old Mac programs wrote them).
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string row = trimmed(text.substr(start, end - start));
        // Taking CR LF as one ending keeps the numbering right: in "1,2\r\n3,4" end is 3 and the
        // next row starts at 5. At the end of the text compare finds nothing, start passes the
        // size and the loop stops.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (row.empty()) {
            continue;
        }
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t comma = row.find(',', from);
            // For the last field comma is npos, and substr cuts the huge count down to what is
            // left. A trailing comma gives one more, empty field.
            fields.push_back(trimmed(row.substr(from, comma - from)));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        double time = 0;
        double value = 0;
        // Only the first row that is not blank can be a header; a later one that does not start
        // with a number is an error. A first row that does start with a number goes on as data.
        if (first && !finiteNumber(fields[0], time)) {
            first = false; // a header
            continue;
        }
        first = false;
        auto bad = [&](const std::string& why) { throw ModelError(path, number, why); };
        if (!finiteNumber(fields[0], time)) {
            bad("the time in column 1 is not a finite number: \"" + cellText(fields[0]) + "\"");
        }
        // Guards the index `column - 1` below. Cells in columns other than the time and the one
        // asked for are never parsed, so they may hold text.
        if (fields.size() < column) {
            bad("the row has " + std::to_string(fields.size()) + " columns, column " +
                std::to_string(column) + " was asked for");
        }
        if (!finiteNumber(fields[column - 1], value)) {
            bad("the value in column " + std::to_string(column) + " is not a finite number: \"" +
                cellText(fields[column - 1]) + "\"");
        }
        // Equal times pass, so two rows may share a time to make a jump; only a step back is
        // refused.
        if (!table->times.empty() && time < table->times.back()) {
            bad("the time goes back: " + cellText(fields[0]) + " after " +
                std::to_string(table->times.back()));
        }
        table->times.push_back(time);
        table->values.push_back(value);
    }
    if (table->times.empty()) {
        // Names the model's line rather than the CSV file's, since no row there can be pointed at.
        // A file with just a header ends here as well.
        throw ModelError(modelFile, modelLine, "input: the CSV file " + path + " has no rows");
    }
    return table;
}

// What tells one file from another however it is named: its device and inode
// where the system has them, else its canonical path.
std::string fileIdentity(const std::string& path) {
#if !defined(_WIN32)
    // stat follows symbolic links, so a link and its target, or two hard links, give the same key.
    // What is not a regular file falls through to the path.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
#endif
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    // canonical fails for a file that does not exist; the path then stands in, and the failure is
    // reported when the file is read.
    return error ? path : canonical.string();
}

// Reads the text from left to right with one position, `pos_`, which each method leaves just after
// what it took. Messages give positions counted from 1. The text and the file name are held by
// reference, so they must outlive the parser.
class SignalParser {
  public:
    SignalParser(const std::string& text, const std::string& file, int line, SignalFiles& files)
        : text_(text), file_(file), line_(line), files_(files) {}

    InputSignal parse() {
        InputSignal input;
        skipBlanks();
        if (peek() == '[') {
            ++pos_;
            skipBlanks();
            while (peek() != ']') {
                // `peek` gives a zero character at the end, which is not ']', so the loop needs
                // this test of its own.
                if (atEnd()) {
                    fail("the list has no closing ']'");
                }
                // `item` either moves `pos_` forward or throws, so the loop cannot stand still.
                input.signals.push_back(item());
                skipBlanks();
                if (atEnd()) {
                    fail("the list has no closing ']'");
                }
                // Blanks have been skipped by now, so the character before `pos_` shows whether
                // there were any. `[1 2]` passes on its blank, while `[1-3]` stops at the '-' with
                // '1' before it and fails at position 3.
                if (peek() == ';' || peek() == ',') {
                    ++pos_;
                    skipBlanks();
                    if (peek() == ']') {
                        fail("a separator before ']' without a signal after it");
                    }
                } else if (peek() != ']' && !isBlank(text_[pos_ - 1])) {
                    fail("expected ';', ',' or ']' at position " + std::to_string(pos_ + 1));
                }
            }
            ++pos_;
            if (input.signals.empty()) {
                fail("an empty list: leave input out for 0 V");
            }
        } else {
            input.signals.push_back(item());
        }
        skipBlanks();
        // Also catches a list without brackets: `1 2` stops at position 3.
        if (!atEnd()) {
            fail("unexpected text at position " + std::to_string(pos_ + 1) + ": \"" +
                 text_.substr(pos_, 20) + "\"");
        }
        return input;
    }

  private:
    [[noreturn]] void fail(const std::string& why) const {
        throw ModelError(file_, line_, "input: " + why);
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    // The zero at the end is neither letter, digit nor '_', so loops that test `peek` for these
    // stop there without a check for the end.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    void skipBlanks() {
        while (!atEnd() && isBlank(text_[pos_])) {
            ++pos_;
        }
    }

    Signal item() {
        Signal signal;
        // Words such as `inf` and `nan` take this way too and are refused as unknown signals.
        if (std::isalpha(static_cast<unsigned char>(peek()))) {
            call(signal);
        } else if (peek() == '[') {
            fail("a list inside a list: give one signal per channel, [SIGNAL; SIGNAL]");
        } else {
            // The kind stays Constant, its default.
            signal.a[0] = number();
        }
        return signal;
    }

    double number() {
        const std::size_t start = pos_;
        // Letters are taken along, so `2x` is refused as one bad number instead of being split
        // into 2 and x.
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '.' ||
                            peek() == '+' || peek() == '-')) {
            const char c = peek();
            ++pos_;
            // The sign of an exponent belongs to the number: `1e-3` is one token, while `1-3` ends
            // before the '-'. A leading sign is accepted because it stands at `start`.
            if ((c == 'e' || c == 'E') && (peek() == '+' || peek() == '-')) {
                ++pos_;
            } else if ((c == '+' || c == '-') && pos_ - 1 != start) {
                --pos_; // a sign inside a number ends it
                break;
            }
        }
        const std::string token = text_.substr(start, pos_ - start);
        double value = 0;
        if (!finiteNumber(token, value)) {
            fail("expected a finite number at position " + std::to_string(start + 1) +
                 (token.empty() ? std::string() : ", not \"" + token + "\""));
        }
        return value;
    }

    void expect(char c) {
        // Skips blanks on both sides, so the caller finds the next argument, or the closing
        // bracket, directly at `pos_`.
        skipBlanks();
        if (peek() != c) {
            fail(std::string("expected '") + c + "' at position " + std::to_string(pos_ + 1));
        }
        ++pos_;
        skipBlanks();
    }

    void call(Signal& signal) {
        const std::size_t start = pos_;
        while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_') {
            ++pos_;
        }
        const std::string name = text_.substr(start, pos_ - start);
        struct Form {
            const char* name;
            SignalKind kind;
            int count;
            const char* usage;
        };
        // `count` must not exceed 4, the size of `Signal::a`, because each argument is stored at
        // its own index.
        static const Form forms[] = {
            {"step", SignalKind::Step, 3, "step(t, before, after)"},
            {"ramp", SignalKind::Ramp, 2, "ramp(slope, start)"},
            {"sine", SignalKind::Sine, 4, "sine(amplitude, frequency, offset, phase)"},
            {"square", SignalKind::Square, 4, "square(amplitude, frequency, offset, duty)"},
            {"csv", SignalKind::Csv, 2, "csv('file.csv', column)"},
        };
        const Form* form = nullptr;
        for (const Form& f : forms) {
            form = name == f.name ? &f : form;
        }
        if (form == nullptr) {
            fail("unknown signal \"" + name +
                 "\" (the signals are a number, step, ramp, sine, square and csv)");
        }
        signal.kind = form->kind;
        expect('(');
        std::string path;
        int count = 0;
        while (peek() != ')') {
            if (count > 0) {
                expect(',');
            }
            // Comes before the argument is stored and so keeps `count` inside `signal.a`. Too few
            // arguments are found after the loop.
            if (count >= form->count) {
                fail(name + " takes " + std::to_string(form->count) + " arguments: " + form->usage);
            }
            // The file name is argument 0 and is not stored in `a`, so `a[0]` stays 0 and the
            // column lands in `a[1]`.
            if (form->kind == SignalKind::Csv && count == 0) {
                path = quoted(form->usage);
            } else {
                signal.a[count] = number();
            }
            ++count;
            skipBlanks();
            if (atEnd()) {
                fail("no closing ')': " + std::string(form->usage));
            }
        }
        ++pos_;
        if (count != form->count) {
            fail(name + " takes " + std::to_string(form->count) + " arguments: " + form->usage);
        }
        if (form->kind == SignalKind::Square) {
            if (signal.a[1] < 0) {
                fail("square: the frequency must be 0 or more");
            }
            if (!(signal.a[3] >= 0 && signal.a[3] <= 1)) {
                fail("square: the duty is a fraction from 0 to 1");
            }
        }
        if (form->kind == SignalKind::Csv) {
            const double column = signal.a[1];
            // The upper bound and the whole-number test make the cast to std::size_t below exact;
            // 2.5 is refused, not rounded.
            if (!(column >= 2 && column <= 1e6 && std::trunc(column) == column)) {
                fail("csv: the column counts from 1, column 1 being the time: give 2 or more");
            }
            if (path.empty()) {
                fail("csv: the file name is empty");
            }
            // For a model "models/a.txt" the name 'in.csv' is opened as "models/in.csv". The file
            // is read now, so a bad row shows up while the model is parsed.
            signal.table = files_.table(isAbsolute(path) ? path : folderOf(file_) + path,
                                        static_cast<std::size_t>(column), file_, line_);
        }
    }

    // A text in single quotes, a quote inside doubled.
    std::string quoted(const char* usage) {
        if (peek() != '\'') {
            fail(std::string("expected a file name in quotes: ") + usage);
        }
        std::string out;
        // For `'it''s.csv'` the pair adds one quote: `pos_` moves once in the branch and once in
        // the loop header, passing both. A single quote ends the text, and `pos_` is left behind
        // it.
        for (++pos_;; ++pos_) {
            if (atEnd()) {
                fail("the file name has no closing quote");
            }
            if (text_[pos_] == '\'') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                    out += '\'';
                    ++pos_;
                    continue;
                }
                ++pos_;
                return out;
            }
            out += text_[pos_];
        }
    }

    const std::string& text_;
    const std::string& file_;
    int line_;
    SignalFiles& files_;
    std::size_t pos_ = 0;
};

} // namespace

std::shared_ptr<const SignalTable> SignalFiles::table(const std::string& path, std::size_t column,
                                                      const std::string& modelFile, int modelLine) {
    const std::string identity = fileIdentity(path);
    // The key holds the column as well, as one file may supply several signals from different
    // columns.
    if (auto found = tables_.find({identity, column}); found != tables_.end()) {
        return found->second;
    }
    // Adds a null entry when the file is new. References into a std::map stay valid while others
    // are added, so `text` can be filled in place.
    std::shared_ptr<const std::string>& text = texts_[identity];
    if (!text) {
        try {
            text = std::make_shared<const std::string>(
                readInputFile(path, limit_.bytes, limit_.raiseWith));
        } catch (const InputError& e) {
            // Removes the null entry, so `texts_` keeps only files that were read. `text` refers
            // to nothing after this and must not be used before the throw.
            texts_.erase(identity);
            throw ModelError(modelFile, modelLine,
                             "input: cannot read the CSV file " + path + ": " + e.what());
        }
    }
    // Another column of a file already read starts here from the stored text. If a row is bad this
    // throws before anything is added to `tables_`.
    auto table = makeTable(path, *text, column, modelFile, modelLine);
    tables_.emplace(std::make_pair(identity, column), table);
    return table;
}

InputSignal parseInputSignal(const std::string& text, const std::string& modelFile, int line,
                             SignalFiles& files) {
    return SignalParser(text, modelFile, line, files).parse();
}

InputSignal parseInputSignal(const std::string& text, const std::string& modelFile, int line) {
    // Lives for this call only, so a CSV file is read again on the next one; the tables survive
    // through the shared pointers in the result.
    SignalFiles files;
    return parseInputSignal(text, modelFile, line, files);
}

void checkSignalCount(const InputSignal& signal, const HostArray* channels,
                      const std::string& modelFile, int line) {
    // No signal or a single one suits any number of channels, so only lists of two or more are
    // compared: three signals for two channels fail.
    if (signal.signals.size() <= 1 || channels == nullptr) {
        return;
    }
    const std::int64_t width = channels->numberOfElements();
    if (!signal.fits(static_cast<std::size_t>(width))) {
        throw ModelError(modelFile, line,
                         "input: " + std::to_string(signal.signals.size()) + " signals for " +
                             std::to_string(width) + (width == 1 ? " channel" : " channels") +
                             ": give one signal for every channel or one per channel");
    }
}

} // namespace vh

// Interpreter literals: a number, a matrix of numbers, or a quoted text.
//
// Grammar, as a user types it at the interpreter's prompt:
//   literal := text | matrix | element | class "(" (matrix | element) ")"
//   class   := "double" | "single" | "int8" ... "uint64" | "logical"
//   text    := "'" { char | "''" } "'"
//   matrix  := "[" rows "]", rows separated by ";" or a line feed, elements by
//              "," or blanks
//   element := [sign] term { ("+" | "-") [sign] term }
//   term    := number ["i" | "j"] | "Inf" | "inf" | "NaN" | "nan"
// Inside brackets a sign that follows a blank and precedes a non-blank starts
// a new element: [1 -2] has two elements, [1 - 2] and [1-2] one.
// A class converts its real argument as the interpreter does: integers to the
// nearest, ties away from zero, saturated, NaN 0; logical refuses NaN.
#include "platform/model/literal.h"

#include "platform/mx/host_array.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vh {
namespace {

// One element as the sum of its terms. `complex` records that some term carried i or j, not that
// imag is nonzero: 1+0i is complex.
struct Element {
    double real = 0;
    double imag = 0;
    bool complex = false;
};

// A matrix's elements, column-major.
struct Values {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<double> real;
    std::vector<double> imag; // empty unless complex
    bool complex = false;
};

// The line feed is left out on purpose: inside brackets it ends a row. skipSpace accepts it where
// rows do not matter.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// The cast matters: isalnum is undefined for a negative char, which a byte from 0x80 up can be.
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Shows a character in an error message; one that does not print appears in hex, so a bell reads
// as byte 0x07.
std::string quoted(char c) {
    if (std::isprint(static_cast<unsigned char>(c))) {
        return std::string("'") + c + "'";
    }
    static const char* const hex = "0123456789abcdef";
    unsigned char u = static_cast<unsigned char>(c);
    return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
}

// A recursive-descent parser with a single cursor, pos_. Each parsing method starts at the cursor
// and leaves it just past what it took, and lookahead that fails must put it back. Errors are
// thrown as LiteralError with an offset into the text. The object keeps a reference to the text,
// which must outlive it, and serves for one parse.
class Parser {
  public:
    explicit Parser(const std::string& text) : s_(text) {}

    // Chooses the form from the first character after leading space. In each form the end of the
    // literal is checked before the array is built, so trailing characters raise an error with no
    // array yet made.
    HostArray* parse() {
        skipSpace();
        if (atEnd()) {
            fail("expected a number, '[' or a quoted text, found nothing");
        }
        HostArray* result = nullptr;
        char c = s_[pos_];
        if (c == '\'') {
            std::string text = parseText();
            expectEnd();
            result = makeText(text);
        } else if (c == '[') {
            result = parseMatrix();
        } else if (HostArray* converted = parseClassCall()) {
            // Tried before the test for a number's first character, which would refuse the d of
            // double(...) and take the i of int8(...) for the start of inf.
            result = converted;
        } else if (c == '"') {
            fail("double-quoted strings are not supported: write 'text'");
        } else if (std::string_view("+-.0123456789IiNn").find(c) == std::string_view::npos) {
            fail(std::string("expected a number, '[' or a quoted text, found ") + quoted(c));
        } else {
            // Outside brackets a blank does not separate elements, so "1 -2" is a subtraction and
            // gives -1.
            Element e = parseElement(false);
            expectEnd();
            result = e.complex ? makeComplex(1, 1, {e.real}, {e.imag}) : makeScalar(e.real);
        }
        return result;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const { throw LiteralError(what, pos_); }
    [[noreturn]] void failAt(const std::string& what, std::size_t at) const {
        throw LiteralError(what, at);
    }

    bool atEnd() const { return pos_ >= s_.size(); }
    // Gives NUL past the end, so callers can look ahead without a bounds check. A NUL byte within
    // the text looks the same; atEnd tells the two apart.
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
    }
    // The result tells whether anything was skipped, since within a matrix a blank is itself a
    // separator.
    bool skipBlanks() {
        std::size_t start = pos_;
        while (!atEnd() && isBlank(s_[pos_])) {
            ++pos_;
        }
        return pos_ != start;
    }
    void skipSpace() {
        while (!atEnd() && (isBlank(s_[pos_]) || s_[pos_] == '\n')) {
            ++pos_;
        }
    }

    void expectEnd() {
        skipSpace();
        if (!atEnd()) {
            std::string what = "expected the end of the literal, found " + quoted(s_[pos_]);
            // What follows looks like another value, so the message adds how to write several.
            if (isDigit(s_[pos_]) || s_[pos_] == '.' || s_[pos_] == '[' || s_[pos_] == '\'') {
                what += " (write several values as a matrix: [1 2])";
            }
            fail(what);
        }
    }

    // name(argument) when the literal starts with a word followed by '(';
    // null, with nothing consumed, otherwise.
    HostArray* parseClassCall() {
        // The scan uses local indices, so returning null leaves pos_ untouched and parse can try
        // the same characters as a number.
        std::size_t start = pos_;
        std::size_t end = start;
        while (end < s_.size() && isWordChar(s_[end])) {
            ++end;
        }
        std::size_t open = end;
        while (open < s_.size() && isBlank(s_[open])) {
            ++open;
        }
        // A word without a parenthesis, such as Inf, leaves here and is read as a number; so does
        // text that starts with a sign or a point.
        if (end == start || open >= s_.size() || s_[open] != '(') {
            return nullptr;
        }
        const std::string name = s_.substr(start, end - start);
        ArrayClass arrayClass = ArrayClass::Double;
        // The cursor still stands at the name, so the error points there and not at the
        // parenthesis.
        if (!numericClassNamed(name, &arrayClass)) {
            fail("unknown class '" + name +
                 "': write double, single, int8 to int64, uint8 to uint64 or logical");
        }
        pos_ = open + 1;
        skipSpace();
        // Kept for the errors found after the cursor has moved past the argument.
        std::size_t argument = pos_;
        Values values;
        if (peek() == '[') {
            values = parseMatrixValues();
        } else if (atEnd() ||
                   std::string_view("+-.0123456789IiNn").find(peek()) == std::string_view::npos) {
            fail("expected a number or '[' as the argument of " + name +
                 (atEnd() ? std::string(", found the end of the literal")
                          : ", found " + quoted(peek())));
        } else {
            Element e = parseElement(false);
            // imag is filled even for a real element; the code below goes by the complex flag and
            // ignores it then.
            values = Values{1, 1, {e.real}, {e.imag}, e.complex};
        }
        skipSpace();
        if (peek() != ')') {
            fail(atEnd() ? "expected ')' to close " + name + "(...)"
                         : "expected ')' to close " + name + "(...), found " + quoted(peek()));
        }
        ++pos_;
        // A class call is a whole literal and not a term, so int8(1)+2 is refused here.
        expectEnd();
        if (values.complex && arrayClass != ArrayClass::Double) {
            failAt("complex values of class " + name + " are not supported", argument);
        }
        if (arrayClass == ArrayClass::Double) {
            return values.complex ? makeComplex(values.rows, values.columns, std::move(values.real),
                                                std::move(values.imag))
                                  : makeReal(values.rows, values.columns, std::move(values.real));
        }
        // The conversion reports a value it refuses without knowing the text, so its message is
        // passed on with the argument's offset.
        try {
            return makeOfClass(arrayClass, {values.rows, values.columns}, std::move(values.real));
        } catch (const std::invalid_argument& e) {
            failAt(e.what(), argument);
        }
    }

    std::string parseText() {
        ++pos_; // opening quote
        std::string text;
        for (;;) {
            // The error points at the end of the text, where the closing quote was expected, not
            // at the opening one.
            if (atEnd()) {
                failAt("expected the closing quote of the text", s_.size());
            }
            char c = s_[pos_++];
            if (c == '\'') {
                // Two quotes in a row stand for one, and a quote followed by anything else closes
                // the text: 'it''s' gives it's.
                if (peek() == '\'') {
                    text += '\'';
                    ++pos_;
                    continue;
                }
                return text;
            }
            text += c;
        }
    }

    // One term with its sign applied; imaginary when it carries i or j.
    Element parseTerm() {
        bool negative = false;
        // This is the term's own sign; parseElement has already taken any joining operator. In 1 -
        // -2 the term is -2, which the caller negates, giving 3.
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++pos_;
        }
        std::size_t start = pos_;
        Element e;
        double value = 0;
        bool imaginary = false;
        // A point starts a number only with a digit after it, so ".5" is accepted and "." alone is
        // not. "5." passes, as the digits after a point may be missing.
        if (isDigit(peek()) || (peek() == '.' && isDigit(peek(1)))) {
            while (isDigit(peek())) {
                ++pos_;
            }
            if (peek() == '.') {
                ++pos_;
                while (isDigit(peek())) {
                    ++pos_;
                }
            }
            if (peek() == 'e' || peek() == 'E') {
                std::size_t mark = pos_;
                ++pos_;
                if (peek() == '+' || peek() == '-') {
                    ++pos_;
                }
                // strtod would stop quietly before an incomplete exponent and read "1e+" as 1, so
                // it is refused here.
                if (!isDigit(peek())) {
                    failAt("expected the digits of an exponent after " + quoted(s_[mark]), pos_);
                }
                while (isDigit(peek())) {
                    ++pos_;
                }
            }
            // strtod rounds correctly and gives Inf for 1e999 and 0 for 1e-999,
            // which is what the interpreter gives too.
            value = std::strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
            // The i or j counts only when no word character follows. In "2if" it is left in place
            // for the check after the number to refuse.
            if ((peek() == 'i' || peek() == 'j') && !isWordChar(peek(1))) {
                imaginary = true;
                ++pos_;
            }
        } else if (s_.compare(pos_, 3, "Inf") == 0 || s_.compare(pos_, 3, "inf") == 0) {
            pos_ += 3;
            value = std::numeric_limits<double>::infinity();
        } else if (s_.compare(pos_, 3, "NaN") == 0 || s_.compare(pos_, 3, "nan") == 0) {
            pos_ += 3;
            value = std::numeric_limits<double>::quiet_NaN();
        } else if (atEnd()) {
            fail("expected a number, found the end of the literal");
        } else {
            fail("expected a number, found " + quoted(s_[pos_]));
        }
        // Catches what runs on from a number: "1.2.3" stops at the second point, and "Infinity"
        // and "Infi" at the letter after Inf.
        if (isWordChar(peek()) || peek() == '.') {
            fail("expected a separator or an operator after the number, found " + quoted(s_[pos_]));
        }
        if (negative) {
            // Negated after conversion, so that "-0" keeps its sign as negative zero.
            value = -value;
        }
        if (imaginary) {
            // The term is 0 + value*i; its sign applies to both parts.
            e.real = negative ? -0.0 : 0.0;
            e.imag = value;
            e.complex = true;
        } else {
            e.real = value;
            // The sign applies to the absent imaginary part too, as negating a whole complex
            // number does. In -0 - 0i both parts then stay -0, where a +0 here would turn the
            // imaginary sum into +0.
            e.imag = negative ? -0.0 : 0.0;
        }
        return e;
    }

    // Terms joined by + and -, summed as complex numbers are.
    Element parseElement(bool inMatrix) {
        Element sum = parseTerm();
        for (;;) {
            std::size_t mark = pos_;
            bool blankBefore = skipBlanks();
            char c = peek();
            if (c != '+' && c != '-') {
                // The blanks are given back because the matrix loop must see them: in [1 2] the
                // blank after 1 is the separator, and without it the 2 would be refused.
                pos_ = mark;
                return sum;
            }
            // All three conditions are needed. [1-2] has no blank before the sign and [1 - 2] has
            // one after it, so both go on as a subtraction.
            if (inMatrix && blankBefore && !isBlank(peek(1))) {
                pos_ = mark; // [1 -2]: the sign starts the next element
                return sum;
            }
            ++pos_;
            // Blanks may follow the operator but not a term's own sign: "1 - -2" is accepted, "1 -
            // - 2" is refused.
            skipBlanks();
            Element term = parseTerm();
            if (c == '-') {
                term.real = -term.real;
                term.imag = -term.imag;
            }
            sum.real += term.real;
            sum.imag += term.imag;
            // Once a term is imaginary the sum stays complex, even if the imaginary parts cancel,
            // as in 1i-1i.
            sum.complex = sum.complex || term.complex;
        }
    }

    HostArray* parseMatrix() {
        Values values = parseMatrixValues();
        expectEnd();
        return values.complex ? makeComplex(values.rows, values.columns, std::move(values.real),
                                            std::move(values.imag))
                              : makeReal(values.rows, values.columns, std::move(values.real));
    }

    // The elements of [...], up to and with the closing bracket.
    Values parseMatrixValues() {
        std::size_t open = pos_;
        ++pos_; // '['
        // The last entry is the row being filled, and rowStarts runs parallel to it with the
        // offset to name in an error. A new row must be added to both.
        std::vector<std::vector<Element>> rows(1);
        std::vector<std::size_t> rowStarts{pos_};
        bool complex = false;
        // True just after an element, until a comma or a row end is met. A blank also lets the
        // next element start, but leaves this flag set.
        bool needSeparator = false;
        for (;;) {
            bool blank = skipBlanks();
            if (atEnd()) {
                fail("expected ']' to close the matrix");
            }
            char c = s_[pos_];
            if (c == ']') {
                ++pos_;
                break;
            }
            // Comes before the comma rules, so a row may end in a comma: [1,;2] has two rows.
            if (c == ';' || c == '\n') {
                ++pos_;
                rows.emplace_back();
                rowStarts.push_back(pos_);
                needSeparator = false;
                continue;
            }
            if (c == ',') {
                // Refuses a comma with no element before it, as in [,1] and [1,,2]. [1 ,2] passes,
                // since the blank does not clear the flag.
                if (!needSeparator) {
                    fail("expected a number before ','");
                }
                ++pos_;
                needSeparator = false;
                continue;
            }
            if (needSeparator && !blank) {
                fail("expected ',', ';', a blank or ']' between elements, found " + quoted(c));
            }
            if (c == '\'' || c == '"' || c == '[') {
                fail("expected a number in the matrix, found " + quoted(c) +
                     " (a matrix holds numbers only)");
            }
            if (rows.back().empty()) {
                // Moves the row's offset from just after its separator to its first element, past
                // any blanks.
                rowStarts.back() = pos_;
            }
            Element e = parseElement(true);
            complex = complex || e.complex;
            rows.back().push_back(e);
            needSeparator = true;
        }

        // Empty rows, as in [1 2;] or [;], are dropped as the interpreter does.
        std::vector<std::vector<Element>> kept;
        std::size_t columns = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // A matrix with no elements at all, such as [] or [;], keeps no row and comes out as 0
            // by 0.
            if (rows[r].empty()) {
                continue;
            }
            if (kept.empty()) {
                columns = rows[r].size();
            } else if (rows[r].size() != columns) {
                // The message counts kept rows from 0, while the offset is looked up by the
                // original index r. For [1 2;;3] it names row 1 and points at the 3.
                failAt("expected " + std::to_string(columns) + " element" +
                           (columns == 1 ? "" : "s") + " in row " + std::to_string(kept.size()) +
                           " as in row 0, found " + std::to_string(rows[r].size()),
                       rowStarts[r]);
            }
            kept.push_back(std::move(rows[r]));
        }
        // Checked before the casts below, which would otherwise change a count too large for 32
        // bits.
        const std::size_t limit = std::numeric_limits<std::int32_t>::max();
        if (kept.size() > limit || columns > limit) {
            failAt("matrix too large", open);
        }
        auto m = static_cast<std::int32_t>(kept.size());
        auto n = static_cast<std::int32_t>(columns);
        std::vector<double> real(kept.size() * columns);
        // A single complex element gives the whole matrix an imaginary part; without one the
        // vector stays empty.
        std::vector<double> imag(complex ? real.size() : 0);
        for (std::size_t r = 0; r < kept.size(); ++r) {
            for (std::size_t col = 0; col < columns; ++col) {
                // For [1 2; 3 4] the 2 (r = 0, col = 1) goes to index 2, so the order stored is 1,
                // 3, 2, 4.
                std::size_t at = col * kept.size() + r; // column-major
                real[at] = kept[r][col].real;
                if (complex) {
                    // A real element gets plain +0 here, not the -0 that parseTerm gives a
                    // negative one: in [-1 2i] the imaginary part of -1 is +0.
                    imag[at] = kept[r][col].complex ? kept[r][col].imag : 0.0;
                }
            }
        }
        return Values{m, n, std::move(real), std::move(imag), complex};
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

// Atomic: the tools parse literals of their own, on any thread.
std::atomic<std::size_t> parsed{0};

} // namespace

HostArray* parseLiteral(const std::string& text) {
    // Counted before parsing, so a text that is refused counts too. Relaxed order is enough, as
    // the count guards no other data.
    parsed.fetch_add(1, std::memory_order_relaxed);
    return Parser(text).parse();
}

std::size_t literalsParsed() {
    return parsed.load(std::memory_order_relaxed);
}

} // namespace vh

// The SVG element writer's attributes, numbers and escapes.
#include "platform/report/svg_element.h"

#include "platform/io/display_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vh {

namespace {

// Length of the well-formed UTF-8 character XML allows at `text[k]`, or 0.
std::size_t characterLength(std::string_view text, std::size_t k) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char c = byte(k);
    // The lead byte gives the length. 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could
    // only start an overlong form, and from 0xF5 up the code would pass 0x10FFFF; these yield 0.
    std::size_t length = c < 0x80                 ? 1
                         : c >= 0xC2 && c <= 0xDF ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
    // Has to come before the loop, which reads the following bytes without a bound of its own.
    if (length == 0 || k + length > text.size()) {
        return 0;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. Each
    // further byte adds six bits, so E2 82 AC goes 0x2, 0x82, 0x20AC.
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t n = 1; n < length; ++n) {
        if ((byte(k + n) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(k + n) & 0x3F);
    }
    // Refuses codes written with more bytes than they need; for two bytes the lead byte test has
    // already done so. Surrogates, 0xFFFE and 0xFFFF are well-defined numbers but not characters
    // in XML.
    const bool shortest = length < 3 || (length == 3 ? code >= 0x800 : code >= 0x10000);
    const bool allowed =
        code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) && code != 0xFFFE && code != 0xFFFF;
    return shortest && allowed ? length : 0;
}

} // namespace

// displayText runs first, and its result is then escaped for XML, so whatever it puts in is
// escaped too. The text suits both element content and quoted attribute values.
std::string svgText(std::string_view text) {
    const std::string shown = displayText(text);
    std::string out;
    out.reserve(shown.size());
    for (std::size_t k = 0; k < shown.size();) {
        const std::size_t length = characterLength(shown, k);
        // Only the one byte is replaced, by a visible form such as \xFF, and reading resumes at
        // the next, so a broken character doesn't swallow a good one after it.
        if (length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(shown[k]));
            out += escape;
            ++k;
            continue;
        }
        // Looking at the first byte is enough: the five characters with an entity are single
        // bytes, and no lead byte of a longer character equals one of them.
        switch (shown[k]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.append(shown, k, length);
        }
        k += length;
    }
    return out;
}

void appendPixel(std::string& out, double value) {
    // Far off the picture is as good as any farther, and has a short text.
    constexpr double kFarthest = 1e7;
    // NaN has to be caught before clamp, which would pass it through.
    value = std::isnan(value) ? 0 : std::clamp(value, -kFarthest, kFarthest);
    char text[48];
    // Adding 0.0 turns negative zero into plain zero. to_chars ignores the locale, so the decimal
    // separator is a point; 12.34 gives "12.3".
    auto [end, error] =
        std::to_chars(text, text + sizeof text, value + 0.0, std::chars_format::fixed, 1);
    out.append(text, error == std::errc() ? end : text);
}

// The start tag is begun at once and left unfinished. Attributes may follow through set and with;
// then exactly one of close, content or open must end the tag before anything else is written to
// the same string.
SvgElement::SvgElement(std::string& out, const char* name) : out_(out), name_(name) {
    out_ += '<';
    out_ += name_;
}

// The value is written as given. Text that may hold quotes or markup characters has to pass
// through svgText first.
SvgElement& SvgElement::set(const char* attribute, std::string_view value) {
    out_ += ' ';
    out_ += attribute;
    out_ += "=\"";
    out_ += value;
    out_ += '"';
    return *this;
}

SvgElement& SvgElement::set(const char* attribute, double pixels) {
    out_ += ' ';
    out_ += attribute;
    out_ += "=\"";
    appendPixel(out_, pixels);
    out_ += '"';
    return *this;
}

// Takes attributes already written out, names and quotes included, and adds only the space before
// them.
SvgElement& SvgElement::with(std::string_view attributes) {
    out_ += ' ';
    out_ += attributes;
    return *this;
}

void SvgElement::close() {
    out_ += "/>\n";
}

// Escapes the text itself, so callers pass it raw; text already put through svgText would be
// escaped twice.
void SvgElement::content(std::string_view text) {
    out_ += '>';
    out_ += svgText(text);
    out_ += "</";
    out_ += name_;
    out_ += ">\n";
}

// Ends the start tag but not the element: children are appended next, and the caller writes the
// end tag.
void SvgElement::open() {
    out_ += ">\n";
}

// The counterpart of open for a g element; an element of another name needs its own end tag.
void closeGroup(std::string& out) {
    out += "</g>\n";
}

} // namespace vh

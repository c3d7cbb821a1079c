// A model's code-generation record.
#include "platform/report/rtw_record.h"

#include "host/block_record.h"
#include "platform/io/display_text.h"
#include "platform/mx/host_array.h"
#include "platform/report/report_names.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace vh {

namespace {

// A text in the record: in double quotes, with quotes, backslashes and
// control characters escaped as the record's strings are, so that no text
// starts a line of its own.
std::string recordText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below; as unsigned they are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            char escape[8];
            // Always three octal digits, so a digit that follows in the text can't be read as part
            // of the escape: byte 1 before "2" gives \0012.
            std::snprintf(escape, sizeof escape, "\\%03o", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The pair's code decides which member is read: a single text, a list of texts, or numbers with
// optional imaginary parts. A single text that is missing is written as an empty quoted one.
std::string rtwValue(const NameValuePair& pair) {
    if (pair.code == kWriteText || pair.code == kWriteString) {
        return recordText(pair.texts.empty() ? "" : pair.texts[0]);
    }
    std::string text;
    const std::size_t count = pair.code == kWriteStrings ? pair.texts.size() : pair.real.size();
    for (std::size_t k = 0; k < count; ++k) {
        text += k == 0 ? "" : ", ";
        if (pair.code == kWriteStrings) {
            text += recordText(pair.texts[k]);
        } else {
            text += formatReal(pair.real[k]);
            // An empty imag means real data. Otherwise it must be as long as real, since both are
            // read at the same index.
            if (!pair.imag.empty()) {
                // The plus joins the two parts, so 1 and 2 give "1+2i". A negative part, negative
                // zero included, gets none and relies on formatReal for its sign.
                text += (pair.imag[k] < 0 || std::signbit(pair.imag[k]) ? "" : "+") +
                        formatReal(pair.imag[k]) + "i";
            }
        }
    }
    // One number stands bare, while a list of texts keeps its brackets even with one entry. No
    // numbers at all give "[]".
    return count == 1 && pair.code != kWriteStrings ? text : "[" + text + "]";
}

// Follows the rule rtwValue has for numbers: one value is bare, several are bracketed, none give
// "[]". Dimensions 2 and 3 become "[2, 3]".
template <typename T> std::string rtwList(const std::vector<T>& values) {
    std::string text;
    for (std::size_t k = 0; k < values.size(); ++k) {
        text += (k == 0 ? "" : ", ") + formatReal(static_cast<double>(values[k]));
    }
    return values.size() == 1 ? text : "[" + text + "]";
}

} // namespace

// Builds the whole record in memory and returns it, blocks in the order of the report. Names and
// paths go through recordText, so a quote or line break in them can't end the string or the line
// and upset the nesting.
std::string rtwRecordText(const SimulationReport& report) {
    std::ostringstream out;
    out << "# code-generation record of model " << displayText(report.model)
        << ", written by velqo-host\n"
        << "Model {\n"
        << "  Name " << recordText(report.model) << "\n"
        << "  NumBlocks " << report.blocks.size() << "\n";
    for (const BlockReport& block : report.blocks) {
        out << "  Block {\n"
            << "    Type S-Function\n"
            << "    Name " << recordText(block.name) << "\n"
            << "    Path " << recordText(block.path) << "\n"
            << "    FunctionName \"velqoao\"\n";
        // Only the last entry is written, which is the state the run ended with. The test is
        // needed because back() on an empty list is undefined.
        if (!block.runtime.empty()) {
            for (const RuntimeParamReport& param : block.runtime.back().params) {
                // A parameter that was not registered leaves no trace in the record.
                if (!param.registered) {
                    continue;
                }
                out << "    RunTimeParameter {\n"
                    << "      Name " << recordText(param.name) << "\n"
                    << "      DataType " << dataTypeName(param.dataType) << "\n"
                    << "      Dimensions " << rtwList(param.dims) << "\n"
                    << "      Value " << rtwList(param.values) << "\n"
                    << "    }\n";
            }
        }
        // This group is written even when the block has no pairs. Pairs keep their order, and a
        // repeated name is written again, not merged.
        out << "    SFcnParamSettings {\n";
        for (const NameValuePair& pair : block.rtw) {
            out << "      " << displayText(pair.name) << " " << rtwValue(pair) << "\n";
        }
        out << "    }\n"
            << "  }\n";
    }
    out << "}\n";
    return out.str();
}

} // namespace vh

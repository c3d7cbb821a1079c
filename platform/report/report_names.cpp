// What velqo-host's reports and its commands show alike.
#include "platform/report/report_names.h"

#include "platform/engine/time_base.h"
#include "platform/mx/host_array.h"

#include <cmath>
#include <cstdio>

namespace vh {

std::string hexText(double value) {
    // The comparison is negated so that NaN, which fails both tests, is refused too. The range has
    // to be checked before the cast below, since converting a double that doesn't fit in unsigned
    // is undefined.
    if (!(value >= 0 && value <= 4294967295.0) || std::trunc(value) != value) {
        return "";
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

const char* dataTypeName(std::int32_t dataType) {
    // The data type is the index into this table, so the order of the names is fixed and the bound
    // below must follow its length.
    static const char* const names[] = {"double", "single", "int8",   "uint8",  "int16",
                                        "uint16", "int32",  "uint32", "boolean"};
    return dataType >= 0 && dataType <= 8 ? names[dataType] : "unknown";
}

std::string pairTypeName(const NameValuePair& pair) {
    // Codes 0 to 2 carry text; the others numbers of the data type.
    if (pair.code <= 2) {
        return "text";
    }
    // Bit 0x10000 marks complex data and the low 16 bits hold the data type: 0x10001 gives
    // "complex single".
    return std::string((pair.dataType & 0x10000) != 0 ? "complex " : "") +
           dataTypeName(pair.dataType & 0xFFFF);
}

const char* outcomeName(ChangeReport::Outcome outcome) {
    switch (outcome) {
    case ChangeReport::Outcome::Applied:
        return "applied";
    case ChangeReport::Outcome::Refused:
        return "refused";
    case ChangeReport::Outcome::Failed:
        return "failed";
    // Shares the return after the switch, which also answers for a value outside the enumeration.
    // Without a default, compilers can warn when a new outcome is not handled.
    case ChangeReport::Outcome::NotReached:
        break;
    }
    return "not reached";
}

// Only the elements named here get a meaning; the others are shown as the host's own. The value
// matters just for the three words shown in hex, and their parentheses stay empty when hexText
// refuses it.
std::string sizeMeaning(int k, double value) {
    switch (k) {
    case 2:
        return "numOutputPorts: output ports";
    case 3:
        return "numInputPorts: input ports";
    case 6:
        return "numSampleTimes: sample times";
    case 7:
        return "numDialogParamsExpected: parameters expected";
    case 8:
    case 9:
    case 10:
        // One text serves three elements, told apart by their index: "count8", "count9",
        // "count10".
        return "count" + std::to_string(k) + ": further count";
    case 19:
        return "recordVersion: record version (" + hexText(value) + ")";
    case 23:
        return "options: options word (" + hexText(value) + ")";
    case 31:
        return "sizeFlags: size flags (" + hexText(value) + ")";
    default:
        return "(host's)";
    }
}

std::string sizeLine(int k, double value) {
    char line[64];
    // Index and value are padded to fixed widths so that the lines of a listing align. The meaning
    // is appended outside the buffer, so its length is not limited by it.
    std::snprintf(line, sizeof line, "%2d %12s  ", k, formatReal(value).c_str());
    return line + sizeMeaning(k, value);
}

std::string whereText(const BlockError& error) {
    // A negative step means the error belongs to no step, and the prefix is left out.
    std::string text = error.step >= 0 ? "step " + std::to_string(error.step) + ", " : "";
    if (error.flag == kInitializationFlag) {
        return text + "initialization call (" + methodName(error.flag) + ")";
    }
    return text + "flag " + std::to_string(error.flag) + " (" + methodName(error.flag) + ")";
}

double tickSeconds(std::int64_t ticks) {
    // Both sides are converted first; dividing the integers would drop the fraction of a second.
    return static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
}

bool runsOtherThanDeclared(const BlockReport& block) {
    // Without a known sample time or with a period of no ticks there is nothing to compare, and
    // the answer is false. The comparison has no tolerance, so any difference left by rounding to
    // whole ticks counts.
    return block.haveSampleTime && block.periodTicks > 0 &&
           (tickSeconds(block.periodTicks) != block.period ||
            tickSeconds(block.offsetTicks) != block.offset);
}

} // namespace vh

// What velqo-host's reports and its commands show alike: numbers in hex, the
// names of data types and of a change's outcome, and the sizes vector's
// elements with their meaning.
#ifndef VELQO_PLATFORM_REPORT_NAMES_H
#define VELQO_PLATFORM_REPORT_NAMES_H

#include "platform/blockhost/name_value_pair.h"
#include "platform/engine/simulation_report.h"

#include <cstdint>
#include <string>

namespace vh {

// "0x301A"; "" for a value that is not a whole number from 0 to 2^32 - 1.
std::string hexText(double value);

// "double" to "boolean" for data types 0 to 8; "unknown" for any other.
const char* dataTypeName(std::int32_t dataType);

// What a pair carries: "text" for codes 0 to 2, else the name of its data
// type, after "complex " when the data type says so.
std::string pairTypeName(const NameValuePair& pair);

// "applied", "refused", "failed" or "not reached".
const char* outcomeName(ChangeReport::Outcome outcome);

// Element k of the sizes vector: its name in the record and what it means.
std::string sizeMeaning(int k, double value);

// Element k as a line of a listing, without indent or line end:
// "19      5200229  recordVersion: record version (0x4F5965)".
std::string sizeLine(int k, double value);

// Seconds of a tick count of the engine's time base.
double tickSeconds(std::int64_t ticks);

// The block ran at a period or offset other than it declared: the nearest
// whole ticks differ from them.
bool runsOtherThanDeclared(const BlockReport& block);

// Where a block's error came: "step 7, flag 104 (mdlOutputs)", "flag 117
// (mdlStart)", "initialization call (mdlInitializeSizes)".
std::string whereText(const BlockError& error);

} // namespace vh

#endif

// Parameter validation: the dialog values against each other and against the
// board's capabilities, as the driver function reports them.
#include "block/analog_output.h"
#include "host/conversions.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Messages formatted into these outlive the call; both are shared by every
// instance of the block.
char messageBuffer[256];
char valueMessageBuffer[91];

// The number read from the board's capabilities.
enum IOCapsValue {
    kIOCapsSize,   // AnalogOutputs.Size
    kIOCapsRanges, // rows of AnalogOutputs.Ranges
};

const char kNoBoardMessage[] = "No data acquisition board has been set";
const char kInitialValueMessage[] =
    "Initial value must be either scalar or a vector of the same length as the number of channels";
const char kFinalValueMessage[] =
    "Final value must be either scalar or a vector of the same length as the number of channels";
static_assert(sizeof(kFinalValueMessage) <= sizeof(valueMessageBuffer));

const std::int32_t kNumSignalModes = 4;
// Channels become signed 32-bit run-time integers, so no board offers more.
const double kMaxChannelBound = 2147483647.0;

// A value with as many elements as the channel list, one, or none, fits it.
// Its elements are handed to the host as reals, so a value of another class,
// whose data are not reals, fits nothing.
bool fitsChannels(const HostArray* value, std::int32_t channelCount) {
    if (mxIsEmpty(value)) {
        return true;
    }
    if (!mxIsDouble(value)) {
        return false;
    }
    std::int32_t count = mxGetNumberOfElements(value);
    return count == 1 || count == channelCount;
}

// A field of element 0 of a struct; null for a value that is no struct, which
// a host may not be asked about, and for a struct without elements, of which
// a host may read past the end.
const HostArray* structField(const HostArray* value, const char* name) {
    if (value == nullptr || !mxIsStruct(value) || mxIsEmpty(value)) {
        return nullptr;
    }
    return mxGetField(value, 0, name);
}

// Size by value, Ranges by its rows, whatever their class; only a missing
// field is a failure. A Size without a first element, or a struct, gives no
// number (NaN), which the channel-count test then refuses.
double readCapability(const HostArray* field, IOCapsValue which) {
    if (which == kIOCapsRanges) {
        return mxGetM(field);
    }
    if (mxIsEmpty(field) || mxIsStruct(field)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return mxGetScalar(field);
}

} // namespace

void copyDrvName(const BlockRecord* record, char* buffer, std::int32_t size) {
    std::memset(buffer, 0, std::size_t(size));
    std::int32_t status = mxGetString(dialogParam(record, kDrvName), buffer, size);
    buffer[size - 1] = '\0';
    // A non-zero status with a full buffer is a cut name; anything else means
    // the value was not text, and whatever was copied is no name.
    if (status != 0 && std::strlen(buffer) != std::size_t(size - 1)) {
        std::memset(buffer, 0, std::size_t(size));
    }
}

namespace {

// Asks velqoio("GetIOCaps", DrvName) and reads one number from its result. 1 on
// success; 0 with a message naming `boardName` formatted into `output` (of
// `outputSize` characters) when the driver gave no result or a field is missing.
std::int32_t queryIOCaps(BlockRecord* record, IOCapsValue which, const char* boardName,
                         char* output, std::size_t outputSize, double* value) {
    HostArray* command = mxCreateString("GetIOCaps");
    if (command == nullptr) {
        std::snprintf(output, outputSize,
                      "Not enough memory to ask the driver velqoio about board \"%s\"", boardName);
        return 0;
    }
    HostArray* inputs[2] = {command, dialogParam(record, kDrvName)};
    HostArray* result = nullptr;
    std::int32_t status = mexCallMATLAB(1, &result, 2, inputs, "velqoio");
    mxDestroyArray(command);

    const char* failure = nullptr;
    if (status != 0 || result == nullptr) {
        failure = "The driver velqoio returned no capabilities for board \"%s\"";
    } else {
        const HostArray* outputs = structField(result, "AnalogOutputs");
        const char* name = which == kIOCapsSize ? "Size" : "Ranges";
        const HostArray* field = structField(outputs, name);
        if (outputs == nullptr) {
            failure = "The driver velqoio returned no AnalogOutputs for board \"%s\"";
        } else if (field == nullptr) {
            failure =
                which == kIOCapsSize
                    ? "The driver velqoio returned no valid AnalogOutputs.Size for board \"%s\""
                    : "The driver velqoio returned no valid AnalogOutputs.Ranges for board "
                      "\"%s\"";
        } else {
            *value = readCapability(field, which);
        }
    }
    if (result != nullptr) {
        mxDestroyArray(result);
    }
    if (failure != nullptr) {
        std::snprintf(output, outputSize, failure, boardName);
        return 0;
    }
    return 1;
}

// Each formats only into `output`, of `outputSize` characters.
std::int32_t checkValueShapes(BlockRecord* record, char* output, std::size_t outputSize,
                              const char** message) {
    std::int32_t channelCount = mxGetNumberOfElements(dialogParam(record, kChannels));
    if (!fitsChannels(dialogParam(record, kInitialValue), channelCount)) {
        *message = kInitialValueMessage;
        return 0;
    }
    if (!fitsChannels(dialogParam(record, kFinalValue), channelCount)) {
        std::snprintf(output, outputSize, "%s", kFinalValueMessage);
        *message = output;
        return 0;
    }
    return 1;
}

std::int32_t checkRangeSettings(BlockRecord* record, char* output, std::size_t outputSize,
                                const char* boardName) {
    // Tested as reals, so that NaN, infinities and huge values fail rather
    // than wrap into range.
    double mode = roundHalfEven(firstReal(dialogParam(record, kRangeMode)));
    double range = roundHalfEven(firstReal(dialogParam(record, kVoltRange)));
    if (!realInRange(mode, 1.0, kNumSignalModes)) {
        std::snprintf(output, outputSize,
                      "Analog Output signal mode index must be between 1 and %d",
                      static_cast<int>(kNumSignalModes));
        return 0;
    }
    double rows = 0.0;
    if (!queryIOCaps(record, kIOCapsRanges, boardName, output, outputSize, &rows)) {
        return 0;
    }
    if (!realInRange(range, 1.0, rows)) {
        std::snprintf(output, outputSize,
                      "Analog Output signal range index must be between 1 and %d for board \"%s\"",
                      static_cast<int>(rows), boardName);
        return 0;
    }
    return 1;
}

} // namespace

void mdlCheckParameters(BlockRecord* record) {
    if (!hasAllDialogParams(record)) {
        return;
    }
    char boardDisplayName[kBoardNameSize];
    copyDrvName(record, boardDisplayName, sizeof boardDisplayName);
    for (char* c = boardDisplayName; *c != '\0'; ++c) {
        if (*c == '_' || *c == '/') {
            *c = ' ';
        }
    }

    double size = 0.0;
    if (!queryIOCaps(record, kIOCapsSize, boardDisplayName, messageBuffer, sizeof messageBuffer,
                     &size)) {
        reportError(record, messageBuffer);
        return;
    }
    if (!(size >= 1.0)) {
        std::snprintf(messageBuffer, sizeof(messageBuffer),
                      "The board \"%s\" has no Analog Output channels", boardDisplayName);
        reportError(record, messageBuffer);
        return;
    }

    double bound = size > kMaxChannelBound ? kMaxChannelBound : size;
    const HostArray* channels = dialogParam(record, kChannels);
    std::int32_t count = mxGetNumberOfElements(channels);
    // By value whatever the class: int32([1 2]) names channels 1 and 2.
    const DialogNumbers numbers = numbersOf(channels);
    for (std::int32_t i = 0; i < count; ++i) {
        if (!realInRange(numberAt(numbers, i), 1.0, bound)) {
            std::int32_t shown = 0;
            truncateToInt32(bound, &shown);
            std::snprintf(messageBuffer, sizeof(messageBuffer),
                          "Analog Output channels must be between 1 and %d for board \"%s\"",
                          static_cast<int>(shown), boardDisplayName);
            reportError(record, messageBuffer);
            return;
        }
    }

    if (!checkRangeSettings(record, messageBuffer, sizeof messageBuffer, boardDisplayName)) {
        reportError(record, messageBuffer);
    }
}

void mdlStart(BlockRecord* record) {
    if (!hasAllDialogParams(record)) {
        return;
    }
    if (mxIsEmpty(dialogParam(record, kDrvName))) {
        reportError(record, kNoBoardMessage);
        return;
    }
    const char* message = nullptr;
    if (!checkValueShapes(record, valueMessageBuffer, sizeof valueMessageBuffer, &message)) {
        reportError(record, message);
        return;
    }
    mdlCheckParameters(record);
}

// The module's entry point: tells the host's two calling forms apart, answers
// the initialization call and dispatches method calls by flag to the methods
// of the block's descriptor.
#include "host/conversions.h"
#include "shell/shell.h"

// Every offset of the record, pinned for each platform the module is built for.
#include "host/record_layout.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char kIdentityFormat[] = "MEX level2 S-function \"%s\"";
// A module compiled under this name makes no name test.
const char kSimulinkOnlyName[] = "simulink_only_sfcn";

constexpr double kRecordVersionReal = kRecordVersion;
constexpr std::uint32_t kOptionAddedAfterSizes = 0x2000; // bit 13
constexpr std::int32_t kSizeFlagPortsSet = 0x2;          // bit 1
constexpr std::int32_t kSizeFlagDimsRequests = 0x1;      // bit 0
constexpr std::size_t kLocalMessageSize = 256;

const char kInvalidFlag[] = "Invalid flag encountered in simulink";
const char kVarHitMessage[] = "To have a variable sample time, you must define "
                              "MDL_GET_TIME_OF_NEXT_VAR_HIT and add a mdlGetTimeOfNextVarHit "
                              "routine";
const char kZeroCrossingsMessage[] = "To have nonsampled zero crossings, you must define "
                                     "MDL_ZERO_CROSSINGS and have a mdlZeroCrossings routine";
const char kNameMismatchFormat[] =
    "S-function name mismatch. Name in source is \"#define S_FUNCTION_NAME %s\", whereas name of "
    "the S-function MEX file is \"%s\". The source needs to be updated";

const char* sFunctionName() {
    return kBlockDescriptor.sFunctionName;
}

[[noreturn]] void raiseWithIdentity(const char* format) {
    char identity[kLocalMessageSize];
    std::snprintf(identity, sizeof identity, kIdentityFormat, sFunctionName());
    char message[kLocalMessageSize];
    std::snprintf(message, sizeof message, format, identity);
    mexErrMsgTxt(message);
}

[[noreturn]] void raiseNameMismatch(const char* blockName) {
    char local[kLocalMessageSize];
    int length =
        std::snprintf(local, sizeof local, kNameMismatchFormat, sFunctionName(), blockName);
    if (length >= 0 && std::size_t(length) >= sizeof local) {
        // A long name gets a buffer of its own, which the host reclaims when the
        // call ends; without one the text is cut rather than overflowing.
        std::size_t size = std::size_t(length) + 1;
        if (char* message = static_cast<char*>(mxCalloc(size, 1))) {
            std::snprintf(message, size, kNameMismatchFormat, sFunctionName(), blockName);
            mexErrMsgTxt(message);
        }
    }
    mexErrMsgTxt(local);
}

// The first element of a non-empty numeric value by value: through mxGetPr
// for a double array, by mxGetScalar for any other class.
bool firstNumber(const HostArray* value, double* number) {
    if (mxIsDouble(value)) {
        const double* real = mxGetPr(value);
        if (real == nullptr) {
            return false;
        }
        *number = real[0];
        return true;
    }
    *number = mxGetScalar(value);
    return true;
}

// FLAG must be a single real whole number that fits a signed 32-bit integer,
// of any numeric class: int32(0) and single(0) are 0.
bool flagIsInteger(const HostArray* flag, std::int32_t* value) {
    if (flag == nullptr) {
        return false;
    }
    std::int64_t elements = std::int64_t(mxGetM(flag)) * std::int64_t(mxGetN(flag));
    if (elements != 1 || mxIsComplex(flag) || !mxIsNumeric(flag)) {
        return false;
    }
    double real = 0.0;
    return firstNumber(flag, &real) && truncateToInt32(real, value) && double(*value) == real;
}

// The record argument is the host's when it has two rows, real data (a double
// array), the record version bit for bit in element 1, and element 0 is a
// whole address that a BlockRecord can have. Anything else is a command-line
// call: null. A typed-in copy of such an array cannot be told from the host's.
BlockRecord* hostRecordFromArgument(const HostArray* argument) {
    if (argument == nullptr || mxGetM(argument) != 2 || !mxIsDouble(argument) ||
        mxGetNumberOfElements(argument) < 2) {
        return nullptr;
    }
    const double* real = mxGetPr(argument);
    if (real == nullptr || std::memcmp(&real[1], &kRecordVersionReal, sizeof(double)) != 0) {
        return nullptr;
    }
    // 2 to the power of the address width, exact as a real.
    constexpr double kAddressLimit = 2.0 * double(UINTPTR_MAX / 2 + 1);
    double address = real[0];
    if (!(address >= 0.0 && address < kAddressLimit) || std::trunc(address) != address) {
        return nullptr;
    }
    auto bits = static_cast<std::uintptr_t>(address);
    if (bits == 0 || bits % alignof(BlockRecord) != 0) {
        return nullptr;
    }
    return reinterpret_cast<BlockRecord*>(bits);
}

template <typename Slot> void fillSlot(Slot& slot, Slot method) {
    if (method != nullptr) {
        slot = method;
    }
}

// The block's methods into their slots; a slot the block leaves empty stays
// the host's.
void installMethods(BlockRecord* record, const MethodSlots& methods) {
    static_assert(sizeof(MethodSlots) == 19 * sizeof(RecordMethodFn), "a slot not filled here");
    MethodSlots& slots = record->methods;
    fillSlot(slots.mdlInitializeSizes, methods.mdlInitializeSizes);
    fillSlot(slots.mdlSetInputPortWidth, methods.mdlSetInputPortWidth);
    fillSlot(slots.mdlSetOutputPortWidth, methods.mdlSetOutputPortWidth);
    fillSlot(slots.mdlSetInputPortDataType, methods.mdlSetInputPortDataType);
    fillSlot(slots.mdlSetOutputPortDataType, methods.mdlSetOutputPortDataType);
    fillSlot(slots.mdlSetupSampleTimes, methods.mdlSetupSampleTimes);
    fillSlot(slots.mdlSetInputPortSampleTime, methods.mdlSetInputPortSampleTime);
    fillSlot(slots.mdlSetOutputPortSampleTime, methods.mdlSetOutputPortSampleTime);
    fillSlot(slots.mdlSetWorkWidths, methods.mdlSetWorkWidths);
    fillSlot(slots.mdlRTW, methods.mdlRTW);
    fillSlot(slots.mdlStart, methods.mdlStart);
    fillSlot(slots.mdlCheckParameters, methods.mdlCheckParameters);
    fillSlot(slots.mdlProcessParameters, methods.mdlProcessParameters);
    fillSlot(slots.mdlGetTimeOfNextVarHit, methods.mdlGetTimeOfNextVarHit);
    fillSlot(slots.mdlOutputs, methods.mdlOutputs);
    fillSlot(slots.mdlZeroCrossings, methods.mdlZeroCrossings);
    fillSlot(slots.mdlCleanup, methods.mdlCleanup);
    fillSlot(slots.mdlSetInputPortComplexSignal, methods.mdlSetInputPortComplexSignal);
    fillSlot(slots.mdlSetOutputPortComplexSignal, methods.mdlSetOutputPortComplexSignal);
}

void writeSizesVector(BlockRecord* record, HostArray** plhs) {
    HostArray* sizes = mxCreateDoubleMatrix(kNumBlockSizes, 1, 0);
    plhs[0] = sizes;
    double* element = sizes != nullptr ? mxGetPr(sizes) : nullptr;
    if (element == nullptr) {
        record->sizes.options |= kOptionAddedAfterSizes;
        raiseWithIdentity("%s could not create its sizes vector");
    }
    std::int32_t words[kNumBlockSizes];
    std::memcpy(words, &record->sizes, sizeof words);
    for (int k = 0; k < kNumBlockSizes; ++k) {
        element[k] = double(words[k]);
    }
    record->sizes.options |= kOptionAddedAfterSizes;
    const BlockSizes& unsignedWords = record->sizes;
    element[15] = double(unsignedWords.word15);
    element[16] = double(unsignedWords.word16);
    element[17] = double(unsignedWords.word17);
    element[18] = double(unsignedWords.word18);
    element[23] = double(unsignedWords.options);
}

// The flag of a method call: the first real of right-hand argument 3, truncated.
// A flag that is not there, or has no 32-bit value, is no valid flag.
bool methodFlag(std::int32_t nrhs, HostArray** prhs, std::int32_t* flag) {
    if (nrhs < 4 || prhs == nullptr || prhs[3] == nullptr || mxGetNumberOfElements(prhs[3]) < 1) {
        return false;
    }
    double real = 0.0;
    if (mxIsDouble(prhs[3])) {
        const double* reals = mxGetPr(prhs[3]);
        if (reals == nullptr) {
            return false;
        }
        real = reals[0];
    } else if (mxIsNumeric(prhs[3])) {
        real = mxGetScalar(prhs[3]);
    } else {
        return false; // text, logical, struct: no flag
    }
    return truncateToInt32(real, flag);
}

// Calls a record slot when it is filled; otherwise reports the unexpected call.
template <typename Slot, typename... Args>
void callSlot(BlockRecord* record, Slot slot, const char* unexpected, Args... args) {
    if (slot == nullptr) {
        reportError(record, unexpected);
        return;
    }
    slot(record, args...);
}

// What a host without services asks with: zero request arguments.
const HostServices kNoServices{};

// The host's port method slots; all empty when it gave none. Read only by
// the flags that use them, so that every other call skips the copy.
PortMethodSlots portSlotsOf(const BlockRecord* record) {
    return record->portMethodSlots != nullptr ? *record->portMethodSlots : PortMethodSlots{};
}

void dispatchMethodCall(BlockRecord* record, std::int32_t flag) {
    const MethodSlots& slots = record->methods;
    const MethodSlots& own = kBlockDescriptor.methods;
    const HostServices* services =
        record->hostServices != nullptr ? record->hostServices : &kNoServices;
    std::int32_t port = record->sizes.hostArgWord;
    bool dimsRequests = (record->sizes.sizeFlags & kSizeFlagDimsRequests) != 0;

    switch (flag) {
    case kFlagSetupSampleTimes:
        callSlot(record, own.mdlSetupSampleTimes, "Unexpected call to mdlSetupSampleTimes");
        return;
    case kFlagTimeOfNextVarHit:
        reportError(record, kVarHitMessage);
        return;
    case kFlagOutputs: {
        std::int32_t taskIndicator = record->sizes.hostArgWord == -2 ? -2 : 0;
        callSlot(record, own.mdlOutputs, "Unexpected call to mdlOutputs", taskIndicator);
        return;
    }
    case kFlagCleanup:
        callSlot(record, own.mdlCleanup, "Unexpected call to mdlCleanup");
        return;
    case kFlagZeroCrossings:
        reportError(record, kZeroCrossingsMessage);
        return;
    case kFlagSetWorkWidths:
        callSlot(record, slots.mdlSetWorkWidths, "Unexpected call to mdlSetWorkWidths");
        return;
    case kFlagCheckParameters:
        callSlot(record, slots.mdlCheckParameters, "Unexpected call to mdlCheckParameters");
        return;
    case kFlagSetInputPortDataType:
        callSlot(record, slots.mdlSetInputPortDataType,
                 "Unexpected call to mdlSetInputPortDataType", port, services->intRequestArg);
        return;
    case kFlagSetOutputPortDataType:
        callSlot(record, slots.mdlSetOutputPortDataType,
                 "Unexpected call to mdlSetOutputPortDataType", port, services->intRequestArg);
        return;
    case kFlagSetInputPortWidth:
        callSlot(record, dimsRequests ? nullptr : slots.mdlSetInputPortWidth,
                 "Unexpected call to mdlSetInputPortWidth", port, services->intRequestArg);
        return;
    case kFlagSetOutputPortWidth:
        callSlot(record, dimsRequests ? nullptr : slots.mdlSetOutputPortWidth,
                 "Unexpected call to mdlSetOutputPortWidth", port, services->intRequestArg);
        return;
    case kFlagStart:
        // The slot only says whether the block was initialized here; the
        // block's own method runs.
        callSlot(record, slots.mdlStart != nullptr ? own.mdlStart : nullptr,
                 "Unexpected call to mdlStart");
        return;
    case kFlagProcessParameters:
        callSlot(record, slots.mdlProcessParameters, "Unexpected call to mdlProcessParameters");
        return;
    case kFlagRTW:
        callSlot(record, slots.mdlRTW, "Unexpected call to mdlRTW");
        return;
    case kFlagSetInputPortComplexSignal:
        callSlot(record, slots.mdlSetInputPortComplexSignal,
                 "Unexpected call to mdlSetInputPortComplexSignal", port, services->intRequestArg);
        return;
    case kFlagSetOutputPortComplexSignal:
        callSlot(record, slots.mdlSetOutputPortComplexSignal,
                 "Unexpected call to mdlSetOutputPortComplexSignal", port, services->intRequestArg);
        return;
    case kFlagSetInputPortSampleTime:
        callSlot(record, slots.mdlSetInputPortSampleTime,
                 "Unexpected call to mdlSetInputPortSampleTime", port, services->periodRequestArg,
                 services->offsetRequestArg);
        return;
    case kFlagSetOutputPortSampleTime:
        callSlot(record, slots.mdlSetOutputPortSampleTime,
                 "Unexpected call to mdlSetOutputPortSampleTime", port, services->periodRequestArg,
                 services->offsetRequestArg);
        return;
    case kFlagSetInputPortDimensionInfo:
    case kFlagSetOutputPortDimensionInfo: {
        // With bit 0 set the width slots hold dimension-info methods, stored
        // cast to the width type; cast back through the generic function type.
        PortIntMethodFn slot = flag == kFlagSetInputPortDimensionInfo ? slots.mdlSetInputPortWidth
                                                                      : slots.mdlSetOutputPortWidth;
        auto dimsSlot = reinterpret_cast<PortDimsMethodFn>(reinterpret_cast<void (*)()>(slot));
        callSlot(record, dimsRequests && slot != nullptr ? dimsSlot : nullptr,
                 flag == kFlagSetInputPortDimensionInfo
                     ? "Unexpected call to mdlSetInputPortDimensionInfo"
                     : "Unexpected call to mdlSetOutputPortDimensionInfo",
                 port, services->dimsRequestArg);
        return;
    }
    case kFlagSetInputPortFrameData:
        callSlot(record, portSlotsOf(record).mdlSetInputPortFrameData,
                 "Unexpected call to mdlSetInputPortFrameData", port, services->intRequestArg);
        return;
    case kFlagSetDefaultPortDimensionInfo:
        callSlot(record, portSlotsOf(record).mdlSetDefaultPortDimensionInfo,
                 "Unexpected call to mdlSetDefaultPortDimensionInfo");
        return;
    case kFlagSetDefaultPortDataTypes:
        callSlot(record, portSlotsOf(record).mdlSetDefaultPortDataTypes,
                 "Unexpected call to mdlSetDefaultPortDataTypes");
        return;
    case kFlagSetDefaultPortComplexSignals:
        callSlot(record, portSlotsOf(record).mdlSetDefaultPortComplexSignals,
                 "Unexpected call to mdlSetDefaultPortComplexSignals");
        return;
    default:
        reportError(record, kInvalidFlag);
        return;
    }
}

BlockRecord* createStandaloneRecord(std::int32_t nrhs, HostArray** prhs);

void handleInitializationCall(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs,
                              HostArray** prhs) {
    if (nrhs < 4) {
        raiseWithIdentity("%s must be called with at least 4 right hand arguments");
    }
    if (nlhs > 1) {
        raiseWithIdentity("%s called with too many left hand arguments");
    }
    std::int32_t flag = 0;
    if (!flagIsInteger(prhs[3], &flag)) {
        raiseWithIdentity("The 4th right hand argument, FLAG, passed to %s must be an integer");
    }
    if (flag != 0) {
        raiseWithIdentity("Invalid flag passed to %s");
    }
    const MethodSlots& own = kBlockDescriptor.methods;
    BlockRecord* record = hostRecordFromArgument(prhs[1]);
    if (record != nullptr) {
        if (std::strcmp(sFunctionName(), kSimulinkOnlyName) != 0) {
            const char* blockName = record->blockName != nullptr ? record->blockName : "";
            if (std::strcmp(blockName, sFunctionName()) != 0) {
                raiseNameMismatch(blockName);
            }
        }
        installMethods(record, own);
    } else {
        record = createStandaloneRecord(nrhs, prhs);
    }
    record->sizes.recordVersion = kRecordVersion;
    // A block without the method declares nothing: the sizes are the record's.
    if (own.mdlInitializeSizes != nullptr) {
        own.mdlInitializeSizes(record);
    }
    writeSizesVector(record, plhs);
}

BlockRecord* createStandaloneRecord(std::int32_t nrhs, HostArray** prhs) {
    std::int32_t numParams = nrhs > 4 ? nrhs - 4 : 0;
    // Taken from the host allocator and not made persistent: the host reclaims
    // all of it when this call returns.
    auto* record = static_cast<BlockRecord*>(mxCalloc(1, sizeof(BlockRecord)));
    auto* services = static_cast<HostServices*>(mxCalloc(1, sizeof(HostServices)));
    if (record == nullptr || services == nullptr) {
        raiseWithIdentity("%s could not allocate a stand-alone block record");
    }
    record->rootRecord = record;
    record->hostServices = services;
    services->hostMode = 1;
    record->numDialogParams = numParams;
    record->blockPath = sFunctionName();
    record->blockName = sFunctionName();
    if (numParams > 0) {
        record->dialogParams =
            static_cast<HostArray**>(mxCalloc(std::size_t(numParams), sizeof(HostArray*)));
        record->dialogParamAttribs =
            static_cast<std::uint32_t*>(mxCalloc(std::size_t(numParams), sizeof(std::uint32_t)));
        if (record->dialogParams == nullptr || record->dialogParamAttribs == nullptr) {
            raiseWithIdentity("%s could not allocate a stand-alone block record");
        }
        for (std::int32_t i = 0; i < numParams; ++i) {
            record->dialogParams[i] = prhs[4 + i];
        }
    }
    record->setNumInputPorts = standaloneSetNumInputPorts;
    record->setNumInputPortsContext = record;
    record->setNumOutputPorts = standaloneSetNumOutputPorts;
    record->setNumOutputPortsContext = record;
    return record;
}

} // namespace

extern "C" void mexFunction(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs,
                            HostArray** prhs) {
    if (nlhs >= 0) {
        handleInitializationCall(nlhs, plhs, nrhs, prhs);
        return;
    }
    // A method call: left-hand slot 1 carries the record itself.
    if (plhs == nullptr || plhs[1] == nullptr) {
        return;
    }
    BlockRecord* record = reinterpret_cast<BlockRecord*>(plhs[1]);
    std::int32_t flag = 0;
    if (!methodFlag(nrhs, prhs, &flag)) {
        reportError(record, kInvalidFlag);
        return;
    }
    dispatchMethodCall(record, flag);
}

namespace {

// The port array is made before anything changes, so that a refused
// allocation leaves the record as it was.
template <typename Port>
std::int32_t standaloneSetNumPorts(BlockRecord* record, std::int32_t count, std::int32_t* numPorts,
                                   Port** ports) {
    if (count < 0) {
        return 0;
    }
    Port* created = nullptr;
    if (count > 0) {
        created = static_cast<Port*>(mxCalloc(std::size_t(count), sizeof(Port)));
        if (created == nullptr) {
            return 0;
        }
    }
    record->sizes.sizeFlags |= kSizeFlagPortsSet;
    *numPorts = count;
    if (created != nullptr) {
        *ports = created;
    }
    return 1;
}

} // namespace

std::int32_t standaloneSetNumInputPorts(void* context, std::int32_t count) {
    auto* record = static_cast<BlockRecord*>(context);
    return standaloneSetNumPorts(record, count, &record->sizes.numInputPorts, &record->inputPorts);
}

std::int32_t standaloneSetNumOutputPorts(void* context, std::int32_t count) {
    auto* record = static_cast<BlockRecord*>(context);
    return standaloneSetNumPorts(record, count, &record->sizes.numOutputPorts,
                                 &record->outputPorts);
}

void mdlZeroCrossings(BlockRecord* record) {
    reportError(record, kZeroCrossingsMessage);
}

void mdlGetTimeOfNextVarHit(BlockRecord* record) {
    reportError(record, kVarHitMessage);
}

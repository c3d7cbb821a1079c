// The block record: the host's per-instance record of a block, as the module
// sees it, with its sub-records and the types of every slot.
//
// The layout is the host's. The host owns every record, sub-record, port array,
// dialog array and run-time parameter table here; the module frees none of
// them. The module keeps no per-instance state of its own: all of it is here.
#ifndef VELQOAO_HOST_BLOCK_RECORD_H
#define VELQOAO_HOST_BLOCK_RECORD_H

#include "host/host_types.h"

#include <cstddef>
#include <cstdint>

struct BlockRecord;

// Version stamped into the record and carried in the initialization call's
// record argument.
constexpr std::int32_t kRecordVersion = 5200229; // 0x4F5965
constexpr int kNumBlockSizes = 38;

// Host data type identifiers of run-time parameters and written values.
enum HostDataType : std::int32_t {
    kHostDataTypeReal = 0, // 64-bit floating point
    kHostDataTypeInt32 = 6,
    kHostDataTypeUint32 = 7,
};

// The flag argument of a method call, by the method it asks for. Flags between
// these, and 100 and below, are no method's.
enum MethodFlag : std::int32_t {
    kFlagSetupSampleTimes = 101,
    kFlagTimeOfNextVarHit = 103,
    kFlagOutputs = 104,
    kFlagCleanup = 107,
    kFlagZeroCrossings = 108,
    kFlagSetWorkWidths = 111,
    kFlagCheckParameters = 112,
    kFlagSetInputPortDataType = 113,
    kFlagSetOutputPortDataType = 114,
    kFlagSetInputPortWidth = 115,
    kFlagSetOutputPortWidth = 116,
    kFlagStart = 117,
    kFlagProcessParameters = 118,
    kFlagRTW = 119,
    kFlagSetInputPortComplexSignal = 120,
    kFlagSetOutputPortComplexSignal = 121,
    kFlagSetInputPortSampleTime = 122,
    kFlagSetOutputPortSampleTime = 123,
    kFlagSetInputPortDimensionInfo = 126,
    kFlagSetOutputPortDimensionInfo = 127,
    kFlagSetInputPortFrameData = 128,
    kFlagSetDefaultPortDimensionInfo = 131,
    kFlagSetDefaultPortDataTypes = 132,
    kFlagSetDefaultPortComplexSignals = 133,
};

// Value-type codes of a name-value pair: what the value points at and which
// of data type, rows and columns come with it. Codes 3 to 5 and 6 to 8 are
// checked alike; the host's writer tells them apart.
enum NameValueCode : std::int32_t {
    kWriteText = 0,         // one text
    kWriteString = 1,       // one text
    kWriteStrings = 2,      // `rows` texts
    kWriteNumber = 3,       // one value of a data type
    kWriteNumbers = 4,      // `rows` values of a data type
    kWriteNumberMatrix = 5, // rows by columns values of a data type
    kWriteScalar = 6,       // as 3
    kWriteVector = 7,       // as 4
    kWriteMatrix = 8,       // as 5
    kWriteSplitVector = 9,  // as 4, the value a pair of pointers: real, imaginary
    kWriteSplitMatrix = 10, // as 5, likewise
    kLastNameValueCode = kWriteSplitMatrix,
};
// Set in a split pair's data type when the second pointer, the imaginary
// part, is there; the low 16 bits are the HostDataType.
constexpr std::int32_t kNameValueComplexBit = 0x10000;
constexpr std::int32_t kNameValueTypeMask = 0xFFFF;

// --- Slot types, declared once for the record and for the functions stored in it.

// Port-count setters: context word, count. 1 on success, 0 for a negative count.
typedef std::int32_t (*SetNumPortsFn)(void* context, std::int32_t count);

typedef void (*RecordMethodFn)(BlockRecord* record);
typedef std::int32_t (*RecordStatusMethodFn)(BlockRecord* record);
// record, port, width | data type | complexity | frame setting
typedef void (*PortIntMethodFn)(BlockRecord* record, std::int32_t port, std::int32_t value);
// record, port, the host's dimension info (the width slots, when sizeFlags bit 0
// is set, hold a function of this type cast to PortIntMethodFn)
typedef void (*PortDimsMethodFn)(BlockRecord* record, std::int32_t port, const void* dimsInfo);
typedef void (*PortSampleTimeMethodFn)(BlockRecord* record, std::int32_t port, double period,
                                       double offset);
typedef void (*OutputsMethodFn)(BlockRecord* record, std::int32_t taskIndicator);

struct RuntimeParamRecord;
// Operation 0: a = number of run-time parameters, b = null.
// Operation 1: a = run-time index, b = RuntimeParamRecord*, copied by the host
// during the call. Non-zero when the host accepted the request.
typedef std::int32_t (*RuntimeParamServiceFn)(BlockRecord* record, std::int32_t operation,
                                              std::int32_t a, void* b);
// Writes one name-value pair into the host's code-generation record. The host
// copies what it needs from name and value during the call. Non-zero on success.
typedef std::int32_t (*NameValueWriterFn)(void* writerContext, std::int32_t valueTypeCode,
                                          const char* name, const void* value,
                                          std::int32_t dataType, std::int32_t rows,
                                          std::int32_t columns);

// --- Sub-records.

// 38 words. Signed except elements 15 to 18 and 23; the signedness shows only in
// the sizes vector, whose element k is element k here.
struct BlockSizes {
    std::int32_t word0;
    std::int32_t word1;
    std::int32_t numOutputPorts; // written by setNumOutputPorts
    std::int32_t numInputPorts;  // written by setNumInputPorts
    // Host-set before a call: the port of a port request; before an outputs
    // call a task indicator, of which only -2 means anything to the module.
    std::int32_t hostArgWord;
    std::int32_t word5;
    std::int32_t numSampleTimes;
    std::int32_t numDialogParamsExpected;
    std::int32_t count8;
    std::int32_t count9;
    std::int32_t count10;
    std::int32_t word11;
    std::int32_t word12;
    std::int32_t word13;
    std::int32_t word14;
    std::uint32_t word15;
    std::uint32_t word16;
    std::uint32_t word17;
    std::uint32_t word18;
    std::int32_t recordVersion; // stamped by the initialization call
    std::int32_t word20;
    std::int32_t word21;
    std::int32_t word22;
    std::uint32_t options; // option bits; meaning is the host's
    std::int32_t word24;
    std::int32_t word25;
    std::int32_t word26;
    std::int32_t word27;
    std::int32_t word28;
    std::int32_t word29;
    std::int32_t word30;
    // Bit 0 (host) picks width or dimension requests for the port-size slots;
    // bit 1 set by the stand-alone port-count setters; bits 2 to 5 by the block.
    std::int32_t sizeFlags;
    std::int32_t word32;
    std::int32_t word33;
    std::int32_t word34;
    std::int32_t word35;
    std::int32_t word36;
    std::int32_t word37;
};

struct InputPortRecord {
    std::int32_t width;
    std::int32_t directFeedthrough;
    std::uint32_t portAttribs; // meaning is the host's
};

struct OutputPortRecord {
    std::int32_t width;
    double* signalData; // `width` reals
};

// Provided by the host; the module only reads these slots.
struct PortMethodSlots {
    PortIntMethodFn mdlSetInputPortFrameData;       // flag 128
    RecordMethodFn mdlSetDefaultPortDimensionInfo;  // flag 131
    RecordMethodFn mdlSetDefaultPortDataTypes;      // flag 132
    RecordMethodFn mdlSetDefaultPortComplexSignals; // flag 133
};

struct HostServices {
    std::uint32_t hostMode;       // 1 in a stand-alone record; never read by the module
    std::uint32_t fatalErrorFlag; // set to 1 just before the fatal-error dialog
    const void* dimsRequestArg;   // dimension info of flags 126, 127; passed on unread
    NameValueWriterFn nameValueWriter;
    void* writerContext;
    RuntimeParamServiceFn runtimeParamService; // may be empty
    std::int32_t intRequestArg;                // width, data type, complexity or frame setting
    double periodRequestArg;                   // flags 122, 123
    double offsetRequestArg;
};

// One run-time parameter as the module describes it to the host. The module's
// copy is a temporary; afterwards the host's copy is reached through
// BlockRecord::runtimeParams, and the module writes only its `data`.
struct RuntimeParamRecord {
    const char* name;
    std::int32_t numDims;
    const std::int32_t* dims;
    std::int32_t dataType; // a HostDataType
    HostBool complexFlag;
    void* data;
    void* dataAttribs;
    std::int32_t numDialogParamIndices;
    const std::int32_t* dialogParamIndices;
    std::int32_t transformedFlag; // 0: a dialog parameter's own data; 2: computed
    HostBool matrixOutputFlag;
};

// The 19 method slots, in the host's order. Null where empty.
struct MethodSlots {
    RecordMethodFn mdlInitializeSizes;
    PortIntMethodFn mdlSetInputPortWidth;  // or PortDimsMethodFn, see above
    PortIntMethodFn mdlSetOutputPortWidth; // or PortDimsMethodFn
    PortIntMethodFn mdlSetInputPortDataType;
    PortIntMethodFn mdlSetOutputPortDataType;
    RecordMethodFn mdlSetupSampleTimes;
    PortSampleTimeMethodFn mdlSetInputPortSampleTime;
    PortSampleTimeMethodFn mdlSetOutputPortSampleTime;
    RecordStatusMethodFn mdlSetWorkWidths;
    RecordStatusMethodFn mdlRTW;
    RecordMethodFn mdlStart;
    RecordMethodFn mdlCheckParameters;
    RecordMethodFn mdlProcessParameters;
    RecordMethodFn mdlGetTimeOfNextVarHit;
    OutputsMethodFn mdlOutputs;
    RecordMethodFn mdlZeroCrossings;
    RecordMethodFn mdlCleanup;
    PortIntMethodFn mdlSetInputPortComplexSignal;
    PortIntMethodFn mdlSetOutputPortComplexSignal;
};

struct BlockRecord {
    const char* blockName;   // the S-function's name
    const char* blockPath;   // the block's path in the model
    BlockRecord* rootRecord; // the model's root; its errorStatus gets every message
    // Message of the last failure, null for none. Set by the module on the root
    // record only, never cleared or read by it; the message outlives the call.
    const char* errorStatus;
    BlockSizes sizes;
    SetNumPortsFn setNumInputPorts;
    void* setNumInputPortsContext;
    SetNumPortsFn setNumOutputPorts;
    void* setNumOutputPortsContext;
    InputPortRecord* inputPorts;   // numInputPorts entries, made by setNumInputPorts
    OutputPortRecord* outputPorts; // numOutputPorts entries
    std::int32_t numDialogParams;
    HostArray** dialogParams;           // the host's arrays; read, never replaced
    std::uint32_t* dialogParamAttribs;  // one word per dialog parameter
    RuntimeParamRecord** runtimeParams; // the host's copies, by run-time index
    PortMethodSlots* portMethodSlots;
    HostServices* hostServices;
    double* sampleTimePeriods;
    double* sampleTimeOffsets;
    MethodSlots methods;
};

static_assert(sizeof(BlockSizes) == kNumBlockSizes * sizeof(std::int32_t));
static_assert(offsetof(BlockSizes, numInputPorts) == 3 * 4);
static_assert(offsetof(BlockSizes, word15) == 15 * 4);
static_assert(offsetof(BlockSizes, recordVersion) == 19 * 4);
static_assert(offsetof(BlockSizes, options) == 23 * 4);
static_assert(offsetof(BlockSizes, sizeFlags) == 31 * 4);
static_assert(sizeof(HostBool) == 1);

#endif

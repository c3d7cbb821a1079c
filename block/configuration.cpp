// What kind of block this is: its parameters, its one input port and its
// sample time.
#include "block/analog_output.h"

#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

constexpr std::uint32_t kNotTunable = 0x1;
constexpr std::uint32_t kTunable = 0x2;
constexpr std::uint32_t kTunabilityBits = 0x7;
constexpr std::int32_t kSizeFlagsCleared = 0x38; // bits 3, 4, 5
constexpr std::int32_t kSizeFlagsSet = 0x04;     // bit 2
constexpr std::uint32_t kBlockOptions = 0x101A;
constexpr std::uint32_t kPortAttribFirst = 0x20;   // bit 5, before the feedthrough
constexpr std::uint32_t kPortAttribCleared = 0x04; // bit 2
constexpr std::uint32_t kPortAttribSet = 0x02;     // bit 1

void setTunability(BlockRecord* record, int index, std::uint32_t bit) {
    if (record->dialogParamAttribs == nullptr) {
        return; // a host without attribute words has no tunability to set
    }
    std::uint32_t& word = record->dialogParamAttribs[index];
    word = (word & ~kTunabilityBits) | bit;
}

// Port 0 once the port-count setter has made it; null when the host's setter
// did not, so that nothing is written through a missing port array.
InputPortRecord* inputPort0(BlockRecord* record) {
    if (record->sizes.numInputPorts < 1 || record->inputPorts == nullptr) {
        return nullptr;
    }
    return &record->inputPorts[0];
}

// The input port: its width from Channels, its attributes and feedthrough;
// no output port.
void configurePorts(BlockRecord* record) {
    if (record->setNumInputPorts != nullptr) {
        record->setNumInputPorts(record->setNumInputPortsContext, 1);
    }
    if (InputPortRecord* port = inputPort0(record)) {
        port->portAttribs |= kPortAttribFirst;
    }
    ssSetInputPortDirectFeedThrough(record, 0, 1);
    if (InputPortRecord* port = inputPort0(record)) {
        port->portAttribs = (port->portAttribs & ~kPortAttribCleared) | kPortAttribSet;
        port->width = mxGetNumberOfElements(dialogParam(record, kChannels));
    }
    if (record->setNumOutputPorts != nullptr) {
        record->setNumOutputPorts(record->setNumOutputPortsContext, 0);
    }
}

} // namespace

void mdlInitializeSizes(BlockRecord* record) {
    record->sizes.numDialogParamsExpected = kNumDialogParams;
    // Reporting a count mismatch is the host's business.
    if (record->numDialogParams != kNumDialogParams) {
        return;
    }
    for (int index : {kSampleTime, kDrvName, kDrvAddress, kDrvOptions}) {
        setTunability(record, index, kNotTunable);
    }
    for (int index : {kRangeMode, kVoltRange, kInitialValue, kFinalValue}) {
        setTunability(record, index, kTunable);
    }
    record->sizes.sizeFlags = (record->sizes.sizeFlags & ~kSizeFlagsCleared) | kSizeFlagsSet;
    configurePorts(record);
    record->sizes.count8 = 0;
    record->sizes.count9 = 0;
    record->sizes.count10 = 0;
    record->sizes.numSampleTimes = 1;
    record->sizes.options = kBlockOptions;
}

void mdlSetupSampleTimes(BlockRecord* record) {
    // Without a SampleTime value, or room for a sample time, there is nothing to set.
    if (record->dialogParams == nullptr || record->numDialogParams <= kSampleTime ||
        record->sampleTimePeriods == nullptr || record->sampleTimeOffsets == nullptr) {
        return;
    }
    const HostArray* sampleTime = dialogParam(record, kSampleTime);
    // A value without a number (empty, text, logical) sets no period: the
    // host's stands.
    if (!mxIsEmpty(sampleTime) && mxIsNumeric(sampleTime)) {
        record->sampleTimePeriods[0] = mxGetScalar(sampleTime);
    }
    double offset = 0.0;
    if (mxGetNumberOfElements(sampleTime) >= 2) {
        // By value from a numeric pair of any class; a value without a
        // number gives NaN, which lets the host refuse the sample time rather
        // than run without the offset given.
        offset = mxIsNumeric(sampleTime) ? numberAt(numbersOf(sampleTime), 1)
                                         : std::numeric_limits<double>::quiet_NaN();
    }
    record->sampleTimeOffsets[0] = offset;
}

void mdlOutputs(BlockRecord* record, std::int32_t /*taskIndicator*/) {
    if (record->outputPorts == nullptr) {
        return;
    }
    for (std::int32_t port = 0; port < record->sizes.numOutputPorts; ++port) {
        OutputPortRecord& output = record->outputPorts[port];
        if (output.signalData != nullptr && output.width > 0) {
            std::memset(output.signalData, 0, sizeof(double) * std::size_t(output.width));
        }
    }
}

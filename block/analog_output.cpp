// The analog output block as the shell serves it: its S-function name and the
// methods it puts into the record's slots.
#include "block/analog_output.h"

#define S_FUNCTION_NAME "velqoao"

// Every slot by name, so that the compiler checks each method against its
// slot; an empty one is left as the host has it.
const BlockDescriptor kBlockDescriptor = {
    .sFunctionName = S_FUNCTION_NAME,
    .methods =
        {
            .mdlInitializeSizes = mdlInitializeSizes,
            .mdlSetInputPortWidth = nullptr,
            .mdlSetOutputPortWidth = nullptr,
            .mdlSetInputPortDataType = nullptr,
            .mdlSetOutputPortDataType = nullptr,
            .mdlSetupSampleTimes = mdlSetupSampleTimes,
            .mdlSetInputPortSampleTime = nullptr,
            .mdlSetOutputPortSampleTime = nullptr,
            .mdlSetWorkWidths = mdlSetWorkWidths,
            .mdlRTW = mdlRTW,
            .mdlStart = mdlStart,
            .mdlCheckParameters = mdlCheckParameters,
            .mdlProcessParameters = mdlProcessParameters,
            .mdlGetTimeOfNextVarHit = mdlGetTimeOfNextVarHit,
            .mdlOutputs = mdlOutputs,
            .mdlZeroCrossings = mdlZeroCrossings,
            .mdlCleanup = mdlCleanup,
            .mdlSetInputPortComplexSignal = nullptr,
            .mdlSetOutputPortComplexSignal = nullptr,
        },
};

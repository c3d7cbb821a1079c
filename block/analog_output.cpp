// The analog output block as the shell serves it: its S-function name and the
// methods it puts into the record's slots.
#include "block/analog_output.h"

#define S_FUNCTION_NAME "velqoao"

const BlockDescriptor kBlockDescriptor = {
    S_FUNCTION_NAME,
    {
        mdlInitializeSizes,
        nullptr, // mdlSetInputPortWidth
        nullptr, // mdlSetOutputPortWidth
        nullptr, // mdlSetInputPortDataType
        nullptr, // mdlSetOutputPortDataType
        mdlSetupSampleTimes,
        nullptr, // mdlSetInputPortSampleTime
        nullptr, // mdlSetOutputPortSampleTime
        mdlSetWorkWidths,
        mdlRTW,
        mdlStart,
        mdlCheckParameters,
        mdlProcessParameters,
        mdlGetTimeOfNextVarHit,
        mdlOutputs,
        mdlZeroCrossings,
        mdlCleanup,
        nullptr, // mdlSetInputPortComplexSignal
        nullptr, // mdlSetOutputPortComplexSignal
    },
};

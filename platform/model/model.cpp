// The dialog parameters a model names, in the host's order.
#include "platform/model/model.h"

namespace vh {

const std::array<const char*, kModelDialogParams> kDialogParamNames = {
    "SampleTime", "DrvName",   "DrvAddress",   "DrvOptions", "Channels",
    "RangeMode",  "VoltRange", "InitialValue", "FinalValue"};

int dialogParamIndex(const std::string& name) {
    for (std::size_t k = 0; k < kDialogParamNames.size(); ++k) {
        if (name == kDialogParamNames[k]) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

} // namespace vh

// A dialog parameter's index by its name, from the one list.
#include "platform/model/model.h"

namespace vh {

int dialogParamIndex(const std::string& name) {
    for (std::size_t k = 0; k < kDialogParamNames.size(); ++k) {
        if (name == kDialogParamNames[k]) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

} // namespace vh

// libFuzzer target: any input either parses into a well-formed array or is
// refused with a position inside the text.
#include "platform/model/literal.h"
#include "platform/mx/host_array.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Hands the raw bytes, zero bytes included, to parseLiteral and checks the returned array's
// dimensions against its storage; a failed check aborts, and an exception other than LiteralError
// is not caught here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        HostArray* array = vh::parseLiteral(text);
        std::int64_t count = array->numberOfElements();
        bool sound = array->dims.size() == 2 && array->dims[0] >= 0 && array->dims[1] >= 0;
        if (array->arrayClass == ArrayClass::Char) {
            sound = sound && static_cast<std::int64_t>(array->text.size()) == count;
        } else {
            // A complex array of 6 elements needs 6 values in each part; a real one must have an
            // empty imaginary part.
            sound = sound && static_cast<std::int64_t>(array->real.size()) == count &&
                    array->imag.size() == (array->complex ? array->real.size() : 0);
        }
        vh::destroyHostArray(array);
        if (!sound) {
            std::abort();
        }
    } catch (const vh::LiteralError& e) {
        // The end of the text counts as inside: for 3 bytes, position 3 passes and 4 aborts.
        if (e.position > size) {
            std::abort();
        }
    }
    return 0;
}

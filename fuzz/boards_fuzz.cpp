// libFuzzer target: any text is a board database or a BoardDatabaseError; the
// search for the line of a schema error stays inside the text.
#include "platform/boards/velqoio.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        vh::BoardDatabase database = vh::parseBoardDatabase(text, "fuzz.json");
        vh::makeVelqoio(std::make_shared<const vh::BoardDatabase>(std::move(database)));
    } catch (const vh::BoardDatabaseError&) {
    }
    return 0;
}

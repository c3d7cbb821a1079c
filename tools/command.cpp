// What velqo-host's commands share.
#include "tools/command.h"

#include "platform/blockhost/block_host.h"
#include "platform/io/display_text.h"
#include "platform/mx/books.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace vt {

namespace {

// A test's way to run the host out of memory inside a module call:
// VELQO_HOST_TEST_EXHAUST_BOOKS=N makes the Nth entry of the host's books
// during a call fail as memory exhausted.
void exhaustBooksForTest() {
    const char* position = std::getenv("VELQO_HOST_TEST_EXHAUST_BOOKS");
    if (position != nullptr) {
        vh::allocator().setBookExhaustion(std::atoll(position));
    }
}

} // namespace

int runModuleCommand(const std::function<int()>& run) {
    try {
        vh::defaultCallEnding(); // VELQO_CALL_ENDING, read by every block host
    } catch (const std::invalid_argument& e) {
        throw Failure{kUsageError, e.what()};
    }
    exhaustBooksForTest();
    try {
        return run();
    } catch (const Failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The module could not be loaded.
        throw Failure{kModuleError, shown(e.what())};
    }
}

std::string shown(const std::string& text) {
    return vh::displayText(text);
}

std::string readInput(const CommandSettings& settings, const std::string& file,
                      const std::string& prefix) {
    try {
        return readInputFile(file, settings.maxInput);
    } catch (const InputError& e) {
        throw Failure{kUsageError, prefix + ": " + e.what()};
    }
}

} // namespace vt

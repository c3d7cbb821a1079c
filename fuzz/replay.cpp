// Runs a fuzz target over every file of its seed corpus, without libFuzzer: a
// plain program of the normal compiler, so that the corpus is replayed by every
// build (the sanitizer build, the 32-bit ones) and not only by the fuzz build.
//   <target>_replay FOLDER...
// A target reports a finding by aborting or crashing; the input being run is
// named on standard output just before, which CTest shows when the test fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(argv[i], error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file()) {
                inputs.push_back(it->path());
            }
        }
        if (error) {
            std::fprintf(stderr, "%s: cannot list %s: %s\n", argv[0], argv[i],
                         error.message().c_str());
            return 2;
        }
    }
    // An empty corpus would pass without running anything.
    if (inputs.empty()) {
        std::fprintf(stderr, "%s: no inputs\n", argv[0]);
        return 2;
    }
    // The same order on every system, so that a finding replays alike.
    std::sort(inputs.begin(), inputs.end());
    for (const std::filesystem::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot open %s\n", argv[0], path.string().c_str());
            return 2;
        }
        std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
        std::printf("%s\n", path.string().c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%lu inputs replayed\n", static_cast<unsigned long>(inputs.size()));
    return 0;
}

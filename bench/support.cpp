// Allocation counting, resident memory and the block host of the benchmarks.
#include "bench/support.h"

#include "platform/boards/velqoio.h"
#include "platform/mx/host_array.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace {

// The benchmarks run on one thread; plain counters keep the hooks cheap.
std::int64_t newCount = 0;
// Malloc, calloc and realloc calls share this count. The operator new below goes straight to
// __libc_malloc, so a new is not counted here too.
std::int64_t mallocCount = 0;

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer supplies its own malloc and operator new, so the replacements below must stay
// out of such a build.
#define VELQO_BENCH_HOOKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELQO_BENCH_HOOKS 0
#endif
#endif
#ifndef VELQO_BENCH_HOOKS
#define VELQO_BENCH_HOOKS 1
#endif

#if VELQO_BENCH_HOOKS
// glibc's allocator under its own names: the definitions below take the
// ordinary names for the whole process, the module and the host libraries
// included, and count before passing on.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
    ++mallocCount;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    ++mallocCount;
    return __libc_calloc(count, size);
}
// Each call counts, even one that shrinks the block or grows it in place. Frees are not counted:
// the figures are requests made, not memory held.
void* realloc(void* block, std::size_t size) noexcept {
    ++mallocCount;
    return __libc_realloc(block, size);
}
void free(void* block) noexcept {
    __libc_free(block);
}
}

namespace {
void* counted(std::size_t size) {
    ++newCount;
    // malloc(0) may return null, but new must return a usable pointer even for size 0, so one byte
    // is asked for instead.
    if (void* block = __libc_malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
// Reports failure by returning null, so it cannot go through counted(), which throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++newCount;
    return __libc_malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++newCount;
    return __libc_malloc(size != 0 ? size : 1);
}
// Each delete form below must release with __libc_free, because the blocks come from
// __libc_malloc.
void operator delete(void* block) noexcept {
    __libc_free(block);
}
void operator delete[](void* block) noexcept {
    __libc_free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    __libc_free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    __libc_free(block);
}
#endif

namespace bench {

// Running totals since the process started, so only the difference of two tallies means anything.
// Without the hooks, the last two stay 0.
Tally tally() {
    return Tally{vh::allocator().counts.callocs, newCount, mallocCount};
}

bool countsHeap() {
    return VELQO_BENCH_HOOKS != 0;
}

void reportAllocations(benchmark::State& state, const Tally& before) {
    // Taken before the counters are filled in, as adding them to the map allocates too. Callers
    // report before dropBlock for the same reason: teardown would be counted.
    Tally now = tally();
    auto perCall = [&](std::int64_t count) {
        // kAvgIterations divides by the iterations run: 3000 allocations over 1000 iterations show
        // as 3.
        return benchmark::Counter(double(count), benchmark::Counter::kAvgIterations);
    };
    state.counters["mxCalloc"] = perCall(now.callocs - before.callocs);
    if (countsHeap()) {
        state.counters["new"] = perCall(now.news - before.news);
        state.counters["malloc"] = perCall(now.mallocs - before.mallocs);
    }
}

// The second field of statm is the resident size in pages. Gives -1 if the file can't be opened or
// read.
std::int64_t residentPages() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) {
        return -1;
    }
    long long size = 0;
    long long resident = -1;
    if (std::fscanf(file, "%lld %lld", &size, &resident) != 2) {
        resident = -1;
    }
    std::fclose(file);
    return resident;
}

std::int64_t pageBytes() {
    return sysconf(_SC_PAGESIZE);
}

vh::BlockHost& host() {
    // Built on the first call and never deleted, so no destructor runs at exit. velqoio is defined
    // before the host exists, and so before any of its blocks can ask for a board.
    static vh::BlockHost* blockHost = [] {
        vh::defineVelqoio();
        return new vh::BlockHost(vh::defaultModulePath());
    }();
    return *blockHost;
}

// Makes new arrays on each call and returns them as raw pointers, so the receiver has to take them
// over.
std::vector<HostArray*> dialogValues(int channels) {
    std::vector<double> list;
    for (int i = 0; i < channels; ++i) {
        // Channel numbers cycle through 1 to 8: ten channels give 1 to 8, then 1 and 2.
        list.push_back(1 + i % 8);
    }
    return {vh::makeScalar(0.01), vh::makeText("PCI-6208"), vh::makeScalar(768),
            vh::makeRow({0, 1}),  vh::makeRow(list),        vh::makeScalar(1),
            vh::makeScalar(1),    vh::makeReal(0, 0),       vh::makeReal(0, 0)};
}

// The dialog must be set before initialize. The block stays in the shared host until it is passed
// to dropBlock.
vh::Block& configuredBlock(int channels) {
    vh::Block& block = host().addBlock();
    block.setDialog(dialogValues(channels));
    host().initialize(block);
    host().method(block, 111);
    return block;
}

// Method 107 needs the block still in place, so removal comes last; the reference must not be used
// afterwards.
void dropBlock(vh::Block& block) {
    host().method(block, 107);
    host().removeBlock(block);
}

// prhs only borrows the pointers; the arrays live as long as this object. The flag goes in
// argument 3, after three empty ones.
MethodArgs::MethodArgs(double flagValue)
    : empty{vh::ArrayPtr(vh::makeReal(0, 0)), vh::ArrayPtr(vh::makeReal(0, 0)),
            vh::ArrayPtr(vh::makeReal(0, 0))},
      flag(vh::makeScalar(flagValue)), prhs{empty[0].get(), empty[1].get(), empty[2].get(),
                                            flag.get()} {}

void hostMethodCall(vh::Block& block, MethodArgs& args) {
    static const std::string name = "bench method call";
    // The second slot carries the record's address in the guise of an array. The slots are set
    // anew on each call, so nothing left by the last one carries over.
    HostArray* plhs[2] = {nullptr, reinterpret_cast<HostArray*>(&block.record)};
    vh::beginCall(name);
    host().entryPoint()(-1, plhs, 4, args.prhs);
    vh::endCall({});
}

// Even blocks get two channels on one board, odd blocks four on the other, so two blocks average
// three channels each.
std::string modelText(std::int64_t blocks, std::int64_t changeStep, const std::string& input) {
    std::string text;
    for (std::int64_t k = 0; k < blocks; ++k) {
        bool wide = k % 2 == 1;
        text += "[block AO" + std::to_string(k) + "]\n";
        text += "SampleTime = 0.001\n";
        text += wide ? "DrvName = 'VQ-AO16'\n" : "DrvName = 'PCI-6208'\n";
        text += "DrvAddress = 768\nDrvOptions = []\n";
        text += wide ? "Channels = [1 3 5 16]\n" : "Channels = [1 2]\n";
        text += "RangeMode = 1\nVoltRange = 2\nInitialValue = 0\nFinalValue = 0\n";
        text += "at " + std::to_string(changeStep) + ": VoltRange = 1\n";
        if (!input.empty()) {
            text += "input = " + input + "\n";
        }
    }
    return text;
}

// Mirrors modelText without an input, so a change to the blocks there belongs here too if the two
// timings are to stay comparable.
std::string modelJson(std::int64_t blocks, std::int64_t changeStep) {
    std::string text = "{\"blocks\": [\n";
    for (std::int64_t k = 0; k < blocks; ++k) {
        bool wide = k % 2 == 1;
        text += k == 0 ? "" : ",\n";
        text += " {\"name\": \"AO" + std::to_string(k) + "\",\n";
        text += "  \"dialog\": {\"SampleTime\": \"0.001\", ";
        // Dialog values are JSON strings holding the text of an expression, hence the single
        // quotes inside the double ones.
        text += wide ? "\"DrvName\": \"'VQ-AO16'\", " : "\"DrvName\": \"'PCI-6208'\", ";
        text += "\"DrvAddress\": \"768\", \"DrvOptions\": \"[]\",\n";
        text += wide ? "   \"Channels\": \"[1 3 5 16]\", " : "   \"Channels\": \"[1 2]\", ";
        text += "\"RangeMode\": \"1\", \"VoltRange\": \"2\", \"InitialValue\": \"0\", "
                "\"FinalValue\": \"0\"},\n";
        text +=
            "  \"changes\": [{\"at\": " + std::to_string(changeStep) + ", \"VoltRange\": \"1\"}]}";
    }
    return text + "\n]}\n";
}

} // namespace bench

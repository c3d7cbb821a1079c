// libFuzzer target: the input is a script of host calls into the module through
// the block host. Any initialization call, method call, dialog value, slot,
// refusing service and driver answer is fair; after each call the host's books
// must show no breach, and after each input the host must hold no block or
// array beyond what it held before.
#include "fuzz/byte_script.h"
#include "platform/blockhost/block_host.h"
#include "platform/boards/velqoio.h"
#include "platform/mx/books.h"
#include "platform/mx/host_array.h"
#include "platform/mx/interpreter.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The input's bytes, with the reals this target picks from.
struct Script : fuzzing::ByteScript {
    // The first byte picks the kind. special has 24 entries, so bytes 0 to 191 give a listed value
    // (eight bytes to each entry), 192 to 247 give the whole numbers -8 to 47, and 248 to 255 read
    // eight more bytes as the bits of a double. Byte 200, for example, gives 200 - 192 - 8 = 0. A
    // script that has run out reads 0 and so gives 0.0.
    double real() {
        static const double special[] = {0.0,
                                         -0.0,
                                         1.0,
                                         2.0,
                                         3.0,
                                         4.0,
                                         8.0,
                                         0.5,
                                         2.5,
                                         4.6,
                                         -1.0,
                                         768.0,
                                         double(kRecordVersion),
                                         2147483647.0,
                                         2147483648.0,
                                         4294967296.0,
                                         -2147483649.0,
                                         1e300,
                                         -1e300,
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};
        constexpr int kSpecial = sizeof special / sizeof special[0];
        int pick = byte();
        if (pick < kSpecial * 8) {
            return special[pick % kSpecial];
        }
        if (pick < 248) {
            return double(pick - kSpecial * 8) - 8.0; // small whole numbers
        }
        std::uint64_t bits = (std::uint64_t(word()) << 32) | word();
        double value;
        // Copied bit for bit, so subnormals, infinities and NaNs with unusual payloads can come
        // out; converting the integer would give whole numbers alone.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

// PC104_AO4/12 holds both characters that mdlCheckParameters turns into blanks for its messages.
// VQ-DIO48 is in kBoards with no analog output channels, and NO-SUCH is not in kBoards at all.
const char* const kBoardNames[] = {"PCI-6208", "VQ-AO16", "VQ-MF1612", "PC104_AO4/12",
                                   "VQ-DIO48", "NO-SUCH", ""};

// A quarter of the picks is a board name and a quarter is one letter repeated 1, 101, 201 or 301
// times, the longest outgrowing the 256-character message buffer of the parameter checks. The rest
// are up to 11 raw bytes, which may include zeros in the middle.
std::string text(Script& in) {
    switch (in.below(4)) {
    case 0:
        return kBoardNames[in.below(7)];
    case 1:
        return std::string(std::size_t(in.below(4)) * 100 + 1, char('A' + in.below(26)));
    default: {
        std::string t(std::size_t(in.below(12)), ' ');
        for (char& c : t) {
            c = char(in.byte());
        }
        return t;
    }
    }
}

// The blocks the current input has added and not yet removed. The host owns them; these are plain
// pointers, and run() empties the list before it returns, so no pointer carries over into the next
// input.
std::vector<vh::Block*> blocks;

// Record addresses travel to the module as real array elements, hence the double. It holds whole
// numbers exactly up to 2 to the 53rd.
double addressOf(const void* record) {
    return double(reinterpret_cast<std::uintptr_t>(record));
}

bool isLiveRecord(double address, vh::BlockHost& host) {
    // The root record is the host's own and is not in blocks, so it needs its own test.
    if (address == addressOf(&host.root())) {
        return true;
    }
    for (const vh::Block* b : blocks) {
        if (address == addressOf(&b->record)) {
            return true;
        }
    }
    return false;
}

// What a record argument's element 0 must be for the host's own: a whole,
// non-null, aligned address below 2 to the address width. Such an address the
// module takes on trust, as it takes the host's, so the script never makes
// one up: it gives a live record's address or one that fails these tests.
bool looksLikeARecord(double address) {
    // Half the range plus one is a power of two, which a double holds exactly, while UINTPTR_MAX +
    // 1 would wrap to 0 as an integer. With 64-bit addresses the limit comes to 2 to the 64th.
    constexpr double kAddressLimit = 2.0 * double(UINTPTR_MAX / 2 + 1);
    // NaN fails the first comparison and infinity the second, so trunc and fmod see finite values
    // alone.
    return address >= 1 && address < kAddressLimit && std::trunc(address) == address &&
           std::fmod(address, double(alignof(BlockRecord))) == 0;
}

// Compared by bits rather than by ==, so exactly one double counts as the version.
bool isRecordVersion(double value) {
    const double version = double(kRecordVersion);
    return std::memcmp(&value, &version, sizeof value) == 0;
}

// A block record address the module may be told about: a live one, the root,
// or one that is structurally no record's.
double recordAddress(Script& in, vh::BlockHost& host) {
    // Picks 0 and 1 give a block's record when there is a block; pick 2, or no block, gives the
    // root's. Pick 3 gives a value that fails looksLikeARecord.
    int pick = in.below(4);
    const void* record = &host.root();
    if (pick < 2 && !blocks.empty()) {
        record = &blocks[std::size_t(in.below(int(blocks.size())))]->record;
    } else if (pick == 3) {
        const double live = addressOf(record);
        // These entries fail for different reasons: zero or negative, off the alignment (live + 1,
        // half an alignment), not whole (live + 0.5), too large (2 to the 64th is the limit itself
        // with 64-bit addresses), or not finite.
        const double notARecord[] = {0.0,
                                     -0.0,
                                     -1.0,
                                     -live,
                                     live + 1,
                                     live + 0.5,
                                     double(alignof(BlockRecord)) / 2,
                                     18446744073709551616.0,
                                     1e300,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
        constexpr int kKinds = sizeof notARecord / sizeof notARecord[0];
        return notARecord[in.below(kKinds)];
    }
    return addressOf(record);
}

// A made-up array of two rows with the record version in element 1 would be
// a record argument; its element 0 becomes one no record has, unless live.
void keepOffRecords(std::vector<std::int32_t>& dims, std::vector<double>& re, vh::BlockHost& host) {
    if (dims[0] == 2 && re.size() >= 2 && isRecordVersion(re[1]) && looksLikeARecord(re[0]) &&
        !isLiveRecord(re[0], host)) {
        // A negative number fails the address >= 1 test. With an alignment of 8, for instance, 768
        // from the list of special reals would pass as an address, so it becomes -768.
        re[0] = -re[0];
    }
}

// Declared early because value and structArray call each other. The depth counts struct levels,
// and value stops offering structs at depth 2, which ends the recursion.
HostArray* value(Script& in, vh::BlockHost& host, int depth = 0);

// Sizes run from 0 to 3, so empty arrays of several shapes are common. One real array in eight
// gets a third dimension of 0 to 2; complex ones stay at two because makeComplex takes just rows
// and columns.
HostArray* realArray(Script& in, vh::BlockHost& host, bool complex) {
    std::vector<std::int32_t> dims = {in.below(4), in.below(4)};
    if (!complex && in.below(8) == 0) {
        dims.push_back(in.below(3));
    }
    std::int64_t count = 1;
    for (std::int32_t d : dims) {
        count *= d;
    }
    std::vector<double> re, im;
    for (std::int64_t i = 0; i < count; ++i) {
        re.push_back(in.real());
        if (complex) {
            im.push_back(in.real());
        }
    }
    // Must come after the elements are read and before the array is made, since it edits re in
    // place.
    keepOffRecords(dims, re, host);
    if (complex) {
        return vh::makeComplex(dims[0], dims[1], re, im);
    }
    return vh::makeRealDims(dims, re);
}

HostArray* structArray(Script& in, vh::BlockHost& host, int depth) {
    static const char* const names[] = {"AnalogOutputs", "Size", "Ranges", "Other"};
    std::vector<std::string> fields;
    for (int f = 0; f < 4; ++f) {
        if (in.below(2) != 0) {
            fields.push_back(names[f]);
        }
    }
    // One struct in four has no rows, giving 0 by 1 or 0 by 2. Such a struct has fields but no
    // element to read, the case structField in the validation code tests for.
    std::int32_t rows = in.below(4) == 0 ? 0 : 1;
    std::int32_t columns = 1 + in.below(2);
    HostArray* s = vh::makeStruct(fields, rows, columns);
    for (std::int32_t e = 0; e < rows * columns; ++e) {
        for (const std::string& f : fields) {
            // One time in four the field exists but is left as makeStruct made it, so a reader
            // must cope with a field that was not set.
            if (in.below(4) != 0) {
                vh::setField(s, e, f, value(in, host, depth + 1));
            }
        }
    }
    return s;
}

// Capabilities shaped like the driver's, each part possibly wrong.
HostArray* capabilities(Script& in, vh::BlockHost& host) {
    // Left alone, this answer offers 8 channels and two rows of ranges, so channels 1 to 8 and
    // range indices 1 and 2 pass the module's checks. Size and Ranges are each replaced about one
    // time in three. The replacements are made at depth 2, so they hold no structs.
    HostArray* outputs = vh::makeStruct({"Size", "Ranges"});
    vh::setField(outputs, 0, "Size", in.below(3) == 0 ? value(in, host, 2) : vh::makeScalar(8));
    vh::setField(outputs, 0, "Ranges",
                 in.below(3) == 0 ? value(in, host, 2) : vh::makeReal(2, 2, {0, -10, 10, 10}));
    HostArray* caps = vh::makeStruct({"AnalogOutputs"});
    vh::setField(caps, 0, "AnalogOutputs", outputs);
    return caps;
}

HostArray* value(Script& in, vh::BlockHost& host, int depth) {
    // From depth 2 on, the modulus of 8 cuts off cases 8 and 9, the two that build structs. A
    // top-level struct can thus hold one more level of structs, whose fields are plain values.
    switch (in.below(depth < 2 ? 10 : 8)) {
    case 0:
    case 1:
        return realArray(in, host, false);
    case 2:
        return realArray(in, host, true);
    case 3:
        return vh::makeText(text(in));
    case 4:
        return vh::makeScalar(in.real());
    case 5: {
        // Zero to four channels numbered 1 to 10, so a list can overrun even a board of 8
        // channels.
        std::vector<double> channels(std::size_t(in.below(5)));
        for (double& c : channels) {
            c = 1 + in.below(10);
        }
        return vh::makeRow(channels);
    }
    case 6:
        // The shapes are 0 by 0, 0 by 3, 1 by 0 and 1 by 3, three of them empty.
        return vh::makeReal(in.below(2), in.below(2) * 3);
    case 7:
        // Shaped as a record argument: a column of two with the address first and the version
        // second. Three times in four the version is right, so the address often gets looked at.
        // recordAddress keeps the address to live records or impossible ones, so keepOffRecords is
        // not needed here.
        return vh::makeReal(
            2, 1, {recordAddress(in, host), in.below(4) ? double(kRecordVersion) : in.real()});
    case 8:
        return structArray(in, host, depth);
    default:
        return capabilities(in, host);
    }
}

// Dialog value `index` as a block of the model would have it.
HostArray* typical(int index) {
    // dialog() asks for indices 0 to 8, so the default serves 7 and 8 with an empty array.
    switch (index) {
    case 0:
        return vh::makeScalar(0.01);
    case 1:
        return vh::makeText("PCI-6208");
    case 2:
        return vh::makeScalar(768);
    case 3:
        return vh::makeRow({0, 1});
    case 4:
        return vh::makeRow({1, 2});
    case 5:
    case 6:
        return vh::makeScalar(1);
    default:
        return vh::makeReal(0, 0);
    }
}

std::vector<HostArray*> dialog(Script& in, vh::BlockHost& host) {
    // Seven dialogs in eight have nine values; the others have 0 to 11, so lists that are too
    // short or too long occur too.
    int count = in.below(8) == 0 ? in.below(12) : 9;
    std::vector<HostArray*> values;
    for (int i = 0; i < count; ++i) {
        // Two values in three are typical. If all nine were random, few dialogs would get past the
        // first checks; this way about one in 38 (2/3 to the ninth) is typical throughout, and
        // many have just one or two odd values.
        if (i < 9 && in.below(3) != 0) {
            values.push_back(typical(i));
        } else {
            values.push_back(value(in, host));
        }
    }
    return values;
}

// Aborting is what makes libFuzzer treat the input as a finding and save it.
[[noreturn]] void breach(const std::string& what) {
    std::fprintf(stderr, "host's books: %s\n", what.c_str());
    std::abort();
}

// CALLS_FUZZ_TRACE=1 shows each call and what it gave, to turn a finding
// into a test.
const bool kTrace = std::getenv("CALLS_FUZZ_TRACE") != nullptr;

// The trace is printed before the books are tested, so the call that breaks them still shows up.
// An error raised by the module is a fair outcome; violations alone stop the run.
void check(const vh::CallOutcome& outcome) {
    if (kTrace) {
        std::fprintf(stderr, "  persistent %lld -> %lld%s%s%s%s\n",
                     static_cast<long long>(outcome.before.livePersistentBlocks),
                     static_cast<long long>(outcome.after.livePersistentBlocks),
                     outcome.raised ? ", raised: " : "",
                     outcome.raised ? outcome.error.c_str() : "",
                     outcome.errorStatus ? ", status: " : "",
                     outcome.errorStatus ? outcome.errorStatus->c_str() : "");
    }
    if (!outcome.violations.empty()) {
        breach(outcome.violations.front());
    }
}

// Has the signature of a port-count setter and answers 0 without setting anything.
std::int32_t refuse(void*, std::int32_t) {
    return 0;
}
// These four methods do nothing. What the script varies is whether a slot is filled and with which
// type of method.
void portMethod(BlockRecord*) {}
void framePortMethod(BlockRecord*, std::int32_t, std::int32_t) {}
void widthMethod(BlockRecord*, std::int32_t, std::int32_t) {}
void dimsMethod(BlockRecord*, std::int32_t, const void*) {}

// With sizeFlags bit 0 set the host keeps dimension-info methods in the width
// slots, stored cast to the width type.
PortIntMethodFn widthSlot(const vh::Block& b) {
    if ((b.record.sizes.sizeFlags & 1) == 0) {
        return widthMethod;
    }
    // The result may be called only after a cast back to the type of dimsMethod, so a reader of
    // the slot must look at bit 0 of sizeFlags first.
    return reinterpret_cast<PortIntMethodFn>(reinterpret_cast<void (*)()>(dimsMethod));
}

// Puts back an interpreter function as it was defined at start, shared
// rather than copied: each input does it twice.
void restore(const char* name, const char* original) {
    // Assigned through the index, so the name comes back even after defineDriver or defineErrordlg
    // has undefined it. The ".original" entries are made by blockHost(), which must have run
    // before.
    vh::interpreter().functions[name] = vh::interpreter().share(original);
}
void restore(const std::string& name) {
    restore(name.c_str(), (name + ".original").c_str());
}

// The driver function as the script would have it answer.
void defineDriver(Script& in, vh::BlockHost& host) {
    // 0 is the real driver, 1 none at all, 2 one that throws, 3 one that gives no output, 4 one
    // that answers with an arbitrary value, and 5 to 7 one that answers with capabilities that may
    // be partly wrong.
    int kind = in.below(8);
    if (kind == 0) {
        restore("velqoio");
        return;
    }
    if (kind == 1) {
        vh::interpreter().undefine("velqoio");
        return;
    }
    // The answer is made when the driver is called, from bytes read now.
    std::vector<std::uint8_t> seed;
    // 24 bytes are taken whatever the kind, and an answer that needs more reads zeros.
    for (int i = 0; i < 24; ++i) {
        seed.push_back(in.byte());
    }
    vh::BlockHost* hostp = &host;
    vh::interpreter().define(
        "velqoio", [kind, seed, hostp](int outputCount, HostArray** outputs, int, HostArray**) {
            // Each call replays the seed from its start, so repeated questions get the same
            // answer. mdlCheckParameters can ask twice, for Size and then for Ranges, and both
            // times sees one and the same board. The seed is captured by value because the driver
            // outlives this function.
            Script replay{seed.data(), seed.size()};
            if (kind == 2) {
                throw vh::InterpreterError("velqoio: the board does not answer");
            }
            if (kind == 3 || outputCount < 1) {
                return; // no output
            }
            outputs[0] = kind == 4 ? value(replay, *hostp) : capabilities(replay, *hostp);
        });
}

void defineErrordlg(Script& in) {
    switch (in.below(4)) {
    case 0:
        vh::interpreter().define("errordlg", [](int, HostArray**, int, HostArray**) {
            throw vh::InterpreterError("errordlg: no display");
        });
        break;
    case 1:
        vh::interpreter().undefine("errordlg");
        break;
    default:
        restore("errordlg");
        break;
    }
}

void setSlots(Script& in, vh::BlockHost& host, vh::Block& b) {
    MethodSlots& m = b.record.methods;
    switch (in.below(11)) {
    case 0:
        m = MethodSlots{};
        break;
    case 1: {
        // Empty one of the module's slots.
        RecordMethodFn* slots[] = {&m.mdlStart, &m.mdlCheckParameters, &m.mdlProcessParameters,
                                   &m.mdlCleanup};
        *slots[in.below(4)] = nullptr;
        // These two lines can empty a slot but not fill one.
        m.mdlSetWorkWidths = in.below(2) ? m.mdlSetWorkWidths : nullptr;
        m.mdlRTW = in.below(2) ? m.mdlRTW : nullptr;
        break;
    }
    case 2:
        b.portSlots.mdlSetDefaultPortDimensionInfo = in.below(2) ? portMethod : nullptr;
        b.portSlots.mdlSetInputPortFrameData = in.below(2) ? framePortMethod : nullptr;
        // widthSlot matches the method to bit 0 of sizeFlags; a plain widthMethod would be of the
        // wrong type while that bit is set.
        m.mdlSetInputPortWidth = in.below(2) ? widthSlot(b) : nullptr;
        m.mdlSetOutputPortDataType = in.below(2) ? widthMethod : nullptr;
        break;
    case 3:
        b.services.runtimeParamService = in.below(2) ? vh::hostRuntimeParamService : nullptr;
        break;
    case 4:
        b.services.nameValueWriter = in.below(2) ? vh::hostNameValueWriter : nullptr;
        break;
    case 5: {
        // The host's own setter, no setter, or one that refuses.
        SetNumPortsFn setters[] = {vh::hostSetNumInputPorts, nullptr, refuse};
        b.record.setNumInputPorts = setters[in.below(3)];
        break;
    }
    case 6: {
        SetNumPortsFn setters[] = {vh::hostSetNumOutputPorts, nullptr, refuse};
        b.record.setNumOutputPorts = setters[in.below(3)];
        break;
    }
    case 7:
        b.record.sizes.hostArgWord = std::int32_t(in.word());
        b.services.intRequestArg = std::int32_t(in.word());
        b.services.periodRequestArg = in.real();
        b.services.offsetRequestArg = in.real();
        break;
    case 8: {
        std::int32_t bits = std::int32_t(in.word());
        // Bit 0 says what the width slot holds; it changes only with the slot.
        if (m.mdlSetInputPortWidth != nullptr) {
            bits &= ~1;
        }
        // Toggled rather than assigned: a masked bit 0 leaves the flag as it is, while an
        // assignment would clear it under a slot that may hold a dimension-info method.
        b.record.sizes.sizeFlags ^= bits;
        break;
    }
    case 9:
        // Sub-records and arrays the host may lack; put back the next time. (A
        // host that hides its run-time parameter table loses its own books,
        // not the module's.)
        switch (in.below(5)) {
        case 0:
            b.record.hostServices = b.record.hostServices ? nullptr : &b.services;
            break;
        case 1:
            b.record.portMethodSlots = b.record.portMethodSlots ? nullptr : &b.portSlots;
            break;
        case 2:
            b.record.sampleTimePeriods = b.record.sampleTimePeriods ? nullptr : b.periods.data();
            b.record.sampleTimeOffsets = b.record.sampleTimeOffsets ? nullptr : b.offsets.data();
            break;
        case 3:
            // The condition groups as (set or nothing to point at): the pointer is cleared if it
            // was set, stays null if attribs is empty, and is otherwise put back.
            b.record.dialogParamAttribs =
                b.record.dialogParamAttribs || b.attribs.empty() ? nullptr : b.attribs.data();
            break;
        default:
            // Switches between the host's root and the block acting as its own root.
            b.record.rootRecord = b.record.rootRecord == &b.record ? &host.root() : &b.record;
            break;
        }
        break;
    default:
        // Calls the host's setter directly, since the slot in the record may be null or refusing
        // by now. It sets 0 to 2 ports, each of width 0 to 3.
        vh::hostSetNumOutputPorts(&b, in.below(3));
        for (std::size_t p = 0; p < b.outputPorts.size(); ++p) {
            b.setOutputPortWidth(std::int32_t(p), in.below(4));
        }
        break;
    }
}

void setRefusals(Script& in, vh::Block& b) {
    std::int64_t k = 1 + in.below(8);
    switch (in.below(4)) {
    case 0:
        // k counts from the requests already made: after 5 requests, k = 3 refuses the 8th.
        // Without the sum, a position already passed would have no effect.
        b.runtimeRefusals.positions = {b.runtimeRefusals.requests + k};
        // Cleared first, so that a refusal can also come without a message after an earlier one
        // had one.
        b.runtimeRefusals.message.reset();
        if (in.below(2)) {
            b.runtimeRefusals.message = "run-time parameter refused";
        }
        break;
    case 1:
        b.writerRefusals.positions = {b.writerRefusals.requests + k};
        if (in.below(2)) {
            b.writerRefusals.message = "name-value pair refused";
        }
        break;
    case 2:
        vh::allocator().setCallocRefusals({k});
        break;
    default:
        vh::allocator().setArrayRefusals({k});
        break;
    }
}

// Six in eight are whole flags from 100 to 135. One in eight adds 0.9, to see a fraction handled,
// and one in eight is a real of whatever kind.
double flag(Script& in) {
    switch (in.below(8)) {
    case 0:
        return in.real();
    case 1:
        return 100 + in.below(36) + 0.9;
    default:
        return 100 + in.below(36);
    }
}

void rawCall(Script& in, vh::BlockHost& host) {
    // Runs from -1 to 3, so a negative count, which marks a method call, turns up beside ordinary
    // output counts.
    std::int32_t nlhs = in.below(5) - 1;
    std::int32_t nrhs = in.below(15);
    std::vector<HostArray*> rhs;
    for (std::int32_t i = 0; i < nrhs; ++i) {
        if (i == 3 && in.below(2)) {
            rhs.push_back(vh::makeScalar(in.below(2) ? 0.0 : in.real()));
        } else if (i == 1 && in.below(2)) {
            // Half the time the second argument is a well-formed record argument; otherwise most
            // calls would stop before the module had a record to work on.
            rhs.push_back(vh::makeReal(2, 1, {recordAddress(in, host), double(kRecordVersion)}));
        } else {
            rhs.push_back(value(in, host));
        }
    }
    HostArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    if (nlhs < 0) {
        // A method call carries a record the host owns.
        BlockRecord* record = blocks.empty() ? &host.root() : &blocks.front()->record;
        plhs[1] = reinterpret_cast<HostArray*>(record);
    }
    check(host.call(nlhs, plhs, nrhs, rhs.data(), "fuzzed call"));
    // The arguments belong to this function, whatever the call did; leaving them would show up as
    // arrays still held at the end of the input.
    for (HostArray* a : rhs) {
        vh::destroyHostArray(a);
    }
}

// A method call as a host makes it: a host registers run-time parameters
// again only after the cleanup that ended the last registration.
void method(vh::BlockHost& host, vh::Block& b, double flag) {
    // The range takes in fractions, so 111.9 is treated like 111. Flag 107 is the cleanup that
    // ends the registration.
    if (flag >= 111.0 && flag < 112.0 && b.registrationLive) {
        check(host.method(b, 107));
    }
    check(host.method(b, flag));
}

void lifecycle(vh::BlockHost& host, vh::Block& b) {
    check(host.initialize(b));
    // Random flags seldom line up into a whole simulation, so this runs one in order. It ends with
    // 107, the cleanup, and goes through method() so that 111 is not sent over a live
    // registration.
    for (double f : {101.0, 111.0, 117.0, 112.0, 118.0, 119.0, 104.0, 107.0}) {
        method(host, b, f);
    }
}

void removeBlock(vh::BlockHost& host, std::size_t index) {
    vh::Block* b = blocks[index];
    // A host ends the block's simulation before it lets the block go, with its
    // run-time parameter table in place.
    if (!b->runtimeTable.empty()) {
        b->record.runtimeParams = b->runtimeTable.data();
    }
    check(host.method(*b, 107));
    // Off the list before the host lets the block go, so that recordAddress can no longer offer
    // its address. b stays usable here, because the vector held just the pointer.
    blocks.erase(blocks.begin() + std::ptrdiff_t(index));
    host.removeBlock(*b);
}

// The built-in boards with their analog outputs alone: the module reads no
// further capability, and copying them into every answer was a good part of
// each input's time.
const char* const kBoards = R"({"boards": [
  {"name": "PCI-6208", "analogOutputs": {"channels": 8, "ranges": [[-10, 10], [0, 10], [-5, 5], [0, 5]]}},
  {"name": "VQ-AO16", "analogOutputs": {"channels": 16, "ranges": [[-10, 10], [-5, 5], [-2.5, 2.5], [0, 10], [0, 5]]}},
  {"name": "VQ-MF1612", "analogOutputs": {"channels": 2, "ranges": [[-10, 10]]}},
  {"name": "PC104_AO4/12", "analogOutputs": {"channels": 4, "ranges": [[-5, 5], [0, 5], [0, 10]]}},
  {"name": "VQ-DIO48", "analogOutputs": {"channels": 0, "ranges": []}}
]})";

// Built on the first call and kept for the life of the process, so that inputs share one host. It
// is not deleted, but the static pointer still reaches it, so a leak checker does not count it.
vh::BlockHost& blockHost() {
    static vh::BlockHost* host = [] {
        auto* h = new vh::BlockHost(vh::defaultModulePath());
        vh::interpreter().define("velqoio",
                                 vh::makeVelqoio(std::make_shared<const vh::BoardDatabase>(
                                     vh::parseBoardDatabase(kBoards, "fuzz boards"))));
        for (const char* name : {"velqoio", "errordlg"}) {
            // Copied out before define adds another entry to the same table. These copies are what
            // restore() shares back.
            vh::InterpreterFunction original = *vh::interpreter().find(name);
            vh::interpreter().define(std::string(name) + ".original", original);
        }
        return h;
    }();
    return *host;
}

void run(Script& in) {
    vh::BlockHost& host = blockHost();
    // 64 steps bound the time an input can take; a shorter script ends sooner.
    for (int step = 0; step < 64 && !in.done(); ++step) {
        vh::Block* b = blocks.empty() ? nullptr : blocks[std::size_t(in.below(int(blocks.size())))];
        int op = in.below(16);
        // Without a block, every operation but a raw call (6) and the error-trap switch (13)
        // becomes adding one. The cases below may therefore use b, and below() is not handed an
        // empty list's size, which would divide by zero.
        if (b == nullptr && op != 6 && op != 13) {
            op = 0;
        }
        if (kTrace) {
            std::fprintf(stderr, "step %d: op %d on block %p\n", step, op, static_cast<void*>(b));
        }
        switch (op) {
        case 0:
            // At most four blocks live at once; with four, the step does nothing.
            if (blocks.size() < 4) {
                std::string name = in.below(4) ? "velqoao" : text(in);
                blocks.push_back(&host.addBlock(name, text(in)));
                blocks.back()->setDialog(dialog(in, host));
            }
            break;
        case 1:
            removeBlock(host, std::size_t(in.below(int(blocks.size()))));
            break;
        case 2:
            b->setDialog(dialog(in, host));
            break;
        case 3:
            // Indices go to 10, past the nine values a usual dialog has.
            b->setDialogParam(in.below(11), value(in, host));
            break;
        case 4:
            check(host.initialize(*b, in.below(2)));
            break;
        case 5:
        case 12: {
            double f = flag(in);
            if (kTrace) {
                std::fprintf(stderr, "  flag %g\n", f);
            }
            method(host, *b, f);
        } break;
        case 6:
            rawCall(in, host);
            break;
        case 7:
        case 14:
            setSlots(in, host, *b);
            break;
        case 8:
            setRefusals(in, *b);
            break;
        case 9:
            defineDriver(in, host);
            break;
        case 10:
            defineErrordlg(in);
            break;
        case 11:
            // Half the time the second argument is 65536 characters long, far beyond what a fixed
            // buffer would hold.
            b->rename(text(in), in.below(2) ? text(in) : std::string(65536, 'p'));
            break;
        case 13:
            vh::interpreter().trapErrors = in.below(2) != 0;
            break;
        // Op 15 alone lands here.
        default:
            lifecycle(host, *b);
            break;
        }
    }
    // Runs after a script of whatever length, so that each block gets its cleanup and the counts
    // taken before the run can be compared.
    while (!blocks.empty()) {
        removeBlock(host, blocks.size() - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Comes before the counts, so that what the host allocates while being built on the first
    // input is not taken for a leak.
    vh::BlockHost& host = blockHost();
    const std::size_t arraysBefore = vh::liveArrayCount();
    const std::size_t blocksBefore = vh::liveBlockCount();
    const std::int64_t persistentBefore = vh::allocator().counts.livePersistentBlocks;

    Script in{{data, size}};
    run(in);

    // Asks the allocator itself, for a breach that arose between calls and so reached no
    // CallOutcome.
    if (!vh::allocator().violations.empty()) {
        breach(vh::allocator().violations.front());
    }
    // Tested for difference rather than growth, so a block released that was held before the input
    // counts as well.
    if (vh::allocator().counts.livePersistentBlocks != persistentBefore) {
        breach(std::to_string(vh::allocator().counts.livePersistentBlocks - persistentBefore) +
               " persistent blocks outlive their blocks");
    }
    if (vh::liveBlockCount() != blocksBefore) {
        breach(std::to_string(vh::liveBlockCount() - blocksBefore) + " mxCalloc blocks still held");
    }
    if (vh::liveArrayCount() != arraysBefore) {
        breach(std::to_string(vh::liveArrayCount() - arraysBefore) + " arrays still held");
    }

    // Back to the host as it was, for the next input.
    vh::allocator().setCallocRefusals({});
    // A refusal still pending would strike during the next input, and a finding there could not be
    // repeated from that input alone.
    vh::allocator().setArrayRefusals({});
    vh::interpreter().trapErrors = false;
    vh::interpreter().dialogs.clear();
    vh::interpreter().clearLog();
    restore("velqoio", "velqoio.original");
    restore("errordlg", "errordlg.original");
    (void)host;
    return 0;
}

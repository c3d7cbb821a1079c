// libFuzzer target: any series of board outputs (blocks of any channels,
// period and steps; moments of any kind, time, value and range, in any order;
// parameter changes at any time) through the CSV and the picture writers.
// Neither may crash, loop or write a coordinate that is not a number: the CSV
// finishes or refuses with a reason, the picture is whole and every number in
// it finite.
#include "fuzz/byte_script.h"
#include "platform/report/outputs_csv.h"
#include "platform/report/outputs_plot.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The input's bytes, with the reals this target picks from.
struct Script : fuzzing::ByteScript {
    double real() {
        constexpr double kMax = std::numeric_limits<double>::max();
        static const double special[] = {0.0,
                                         -0.0,
                                         1.0,
                                         -1.0,
                                         5.0,
                                         10.0,
                                         -10.0,
                                         0.001,
                                         0.5,
                                         1e308,
                                         -1e308,
                                         kMax,
                                         -kMax,
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::min(),
                                         1e18,
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};
        constexpr int kSpecial = sizeof special / sizeof special[0];
        const int pick = byte();
        if (pick < kSpecial * 8) {
            return special[pick % kSpecial];
        }
        if (pick < 248) {
            return double(pick - kSpecial * 8) * 0.25 - 8.0;
        }
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) {
            bits = bits << 8 | byte();
        }
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

// Whole ticks: small ones, which moments share, or any 64 bits.
std::int64_t ticks(Script& script) {
    if (script.below(4) != 0) {
        return std::int64_t(script.byte()) - 16;
    }
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) {
        bits = bits << 8 | script.byte();
    }
    return std::int64_t(bits);
}

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "outputs writers: %s\n", what.c_str());
    std::abort();
}

constexpr int kMostBlocks = 6;
constexpr int kMostChannels = 24;
constexpr int kMostEvents = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script{{data, size}};
    std::ostringstream csvText;
    vh::OutputsCsv csv(csvText, script.below(2) == 1); // with the wall-time column or not
    vh::OutputsPlot plot;
    const vh::BoardOutputObserver observers[] = {csv.observer(), plot.observer()};

    std::vector<std::size_t> channelsOf; // per block index, 0 when not begun
    const int blocks = 1 + script.below(kMostBlocks);
    channelsOf.assign(std::size_t(blocks) * 2, 0);
    for (int b = 0; b < blocks; ++b) {
        vh::BoardOutputBlock block;
        block.block = script.byte() % channelsOf.size(); // gaps, repeats, any order
        block.name = "b" + std::to_string(block.block);
        block.board = "PCI-6208";
        const int channels = 1 + script.below(kMostChannels);
        for (int c = 0; c < channels; ++c) {
            block.channels.push_back(1 + script.below(32));
        }
        block.period = script.real();
        block.offset = script.real();
        block.steps = script.below(200);
        if (channelsOf[block.block] == 0) {
            channelsOf[block.block] = block.channels.size();
        }
        for (const vh::BoardOutputObserver& observer : observers) {
            observer.begin(block);
        }
    }

    std::vector<vh::ChannelSample> records(kMostChannels);
    for (int event = 0; event < kMostEvents && !script.done(); ++event) {
        const std::size_t index = script.byte() % channelsOf.size();
        if (channelsOf[index] == 0) {
            continue; // the engine never speaks of a block that did not begin
        }
        if (script.below(8) == 0) {
            vh::BoardChange change;
            change.block = index;
            change.step = script.byte();
            change.time = script.real();
            change.text = "VoltRange = " + std::to_string(script.below(5));
            for (const vh::BoardOutputObserver& observer : observers) {
                if (observer.change) {
                    observer.change(change);
                }
            }
            continue;
        }
        vh::BoardSample sample;
        sample.block = index;
        sample.moment = vh::BoardMoment(script.below(3));
        sample.step = script.byte();
        sample.time = script.real();
        sample.ticks = ticks(script);
        sample.wall = ticks(script);
        sample.skipped = script.below(4) == 0;
        for (std::size_t c = 0; c < channelsOf[index]; ++c) {
            records[c].volts = script.real();
            records[c].clipped = script.below(2) == 1;
            records[c].held = script.below(4) == 0;
        }
        sample.lost = script.below(8) == 0;
        sample.channels = sample.lost ? nullptr : records.data();
        sample.rangeMin = script.real();
        sample.rangeMax = script.real();
        for (const vh::BoardOutputObserver& observer : observers) {
            observer.sample(sample);
        }
    }

    try {
        csv.finish();
    } catch (const std::runtime_error& e) {
        if (std::strncmp(e.what(), "outputs not written: ", 21) != 0 || e.what()[21] == '\0') {
            finding(std::string("a refusal without its reason: ") + e.what());
        }
    }
    std::ostringstream picture;
    plot.write(picture);
    const std::string svg = picture.str();
    const std::string end = "</svg>\n";
    if (svg.size() < end.size() || svg.compare(svg.size() - end.size(), end.size(), end) != 0) {
        finding("the picture does not end");
    }
    // The names and texts above hold neither word: any is a number's.
    for (const char* word : {"nan", "inf"}) {
        if (svg.find(word) != std::string::npos) {
            finding(std::string("the picture holds \"") + word + "\"");
        }
    }
    return 0;
}

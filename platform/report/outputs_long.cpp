// Rows of the long outputs file as the samples come: each written at once
// from the block's row beginnings, gathered into writes of about 64 KiB.
#include "platform/report/outputs_long.h"

#include "platform/engine/tick_text.h"
#include "platform/report/csv_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace vh {

namespace {

constexpr std::size_t kWriteBytes = std::size_t(1) << 16;
// A row past its block and channel: the time, the wall time, the moment, the
// step, the voltage and the flags, with separators, at their longest.
constexpr std::size_t kRowBytes = 3 * kTickTextBytes + 24 + kCsvNumberBytes + 16;

std::string_view momentText(BoardMoment moment) {
    switch (moment) {
    case BoardMoment::Start:
        return "start,";
    case BoardMoment::End:
        return "end,";
    case BoardMoment::Step:
        break;
    }
    return "step,";
}

char* put(char* at, std::string_view text) {
    return std::copy(text.begin(), text.end(), at);
}

char* putFlag(char* at, bool set) {
    *at++ = ',';
    *at++ = set ? '1' : '0';
    return at;
}

} // namespace

OutputsLong::OutputsLong(std::ostream& out, bool wallColumns)
    : out_(out), wallColumns_(wallColumns) {}

BoardOutputObserver OutputsLong::observer() {
    BoardOutputObserver observer;
    observer.begin = [this](const BoardOutputBlock& block) { begin(block); };
    observer.sample = [this](const BoardSample& sample) { this->sample(sample); };
    return observer;
}

void OutputsLong::begin(const BoardOutputBlock& block) {
    if (!error_.empty()) {
        return;
    }
    Block slot;
    std::string name;
    appendCsvCell(name, block.name);
    for (std::int32_t number : block.channels) {
        slot.cells.push_back(name + ',' + std::to_string(number) + ',');
        slot.longest = std::max(slot.longest, slot.cells.back().size());
    }
    if (blocks_.add(block.block, std::move(slot)) == nullptr) {
        fail("block " + std::to_string(block.block) + " began twice");
    }
}

void OutputsLong::writeHeader() {
    headed_ = true;
    const std::string_view header =
        wallColumns_ ? "time [s],wall time [s],skipped,block,channel,moment,step,volts [V],"
                       "clipped,held\n"
                     : "time [s],block,channel,moment,step,volts [V],clipped,held\n";
    used_ = std::size_t(put(room(header.size()), header) - buffer_.data());
}

void OutputsLong::sample(const BoardSample& sample) {
    if (!error_.empty() || stopped()) {
        return;
    }
    if (!headed_) {
        writeHeader();
    }
    const Block* block = blocks_.find(sample.block);
    if (block == nullptr) {
        fail("a sample of block " + std::to_string(sample.block) + ", which had not begun");
        return;
    }
    if (!std::isfinite(sample.time)) {
        fail("block " + std::to_string(sample.block) +
             "'s moment came at a time that is not a "
             "finite number");
        return;
    }
    // A stretch the writer lost: its first moment named, its values not known.
    const std::string_view moment =
        sample.lost ? std::string_view("lost,") : momentText(sample.moment);
    for (std::size_t c = 0; c < block->cells.size(); ++c) {
        char* at = room(block->longest + kRowBytes);
        at = putTicks(at, sample.ticks);
        *at++ = ',';
        if (wallColumns_) {
            // A moment left out after its wake-up keeps the wake-up's time, when
            // the loop gives it: the latency figures count that wake-up too.
            at = sample.wall >= 0 ? putTicks(at, sample.wall) : at;
            at = putFlag(at, sample.skipped);
            *at++ = ',';
        }
        at = put(at, block->cells[c]);
        at = put(at, moment);
        if (sample.moment == BoardMoment::Step || sample.lost) {
            at = std::to_chars(at, at + kTickTextBytes, sample.step).ptr;
        }
        *at++ = ',';
        if (sample.channels != nullptr) {
            const ChannelSample& channel = sample.channels[c];
            at = putCsvNumber(at, channel.volts);
            at = putFlag(at, channel.clipped);
            at = putFlag(at, channel.held);
        } else {
            at = put(at, ",,"); // lost: volts and flags empty
        }
        *at++ = '\n';
        used_ = std::size_t(at - buffer_.data());
    }
    if (used_ >= kWriteBytes) {
        flushBuffer();
    }
}

char* OutputsLong::room(std::size_t bytes) {
    if (buffer_.size() - used_ < bytes) {
        flushBuffer();
        if (buffer_.size() < bytes) {
            buffer_.resize(2 * std::max(bytes, kWriteBytes));
        }
    }
    return buffer_.data() + used_;
}

void OutputsLong::flushBuffer() {
    if (used_ == 0 || !error_.empty()) {
        return;
    }
    out_.write(buffer_.data(), std::streamsize(used_));
    used_ = 0;
    if (!out_) {
        fail("the stream failed");
    }
}

bool OutputsLong::stopped() {
    if (stop_ != nullptr && *stop_ != 0) {
        fail("stopped by a signal");
        return true;
    }
    return false;
}

void OutputsLong::fail(std::string message) {
    if (error_.empty()) {
        error_ = std::move(message);
    }
    blocks_.clear();
    used_ = 0;
}

void OutputsLong::finish() {
    if (error_.empty() && !headed_) {
        writeHeader(); // a run without samples: the header alone
    }
    flushBuffer();
    if (error_.empty()) {
        out_.flush();
        if (!out_) {
            fail("the stream failed");
        }
    }
    if (!error_.empty()) {
        throw std::runtime_error("outputs not written: " + error_);
    }
}

} // namespace vh

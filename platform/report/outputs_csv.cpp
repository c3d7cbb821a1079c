// Rows of the outputs file as the moments come: a short queue per block,
// each row written once a later moment has come and no block's end moment can
// still come before it, numbers' texts kept by their bits so that a held or
// quantized value is copied, not formatted.
#include "platform/report/outputs_csv.h"

#include "platform/engine/tick_text.h"
#include "platform/report/csv_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vh {

namespace {

// Rows are gathered into one write of about this size.
constexpr std::size_t kWriteBytes = std::size_t(1) << 16;

int kindOrder(BoardMoment moment) {
    switch (moment) {
    case BoardMoment::Start:
        return 0;
    case BoardMoment::Step:
        return 1;
    case BoardMoment::End:
        return 2;
    }
    return 1;
}

// A channel that Channels lists more than once has a column for each: from
// the second on, its listing's count tells them apart (ch1, ch1 (2)).
std::string listing(std::map<std::int32_t, int>& seen, std::int32_t number) {
    const int count = ++seen[number];
    return count == 1 ? std::string() : " (" + std::to_string(count) + ")";
}

// "start", "step 7" or "end".
std::string momentText(const BoardSample& sample) {
    switch (sample.moment) {
    case BoardMoment::Start:
        return "start";
    case BoardMoment::End:
        return "end";
    case BoardMoment::Step:
        break;
    }
    return "step " + std::to_string(sample.step);
}

// As a model writes it.
const char* nonFiniteText(double value) {
    return std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf";
}

} // namespace

OutputsCsv::OutputsCsv(std::ostream& out, bool wallColumn) : out_(out), wallColumn_(wallColumn) {
    static_assert(sizeof(Text::bytes) == kCsvNumberBytes);
    static_assert(kTickTextBytes <= kCsvNumberBytes);
}

const OutputsCsv::Text& OutputsCsv::textOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // The top bits of a multiplicative hash: codes differ in low mantissa bits.
    Cached& slot = cache_[std::size_t((bits * 0x9E3779B97F4A7C15u) >> (64 - kCacheBits))];
    if (slot.text.size == 0 || slot.bits != bits) {
        slot.bits = bits;
        slot.text.size =
            static_cast<unsigned char>(putCsvNumber(slot.text.bytes, value) - slot.text.bytes);
    }
    return slot.text;
}

BoardOutputObserver OutputsCsv::observer() {
    BoardOutputObserver observer;
    observer.begin = [this](const BoardOutputBlock& block) { begin(block); };
    observer.sample = [this](const BoardSample& sample) { this->sample(sample); };
    return observer;
}

void OutputsCsv::begin(const BoardOutputBlock& block) {
    if (!error_.empty()) {
        return;
    }
    if (closed_) {
        fail("block " + std::to_string(block.block) + " began after the rows had started");
        return;
    }
    if (columns_.find(block.block) != nullptr) {
        fail("block " + std::to_string(block.block) + " began twice");
        return;
    }
    Column column;
    column.block = block.block;
    column.name = block.name;
    column.numbers = block.channels;
    column.channels = block.channels.size();
    column.held.assign(column.channels, 0.0);
    column.texts.assign(column.channels, Text{});
    column.lastStep = block.steps - 1;
    column.constant = !std::isfinite(block.period);
    column.periodTicks = std::max<std::int64_t>(1, ticksOf(block.period));
    columns_.add(block.block, std::move(column));
}

void OutputsCsv::close() {
    closed_ = true;
    columns_.sortByBlock();
    writeHeader();
}

void OutputsCsv::writeHeader() {
    std::string header = wallColumn_ ? "time [s],wall time [s]" : "time [s]";
    for (const Column& column : columns_.slots()) {
        if (stopped()) {
            return;
        }
        std::map<std::int32_t, int> seen;
        for (std::int32_t number : column.numbers) {
            header += ',';
            appendCsvCell(header, column.name + "/ch" + std::to_string(number) +
                                      listing(seen, number) + " [V]");
        }
        cells_ += column.channels;
    }
    header += '\n';
    char* at = room(header.size());
    used_ = std::size_t(std::copy(header.begin(), header.end(), at) - buffer_.data());
    cache_.assign(std::size_t(1) << kCacheBits, Cached{});
}

char* OutputsCsv::room(std::size_t bytes) {
    if (buffer_.size() - used_ < bytes) {
        flushBuffer();
        if (buffer_.size() < bytes) {
            buffer_.resize(2 * std::max(bytes, kWriteBytes));
        }
    }
    return buffer_.data() + used_;
}

void OutputsCsv::sample(const BoardSample& sample) {
    if (!error_.empty()) {
        return;
    }
    Column* column = columns_.find(sample.block);
    if (column == nullptr) {
        fail("a sample of block " + std::to_string(sample.block) + ", which had not begun");
        return;
    }
    if (!std::isfinite(sample.time)) {
        fail("block " + std::to_string(sample.block) + "'s " + momentText(sample) +
             " came at time " + nonFiniteText(sample.time));
        return;
    }
    const Key key{sample.ticks, kindOrder(sample.moment), sample.wall, sample.skipped, sample.lost};
    if (column->ended || (column->any && key.before(column->last))) {
        fail("block " + std::to_string(sample.block) + "'s moments came out of time order");
        return;
    }
    if (!closed_ && sample.moment != BoardMoment::Start) {
        close(); // which orders the columns anew
        if (!error_.empty()) {
            return;
        }
        column = columns_.find(sample.block);
    }
    // Rows complete only when a later moment begins or an owed end comes:
    // one look a moment, not one a sample.
    const bool later = latestStep_.before(key) || column->owesEnd;
    const std::size_t held = heldMoments_;
    push(*column, key, sample.channels);
    note(*column, sample, key);
    if (heldMoments_ > held && key.ticks == latestStep_.ticks && key.kind == latestStep_.kind) {
        ++atLatest_;
    }
    if (closed_ && later) {
        drain(false);
    }
}

// What the sample tells of the moments still to come.
void OutputsCsv::note(Column& column, const BoardSample& sample, const Key& key) {
    column.last = key;
    column.any = true;
    if (sample.moment == BoardMoment::End) {
        column.ended = true;
        if (column.owesEnd) {
            column.owesEnd = false;
            --owingEnd_;
        }
        return;
    }
    if (latestStep_.before(key)) {
        latestStep_ = key;
        atLatest_ = 0;
    }
    if (sample.moment == BoardMoment::Step && !sample.lost && sample.step >= column.lastStep &&
        !column.owesEnd) {
        // Its end comes one period on, but only after every block's steps.
        constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
        column.end.ticks = key.ticks;
        if (!column.constant) {
            // Saturated, as the engine's hits are.
            column.end.ticks =
                key.ticks > kLast - column.periodTicks ? kLast : key.ticks + column.periodTicks;
        }
        column.end.kind = kindOrder(BoardMoment::End);
        column.owesEnd = true;
        ++owingEnd_;
    }
}

void OutputsCsv::push(Column& column, Key key, const ChannelSample* channels) {
    if (key.lost && column.count != 0) {
        // A mark at the moment of the block's newest held one makes it lost.
        std::size_t newest = column.head + column.count - 1;
        newest -= newest >= column.keys.size() ? column.keys.size() : 0;
        Key& held = column.keys[newest];
        if (held.ticks == key.ticks && held.kind == key.kind) {
            held.lost = true;
            return;
        }
    }
    const std::size_t capacity = column.keys.size();
    if (column.count == capacity) {
        // Grow the ring, its held moments laid out from the start again.
        const std::size_t grown = std::max<std::size_t>(2, capacity * 2);
        std::vector<Key> keys(grown);
        std::vector<double> values(grown * column.channels);
        for (std::size_t k = 0; k < column.count; ++k) {
            const std::size_t from = (column.head + k) % capacity;
            keys[k] = column.keys[from];
            std::copy_n(column.values.begin() + std::ptrdiff_t(from * column.channels),
                        column.channels, values.begin() + std::ptrdiff_t(k * column.channels));
        }
        column.keys = std::move(keys);
        column.values = std::move(values);
        column.head = 0;
    }
    std::size_t at = column.head + column.count;
    at -= at >= column.keys.size() ? column.keys.size() : 0;
    column.keys[at] = key;
    const auto to = column.values.begin() + std::ptrdiff_t(at * column.channels);
    for (std::size_t c = 0; c < column.channels; ++c) {
        to[std::ptrdiff_t(c)] = channels != nullptr ? channels[c].volts : 0.0;
    }
    ++column.count;
    ++heldMoments_;
}

// A row is complete once a later start or step moment has come (the engine
// gives them in time order) and no block that made its last step owes an end
// moment before it. The engine gives an end at its moment, after that
// moment's steps; a block stopped early has its end after the moment the run
// stopped at, so after every step received.
bool OutputsCsv::writable(const Key& key) const {
    if (!key.before(latestStep_)) {
        return false;
    }
    if (owingEnd_ == 0) {
        return true;
    }
    for (const Column& column : columns_.slots()) {
        if (column.owesEnd && !key.before(column.end)) {
            return false;
        }
    }
    return true;
}

// Writes the rows that are complete (all: until nothing is held).
void OutputsCsv::drain(bool all) {
    // The moments of the latest moment are never complete yet: no look.
    while (heldMoments_ > (all ? 0 : atLatest_)) {
        if (stopped()) {
            return;
        }
        bool found = false;
        Key first{};
        for (const Column& column : columns_.slots()) {
            if (column.count == 0) {
                continue;
            }
            const Key& key = column.keys[column.head];
            if (!found || key.before(first)) {
                first = key;
                found = true;
            } else if (!first.before(key)) {
                // The same moment: the row is lost where any block's is.
                first.lost = first.lost || key.lost;
                first.wall = first.wall >= 0 ? first.wall : key.wall;
            }
        }
        if (!found || (!all && !writable(first))) {
            return;
        }
        if (writeRow(first) == 0 && error_.empty()) {
            fail("a row took no moment"); // never: the earliest moment is one of the held
        }
        if (!error_.empty()) {
            return;
        }
    }
}

std::size_t OutputsCsv::writeRow(Key key) {
    static constexpr std::string_view kSkipped = ",skipped";
    static constexpr std::string_view kLost = ",lost";
    std::size_t taken = 0;
    char* at = room((cells_ + 2) * (kCsvNumberBytes + 1) + 1);
    at = putTicks(at, key.ticks);
    if (wallColumn_) {
        if (key.lost) {
            at = std::copy(kLost.begin(), kLost.end(), at);
        } else if (key.skipped) {
            at = std::copy(kSkipped.begin(), kSkipped.end(), at);
        } else {
            *at++ = ',';
            at = key.wall >= 0 ? putTicks(at, key.wall) : at;
        }
    }
    for (Column& column : columns_.slots()) {
        if (column.count != 0 && column.keys[column.head].ticks == key.ticks &&
            column.keys[column.head].kind == key.kind) {
            const auto from = column.values.begin() + std::ptrdiff_t(column.head * column.channels);
            column.unknown = column.keys[column.head].lost;
            for (std::size_t c = 0; c < column.channels && !column.unknown; ++c) {
                const double value = from[std::ptrdiff_t(c)];
                // Bits, not values: -0 and 0 differ in the file.
                if (column.texts[c].size == 0 ||
                    std::memcmp(&value, &column.held[c], sizeof value) != 0) {
                    column.held[c] = value;
                    column.texts[c] = textOf(value);
                }
            }
            column.head = column.head + 1 == column.keys.size() ? 0 : column.head + 1;
            --column.count;
            --heldMoments_;
            ++taken;
            column.started = true;
        }
        if (column.started && !column.unknown) {
            for (const Text& text : column.texts) {
                *at++ = ',';
                std::memcpy(at, text.bytes, sizeof text.bytes);
                at += text.size;
            }
        } else {
            at = std::fill_n(at, column.channels, ',');
        }
    }
    *at++ = '\n';
    used_ = std::size_t(at - buffer_.data());
    if (used_ >= kWriteBytes) {
        flushBuffer();
    }
    return taken;
}

void OutputsCsv::flushBuffer() {
    if (used_ == 0) {
        return;
    }
    out_.write(buffer_.data(), std::streamsize(used_));
    used_ = 0;
    if (!out_) {
        fail("the stream failed");
    }
}

bool OutputsCsv::stopped() {
    if (stop_ != nullptr && *stop_ != 0) {
        fail("stopped by a signal");
        return true;
    }
    return false;
}

void OutputsCsv::fail(std::string message) {
    if (error_.empty()) {
        error_ = std::move(message);
    }
    // Nothing more is kept or written.
    columns_.clear();
    heldMoments_ = 0;
    atLatest_ = 0;
    owingEnd_ = 0;
    used_ = 0;
}

void OutputsCsv::finish() {
    if (error_.empty()) {
        if (!closed_) {
            close();
        }
        drain(true);
    }
    if (error_.empty()) {
        flushBuffer();
    }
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

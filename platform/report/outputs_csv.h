// The simulated boards' outputs as CSV: a time column (exact, from the
// moment's ticks), then one column per block and channel, one row per moment
// in time order, each cell the voltage its channel holds then. A run on the
// clock has a wall-time column after the time: when the moment's calls
// started, "skipped" for a moment the loop left out, "lost" for the first
// moment of a stretch whose samples the writer lost (the cells of the blocks
// that lost any stay empty until their next moment comes), empty for the
// start and end values.
#ifndef VELQO_PLATFORM_OUTPUTS_CSV_H
#define VELQO_PLATFORM_OUTPUTS_CSV_H

#include "platform/engine/board_output.h"
#include "platform/report/block_slots.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vh {

// Fed with the engine's events, in the order the engine gives them. The
// columns are the blocks that began before the first step or end sample, in
// model order. The callbacks never throw: a stream that fails stops the
// writing, and finish() says so; so does a moment whose time is not a finite
// number, which no row could hold in order.
//
// Memory: a row is written once a later moment has come, as the engine gives
// the moments in time order; a block that has made its last step holds the
// rows after its end moment until that end comes, which the engine gives at
// that moment. So the rows held do not grow with the steps of blocks of any
// rates side by side. Besides, a cache of 4,096 numbers' texts (160 KiB).
class OutputsCsv {
  public:
    explicit OutputsCsv(std::ostream& out, bool wallColumn = false);

    void begin(const BoardOutputBlock& block);
    void sample(const BoardSample& sample);

    // Writes what is still held (a block that stopped without its end values
    // holds its last ones) and flushes. Throws std::runtime_error when the
    // stream failed or a block began after the rows had started.
    void finish();

    // Callbacks bound to this writer, which must outlive them.
    BoardOutputObserver observer();

    // Once `stop` holds a non-zero value (a signal handler sets it), the
    // writing stops at the next row and finish() fails.
    void stopOn(const volatile std::sig_atomic_t* stop) { stop_ = stop; }

    // Moments received and not yet written, over all blocks.
    std::size_t heldMoments() const { return heldMoments_; }

  private:
    // A moment's place in the file: time, then start before step before end.
    struct Key {
        std::int64_t ticks = 0;
        int kind = 0;
        std::int64_t wall = -1; // not part of the order
        bool skipped = false;
        bool lost = false; // a mark: the block's values from here are not known
        bool before(const Key& other) const {
            return ticks < other.ticks || (ticks == other.ticks && kind < other.kind);
        }
    };
    // A number's text; 24 bytes hold the longest shortest text of a double.
    struct Text {
        char bytes[24] = {};
        unsigned char size = 0;
    };
    struct Column {
        std::size_t block = 0;
        std::string name;
        std::vector<std::int32_t> numbers; // the channels, one-based
        std::size_t channels = 0;
        // Moments not yet written, as a ring: keys[k] with its values at
        // values[k * channels].
        std::vector<Key> keys;
        std::vector<double> values;
        std::size_t head = 0;
        std::size_t count = 0;
        std::vector<double> held; // what the channels hold in the last row written
        std::vector<Text> texts;  // and as text: a held value is formatted once
        bool started = false;     // a row of this block has been written
        bool unknown = false;     // its values were lost: its cells are empty
        bool ended = false;       // its end moment has come: no more will
        Key last{};               // the latest moment received
        bool any = false;         // a moment has been received
        // From its begin: the last step and what its end moment's time will be.
        std::int64_t lastStep = 0;
        std::int64_t periodTicks = 1;
        bool constant = false;
        bool owesEnd = false; // made its last step, its end moment not yet come
        Key end{};            // that end moment, once owed
    };

    // Recently formatted numbers by their bits, direct-mapped: a board's
    // values are quantized and repeat, so most cells are a copy. A slot only
    // ever answers for the very same 64 bits.
    static constexpr unsigned kCacheBits = 12;
    struct Cached {
        std::uint64_t bits = 0;
        Text text; // size 0: empty
    };
    const Text& textOf(double value);

    void close();
    void writeHeader();
    void push(Column& column, Key key, const ChannelSample* channels);
    void note(Column& column, const BoardSample& sample, const Key& key);
    bool writable(const Key& key) const;
    void drain(bool all);
    std::size_t writeRow(Key key); // the moments it took
    char* room(std::size_t bytes); // at least `bytes` free at the end of the buffer
    void flushBuffer();
    void fail(std::string message);

    std::ostream& out_;
    bool wallColumn_ = false;
    BlockSlots<Column> columns_;
    Key latestStep_{};         // the latest start or step moment received
    std::size_t owingEnd_ = 0; // columns whose end moment is owed
    std::size_t heldMoments_ = 0;
    std::size_t atLatest_ = 0; // of them, at latestStep_
    bool closed_ = false;
    std::size_t cells_ = 0; // channels of all columns
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::vector<Cached> cache_; // 2^kCacheBits slots (160 KiB), made at the first row
    std::string error_;
    const volatile std::sig_atomic_t* stop_ = nullptr;
    bool stopped();
};

} // namespace vh

#endif

// What the picture needs from the engine's events, collected in bounded
// memory; plot_drawing.cpp draws it.
#include "platform/report/outputs_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vh {

namespace {

// Turns the engine's event stream into one panel per block that stays bounded however long the run
// is. A block's begin event opens its panel; later samples and changes look it up by block number
// and are dropped if it is missing. Each sample joins the newest bucket, and when the buckets run
// out, neighbours merge and each takes twice as many samples, so a long run loses time resolution
// but keeps its extremes. Errors come in after the run and can open a panel themselves, for a
// block that never began.
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

BoardOutputObserver OutputsPlot::observer() {
    BoardOutputObserver observer;
    observer.begin = [this](const BoardOutputBlock& block) { begin(block); };
    // The parameter hides the method of the same name, hence the explicit this.
    observer.sample = [this](const BoardSample& sample) { this->sample(sample); };
    observer.change = [this](const BoardChange& change) { this->change(change); };
    return observer;
}

void OutputsPlot::begin(const BoardOutputBlock& block) {
    // A repeated begin keeps the first panel with all it has collected.
    if (panels_.find(block.block) != nullptr) {
        return;
    }
    Panel panel;
    panel.block = block;
    // Sized per channel here because the sample code indexes these without a check.
    panel.clipped.assign(block.channels.size(), 0);
    panel.held.assign(block.channels.size(), Held{});
    panels_.add(block.block, std::move(panel));
}

// Merges neighbours in place: the write index never passes the read index, so no unread bucket is
// overwritten. With an odd count the last bucket moves over alone.
void OutputsPlot::halveBuckets(Panel& panel) {
    std::vector<Bucket>& buckets = panel.buckets;
    const std::size_t channels = panel.block.channels.size();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < buckets.size(); k += 2, ++kept) {
        Bucket merged = std::move(buckets[k]);
        if (k + 1 < buckets.size()) {
            Bucket& next = buckets[k + 1];
            merged.samples += next.samples;
            for (std::size_t c = 0; c < channels; ++c) {
                // The strict comparison keeps the earlier point on a tie, and a channel without
                // finite values, still at infinity, never replaces a real extreme.
                if (next.low[c].volts < merged.low[c].volts) {
                    merged.low[c] = next.low[c];
                }
                if (next.high[c].volts > merged.high[c].volts) {
                    merged.high[c] = next.high[c];
                }
                // Must come before the counts are added: afterwards a clip from the later bucket
                // would look like one of the earlier, and its point would be lost.
                if (merged.clips[c] == 0) {
                    merged.firstClip[c] = next.firstClip[c];
                }
                merged.clips[c] += next.clips[c];
            }
        }
        buckets[kept] = std::move(merged);
    }
    buckets.resize(kept);
    panel.perBucket *= 2;
}

// A merged piece keeps the earlier time and spans both limits: -5 to 5 and 0 to 10 become -5 to
// 10.
void OutputsPlot::halveRanges(Panel& panel) {
    std::vector<Range>& ranges = panel.ranges;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < ranges.size(); k += 2, ++kept) {
        Range merged = ranges[k];
        if (k + 1 < ranges.size()) {
            merged.min = std::min(merged.min, ranges[k + 1].min);
            merged.max = std::max(merged.max, ranges[k + 1].max);
        }
        ranges[kept] = merged;
    }
    ranges.resize(kept);
}

void OutputsPlot::sample(const BoardSample& sample) {
    Panel* panel = panels_.find(sample.block);
    if (panel == nullptr) {
        return;
    }
    if (noteLost(*panel, sample)) {
        return;
    }
    const std::size_t channels = panel->block.channels.size();
    if (panel->buckets.empty() || panel->buckets.back().samples >= panel->perBucket) {
        // Sample 513 finds 512 full buckets of one sample; they become 256 of two, still full at
        // the doubled limit, so it opens bucket 257.
        if (panel->buckets.size() == kBuckets) {
            halveBuckets(*panel);
        }
        if (panel->buckets.empty() || panel->buckets.back().samples >= panel->perBucket) {
            Bucket bucket;
            // Opposite infinities let the first finite value set both the low and the high.
            bucket.low.assign(channels, Point{0, kInf});
            bucket.high.assign(channels, Point{0, -kInf});
            bucket.clips.assign(channels, 0);
            bucket.firstClip.assign(channels, Point{});
            panel->buckets.push_back(std::move(bucket));
        }
    }
    Bucket& bucket = panel->buckets.back();
    ++bucket.samples;
    noteHeld(*panel, sample);
    // A sample without records (a board of no channels) still counts its moment.
    for (std::size_t c = 0; c < channels && sample.channels != nullptr; ++c) {
        const ChannelSample& channel = sample.channels[c];
        const double v = channel.volts;
        // An infinite value would otherwise become the bucket's extreme for good.
        if (!std::isfinite(v)) {
            continue;
        }
        if (v < bucket.low[c].volts) {
            bucket.low[c] = Point{sample.time, v};
        }
        if (v > bucket.high[c].volts) {
            bucket.high[c] = Point{sample.time, v};
        }
        if (channel.clipped) {
            if (bucket.clips[c] == 0) {
                bucket.firstClip[c] = Point{sample.time, v};
            }
            ++bucket.clips[c];
            ++panel->clipped[c];
        }
    }
    if (panel->ranges.empty() || panel->ranges.back().min != sample.rangeMin ||
        panel->ranges.back().max != sample.rangeMax) {
        panel->ranges.push_back(Range{sample.time, sample.rangeMin, sample.rangeMax});
        // Halving starts at 513 pieces, an odd count, so the piece just added stays unmerged. Its
        // limits remain exact for the next sample's comparison, and 257 pieces are left.
        if (panel->ranges.size() > kBuckets) {
            halveRanges(*panel);
        }
    }
    if (!panel->any) {
        panel->first = sample.time;
        panel->any = true;
    }
    panel->last = sample.time;
}

// Steps run only, as the report counts them: the start's and the end's values
// are the block's own, not its input's, and a skipped moment read no input.
void OutputsPlot::noteHeld(Panel& panel, const BoardSample& sample) {
    if (sample.channels == nullptr || sample.moment != BoardMoment::Step || sample.skipped) {
        return;
    }
    for (std::size_t c = 0; c < panel.held.size(); ++c) {
        if (!sample.channels[c].held) {
            continue;
        }
        Held& held = panel.held[c];
        if (held.steps == 0) {
            held.firstStep = sample.step;
            held.firstTime = sample.time;
        }
        ++held.steps;
    }
}

// A mark of lost samples opens a gap, the block's next sample closes it; true
// for the mark, which has no values.
bool OutputsPlot::noteLost(Panel& panel, const BoardSample& sample) {
    if (sample.lost) {
        if (!panel.losing && panel.gaps.size() < kChanges) {
            panel.gaps.push_back(Gap{sample.time, sample.time});
        }
        panel.losing = true;
        return true;
    }
    if (panel.losing && !panel.gaps.empty()) {
        panel.gaps.back().to = sample.time;
    }
    panel.losing = false;
    return false;
}

void OutputsPlot::change(const BoardChange& change) {
    Panel* panel = panels_.find(change.block);
    if (panel == nullptr) {
        return;
    }
    if (panel->changes.size() < kChanges) {
        panel->changes.push_back(change);
    } else {
        ++panel->changesLeftOut;
    }
}

void OutputsPlot::errors(const SimulationReport& report) {
    for (std::size_t k = 0; k < report.blocks.size(); ++k) {
        const BlockReport& block = report.blocks[k];
        if (stop_ != nullptr && *stop_ != 0) {
            return; // and write() will say so
        }
        if (!block.error) {
            continue;
        }
        // The position in the report serves as the block number, so it must match the number the
        // block's events carried.
        Panel* panel = panels_.find(k);
        if (panel == nullptr) {
            Panel failed;
            failed.block.block = k;
            failed.block.name = block.name;
            failed.began = false;
            panel = panels_.add(k, std::move(failed));
        }
        panel->error = block.error;
    }
}

} // namespace vh

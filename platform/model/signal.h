// The signal a model gives a block's input port: `input = SIGNAL`, one signal
// for every channel, `input = [SIGNAL; SIGNAL]`, one per channel, or a vector
// of constants `[1 2.5 -3]`, one per channel. Items of a list are separated by
// ';', ',' or blanks. t is the block's sample time, offset + k x period at
// step k.
//
//   2.5                                  the constant
//   step(t0, before, after)              before while t < t0, then after
//   ramp(slope, start)                   0 while t < start, then slope x (t - start)
//   sine(amplitude, frequency, offset, phase)
//                                        offset + amplitude x sin(2 pi frequency t + phase),
//                                        frequency in Hz, phase in radians
//   square(amplitude, frequency, offset, duty)
//                                        offset + amplitude while the fraction of the
//                                        period elapsed, frac(frequency x t), is below
//                                        duty, else offset - amplitude; duty is a
//                                        fraction from 0 to 1, frequency 0 or more
//   csv('file.csv', column)              the value of the last row whose time is at or
//                                        before t, 0 before the first row
//
// The CSV file, relative to the model file's folder, holds comma-separated rows
// of numbers: column 1 is the time in seconds, not decreasing, columns 2 and on
// are values; `column` counts from 1, so 2 is the first value column. A first
// row that does not start with a number is a header; blank lines are skipped.
// Every number is finite.
#ifndef VELQO_PLATFORM_SIGNAL_H
#define VELQO_PLATFORM_SIGNAL_H

#include "host/host_types.h"
#include "platform/io/input_file.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vh {

enum class SignalKind { Constant, Step, Ramp, Sine, Square, Csv };

// A CSV signal's rows, shared by the copies of a model.
struct SignalTable {
    std::string file; // as it was opened, for messages
    std::vector<double> times;
    std::vector<double> values;
};

// One channel's signal.
struct Signal {
    SignalKind kind = SignalKind::Constant;
    // Constant: a[0]; step: t0, before, after; ramp: slope, start; sine and
    // square: amplitude, frequency, offset, phase or duty.
    double a[4] = {0, 0, 0, 0};
    std::shared_ptr<const SignalTable> table; // csv only

    double at(double t) const;
};

// A block's input: no signal (0 on every channel), one for every channel, or
// one per channel.
struct InputSignal {
    std::vector<Signal> signals;

    bool empty() const { return signals.empty(); }
    // Fits a port of `width` channels: no signal, one, or `width`.
    bool fits(std::size_t width) const { return signals.size() <= 1 || signals.size() == width; }
    // Channel `k`'s value at time t; call only when it fits.
    double at(std::size_t k, double t) const {
        return signals.empty() ? 0.0 : signals[signals.size() == 1 ? 0 : k].at(t);
    }
};

// The CSV files of one model's signals: each file is read once and each of
// its columns made into a table once, however many signals use it; a file is
// known by its identity (device and inode), not by how it is named.
class SignalFiles {
  public:
    explicit SignalFiles(InputLimit limit = InputLimit::fromEnvironment()) : limit_(limit) {}
    // Column `column` of the CSV file `path`; `modelFile` and `modelLine` name
    // the signal in messages. Throws vh::ModelError.
    std::shared_ptr<const SignalTable> table(const std::string& path, std::size_t column,
                                             const std::string& modelFile, int modelLine);

  private:
    InputLimit limit_;
    std::map<std::string, std::shared_ptr<const std::string>> texts_; // by identity
    std::map<std::pair<std::string, std::size_t>, std::shared_ptr<const SignalTable>> tables_;
};

// Parses an input text as written after `input =`; `modelFile` and `line`
// name it in messages, and the model file's folder is where CSV files are
// looked for. Reads CSV files through `files`, under its size limit. Throws
// vh::ModelError: with the model's line for a bad text or a CSV file that
// cannot be read, with the CSV file and its line for a bad row.
InputSignal parseInputSignal(const std::string& text, const std::string& modelFile, int line,
                             SignalFiles& files);
// The same with files of its own, under VELQO_MAX_INPUT's limit.
InputSignal parseInputSignal(const std::string& text, const std::string& modelFile, int line);

// Throws vh::ModelError at `line` of `modelFile` when `signal` holds neither 0,
// 1 nor as many signals as `channels` (a block's Channels, as the model reader
// parsed it) has elements. Null (no value) is left to the block's own checks.
void checkSignalCount(const InputSignal& signal, const HostArray* channels,
                      const std::string& modelFile, int line);

} // namespace vh

#endif

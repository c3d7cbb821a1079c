// The simulation engine: drives a model's blocks through the block host.
#include "platform/engine/simulation.h"

#include "platform/boards/simulated_board.h"
#include "platform/boards/velqoio.h"
#include "platform/engine/sample_time.h"
#include "platform/engine/tick_text.h"
#include "platform/model/literal.h"
#include "platform/mx/host_array.h"
#include "platform/mx/interpreter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vh {

namespace {

// The S-function's name, which is the module's.
constexpr const char* kFunctionName = "velqoao";

// Dialog parameter 0, whose value the block declares at 101.
constexpr std::size_t kSampleTimeParam = 0;

// More entries than this in one run-time parameter are not copied into a report.
constexpr std::int64_t kMaxReportedEntries = std::int64_t{1} << 20;

std::int64_t stepsOf(const Model& model, const ModelBlock& block,
                     const SimulationOptions& options) {
    if (options.steps) {
        return *options.steps;
    }
    if (block.steps) {
        return *block.steps;
    }
    return model.steps.value_or(kDefaultSteps);
}

const char* untunableText(Tunability tunability) {
    return tunability == Tunability::NotTunable ? " is not tunable"
                                                : " was not declared tunable by the block";
}

// Step k's moment: offset + k x period in ticks, saturated (a run whose
// moments do not fit a tick count is refused before it starts).
std::int64_t hitOf(std::int64_t periodTicks, std::int64_t offsetTicks, std::int64_t k) {
    std::int64_t t = 0;
    if (__builtin_mul_overflow(k, periodTicks, &t) || __builtin_add_overflow(t, offsetTicks, &t)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return t;
}

const char* kindText(const HostArray* value) {
    switch (value->arrayClass) {
    case ArrayClass::Char:
        return "text";
    case ArrayClass::Struct:
        return "struct";
    case ArrayClass::Double:
        return value->complex ? "complex" : "real";
    default:
        return className(value->arrayClass); // int32, single, logical...
    }
}

// The block's run-time parameters as the host holds them now. Call it only
// while the registered data is valid: after a registration or processing
// call, before cleanup.
RuntimeSnapshot snapshotRuntimeParams(const Block& block, std::int64_t step) {
    // Sized exactly: a report keeps a snapshot per block and change.
    RuntimeSnapshot shot;
    shot.step = step;
    shot.params.reserve(block.runtimeTable.size());
    for (const RuntimeParamRecord* entry : block.runtimeTable) {
        RuntimeParamReport& param = shot.params.emplace_back();
        if (entry == nullptr) {
            continue;
        }
        param.registered = true;
        param.name = entry->name != nullptr ? entry->name : "";
        param.dataType = entry->dataType;
        std::int64_t count = 1;
        if (entry->dims != nullptr && entry->numDims > 0) {
            param.dims.reserve(static_cast<std::size_t>(entry->numDims));
        }
        for (std::int32_t d = 0; d < entry->numDims && entry->dims != nullptr; ++d) {
            param.dims.push_back(entry->dims[d]);
            count = entry->dims[d] <= 0 ? 0 : std::min(count * entry->dims[d], kMaxReportedEntries);
        }
        if (entry->numDims <= 0) {
            count = 0;
        }
        if (count > 0 && entry->data == nullptr) {
            param.noData = true;
            continue;
        }
        if (entry->dataType == kHostDataTypeInt32 || entry->dataType == kHostDataTypeUint32 ||
            entry->dataType == kHostDataTypeReal) {
            param.values.reserve(static_cast<std::size_t>(count));
        }
        for (std::int64_t e = 0; e < count; ++e) {
            if (entry->dataType == kHostDataTypeInt32) {
                param.values.push_back(static_cast<const std::int32_t*>(entry->data)[e]);
            } else if (entry->dataType == kHostDataTypeUint32) {
                param.values.push_back(static_cast<const std::uint32_t*>(entry->data)[e]);
            } else if (entry->dataType == kHostDataTypeReal) {
                param.values.push_back(static_cast<const double*>(entry->data)[e]);
            }
        }
    }
    return shot;
}

// What every step reads comes first and fills one cache line, each block's
// its own: a step through many blocks reads the line and nothing beside it.
struct alignas(64) Running {
    Block* block = nullptr;
    const ModelBlock* model = nullptr;
    BlockReport* report = nullptr;
    SimulatedBoard* board = nullptr;     // in Engine::boards_, from the start call on
    const InputSignal* signal = nullptr; // null for none
    std::int64_t steps = 0;
    std::size_t nextChange = 0;
    bool active = false;
    bool widthsRan = false;
    // The board put out 0 V asked for and will again until a change: its
    // steps are counted here, not made, so that they read only this line.
    bool boardSteady = false;
    bool constant = false; // a constant sample time: one outputs call, at the offset
    std::uint32_t boardRepeats = 0;
    std::size_t index = 0;
    double* input = nullptr; // input port 0's values
    std::size_t inputWidth = 0;
    double period = 0; // of sample time 0, as the block declared it
    double offset = 0;
    std::int64_t periodTicks = 1; // the same in whole ticks
    std::int64_t offsetTicks = 0;
    std::int64_t next = 0; // the next step to make or leave out
    // The dialog values now: the model's texts, which outlive the run.
    std::array<const std::string*, kModelDialogParams> literals{};
};

class Engine {
  public:
    Engine(BlockHost& host, const Model& model, const SimulationOptions& options)
        : host_(host), model_(model), options_(options) {}

    SimulationReport run() {
        report_.model = model_.name;
        report_.file = model_.file;
        report_.blocks.resize(model_.blocks.size());
        const std::int64_t persistentBefore = allocator().counts.livePersistentBlocks;
        std::vector<Running> running(model_.blocks.size());
        boards_.reserve(running.size());
        try {
            for (std::size_t k = 0; k < model_.blocks.size(); ++k) {
                add(running[k], k);
            }
            for (Running& r : running) {
                initialize(r);
            }
            const int setup[] = {kFlagSetupSampleTimes, kFlagSetWorkWidths, kFlagCheckParameters,
                                 kFlagProcessParameters, kFlagStart};
            for (int flag : setup) {
                for (Running& r : running) {
                    if (r.active) {
                        r.widthsRan = r.widthsRan || flag == kFlagSetWorkWidths;
                        afterSetup(r, flag, method(r, flag, -1));
                    }
                }
            }
            for (Running& r : running) {
                if (r.active) {
                    startBoard(r);
                }
            }
            runMoments(running);
            endBoards(running);
            if (stopRequested() && !report_.interruptedAt && !report_.pacerStoppedAt) {
                report_.interruptedAt = report_.steps;
            }
            for (Running& r : running) {
                if (!report_.interruptedAt && !report_.pacerStoppedAt && r.active &&
                    method(r, kFlagRTW, -1)) {
                    r.report->rtwWritten = true;
                    if (options_.detail) {
                        // The block is removed after its cleanup; the report keeps its pairs.
                        r.report->rtw = std::move(r.block->pairs);
                        r.block->pairs.clear();
                    }
                }
            }
        } catch (...) {
            finish(running);
            throw;
        }
        finish(running);
        const std::int64_t left = allocator().counts.livePersistentBlocks - persistentBefore;
        report_.persistentLeft = left;
        report_.memoryBreach = report_.memoryBreach || left != 0;
        return std::move(report_);
    }

  private:
    void add(Running& r, std::size_t k) {
        const ModelBlock& source = model_.blocks[k];
        r.model = &source;
        r.index = k;
        r.report = &report_.blocks[k];
        r.report->name = source.name;
        r.report->path = model_.name + "/" + source.name;
        for (std::size_t k = 0; k < kModelDialogParams; ++k) {
            r.literals[k] = &source.dialog[k];
        }
        r.steps = stepsOf(model_, source, options_);
        r.report->stepsPlanned = r.steps;
        std::vector<HostArray*> dialog;
        try {
            for (const std::string& literal : source.dialog) {
                dialog.push_back(parseLiteral(literal));
            }
        } catch (...) {
            for (HostArray* value : dialog) {
                destroyHostArray(value);
            }
            throw;
        }
        // The S-function's name is the module's; the model names the path.
        r.block = &host_.addBlock(kFunctionName, r.report->path);
        r.block->setDialog(std::move(dialog));
        for (const ParamChange& change : source.changes) {
            ChangeReport& c = r.report->changes.emplace_back();
            c.step = change.step;
            c.param = kDialogParamNames[static_cast<std::size_t>(change.param)];
            c.literal = change.literal;
            c.line = change.line;
        }
    }

    // Ends every block's run: cleanup where work widths ran, then the blocks go.
    void finish(std::vector<Running>& running) {
        for (Running& r : running) {
            if (r.block == nullptr) {
                continue;
            }
            if (r.widthsRan) {
                r.report->cleanedUp = method(r, kFlagCleanup, -1);
            }
            for (ChangeReport& c : r.report->changes) {
                if (c.outcome == ChangeReport::Outcome::NotReached && c.reason.empty()) {
                    c.reason = notReachedReason(r);
                }
            }
            host_.removeBlock(*r.block);
            r.block = nullptr;
        }
    }

    // Why a change of the block's was not reached.
    std::string notReachedReason(const Running& r) const {
        if (r.report->error) {
            return std::string("the block stopped at ") + methodName(r.report->error->flag);
        }
        if (report_.interruptedAt) {
            return "the run was interrupted at step " + std::to_string(*report_.interruptedAt);
        }
        if (report_.pacerStoppedAt) {
            return "the run was ended at " + ticksText(*report_.pacerStoppedAt) + " s";
        }
        return "the run ended after " + std::to_string(r.report->stepsRun) +
               (r.report->stepsRun == 1 ? " step" : " steps");
    }

    void initialize(Running& r) {
        const std::size_t dialogs = interpreter().dialogs.size();
        CallOutcome outcome = host_.initialize(*r.block, 1);
        BlockReport& report = *r.report;
        const BlockRecord& record = r.block->record;
        const HostArray* sizes = outcome.output.get();
        if (sizes != nullptr && sizes->arrayClass == ArrayClass::Double &&
            sizes->real.size() == report.sizes.size()) {
            std::copy(sizes->real.begin(), sizes->real.end(), report.sizes.begin());
            report.haveSizes = true;
        }
        if (options_.detail && !outcome.raised) {
            report.numInputPorts = record.sizes.numInputPorts;
            for (const InputPortRecord& port : r.block->inputPorts) {
                report.inputWidths.push_back(port.width);
                report.directFeedthrough.push_back(port.directFeedthrough);
            }
            report.numOutputPorts = record.sizes.numOutputPorts;
            for (const OutputPortRecord& port : r.block->outputPorts) {
                report.outputWidths.push_back(port.width);
            }
            report.numSampleTimes = record.sizes.numSampleTimes;
            report.options = record.sizes.options;
            report.sizeFlags = record.sizes.sizeFlags;
            report.dialog.reserve(kModelDialogParams);
            for (std::size_t k = 0; k < kModelDialogParams; ++k) {
                DialogParamReport& param = report.dialog.emplace_back();
                param.name = kDialogParamNames[k];
                param.literal = r.model->dialog[k];
                param.attribs = k < r.block->attribs.size() ? r.block->attribs[k] : 0;
                param.tunability = tunabilityOf(param.attribs);
            }
        }
        r.active = true;
        bool ok = settle(r, kInitializationFlag, -1, outcome, dialogs);
        if (ok &&
            record.sizes.numDialogParamsExpected != static_cast<std::int32_t>(kModelDialogParams)) {
            // The host's own check, as a host makes it after the call.
            fail(r, kInitializationFlag, -1,
                 std::string(kFunctionName) + " expects " +
                     std::to_string(record.sizes.numDialogParamsExpected) + " dialog parameters, " +
                     std::to_string(kModelDialogParams) + " given",
                 false);
            ok = false;
        }
        report.initialized = ok;
    }

    void afterSetup(Running& r, int flag, bool ok) {
        if (!ok) {
            return;
        }
        if (flag == kFlagSetupSampleTimes) {
            takeSampleTime(r);
        } else if (flag == kFlagProcessParameters && options_.detail) {
            r.report->runtime.push_back(snapshotRuntimeParams(*r.block, -1));
        }
    }

    // What the block declared at 101, checked before any step: what the
    // engine cannot schedule is the block's error.
    void takeSampleTime(Running& r) {
        r.period = r.block->periods.empty() ? 0 : r.block->periods[0];
        r.offset = r.block->offsets.empty() ? 0 : r.block->offsets[0];
        if (options_.detail) {
            r.report->haveSampleTime = true;
            r.report->period = r.period;
            r.report->offset = r.offset;
        }
        const SampleTimeCheck check = checkSampleTime(r.period, r.offset, r.steps);
        if (!check.ok) {
            const int line = r.model->dialogLines[kSampleTimeParam];
            fail(r, kFlagSetupSampleTimes, -1,
                 "block \"" + r.model->name + "\"" +
                     (line > 0 ? " (line " + std::to_string(line) + ")" : "") + ": SampleTime " +
                     sampleTimeText(r.period, r.offset) + ": " + check.why,
                 false);
            return;
        }
        r.constant = check.kind == SampleKind::Constant;
        if (r.constant) {
            r.steps = std::min<std::int64_t>(r.steps, 1);
            r.report->stepsPlanned = r.steps;
        }
    }

    // Ticks of a step's moment; a constant block's are all at its offset.
    static std::int64_t ticksAt(const Running& r, std::int64_t step) {
        if (r.constant) {
            return r.offsetTicks;
        }
        return hitOf(r.periodTicks, r.offsetTicks, std::max<std::int64_t>(step, 0));
    }

    // Seconds of a step's moment; a constant block's are all at its offset.
    static double timeOf(const Running& r, std::int64_t step) {
        if (r.constant) {
            return r.offset;
        }
        return r.offset + static_cast<double>(std::max<std::int64_t>(step, 0)) * r.period;
    }

    // Puts the input port's storage in place and the block's board at its
    // initial values, from the run-time parameters the start call left.
    void startBoard(Running& r) {
        placeInput(r);
        if (!r.model->signal.fits(r.inputWidth)) {
            // A model the parser did not check: its input does not fit the port.
            fail(r, kFlagStart, -1,
                 "input: " + std::to_string(r.model->signal.signals.size()) + " signals for " +
                     std::to_string(r.inputWidth) + (r.inputWidth == 1 ? " channel" : " channels"),
                 false);
            return;
        }
        const HostArray* drvName = r.block->dialog.size() > 1 ? r.block->dialog[1] : nullptr;
        if (drvName == nullptr || drvName->arrayClass != ArrayClass::Char) {
            return;
        }
        const BoardEntry* entry = boardEntryOf(drvName->text);
        BoardParams params;
        if (entry == nullptr || !readBoardParams(r.block->runtimeTable, params) ||
            params.channels.size() != r.inputWidth) {
            return;
        }
        SimulatedBoard board(*entry);
        if (!board.configure(params)) {
            return;
        }
        board.start();
        r.board = &boards_.emplace_back(std::move(board));
        announceBoard(r, drvName->text, params);
        boardSample(r, BoardMoment::Start, -1);
    }

    // The input port's storage, the sample time and the signal.
    void placeInput(Running& r) {
        Block& block = *r.block;
        for (std::size_t p = 0; p < block.inputPorts.size() && p < block.inputData.size(); ++p) {
            block.inputData[p].assign(
                static_cast<std::size_t>(std::max(0, block.inputPorts[p].width)), 0.0);
        }
        // Whole ticks of the time base, at least one a period; a constant
        // block's one call is at its offset.
        r.periodTicks = r.constant ? 1 : std::max<std::int64_t>(1, ticksOf(r.period));
        r.offsetTicks = ticksOf(r.offset);
        const std::size_t width = block.inputData.empty() ? 0 : block.inputData[0].size();
        r.input = width == 0 ? nullptr : block.inputData[0].data();
        r.inputWidth = width;
        r.signal = r.model->signal.empty() ? nullptr : &r.model->signal;
    }

    // The simulated board's entry for a board of the database, made once a run.
    const BoardEntry* boardEntryOf(const std::string& name) {
        if (!database_) {
            database_ = activeBoardDatabase();
        }
        const Board* found = database_ ? database_->find(name) : nullptr;
        if (found == nullptr) {
            return nullptr;
        }
        auto entry = entries_.find(found);
        if (entry == entries_.end()) {
            entry = entries_.emplace(found, boardEntry(*found)).first;
        }
        return &entry->second;
    }

    void announceBoard(const Running& r, const std::string& board, const BoardParams& params) {
        if (options_.boardOutput == nullptr || !options_.boardOutput->begin) {
            return;
        }
        BoardOutputBlock begin;
        begin.block = r.index;
        begin.name = r.model->name;
        begin.board = board;
        for (std::int32_t channel : params.channels) {
            begin.channels.push_back(channel + 1);
        }
        begin.period = r.period;
        begin.offset = r.offset;
        begin.steps = r.steps;
        options_.boardOutput->begin(begin);
    }

    // The final values of every board whose block ran without an error, and
    // the boards' figures into the report.
    void endBoards(std::vector<Running>& running) {
        for (Running& r : running) {
            if (!r.board) {
                continue;
            }
            settleBoard(r);
            if (!r.report->error) {
                r.board->finish();
                boardSample(r, BoardMoment::End, r.next);
            }
            const BoardParams& params = r.board->params();
            const std::string modeName = r.board->modeName();
            const std::vector<ChannelFigures> figures = r.board->figures();
            r.report->channels.reserve(figures.size());
            for (std::size_t k = 0; k < figures.size(); ++k) {
                ChannelReport& c = r.report->channels.emplace_back();
                c.channel = params.channels[k] + 1;
                c.first = figures[k].first;
                c.last = figures[k].last;
                c.min = figures[k].min;
                c.max = figures[k].max;
                c.clippedSteps = figures[k].clippedSteps;
                c.notFiniteSteps = figures[k].notFiniteSteps;
                c.firstNotFinite = figures[k].firstNotFinite;
                c.signalMode = params.signalMode + 1;
                c.modeName = modeName;
            }
        }
    }

    void boardStep(Running& r) {
        if (r.boardSteady) {
            if (++r.boardRepeats == std::numeric_limits<std::uint32_t>::max()) {
                settleBoard(r);
            }
            return;
        }
        // Without a signal the port holds 0: not read again.
        r.board->write(r.signal != nullptr ? r.input : nullptr);
        r.boardSteady = r.signal == nullptr && r.board->steady();
    }

    // The counted steps into the board, before anything reads or changes it.
    void settleBoard(Running& r) {
        if (r.boardRepeats != 0) {
            r.board->repeat(r.boardRepeats);
            r.boardRepeats = 0;
        }
    }

    void boardSample(const Running& r, BoardMoment moment, std::int64_t step,
                     std::int64_t wall = -1, bool skipped = false) {
        if (options_.boardOutput == nullptr || !options_.boardOutput->sample) {
            return;
        }
        BoardSample sample;
        sample.block = r.index;
        sample.moment = moment;
        sample.step = step;
        sample.time = timeOf(r, step);
        sample.ticks = ticksAt(r, step);
        sample.wall = wall;
        sample.skipped = skipped;
        sample.volts = r.board->volts();
        sample.clipped = r.board->clipped();
        sample.held = r.board->held();
        sample.rangeMin = r.board->range().min;
        sample.rangeMax = r.board->range().max;
        options_.boardOutput->sample(sample);
    }

    // The input signal on the block's input port, as the host's signal
    // buffers hold it for this step.
    void putInput(Running& r, std::int64_t step) {
        if (r.signal == nullptr) {
            return; // stays 0
        }
        const double t = timeOf(r, step);
        if (r.signal->signals.size() == 1) {
            std::fill_n(r.input, r.inputWidth, r.signal->signals[0].at(t)); // once for all
            return;
        }
        for (std::size_t k = 0; k < r.inputWidth; ++k) {
            r.input[k] = r.signal->at(k, t);
        }
    }

    static bool due(const Running& r) { return r.active && r.next < r.steps; }

    // The blocks' next hits, earliest first and in block order at a tie, so
    // that a moment costs its blocks' hits, not a look at every block. Room
    // for every block is taken before the first moment: the loop allocates
    // nothing.
    // A hit pushed after every queued one goes to the end of a ring, which
    // stays in order; any other into a heap. A moment of blocks at one rate
    // pushes their next hits in order: no heap work at all.
    using Hit = std::pair<std::int64_t, std::size_t>; // ticks, block index
    struct HitQueue {
        std::vector<Hit> ring; // room for every block: each is queued once at most
        std::size_t head = 0;
        std::size_t count = 0;
        std::vector<Hit> heap;
        void reserve(std::size_t blocks) {
            ring.resize(blocks);
            heap.reserve(blocks);
        }
        std::size_t after(std::size_t at) const { return at + 1 == ring.size() ? 0 : at + 1; }
        const Hit& last() const {
            const std::size_t at = head + count - 1;
            return ring[at < ring.size() ? at : at - ring.size()];
        }
        void push(Hit hit) {
            if (count == 0 || last() < hit) {
                const std::size_t at = head + count;
                ring[at < ring.size() ? at : at - ring.size()] = hit;
                ++count;
                return;
            }
            pushHeap(hit);
        }
        // Out of line, so that the ring's push is inlined in the loop.
        [[gnu::noinline]] void pushHeap(Hit hit) {
            heap.push_back(hit);
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
        }
        bool ringFirst() const { return count > 0 && (heap.empty() || ring[head] < heap.front()); }
        Hit pop() {
            if (ringFirst()) {
                const Hit hit = ring[head];
                head = after(head);
                --count;
                return hit;
            }
            std::pop_heap(heap.begin(), heap.end(), std::greater<>());
            const Hit hit = heap.back();
            heap.pop_back();
            return hit;
        }
        std::optional<std::int64_t> first() const {
            if (count == 0 && heap.empty()) {
                return std::nullopt;
            }
            return ringFirst() ? ring[head].first : heap.front().first;
        }
    };

    // The moment after `now`: the earliest of the queued hits and of the next
    // hits of the blocks stepping at `now`.
    static std::optional<std::int64_t> momentAfter(const std::vector<Running>& running,
                                                   const HitQueue& queue,
                                                   const std::vector<std::size_t>& atNow) {
        std::optional<std::int64_t> next = queue.first();
        for (std::size_t index : atNow) {
            const Running& r = running[index];
            if (r.next + 1 < r.steps) {
                const std::int64_t t = hitOf(r.periodTicks, r.offsetTicks, r.next + 1);
                next = next ? std::min(*next, t) : t;
            }
        }
        return next;
    }

    // What the next calls' ends read, fetched a call or two ahead: a moment
    // of many blocks finds their records and guard words out of the cache.
    static void fetchAhead(const std::vector<Running>& running,
                           const std::vector<std::size_t>& atNow, std::size_t at) {
        const Block* third = at + 2 < atNow.size() ? running[atNow[at + 2]].block : nullptr;
        const Block* second = at + 1 < atNow.size() ? running[atNow[at + 1]].block : nullptr;
        if (third != nullptr) {
            prefetchRecord(third->recordBlocks);
        }
        if (second != nullptr) {
            prefetchGuards(second->recordBlocks);
        }
    }

    // The moments in time order; at each, every block with a hit then, in
    // block order.
    void runMoments(std::vector<Running>& running) {
        std::int64_t longest = 0;
        std::int64_t moments = 0; // at most
        HitQueue queue;
        queue.reserve(running.size());
        for (std::size_t index = 0; index < running.size(); ++index) {
            Running& r = running[index];
            if (r.active) {
                longest = std::max(longest, r.steps);
                moments += r.steps;
            }
            if (due(r)) {
                queue.push({hitOf(r.periodTicks, r.offsetTicks, 0), index});
            }
        }
        if (options_.beforeMoments) {
            options_.beforeMoments();
        }
        MomentPacer* const pacer = options_.pacer;
        if (pacer != nullptr) {
            pacer->begin(running.size(), moments);
        }
        std::vector<std::size_t> atNow;
        atNow.reserve(running.size());
        std::int64_t calls = 0; // since the last progress call
        while (const std::optional<std::int64_t> now = queue.first()) {
            atNow.clear();
            while (queue.first() == now) {
                atNow.push_back(queue.pop().second);
            }
            if (stopRequested()) {
                report_.interruptedAt = report_.steps;
                return;
            }
            PaceDecision decision;
            if (pacer != nullptr) {
                decision = pacer->before(*now, momentAfter(running, queue, atNow));
                if (stopRequested()) {
                    report_.interruptedAt = report_.steps;
                    return;
                }
                if (decision.pace == Pace::Stop) {
                    report_.pacerStoppedAt = *now;
                    return;
                }
            }
            for (std::size_t at = 0; at < atNow.size(); ++at) {
                fetchAhead(running, atNow, at);
                Running& r = running[atNow[at]];
                const std::size_t index = atNow[at];
                if (!due(r)) {
                    continue;
                }
                ++calls;
                if (decision.pace == Pace::Skip) {
                    skipStep(r, *now);
                } else {
                    runStep(r, *now, decision.wall);
                }
                ++r.next;
                report_.steps = std::max(report_.steps, r.next);
                if (due(r)) {
                    queue.push({hitOf(r.periodTicks, r.offsetTicks, r.next), index});
                }
            }
            if (options_.progress && calls >= options_.progressEvery) {
                calls = 0;
                options_.progress(report_.steps, longest);
            }
        }
    }

    // The block's step r.next at moment `tick`: its changes due by then, its
    // outputs call and its board's work.
    void runStep(Running& r, std::int64_t tick, std::int64_t wall) {
        const std::int64_t step = r.next;
        if (r.nextChange < r.model->changes.size() && r.model->changes[r.nextChange].step <= step &&
            !applyChanges(r, step)) {
            return;
        }
        putInput(r, step);
        r.block->record.sizes.hostArgWord = 0; // an ordinary task
        MomentPacer* const pacer = options_.pacer;
        const std::int64_t called = pacer != nullptr ? pacer->now() : 0;
        const bool ok = method(r, kFlagOutputs, step);
        const std::int64_t returned = pacer != nullptr ? pacer->now() : 0;
        if (pacer != nullptr) {
            pacer->timed(r.index, TimedCall::Outputs, returned - called, tick);
        }
        if (!ok) {
            return;
        }
        ++r.report->stepsRun;
        if (r.board) {
            boardStep(r);
            if (pacer != nullptr) {
                pacer->timed(r.index, TimedCall::Board, pacer->now() - returned, tick);
            }
            boardSample(r, BoardMoment::Step, step, wall);
        }
    }

    // A step the loop left out: no call; the board holds what it put out, and
    // the changes due wait for the block's next step.
    void skipStep(const Running& r, std::int64_t) {
        if (r.board) {
            boardSample(r, BoardMoment::Step, r.next, -1, true);
        }
    }

    bool stopRequested() const { return options_.stop != nullptr && *options_.stop != 0; }

    // The model's changes for this step, then one check and one processing
    // call for all that were taken. False when the block stopped.
    bool applyChanges(Running& r, std::int64_t step) {
        std::vector<std::size_t> applied;
        const std::vector<ParamChange>& changes = r.model->changes;
        for (; r.nextChange < changes.size() && changes[r.nextChange].step <= step;
             ++r.nextChange) {
            const ParamChange& change = changes[r.nextChange];
            ChangeReport& c = r.report->changes[r.nextChange];
            const auto index = static_cast<std::size_t>(change.param);
            const std::string name = kDialogParamNames[index];
            const std::uint32_t attribs =
                index < r.block->attribs.size() ? r.block->attribs[index] : 0;
            const Tunability tunability = tunabilityOf(attribs);
            if (tunability != Tunability::Tunable) {
                refuse(c, name + untunableText(tunability) + "; the run goes on with " +
                              *r.literals[index]);
                continue;
            }
            ArrayPtr value(parseLiteral(change.literal));
            const HostArray* current = r.block->dialog[index];
            if (current != nullptr &&
                (value->arrayClass != current->arrayClass || value->complex != current->complex ||
                 value->dims != current->dims)) {
                refuse(c, name + " is tunable, but a running block keeps its size and kind: " +
                              kindText(current) + " " + dimsText(current->dims, "x") + ", not " +
                              kindText(value.get()) + " " + dimsText(value->dims, "x") +
                              "; the run goes on with the old value");
                continue;
            }
            r.block->setDialogParam(change.param, value.release());
            r.literals[index] = &change.literal;
            applied.push_back(r.nextChange);
        }
        if (applied.empty()) {
            return true;
        }
        const bool ok =
            method(r, kFlagCheckParameters, step) && method(r, kFlagProcessParameters, step);
        for (std::size_t k : applied) {
            r.report->changes[k].outcome =
                ok ? ChangeReport::Outcome::Applied : ChangeReport::Outcome::Failed;
        }
        if (ok && options_.detail) {
            r.report->runtime.push_back(snapshotRuntimeParams(*r.block, step));
        }
        if (ok && r.board) {
            changeBoard(r, step, applied);
        }
        return ok;
    }

    // The board takes the parameters from this step on; with a range index
    // that selects none of its ranges it keeps the old ones.
    void changeBoard(Running& r, std::int64_t step, const std::vector<std::size_t>& applied) {
        settleBoard(r);
        r.boardSteady = false;
        BoardParams params;
        if (readBoardParams(r.block->runtimeTable, params)) {
            r.board->configure(params);
        }
        if (options_.boardOutput == nullptr || !options_.boardOutput->change) {
            return;
        }
        for (std::size_t k : applied) {
            const ChangeReport& c = r.report->changes[k];
            BoardChange change;
            change.block = r.index;
            change.step = step;
            change.time = timeOf(r, step);
            change.text = c.param + " = " + c.literal;
            options_.boardOutput->change(change);
        }
    }

    void refuse(ChangeReport& c, const std::string& reason) {
        c.outcome = ChangeReport::Outcome::Refused;
        c.reason = reason;
        ++report_.refusedChanges;
    }

    // A method call; true when it reported no error.
    bool method(Running& r, int flag, std::int64_t step) {
        const std::size_t dialogs = interpreter().dialogs.size();
        // Counted, not read from the log, which keeps only the latest calls.
        const bool asksDriver = flag == kFlagCheckParameters || flag == kFlagStart;
        const int queries = asksDriver ? interpreter().countCalls("velqoio") : 0;
        CallOutcome outcome = host_.method(*r.block, flag);
        if (asksDriver) {
            r.report->boardQueries += interpreter().countCalls("velqoio") - queries;
        }
        return settle(r, flag, step, outcome, dialogs);
    }

    // Takes in what a call reported; true when it reported no error.
    bool settle(Running& r, int flag, std::int64_t step, const CallOutcome& outcome,
                std::size_t dialogsBefore) {
        BlockReport& report = *r.report;
        const auto& shown = interpreter().dialogs;
        for (std::size_t k = dialogsBefore; k < shown.size(); ++k) {
            report.dialogsShown.push_back(shown[k]);
        }
        if (!outcome.violations.empty()) {
            report_.memoryBreach = true;
            report.violations.insert(report.violations.end(), outcome.violations.begin(),
                                     outcome.violations.end());
        }
        bool ok = true;
        if (outcome.raised) {
            fail(r, flag, step, outcome.error, true);
            ok = false;
        } else if (outcome.errorStatus) {
            fail(r, flag, step, *outcome.errorStatus, false);
            ok = false;
        } else if (r.block->services.fatalErrorFlag != 0) {
            // The block showed its fatal-error dialog; a host stops it there.
            r.block->services.fatalErrorFlag = 0;
            fail(r, flag, step,
                 shown.size() > dialogsBefore ? shown.back().message
                                              : std::string("fatal error flag set"),
                 false);
            ok = false;
        }
        if (options_.trace) {
            TraceEvent event;
            event.block = r.index;
            event.name = &r.model->name;
            event.step = step;
            event.tick = step >= 0 ? ticksAt(r, step) : -1;
            event.flag = flag;
            event.outcome = &outcome;
            options_.trace(event);
        }
        return ok;
    }

    void fail(Running& r, int flag, std::int64_t step, const std::string& message, bool raised) {
        r.active = false;
        if (r.report->error) {
            return; // the first error stands; a later one can come only from cleanup
        }
        r.report->error = BlockError{flag, step, message, raised};
        ++report_.blockErrors;
    }

    BlockHost& host_;
    const Model& model_;
    const SimulationOptions& options_;
    SimulationReport report_;
    std::shared_ptr<const BoardDatabase> database_; // held for the run
    std::unordered_map<const Board*, BoardEntry> entries_;
    // The blocks' boards side by side, in block order, as the steps go
    // through them; reserved for every block, so that none moves.
    std::vector<SimulatedBoard> boards_;
};

} // namespace

SimulationReport simulate(BlockHost& host, const Model& model, const SimulationOptions& options) {
    return Engine(host, model, options).run();
}

} // namespace vh

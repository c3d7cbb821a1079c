// The stand-in's block host as the engine calls it: the model's values copied
// with the stand-in's array library when the host is made, the calls through
// mexFunction, the boards' entries from the database velqoio answers from.
#ifndef VELQO_PLATFORM_STAND_IN_HOST_H
#define VELQO_PLATFORM_STAND_IN_HOST_H

#include "platform/blockhost/block_host.h"
#include "platform/boards/board_database.h"
#include "platform/engine/host_calls.h"
#include "platform/model/model.h"
#include "platform/mx/interpreter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vh {

class StandInHost final : public HostCalls, public BoardEntries {
  public:
    // Copies every value of `model` (dialog values and changes) as parseModel
    // made it, for the blocks to take; throws std::invalid_argument for a
    // value the model lacks. The model's values are shared, not parsed again.
    StandInHost(BlockHost& host, const Model& model);
    ~StandInHost() override;

    HostValue dialogValue(std::size_t block, std::size_t param) const override;
    HostValue changeValue(std::size_t block, std::size_t change) const override;
    bool sameKind(HostValue a, HostValue b) const override;
    std::string kindText(HostValue value) const override;
    std::optional<std::string> textOf(HostValue value) const override;

    BlockId addBlock(const std::string& path, std::span<const HostValue> dialog) override;
    void removeBlock(BlockId block) override;
    const CallReport& initialize(BlockId block) override;
    const CallReport& method(BlockId block, int flag) override;
    BlockRecord& record(BlockId block) override;
    std::span<const InputPortRecord> inputPorts(BlockId block) override;
    std::span<const OutputPortRecord> outputPorts(BlockId block) override;
    std::span<RuntimeParamRecord* const> runtimeParams(BlockId block) override;
    std::span<double> inputSignal(BlockId block) override;
    void setDialogParam(BlockId block, std::size_t param, HostValue value) override;
    std::vector<NameValuePair> takePairs(BlockId block) override;
    std::int64_t persistentBlocks() const override;

    const BoardEntry* boardEntry(const std::string& name) override;

  private:
    // A value of the model, which the engine's questions read, and the
    // block's copy of it; `array` is null once a block took it.
    struct Value {
        ModelValue model;
        HostArray* array = nullptr;
    };
    HostValue make(const ModelValue& model);
    const HostArray& modelValue(HostValue value) const {
        return *values_[static_cast<std::size_t>(value)].model;
    }
    HostArray* take(HostValue value);
    const CallReport& settle(Block& block, CallOutcome& outcome, std::size_t dialogsBefore);
    // The call went right and left nothing to report.
    bool quiet(const Block& block, const CallOutcome& outcome, std::size_t dialogsBefore) const {
        return !outcome.raised && !outcome.errorStatus && outcome.violations.empty() &&
               block.services.fatalErrorFlag == 0 && shown_.size() == dialogsBefore &&
               outcome.output == nullptr;
    }
    Block& blockOf(BlockId block) const { return *blocks_[static_cast<std::size_t>(block)]; }

    BlockHost& host_;
    std::vector<Value> values_;
    std::vector<std::vector<HostValue>> dialog_;  // by block, dialog index
    std::vector<std::vector<HostValue>> changes_; // by block, change index
    std::vector<Block*> blocks_;                  // by BlockId; null once removed
    const std::vector<Dialog>& shown_;            // the interpreter's dialogs, never moved
    CallReport last_;
    bool lastQuiet_ = false; // last_ says the call went right, and holds nothing else
    std::shared_ptr<const BoardDatabase> database_; // held for the run
    std::unordered_map<const Board*, BoardEntry> entries_;
};

} // namespace vh

#endif

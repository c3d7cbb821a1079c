// The Octave host of the velqoao module: the engine's calls (host_calls.h)
// made on Octave's arrays. It loads the module from Octave's path, keeps a
// block record per block and calls the module's mexFunction directly, as a
// host does; Octave's interpreter answers the module's own calls (the driver
// velqoio.m, errordlg), and its Ctrl-C ends a run between two moments.
#ifndef VELQO_PLATFORM_OCTAVE_HOST_H
#define VELQO_PLATFORM_OCTAVE_HOST_H

#include "platform/engine/host_calls.h"
#include "platform/octave/host_block.h"
#include "platform/octave/octave_model.h"

#include <mex.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace vb {

class OctaveHost final : public vh::HostCalls {
  public:
    using MexEntry = void (*)(int, mxArray**, int, mxArray**);

    // Loads velqoao.mex; the model's values stay the model's, which must
    // outlive the host. With `refusePorts` the port-count setter refuses.
    OctaveHost(const OctaveModel& model, bool refusePorts);
    ~OctaveHost() override;
    OctaveHost(const OctaveHost&) = delete;
    OctaveHost& operator=(const OctaveHost&) = delete;

    vh::HostValue dialogValue(std::size_t block, std::size_t param) const override;
    vh::HostValue changeValue(std::size_t block, std::size_t change) const override;
    bool sameKind(vh::HostValue a, vh::HostValue b) const override;
    std::string kindText(vh::HostValue value) const override;
    std::optional<std::string> textOf(vh::HostValue value) const override;

    vh::BlockId addBlock(const std::string& path, std::span<const vh::HostValue> dialog) override;
    void removeBlock(vh::BlockId block) override;
    const vh::CallReport& initialize(vh::BlockId block) override;
    const vh::CallReport& method(vh::BlockId block, int flag) override;
    BlockRecord& record(vh::BlockId block) override;
    std::span<const InputPortRecord> inputPorts(vh::BlockId block) override;
    std::span<const OutputPortRecord> outputPorts(vh::BlockId block) override;
    std::span<RuntimeParamRecord* const> runtimeParams(vh::BlockId block) override;
    std::span<double> inputSignal(vh::BlockId block) override;
    void setDialogParam(vh::BlockId block, std::size_t param, vh::HostValue value) override;
    std::vector<vh::NameValuePair> takePairs(vh::BlockId block) override;
    std::int64_t persistentBlocks() const override { return -1; }
    void betweenMoments() override;

    // Run-time entries that still pointed at data when their block was
    // removed, after its cleanup: what a host sees of persistent buffers.
    std::int64_t buffersLeft() const { return buffersLeft_; }

  private:
    Block& blockOf(vh::BlockId block) const;
    mxArray* valueOf(vh::HostValue value) const;
    const vh::CallReport& call(Block& block, int nlhs, mxArray** plhs, mxArray** prhs);
    void clearReport();

    MexEntry entry_ = nullptr;
    BlockRecord root_{};
    std::array<mxArray*, 4> arguments_{}; // [], [], [], flag
    mxArray* recordArgument_ = nullptr;   // [address; version]
    std::vector<mxArray*> values_;        // the model's, by HostValue
    std::vector<std::size_t> dialogAt_, changeAt_;
    std::vector<std::unique_ptr<Block>> blocks_; // by BlockId; null once removed
    vh::CallReport report_;
    bool refusePorts_ = false;
    std::int64_t buffersLeft_ = 0;
};

} // namespace vb

#endif

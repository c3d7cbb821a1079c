// The calls the engine makes of a host of the velqoao module: the stand-in's
// block host (velqo-host) and the Octave host implement them, so that one
// engine runs a model in one order on both.
//
// The engine may rely on: a block's record, ports, run-time table and input
// buffer stay where they are from its addBlock to its removeBlock; a call's
// CallReport stays as it is until the host's next call; the model's values
// exist, unchanged, from the host's construction to its end, and their kinds
// are fixed when they are made; what a call leaves in the record is the
// module's, read after the call.
// The host may rely on: the engine adds every block before any call, makes
// calls only on blocks added and not removed, hands back only values the
// host gave it, applies each change's value at most once, and reads the
// record and the run-time table only between calls. The engine never reads
// a value: it compares kinds and asks for texts through the host.
#ifndef VELQO_PLATFORM_HOST_CALLS_H
#define VELQO_PLATFORM_HOST_CALLS_H

#include "host/block_record.h"
#include "platform/blockhost/name_value_pair.h"
#include "platform/boards/simulated_board.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vh {

// A value of the model (a dialog value or a change's), made before the run
// and held by the host; the engine only hands it back.
enum class HostValue : std::uint32_t {};

// A block as the host added it.
enum class BlockId : std::uint32_t {};

// A dialog the block showed (errordlg) during a call.
struct ShownDialog {
    std::string message;
    std::string title;
    std::string mode;
};

// What one call did, as the host saw it end.
struct CallReport {
    bool raised = false; // ended by an error the block raised
    std::string error;   // that text, less the host's own prefix
    // The root record's errorStatus as the call left it; the host clears it.
    std::optional<std::string> errorStatus;
    // The block set its fatal-error flag; the host clears it.
    bool fatalErrorFlag = false;
    std::vector<std::string> violations; // the module's breaches of the contract
    std::vector<ShownDialog> dialogs;    // shown during the call, in order
    // The driver's (velqoio's) queries during a parameter check or a start
    // call; 0 for any other call, which a host need not count.
    int boardQueries = 0;
    // The initialization call's left-hand value, when it is a real array.
    std::vector<double> output;
};

class HostCalls {
  public:
    virtual ~HostCalls() = default;

    // The model's values, by the model's block, dialog index and change index.
    virtual HostValue dialogValue(std::size_t block, std::size_t param) const = 0;
    virtual HostValue changeValue(std::size_t block, std::size_t change) const = 0;
    // Same class, complexity and dimensions: what a tunable change must keep.
    virtual bool sameKind(HostValue a, HostValue b) const = 0;
    // "real 1x2", "text 1x8", "int32 1x1": the kind, for a refusal.
    virtual std::string kindText(HostValue value) const = 0;
    // A text value's characters; none for any other kind.
    virtual std::optional<std::string> textOf(HostValue value) const = 0;

    // A block whose S-function is the module, with the model's nine values
    // (dialogValue of the block), which it takes.
    virtual BlockId addBlock(const std::string& path, std::span<const HostValue> dialog) = 0;
    virtual void removeBlock(BlockId block) = 0;

    // The initialization call, then method calls by flag (a MethodFlag).
    virtual const CallReport& initialize(BlockId block) = 0;
    virtual const CallReport& method(BlockId block, int flag) = 0;

    // The block's record: sizes, ports, attribute words, sample times. The
    // engine writes only sizes.hostArgWord, before an outputs call.
    virtual BlockRecord& record(BlockId block) = 0;
    // The ports the block asked for (record.inputPorts, record.outputPorts).
    virtual std::span<const InputPortRecord> inputPorts(BlockId block) = 0;
    virtual std::span<const OutputPortRecord> outputPorts(BlockId block) = 0;
    // The host's copies of the registered run-time parameters, by run-time
    // index; null where none is registered.
    virtual std::span<RuntimeParamRecord* const> runtimeParams(BlockId block) = 0;
    // The host's signal buffer of input port 0, as wide as the port; asked
    // once the start call returned, then written before each outputs call.
    virtual std::span<double> inputSignal(BlockId block) = 0;
    // Puts an already-made value in place of dialog parameter `param`; the
    // block takes it.
    virtual void setDialogParam(BlockId block, std::size_t param, HostValue value) = 0;
    // The code-generation pairs the block wrote; the block keeps none.
    virtual std::vector<NameValuePair> takePairs(BlockId block) = 0;

    // Persistent memory blocks alive now, made by the module; -1 for a host
    // that cannot tell.
    virtual std::int64_t persistentBlocks() const = 0;
    // Called before each moment: a host whose interpreter ends a run on its
    // own (Octave's Ctrl-C through octave_quit) throws here; the engine then
    // cleans up every block and lets it through.
    virtual void betweenMoments() {}
};

// The simulated boards' entries, as the board's driver knows them (the
// database in velqo-host; velqoio.m in Octave).
class BoardEntries {
  public:
    virtual ~BoardEntries() = default;
    // The entry of the board of this name; null where the driver knows none.
    // Valid while the source lives; asked before the first moment only.
    virtual const BoardEntry* boardEntry(const std::string& name) = 0;
};

} // namespace vh

#endif

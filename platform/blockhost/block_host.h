// The stand-in block host: loads a module by file, owns one BlockRecord per
// block instance and makes the host's two calls through mexFunction.
//
// Everything in a Block is public so that a test can set any field, fill or
// empty any slot, and make any service refuse any request.
#ifndef VELQO_PLATFORM_BLOCK_HOST_H
#define VELQO_PLATFORM_BLOCK_HOST_H

#include "host/block_record.h"
#include "platform/blockhost/name_value_pair.h"
#include "platform/mx/call_ending.h"
#include "platform/mx/host_array.h"
#include "platform/mx/refusal_plan.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vh {

typedef void (*MexFunctionFn)(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs,
                              HostArray** prhs);

struct ArrayDeleter {
    void operator()(HostArray* array) const { destroyHostArray(array); }
};
using ArrayPtr = std::unique_ptr<HostArray, ArrayDeleter>;

// What one call into the module did.
struct CallOutcome {
    bool raised = false; // ended by mexErrMsgTxt or a failing interpreter function
    std::string error;   // that text
    // The root record's errorStatus as the call left it (the host then clears it).
    std::optional<std::string> errorStatus;
    // Where it pointed, which tells a block's buffer from a constant.
    const char* errorStatusAddress = nullptr;
    ArrayPtr output;                     // left-hand slot 0, now the host's
    MemoryCounts before, after;          // the allocator's counts around the call
    std::vector<std::string> violations; // contract breaches during the call
};

// One request to a host service, as the block host received it.
struct ServiceRequest {
    std::int32_t operation = 0; // runtimeParamService: 0 or 1; writer: the value-type code
    std::int32_t argument = 0;  // runtimeParamService: a
    bool accepted = false;
};

// The host's copy of a registered run-time parameter.
struct RuntimeParamCopy {
    RuntimeParamRecord record{}; // name, dims and dialogParamIndices point below
    std::string name;
    std::vector<std::int32_t> dims;
    std::vector<std::int32_t> dialogParamIndices;
};

// Refusal plan of a host service, counted over the block's life or since the
// plan was set. When `message` is set it goes into the root record's
// errorStatus on each refusal.
struct Refusals : RefusalPlan {
    std::optional<std::string> message;
};

struct Block {
    BlockRecord record{};
    // The live mxCalloc blocks that calls on the record made: a method call
    // looks at their guard words at its end without a look-up. A line of its
    // own, which a step of many blocks reads once per call.
    alignas(64) RecordBlocks recordBlocks{&record};
    HostServices services{};
    PortMethodSlots portSlots{};
    std::string name;                   // record.blockName points here
    std::string path;                   // record.blockPath points here
    std::vector<HostArray*> dialog;     // the host's dialog values; record.dialogParams
    std::vector<std::uint32_t> attribs; // record.dialogParamAttribs
    std::vector<InputPortRecord> inputPorts;
    std::vector<OutputPortRecord> outputPorts;
    std::vector<std::vector<double>> outputData; // outputPorts[i].signalData
    // The host's signal on input port i, port width values: the module reads
    // none of it, the port record has no field for it.
    std::vector<std::vector<double>> inputData;
    std::vector<double> periods{0.0};
    std::vector<double> offsets{0.0};
    std::vector<RuntimeParamRecord*> runtimeTable; // record.runtimeParams
    std::deque<RuntimeParamCopy> runtimeCopies;
    // A host that keeps the module's record as a plain copy: its dims pointer
    // is the dialog value's own, which a resized or replaced value changes.
    bool plainRuntimeCopies = false;
    // A registration that no cleanup (kFlagCleanup) has ended yet.
    bool registrationLive = false;
    std::vector<ServiceRequest> runtimeRequests;
    Refusals runtimeRefusals;
    std::vector<NameValuePair> pairs;
    std::vector<ServiceRequest> writerRequests;
    Refusals writerRefusals;

    Block(std::string blockName, std::string blockPath, BlockRecord* root);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Takes the arrays; destroys the values they replace. Keeps attribute words
    // of parameters that stay, zero for new ones.
    void setDialog(std::vector<HostArray*> values);
    void setDialogParam(std::int32_t index, HostArray* value);
    // Points record.blockName / blockPath at new texts.
    void rename(const std::string& blockName, const std::string& blockPath);
    // Gives output port `port` `width` zeroed signal values.
    void setOutputPortWidth(std::int32_t port, std::int32_t width);
};

// How a host ends calls when it is not told: VELQO_CALL_ENDING, "throw" (the
// default) or "longjmp". On Windows always longjmp: the module has a C++
// runtime of its own, which cannot unwind the host's exceptions. Throws
// std::invalid_argument for another value, or "throw" on Windows.
CallEnding defaultCallEnding();

class BlockHost {
  public:
    // Loads the module with dlopen and finds mexFunction by name. Throws
    // std::runtime_error naming the file when either fails, and
    // std::invalid_argument for an ending the platform cannot take.
    explicit BlockHost(const std::string& modulePath, CallEnding ending = defaultCallEnding());
    ~BlockHost();
    BlockHost(const BlockHost&) = delete;
    BlockHost& operator=(const BlockHost&) = delete;

    BlockRecord& root() { return root_; }
    MexFunctionFn entryPoint() const { return entry_; }
    // How mexErrMsgTxt and a failing interpreter function end this host's calls.
    CallEnding callEnding() const { return ending_; }
    void setCallEnding(CallEnding ending);

    Block& addBlock(const std::string& name = "velqoao",
                    const std::string& path = "model/Analog Output");
    void removeBlock(Block& block);

    // The initialization call: rhs {[], [address; kRecordVersion], [], 0}, nlhs 0 or 1.
    CallOutcome initialize(Block& block, std::int32_t nlhs = 1);
    // A method call: nlhs -1, record in left-hand slot 1, rhs {[], [], [], flag}.
    CallOutcome method(Block& block, double flag);
    // Any call with any arguments. The arrays stay the caller's; plhs[0], if the
    // module set it, is moved into the outcome. Throws std::bad_alloc, once the
    // call's books are closed, when the host's own memory ran out during it.
    // `context` is the record a method call is made on: the guard words of the
    // blocks made on it are looked at when the call ends.
    CallOutcome call(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs, HostArray** prhs,
                     const std::string& callName, const void* context = nullptr);

  private:
    // call(), with the record's blocks at hand when `record` is not null.
    CallOutcome callOn(std::int32_t nlhs, HostArray** plhs, std::int32_t nrhs, HostArray** prhs,
                       const std::string& callName, const void* context, RecordBlocks* record);

    void* handle_ = nullptr;
    MexFunctionFn entry_ = nullptr;
    CallEnding ending_ = CallEnding::Throw;
    BlockRecord root_{};
    std::deque<std::unique_ptr<Block>> blocks_;
    ArrayPtr methodArgs_[4]; // [], [], [], flag: reused by every method call
    ArrayPtr recordArg_;     // [address; version]: reused by every initialization call
    // The last method call's name, kept while the flag repeats: the steps of a
    // simulation make the same call for every block.
    std::string methodName_;
    std::uint64_t methodNameFlag_ = 0;
};

// The host's side of the port-count setters and services, installed in every
// Block; tests may put them back after emptying a slot.
std::int32_t hostSetNumInputPorts(void* context, std::int32_t count);
std::int32_t hostSetNumOutputPorts(void* context, std::int32_t count);
std::int32_t hostRuntimeParamService(BlockRecord* record, std::int32_t operation, std::int32_t a,
                                     void* b);
std::int32_t hostNameValueWriter(void* writerContext, std::int32_t code, const char* name,
                                 const void* value, std::int32_t dataType, std::int32_t rows,
                                 std::int32_t columns);

// A double array of 2 rows whose element 1 is the record version: what the
// module takes for the host's record argument, whatever element 0 holds.
bool looksLikeRecordArgument(const HostArray* array);

// The path of the built module, from the VELQOAO_MODULE environment variable or
// the build's default.
std::string defaultModulePath();

} // namespace vh

#endif

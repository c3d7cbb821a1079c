// The host's services to the module and its reading of the block record.
#include "platform/octave/host_block.h"

#include <cstring>

namespace vb {

namespace {

// Answers the module's calls by storing what it declares in the Block behind each call. Most
// services get that Block as their context pointer, while runtimeParamService gets a record and
// searches liveBlocks for its owner, so a block must be listed there before the module registers
// parameters. The services return 1 when they have stored something and 0 when they refuse, in
// which case the block stays as it was.
Block* blockOf(void* context) {
    return static_cast<Block*>(context);
}

// Compares addresses, not contents, so a copy of a record is not found.
Block* blockOfRecord(const BlockRecord* record) {
    for (Block* block : liveBlocks()) {
        if (&block->record == record) {
            return block;
        }
    }
    return nullptr;
}

} // namespace

// The blocks of the running host by their records, for the run-time parameter
// service, which is handed the record alone.
std::vector<Block*>& liveBlocks() {
    static std::vector<Block*> blocks;
    return blocks;
}

std::int32_t setNumInputPorts(void* context, std::int32_t count) {
    Block* block = blockOf(context);
    if (count < 0 || block->refusePorts) {
        return 0;
    }
    block->record.sizes.numInputPorts = count;
    // Assigning may move the array, so the record's pointer is set again afterwards.
    block->inputs.assign(std::size_t(count), InputPortRecord{});
    block->record.inputPorts = count > 0 ? block->inputs.data() : nullptr;
    return 1;
}

std::int32_t setNumOutputPorts(void* context, std::int32_t count) {
    Block* block = blockOf(context);
    if (count < 0) {
        return 0;
    }
    block->record.sizes.numOutputPorts = count;
    block->outputs.assign(std::size_t(count), OutputPortRecord{});
    block->outputData.assign(std::size_t(count), {});
    block->record.outputPorts = count > 0 ? block->outputs.data() : nullptr;
    return 1;
}

std::int32_t runtimeParamService(BlockRecord* record, std::int32_t operation, std::int32_t a,
                                 void* b) {
    Block* block = blockOfRecord(record);
    if (block == nullptr) {
        return 0;
    }
    if (operation == 0) {
        // For operation 0, a is the number of slots; for operation 1 it is the slot to fill. After
        // a table of 3, slot 2 is taken and slot 3 refused.
        if (a < 0 || a > 64) {
            return 0;
        }
        block->table.assign(std::size_t(a), nullptr);
        block->copies.clear();
        block->record.runtimeParams = a > 0 ? block->table.data() : nullptr;
        return 1;
    }
    const auto* source = static_cast<const RuntimeParamRecord*>(b);
    if (operation != 1 || source == nullptr || a < 0 || std::size_t(a) >= block->table.size() ||
        source->numDims < 0 || source->numDims > 32 ||
        (source->numDims > 0 && source->dims == nullptr) || source->numDialogParamIndices < 0 ||
        source->numDialogParamIndices > 32 ||
        (source->numDialogParamIndices > 0 && source->dialogParamIndices == nullptr)) {
        return 0;
    }
    // The module's record and what it points at are its temporaries.
    RuntimeCopy& copy = block->copies.emplace_back();
    copy.record = *source;
    copy.name = source->name != nullptr ? source->name : "";
    copy.dims.assign(source->dims, source->dims + source->numDims);
    copy.indices.assign(source->dialogParamIndices,
                        source->dialogParamIndices + source->numDialogParamIndices);
    // The copied record still points at the module's memory; these three pointers are turned to
    // the block's own copies, and the rest stays as given.
    copy.record.name = copy.name.c_str();
    copy.record.dims = copy.dims.empty() ? nullptr : copy.dims.data();
    copy.record.dialogParamIndices = copy.indices.empty() ? nullptr : copy.indices.data();
    block->table[std::size_t(a)] = &copy.record;
    return 1;
}

std::int32_t nameValueWriter(void* context, std::int32_t code, const char* name, const void* value,
                             std::int32_t dataType, std::int32_t rows, std::int32_t columns) {
    std::optional<vh::NameValuePair> pair =
        vh::decodePair(code, name, value, dataType, rows, columns);
    // A pair that cannot be decoded is refused before anything is added to the list.
    if (!pair) {
        return 0;
    }
    blockOf(context)->pairs.push_back(std::move(*pair));
    return 1;
}

} // namespace vb

// The books of live arrays and blocks: taking values in, letting them go, and
// the module call they belong to.
#include "platform/mx/books.h"

#include "platform/mx/array_type.h"
#include "platform/mx/guard_words.h"
#include "platform/mx/host_state.h"
#include "platform/mx/pointer_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vh::detail {

namespace {
// Freed blocks keep their address reserved within these bounds.
constexpr std::size_t kGoneKept = 4096;
constexpr std::size_t kGoneBytesKept = std::size_t{64} << 20;
// How many destroyed arrays keep their address reserved.
constexpr std::size_t kDestroyedKept = 4096;
} // namespace

HostState& state() {
    static HostState* instance = new HostState;
    return *instance;
}

void violation(const std::string& operation, const std::string& what) {
    HostState& s = state();
    std::string where =
        s.depth > 0 ? " (in call '" + *s.callName + "')" : std::string(" (outside a call)");
    s.allocator.violations.push_back(operation + ": " + what + where);
}

void growBooks() {
    if (state().allocator.bookEntries.refuseNext()) {
        throw std::bad_alloc();
    }
}

HostArray* track(HostArray* array) {
    HostState& s = state();
    try {
        if (s.depth > 0) {
            growBooks();
            array->owner = ArrayOwner::CallTemp;
            s.arrays[array] = ArrayEntry{s.serial, false};
            s.callTemps.insert(array);
        } else {
            array->owner = ArrayOwner::Host;
            s.arrays[array] = ArrayEntry{0, false};
        }
    } catch (...) {
        // Books that cannot grow: the array is no one's yet, nor its fields.
        s.arrays.erase(array);
        s.callTemps.erase(array);
        for (HostArray* field : array->values) {
            retire(field);
        }
        delete array;
        throw;
    }
    s.destroyed.erase(array);
    return array;
}

bool isDestroyed(const HostArray* array) {
    return state().destroyed.count(array) != 0;
}

void retire(HostArray* array) {
    if (array == nullptr || isDestroyed(array)) {
        return;
    }
    HostState& s = state();
    for (HostArray* field : array->values) {
        retire(field);
    }
    s.arrays.erase(array);
    s.callTemps.erase(array);
    // Emptied, so that a stale handle reads as an empty array; the dimensions
    // keep their room, which an empty array needs again.
    HostArray& a = *array;
    a.arrayClass = ArrayClass::Double;
    a.dims.assign(2, 0);
    std::vector<double>().swap(a.real);
    std::vector<double>().swap(a.imag);
    a.complex = false;
    std::string().swap(a.text);
    std::vector<unsigned char>().swap(a.bytes);
    std::vector<std::string>().swap(a.fieldNames);
    std::vector<HostArray*>().swap(a.values);
    a.owner = ArrayOwner::Host;
    a.destroyed = true;
    s.destroyed.insert(array);
    s.destroyedOrder.push_back(array);
    while (s.destroyedOrder.size() > kDestroyedKept) {
        HostArray* oldest = s.destroyedOrder.front();
        s.destroyedOrder.pop_front();
        s.destroyed.erase(oldest);
        delete oldest;
    }
}

void checkGuards(const char* operation, void* block, std::size_t size) {
    if (const char* side = breachedGuards(block, size)) [[unlikely]] {
        violation(operation, "block " + pointerText(block) + " of " + std::to_string(size) +
                                 " bytes was written " + side);
    }
}

namespace {

// A record's blocks that the books made, gone with its last block once no
// call is open on it.
void dropIfSpent(RecordBlocks* record) {
    if (record != nullptr && record->kept.empty() && record->booksOwn && record != state().record) {
        delete record;
    }
}

} // namespace

void forgetRecord(void* block, RecordBlocks* record) {
    if (record == nullptr) {
        return;
    }
    auto& list = record->kept;
    auto at = std::find_if(list.begin(), list.end(),
                           [block](const RecordBlocks::Kept& kept) { return kept.block == block; });
    if (at != list.end()) {
        *at = list.back();
        list.pop_back();
    }
    dropIfSpent(record);
}

void letGo(void* block, const BlockEntry& entry, BlockFate fate) {
    HostState& s = state();
    const std::size_t size = entry.size;
    forgetRecord(block, entry.record);
    s.blocks.erase(block);
    // Scribbled over, so that a read after the free shows.
    std::memset(block, 0xDD, size);
    s.goneBlocks[block] = fate;
    s.goneOrder.emplace_back(block, size);
    s.goneBytes += size;
    while (s.goneOrder.size() > kGoneKept || s.goneBytes > kGoneBytesKept) {
        auto [oldest, bytes] = s.goneOrder.front();
        s.goneOrder.pop_front();
        s.goneBytes -= bytes;
        s.goneBlocks.erase(oldest);
        freeGuardedBlock(oldest);
    }
}

namespace {

// The guards of every block the closing call could have reached: those it
// made, and those made before on its record.
void checkCallGuards() {
    HostState& s = state();
    for (void* block : s.callBlocks) {
        auto entry = s.blocks.find(block);
        if (entry != s.blocks.end() && entry->second.record == nullptr) {
            checkGuards("mxCalloc", block, entry->second.size);
        }
    }
    if (s.record == nullptr) {
        return;
    }
    for (const RecordBlocks::Kept& kept : s.record->kept) {
        if (!guardsHold(kept.block, kept.size)) [[unlikely]] {
            checkGuards("mxCalloc", kept.block, kept.size);
        }
    }
}

// The blocks kept under `record`'s address, made for it when there are none.
RecordBlocks& recordAt(const void* record) {
    HostState& s = state();
    auto found = s.records.find(record);
    if (found != s.records.end()) {
        return *found->second;
    }
    auto* made = new RecordBlocks(record);
    made->booksOwn = true;
    return *made;
}

} // namespace

} // namespace vh::detail

namespace vh {

using detail::HostState;
using detail::state;
using detail::violation;

namespace {

// `name` is kept by reference when `lasting` (the caller's outlives the
// call), else copied.
void openCall(const std::string& name, RecordBlocks* record, bool lasting) {
    HostState& s = state();
    if (s.depth > 0) {
        violation("beginCall", "call '" + name + "' opened while another is open");
        ++s.depth;
        return;
    }
    s.depth = 1;
    ++s.serial;
    if (lasting) {
        s.callName = &name;
    } else {
        s.callNameCopy = name;
        s.callName = &s.callNameCopy;
    }
    s.record = record;
}

} // namespace

Allocator& allocator() {
    return state().allocator;
}

void RecordBlocks::List::push_back(const Kept& kept) {
    if (data_ == few_ && size_ < kFew) {
        few_[size_++] = kept;
        return;
    }
    if (data_ == few_) {
        more_.assign(few_, few_ + size_);
    }
    more_.push_back(kept);
    data_ = more_.data();
    ++size_;
}

void RecordBlocks::List::pop_back() {
    if (data_ != few_) {
        more_.pop_back();
    }
    --size_;
}

void RecordBlocks::List::clear() {
    more_.clear();
    data_ = few_;
    size_ = 0;
}

RecordBlocks::RecordBlocks(const void* address) : record(address) {
    HostState& s = detail::state();
    RecordBlocks*& slot = s.records[address];
    RecordBlocks* before = slot;
    slot = this;
    if (before != nullptr && before->booksOwn) {
        // Blocks made on the address before its record was kept: now its.
        for (const Kept& block : before->kept) {
            s.blocks.find(block.block)->second.record = this;
            kept.push_back(block);
        }
        before->kept.clear();
        if (s.record == before) {
            s.record = this;
        }
        delete before;
    }
}

RecordBlocks::~RecordBlocks() {
    HostState& s = detail::state();
    for (const Kept& block : kept) {
        auto entry = s.blocks.find(block.block);
        if (entry != s.blocks.end()) {
            entry->second.record = nullptr;
        }
    }
    auto found = s.records.find(record);
    if (found != s.records.end() && found->second == this) {
        s.records.erase(found);
    }
    if (s.record == this) {
        s.record = nullptr;
    }
}

void beginCall(const std::string& name, const void* context) {
    if (context == nullptr) {
        openCall(name, nullptr, false);
    } else {
        openCall(name, &detail::recordAt(context), false);
    }
}

void beginCall(const std::string& name, RecordBlocks& record) {
    openCall(name, &record, true);
}

void endCall(const std::vector<HostArray*>& keep) {
    HostState& s = state();
    if (s.depth == 0) {
        violation("endCall", "no call is open");
        return;
    }
    if (s.depth == 1) {
        detail::checkCallGuards(); // while the call is open, so that a breach names it
    }
    if (--s.depth > 0) {
        return;
    }
    MemoryCounts& counts = s.allocator.counts;
    for (HostArray* kept : keep) {
        if (kept != nullptr && s.callTemps.erase(kept) != 0) {
            kept->owner = ArrayOwner::Host;
        }
    }
    if (!s.callTemps.empty()) {
        std::vector<HostArray*> temps(s.callTemps.begin(), s.callTemps.end());
        for (HostArray* temp : temps) {
            auto entry = s.arrays.find(temp);
            if (entry == s.arrays.end() || temp->owner != ArrayOwner::CallTemp) {
                continue;
            }
            if (entry->second.handedToModule) {
                ++counts.arraysReclaimed;
            }
            detail::retire(temp);
        }
        // Cleared only when used: clearing walks every bucket.
        s.callTemps.clear();
    }
    for (void* block : s.callBlocks) {
        auto entry = s.blocks.find(block); // gone when freed during the call
        if (entry != s.blocks.end() && entry->second.call == s.serial &&
            !entry->second.persistent) {
            ++counts.blocksReclaimed;
            detail::letGo(block, entry->second, detail::BlockFate::Reclaimed);
        }
    }
    s.callBlocks.clear();
    RecordBlocks* record = s.record;
    s.record = nullptr;
    detail::dropIfSpent(record);
}

bool inCall() {
    return state().depth > 0;
}

bool isLiveArray(const HostArray* array) {
    return array != nullptr && state().arrays.count(array) != 0;
}

std::size_t liveArrayCount() {
    return detail::state().arrays.size();
}

std::size_t liveBlockCount() {
    return detail::state().blocks.size();
}

} // namespace vh

// Entries, done-marks and the pages that hold entries in the page store.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/page_store.h"
#include "trans/logical/logical_internal.h"
#include "trans/logical/logical_log.h"

namespace qx {

// Turns entries and done-marks into little-endian bytes and keeps fixed-size records on linked
// pages of the page store. Page contents are reached through with_page, which pins a page for one
// callback, so no pointer into a page outlives a call. Writing a record does not raise the page's
// count: the caller stores the record first and then sets the count.
void store_entry(uint8_t* at, const LogicalEntry& entry) {
    store_le32(at, static_cast<uint32_t>(entry.database));
    store_le32(at + 4, entry.table_word);
    store_le32(at + 8, static_cast<uint32_t>(entry.row));
}

LogicalEntry load_entry(const uint8_t* at) {
    return {static_cast<int32_t>(load_le32(at)), load_le32(at + 4), static_cast<int32_t>(load_le32(at + 8))};
}

void store_done_mark(uint8_t* at, const LogIdentity& owner, int32_t low, int32_t high) {
    store_le32(at + kMarkRestartId, static_cast<uint32_t>(owner.restart_id));
    store_le32(at + kMarkLogNumber, static_cast<uint32_t>(owner.log_number));
    store_le32(at + kMarkFirst, static_cast<uint32_t>(owner.first));
    store_le32(at + kMarkLow, static_cast<uint32_t>(low));
    store_le32(at + kMarkHigh, static_cast<uint32_t>(high));
}

ResultCode page_store_error() {
    // A failure must never come back as 0, which callers take for success.
    const ResultCode code = result_primary(VM_Error());
    return code != 0 ? code : kServerNoMemory;
}

namespace {

// Runs fn on the page's bytes, pinned for the call; 0 or the page store's error.
template <typename Fn>
ResultCode with_page(VirtualMemoryHandle page, bool modified, Fn fn) {
    auto* bytes = static_cast<uint8_t*>(VM_Deref(page));
    // fn has not run in this case, so the caller's output variables keep their old values.
    if (bytes == nullptr) return page_store_error();
    fn(bytes);
    // Ends the pin, passing on whether fn changed the bytes; they must not be touched after this.
    VM_SetPageSwappable(page, modified ? 1 : 0);
    return kOk;
}

}  // namespace

VirtualMemoryHandle new_page(VirtualMemoryHandle next, ResultCode* code) {
    *code = kOk;
    const VirtualMemoryHandle page = VM_Alloc(kLogicalPageSize);
    if (page == 0) {
        *code = page_store_error();
        return 0;
    }
    *code = with_page(page, true, [next](uint8_t* p) {
        store_le32(p + kPageNext, next);
        store_le32(p + kPageCount, 0);
    });
    if (*code != 0) {
        // The caller gets either a usable page or 0 with a code, never a handle it would have to
        // free.
        VM_Free(page);
        return 0;
    }
    return page;
}

ResultCode page_header(VirtualMemoryHandle page, VirtualMemoryHandle* next, int32_t* count) {
    return with_page(page, false, [next, count](uint8_t* p) {
        *next = load_le32(p + kPageNext);
        *count = static_cast<int32_t>(load_le32(p + kPageCount));
    });
}

ResultCode set_page_link(VirtualMemoryHandle page, VirtualMemoryHandle next) {
    return with_page(page, true, [next](uint8_t* p) { store_le32(p + kPageNext, next); });
}

ResultCode set_page_count(VirtualMemoryHandle page, int32_t count) {
    return with_page(page, true, [count](uint8_t* p) { store_le32(p + kPageCount, static_cast<uint32_t>(count)); });
}

// The index is checked against the page's capacity, not its count, so the caller must stay below
// the count. With a stride of 12, (2048 - 8) / 12 gives 170 records, and index 169 starts at 2036
// and ends exactly at 2048.
ResultCode read_record(VirtualMemoryHandle page, int32_t index, int32_t stride, uint8_t* out) {
    if (index < 0 || index >= page_capacity(stride)) return kInternalError;
    return with_page(page, false, [index, stride, out](uint8_t* p) {
        std::memcpy(out, p + kPageRecords + index * stride, static_cast<size_t>(stride));
    });
}

ResultCode write_record(VirtualMemoryHandle page, int32_t index, int32_t stride, const uint8_t* in) {
    // A full page is refused here rather than extended; linking a new page is the caller's task.
    if (index < 0 || index >= page_capacity(stride)) return kInternalError;
    return with_page(page, true, [index, stride, in](uint8_t* p) {
        std::memcpy(p + kPageRecords + index * stride, in, static_cast<size_t>(stride));
    });
}

}  // namespace qx

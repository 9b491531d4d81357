/*
 * Keeps the page table of a sort and gives its steps access to the run pages in the page store.
 * new_page_table comes first, then grow_page_table must make room before alloc_sort_page fills a
 * new entry. Page bytes are reached between pin_page and release_page, and free_sort_pages ends
 * the cycle by clearing the table and position.
 */
#include "query/sort/sort_state.h"

#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "isam/hooks/block_context.h"
#include "trans/hooks/server_services.h"

namespace qx {

namespace {

ResultCode store_error() {
    const ResultCode code = result_primary(VM_Error());
    // A failed call with primary code 0 would look like success to callers, so it becomes
    // kVmNoMemory.
    return code != 0 ? code : kVmNoMemory;
}

}  // namespace

uint32_t run_page_size(uint32_t row_length) {
    if (row_length == 0) return 0;
    // Rows of 100 bytes need 2000, so 4096 is kept and cut to 4000; rows of 1000 need 20000, so
    // 32768 is reached, raised to 65536 and cut to 65000.
    uint32_t size = 4096;
    while (size < static_cast<uint64_t>(row_length) * 20 && size < kPageSize) size *= 2;
    if (size == 32768) size = kPageSize;
    if (size < row_length) return 0;  // a row over 65536 bytes never reaches here
    return size - size % row_length;
}

ResultCode new_page_table(SortState* sort) {
    sort->pages = static_cast<SortPage*>(sql_calloc(kSortTableStep, sizeof(SortPage)));
    if (sort->pages == nullptr) return kSortMemoryOverflow;
    sort->capacity = kSortTableStep;
    return 0;
}

ResultCode grow_page_table(SortState* sort) {
    if (sort->last + 1 < sort->capacity) return 0;
    if (sort->capacity >= kSortTableLimit) return kServerNoMemory;
    uint32_t capacity = sort->capacity + kSortTableStep;
    if (capacity > kSortTableLimit) capacity = kSortTableLimit;
    auto* pages = static_cast<SortPage*>(sql_realloc(sort->pages, capacity * sizeof(SortPage)));
    if (pages == nullptr) return kSortMemoryOverflow;
    // free_sort_pages scans up to capacity, so new entries must hold handle 0.
    for (uint32_t i = sort->capacity; i < capacity; ++i) pages[i] = SortPage{};
    sort->pages = pages;
    sort->capacity = capacity;
    return 0;
}

ResultCode alloc_sort_page(SortState* sort, uint32_t index) {
    const VirtualMemoryHandle handle = VM_Alloc(static_cast<int32_t>(sort->page_size));
    if (handle == 0) return store_error();
    // Overwrites the entry without freeing its old handle; a failed allocation leaves the entry as
    // it was.
    sort->pages[index] = SortPage{handle, 0};
    return 0;
}

void free_sort_pages(SortState* sort) {
    if (sort->pages == nullptr) return;
    for (uint32_t i = 0; i < sort->capacity; ++i)
        if (sort->pages[i].handle != 0) VM_Free(sort->pages[i].handle);
    sql_free(sort->pages);
    sort->pages = nullptr;
    sort->capacity = 0;
    sort->last = 0;
    sort->current = 0;
    sort->offset = 0;
}

uint8_t* pin_page(VirtualMemoryHandle handle, ResultCode* code) {
    auto* bytes = static_cast<uint8_t*>(VM_Deref(handle));
    if (bytes == nullptr) *code = store_error();
    return bytes;
}

void release_page(VirtualMemoryHandle handle, bool modified) {
    VM_SetPageSwappable(handle, modified ? 1 : 0);
}

bool sort_slice_used_up() {
    uint32_t deadline = 0;
    if (!time_slice_deadline(&deadline)) return false;
    return get_ticks() > deadline;
}

ResultCode sort_transaction_active() {
    const TransactionHandle handle = block_transaction();
    // No process, or a process without a transaction (number 0: none registered).
    if (handle_slot(handle) == kNoTransactionSlot || handle_number(handle) == 0) return 0;
    return tm_active(handle);
}

}  // namespace qx

/*
 * Hands out small allocations from fixed-size pages through handles, and moves pages to a swap
 * file when memory runs short. Callers get a handle from VM_Alloc, pin its page with VM_Deref, and
 * release the pin with VM_SetPageSwappable; an unpinned page may lose its memory at the next
 * purge. State lives in the single Store vm, where a table finds pages by number and a ring orders
 * them by recent use. Memory comes from the server heap, which may in turn ask this store to
 * purge, so the busy and purging flags stop such calls from re-entering.
 */
#include "common/memory/page_store.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "common/hooks/settings_access.h"

namespace qx {

namespace {

constexpr int kTableStep = 256;
// A handle keeps the page number plus one in its upper 16 bits, so 65534 is the highest number
// that fits.
constexpr int kMaxPages = 65535;  // invariant 1
constexpr int kGranules = 32;
// An allocation takes at least one granule, so a page of 32 granules cannot hold more than 32.
constexpr int kMaxAllocations = 32;
constexpr uint32_t kServiceInterval = 300000;
constexpr int64_t kShrinkSwapAbove = 0x200000;

struct Store {
    bool initialised;
    int64_t limit;
    int64_t resident;
    int64_t swap_size;
    bool swap_ok;
    int32_t swap_error;
    PageHeader** table;
    int table_capacity;
    int page_count;
    PageHeader* lru_head;
    int search_position;
    int32_t last_error;
    bool busy;
    bool purging;
    uint32_t next_service;
    uint32_t pages_read;
    uint32_t pages_written;
    uint32_t dereferenced;
};

Store vm{};

// ---- Memory of the store (invariant 4) -------------------------------------------

void* hard_vm_malloc(int64_t bytes) {
    // The test is >=, so an allocation may never bring resident up to the limit itself. Every byte
    // counted here must be returned through hard_vm_free with the same size.
    if (vm.resident + bytes >= vm.limit) {
        vm.last_error = kVmNoMemory;
        return nullptr;
    }
    // sql_malloc may grow the heap, and that can call VM_Purge. The flag makes the nested call
    // return 0, so no page is evicted while the store is in the middle of an operation.
    vm.purging = true;
    void* memory = sql_malloc(static_cast<size_t>(bytes));
    vm.purging = false;
    if (memory == nullptr) {
        vm.last_error = kVmNoMemory;
        return nullptr;
    }
    vm.resident += bytes;
    return memory;
}

void hard_vm_free(void* memory, int64_t bytes) {
    if (memory != nullptr) {
        sql_free(memory);
        vm.resident -= bytes;
    }
}

// Like hard_vm_malloc, but evicts pages and tries once more when the first attempt fails.
void* soft_vm_malloc(int64_t bytes) {
    void* memory = hard_vm_malloc(bytes);
    if (memory != nullptr) {
        return memory;
    }
    int64_t released = VM_Purge(bytes);
    // A purge stopped by a swap error before it released a page makes a retry pointless. One that
    // merely found nothing to evict still leads to a second attempt.
    if (released == 0 && vm.last_error != 0 && vm.last_error != kVmNoMemory) {
        return nullptr;
    }
    return hard_vm_malloc(bytes);
}

// ---- Pages --------------------------------------------------------------------

uint32_t granule_bit(int granule) {
    // Granule 0 is the highest bit, so a bitmap of 0xC0000000 means granules 0 and 1 are in use.
    return 0x80000000u >> granule;
}

// Finds the longest run of clear bits. With granules 0 to 9 and 20 to 31 in use, the run is 10 and
// largest_free becomes 10 * kGranule. It must be called after each bitmap change, since VM_Alloc
// picks pages by this value.
void compute_largest(PageHeader* page) {
    int best = 0;
    int run = 0;
    for (int g = 0; g < kGranules; ++g) {
        run = (page->bitmap & granule_bit(g)) ? 0 : run + 1;
        best = run > best ? run : best;
    }
    page->largest_free = best * kGranule;
}

// The first granule of n free ones, searching from the end; -1 when none.
int find_granules(const PageHeader* page, int n) {
    // An empty page and n = 3 give first = 29, so pages fill from the top down.
    for (int first = kGranules - n; first >= 0; --first) {
        bool free = true;
        for (int g = first; g < first + n && free; ++g) {
            free = (page->bitmap & granule_bit(g)) == 0;
        }
        if (free) {
            return first;
        }
    }
    return -1;
}

// Every page header is a member of the ring from its creation to its removal.
void lru_unlink(PageHeader* page) {
    // A page linked to itself is the only member, so removing it empties the ring.
    if (page->next == page) {
        vm.lru_head = nullptr;
    } else {
        page->previous->next = page->next;
        page->next->previous = page->previous;
        if (vm.lru_head == page) {
            vm.lru_head = page->next;
        }
    }
    page->next = page->previous = page;
}

// Inserts between the oldest page and the current head. The ring is circular, so head->previous is
// the oldest page, which is where VM_Purge starts.
void lru_insert_at_head(PageHeader* page) {
    if (vm.lru_head == nullptr) {
        page->next = page->previous = page;
    } else {
        page->next = vm.lru_head;
        page->previous = vm.lru_head->previous;
        vm.lru_head->previous->next = page;
        vm.lru_head->previous = page;
    }
    vm.lru_head = page;
}

void lru_to_head(PageHeader* page) {
    if (vm.lru_head != page) {
        lru_unlink(page);
        lru_insert_at_head(page);
    }
}

// The used span of a page in bytes: [start, end); empty when nothing is used.
void used_span(const PageHeader* page, int64_t* start, int64_t* end) {
    // Free granules between used ones count as part of the span: with granules 3 and 7 in use it
    // runs from 3 * kGranule to 8 * kGranule, so one transfer covers it.
    int first = -1;
    int last = -1;
    for (int g = 0; g < kGranules; ++g) {
        if (page->bitmap & granule_bit(g)) {
            if (first < 0) first = g;
            last = g;
        }
    }
    *start = first < 0 ? 0 : first * kGranule;
    *end = first < 0 ? 0 : (last + 1) * kGranule;
}

// Writes the used span to the page's fixed place in the swap file, page_number * kPageSize. On an
// error the page stays dirty and resident, so nothing is lost.
int32_t write_page(PageHeader* page) {
    if (page->memory == nullptr || (page->on_swap && !page->dirty)) {
        return 0;
    }
    if (!vm.swap_ok) {
        return vm.swap_error;  // invariant 6
    }
    int64_t base = static_cast<int64_t>(page->page_number) * kPageSize;
    int64_t end = base + kPageSize;
    if (end >= vm.swap_size) {
        // Gives the next multiple of kSwapStep above end, for a step that is a power of two. An
        // end of 2.5 steps gives 3, and an end of exactly 2 steps also gives 3.
        int64_t size = (end & ~(kSwapStep - 1)) + kSwapStep;
        int32_t code = swap_file_grow(size);
        if (code != 0) {
            return code;
        }
        vm.swap_size = size;
    }
    int64_t start = 0;
    int64_t stop = 0;
    used_span(page, &start, &stop);
    if (stop > start) {
        int32_t code = swap_file_write(base + start, page->memory + start, stop - start);
        if (code != 0) {
            return code;
        }
    }
    page->on_swap = true;
    page->dirty = false;
    ++vm.pages_written;
    return 0;
}

// Makes the page resident: its swap copy, or fresh memory.
int32_t load_page(PageHeader* page) {
    if (page->memory != nullptr) {
        return 0;
    }
    // This may evict other pages, but not this one: its memory is still null, so VM_Purge passes
    // over it.
    auto* memory = static_cast<uint8_t*>(soft_vm_malloc(kPageSize));
    if (memory == nullptr) {
        return vm.last_error = kVmNoMemory;
    }
    if (page->on_swap) {
        int64_t start = 0;
        int64_t stop = 0;
        used_span(page, &start, &stop);
        if (stop > start) {
            int32_t code = swap_file_read(static_cast<int64_t>(page->page_number) * kPageSize + start,
                                        memory + start, stop - start);
            if (code != 0) {
                // page->memory is set only after a good read, so a failed one leaves the page
                // swapped out and its swap copy usable.
                hard_vm_free(memory, kPageSize);
                return vm.last_error = code;
            }
        }
        ++vm.pages_read;
    }
    // A page read from swap keeps on_swap set and is not dirty, so it can be evicted again without
    // a write. Fresh memory is not cleared.
    page->memory = memory;
    return 0;
}

void release_memory(PageHeader* page) {
    hard_vm_free(page->memory, kPageSize);
    page->memory = nullptr;
}

// Appends a header whose number is its table index. The page has no memory yet; load_page supplies
// it.
PageHeader* new_page_header() {
    if (vm.page_count >= kMaxPages) {
        vm.last_error = kVmNoMemory;
        return nullptr;
    }
    if (vm.page_count == vm.table_capacity) {
        int64_t old_bytes = static_cast<int64_t>(vm.table_capacity) * sizeof(PageHeader*);
        int64_t new_bytes = old_bytes + kTableStep * static_cast<int64_t>(sizeof(PageHeader*));
        if (vm.resident + (new_bytes - old_bytes) >= vm.limit) {
            // Only the added part counts against the limit, and the test is repeated because the
            // purge may release too little.
            VM_Purge(new_bytes - old_bytes);
        }
        if (vm.resident + (new_bytes - old_bytes) >= vm.limit) {
            vm.last_error = kVmNoMemory;
            return nullptr;
        }
        // As in hard_vm_malloc, keeps a heap purge from evicting pages while the table is being
        // moved.
        vm.purging = true;
        auto* table =
            static_cast<PageHeader**>(sql_realloc(vm.table, static_cast<size_t>(new_bytes)));
        vm.purging = false;
        if (table == nullptr) {
            vm.last_error = kVmNoMemory;
            return nullptr;
        }
        vm.table = table;
        vm.table_capacity += kTableStep;
        vm.resident += new_bytes - old_bytes;
    }
    auto* page = static_cast<PageHeader*>(soft_vm_malloc(sizeof(PageHeader)));
    if (page == nullptr) {
        return nullptr;
    }
    std::memset(page, 0, sizeof(*page));
    page->page_number = static_cast<uint16_t>(vm.page_count);
    page->largest_free = kPageSize;
    vm.table[vm.page_count++] = page;
    lru_insert_at_head(page);
    return page;
}

// The caller must already have taken the page out of the table. The ring is unlinked before the
// header is freed because unlinking writes to it.
void free_page_header(PageHeader* page) {
    release_memory(page);
    lru_unlink(page);
    hard_vm_free(page, sizeof(PageHeader));
}

// The ring is not unlinked page by page, since the whole Store is reset at the end. That reset
// also clears last_error, so callers record their error afterwards.
void free_store() {
    for (int i = 0; i < vm.page_count; ++i) {
        PageHeader* page = vm.table[i];
        release_memory(page);
        hard_vm_free(page, sizeof(PageHeader));
    }
    if (vm.table != nullptr) {
        sql_free(vm.table);
    }
    vm = Store{};
}

PageHeader* page_of(VirtualMemoryHandle handle) {
    if (!vm.initialised || handle == 0) {
        return nullptr;
    }
    // Handle 0x00030000 names page 2. The plus one in the upper half keeps 0 free to mean no
    // allocation.
    int number = static_cast<int>(handle >> 16) - 1;
    return number < vm.page_count ? vm.table[number] : nullptr;
}

}  // namespace

int32_t VM_Init() {
    if (vm.initialised) {
        return 0;
    }
    vm = Store{};
    vm.limit = setting_value(kItemVmLimit, kVmDefaultLimit);
    // A stored limit that is too small is replaced by the default instead of failing the start.
    if (vm.limit < kVmMinimumLimit) {
        vm.limit = kVmDefaultLimit;
    }
    vm.table_capacity = kTableStep;
    vm.table = static_cast<PageHeader**>(sql_calloc(kTableStep, sizeof(PageHeader*)));
    if (vm.table == nullptr) {
        vm = Store{};
        vm.last_error = kVmNoMemory;
        return kVmNoMemory;
    }
    // The table is allocated directly by sql_calloc, so its size is entered by hand.
    vm.resident = kTableStep * static_cast<int64_t>(sizeof(PageHeader*));
    int32_t code = swap_file_create();
    if (code != 0) {
        free_store();
        vm.last_error = code;
        return code;
    }
    vm.swap_ok = true;
    vm.swap_size = kSwapStep;
    vm.initialised = true;
    PageHeader* first = new_page_header();
    if (first == nullptr) {
        // free_store does not deal with the swap file, so it is removed separately here.
        swap_file_remove();
        free_store();
        vm.last_error = kVmNoMemory;
        return kVmNoMemory;
    }
    return 0;
}

void VM_Terminate() {
    if (!vm.initialised) {
        return;
    }
    // When swap_ok is false the last attempt to create the file failed, so there is none to
    // remove.
    if (vm.swap_ok) {
        swap_file_remove();
    }
    free_store();
}

// Looks for room in resident pages first, then in the tightest fitting swapped page, then in an
// empty page, and last in a new one. That order avoids reading and allocating where it can.
// Returns 0 on failure, with the reason in last_error.
VirtualMemoryHandle VM_Alloc(int32_t size) {
    if (size < 1 || size > kPageSize || vm.busy) {
        vm.last_error = kVmNoMemory;
        return 0;
    }
    if (!vm.initialised && VM_Init() != 0) {
        return 0;  // the last error is the start's
    }
    vm.busy = true;
    // Rounds up: a size one byte above kGranule takes two granules.
    int n = (size + kGranule - 1) / kGranule;
    PageHeader* chosen = nullptr;
    int first = -1;
    PageHeader* empty = nullptr;
    PageHeader* swapped = nullptr;
    // Visits each page at most once, starting where the last search stopped. The position does not
    // advance on a hit, so the next call starts with the same page.
    for (int visited = 0; visited < vm.page_count && chosen == nullptr; ++visited) {
        if (vm.search_position >= vm.page_count) {
            vm.search_position = 0;
        }
        PageHeader* page = vm.table[vm.search_position];
        // largest_free is a multiple of kGranule, so a value of at least size also means n
        // granules in a row.
        if (page->largest_free >= size) {
            if (page->memory != nullptr) {
                first = find_granules(page, n);
                if (first >= 0) {
                    chosen = page;
                    lru_to_head(page);
                    break;
                }
            } else if (empty == nullptr) {
                if (page->allocation_count == 0) {
                    empty = page;
                } else if (page->on_swap &&
                           (swapped == nullptr || page->largest_free < swapped->largest_free)) {
                    swapped = page;
                }
            }
        }
        ++vm.search_position;
    }
    // If the load fails the search is not over: the empty or new page below is still tried.
    if (chosen == nullptr && swapped != nullptr && load_page(swapped) == 0) {
        first = find_granules(swapped, n);
        if (first >= 0) {
            chosen = swapped;
            vm.search_position = swapped->page_number;
            lru_to_head(swapped);
        }
    }
    if (chosen == nullptr) {
        PageHeader* page = empty;
        if (page == nullptr) {
            page = new_page_header();
        }
        if (page != nullptr && load_page(page) == 0) {
            chosen = page;
            // The page is empty, so this is the place find_granules would return.
            first = kGranules - n;
            lru_to_head(page);
            vm.search_position = page->page_number;
        }
    }
    if (chosen == nullptr || chosen->allocation_count >= kMaxAllocations) {
        vm.last_error = kVmNoMemory;
        vm.busy = false;
        return 0;
    }
    // VM_Free needs this entry to learn the length, since the handle holds only the start.
    chosen->allocations[chosen->allocation_count].first = static_cast<uint8_t>(first);
    chosen->allocations[chosen->allocation_count].count = static_cast<uint8_t>(n);
    ++chosen->allocation_count;
    for (int g = first; g < first + n; ++g) {
        chosen->bitmap |= granule_bit(g);
    }
    compute_largest(chosen);
    vm.busy = false;
    // The lower half is the byte offset in the page, so for page 2 and granule 29 the handle is 3
    // << 16 | 29 * kGranule.
    return (static_cast<uint32_t>(chosen->page_number) + 1) << 16 |
           static_cast<uint32_t>(first * kGranule);
}

// Works on a swapped page without loading it, as only the header changes. A handle that does not
// match the start of an allocation is ignored.
void VM_Free(VirtualMemoryHandle handle) {
    PageHeader* page = page_of(handle);
    if (page == nullptr) {
        return;
    }
    int granule = static_cast<int>(handle & 0xFFFF) / kGranule;
    for (int i = 0; i < page->allocation_count; ++i) {
        if (page->allocations[i].first != granule) {
            continue;
        }
        for (int g = granule; g < granule + page->allocations[i].count; ++g) {
            page->bitmap &= ~granule_bit(g);
        }
        // Closes the gap so that entries 0 to allocation_count - 1 stay valid.
        std::memmove(&page->allocations[i], &page->allocations[i + 1],
                     sizeof(page->allocations[0]) * (page->allocation_count - i - 1));
        --page->allocation_count;
        compute_largest(page);
        if (page->allocation_count == 0) {
            // Pins are not consulted here, so no pointer from VM_Deref into this page may still be
            // in use. Clearing on_swap makes the next use start with fresh memory instead of
            // reading the old copy.
            release_memory(page);
            page->dirty = false;
            page->on_swap = false;
        }
        return;
    }
}

void* VM_Deref(VirtualMemoryHandle handle) {
    PageHeader* page = page_of(handle);
    if (page == nullptr) {
        vm.last_error = kVmPageNotFound;
        return nullptr;
    }
    if (vm.busy) {
        vm.last_error = kVmNoMemory;
        return nullptr;
    }
    vm.busy = true;
    int32_t code = load_page(page);
    vm.busy = false;
    if (code != 0) {
        return nullptr;
    }
    // The pin keeps the returned address valid, because VM_Purge takes only pages with no pins.
    // Each successful call needs one VM_SetPageSwappable, or the page can never be evicted.
    ++page->pins;
    ++vm.dereferenced;
    lru_to_head(page);
    return page->memory + (handle & 0xFFFF);
}

ResultCode VM_SetPageSwappable(VirtualMemoryHandle handle, int modified) {
    PageHeader* page = page_of(handle);
    if (page == nullptr) {
        return kVmPageNotFound;
    }
    if (page->memory == nullptr) {
        return kVmPageNotResident;
    }
    --page->pins;
    // Changes must be reported here: VM_Purge drops a page that is not dirty without writing it.
    // Passing 0 does not clear an earlier mark.
    if (modified) {
        page->dirty = true;
    }
    return 0;
}

// Evicts the least recently used unpinned pages until at least the requested bytes are released.
// Whole pages go, so a request for 1 byte releases kPageSize. The result is 0 when the store is
// not running or a purge is already under way.
int64_t VM_Purge(int64_t bytes) {
    if (!vm.initialised || vm.purging) {
        return 0;
    }
    vm.purging = true;
    vm.last_error = 0;
    int64_t released = 0;
    while (released < bytes && vm.lru_head != nullptr) {
        PageHeader* victim = nullptr;
        PageHeader* page = vm.lru_head->previous;  // the oldest
        for (int i = 0; i < vm.page_count; ++i, page = page->previous) {
            if (page->memory != nullptr && page->pins == 0) {
                victim = page;
                break;
            }
            if (page == vm.lru_head) {
                break;
            }
        }
        if (victim == nullptr) {
            break;
        }
        // The write must succeed before the memory goes. On an error the victim stays resident and
        // the purge ends with what it has released so far.
        if (victim->dirty) {
            int32_t code = write_page(victim);
            if (code != 0) {
                vm.last_error = code;
                break;
            }
        }
        release_memory(victim);
        released += kPageSize;
    }
    vm.purging = false;
    return released;
}

int32_t VM_Service(int32_t activity, uint32_t ticks) {
    // The signed difference survives a wrap of the tick counter: with next_service 0xFFFFFFF0 and
    // ticks 5 it is 21, so the service is due.
    if (!vm.initialised || activity != 0 || static_cast<int32_t>(ticks - vm.next_service) < 0) {
        return activity;
    }
    vm.next_service = ticks + kServiceInterval;
    // Only pages at the end of the table can go, because handles hold table indexes and removing
    // one in the middle would shift the rest. Page 0 is always kept.
    while (vm.page_count > 1 && vm.table[vm.page_count - 1]->allocation_count == 0) {
        free_page_header(vm.table[--vm.page_count]);
    }
    if (vm.search_position >= vm.page_count) {
        vm.search_position = 0;
    }
    // Rounds up to whole steps: 300 pages need 512 entries, 256 pages need 256.
    int capacity = (vm.page_count + kTableStep - 1) / kTableStep * kTableStep;
    if (capacity < vm.table_capacity) {
        auto* table =
            static_cast<PageHeader**>(sql_realloc(vm.table, capacity * sizeof(PageHeader*)));
        if (table != nullptr) {
            vm.resident -= static_cast<int64_t>(vm.table_capacity - capacity) * sizeof(PageHeader*);
            vm.table = table;
            vm.table_capacity = capacity;
        }
    }
    int64_t needed = static_cast<int64_t>(vm.page_count) * kPageSize;
    // The swap file is rebuilt only when it has grown past kShrinkSwapAbove and all pages together
    // would fit in less than one step and below the memory limit.
    if (vm.swap_size <= kShrinkSwapAbove || needed >= kSwapStep || needed >= vm.limit) {
        return activity;
    }
    int pinned = 0;
    // Brings every page in use into memory before the old file is removed. The pins stop a later
    // load from evicting a page already brought in.
    for (; pinned < vm.page_count; ++pinned) {
        PageHeader* page = vm.table[pinned];
        if (page->allocation_count > 0) {
            if (load_page(page) != 0) {
                break;
            }
            // The old copy is about to disappear, so the page must count as unsaved and be written
            // to the new file when evicted.
            page->on_swap = false;
            page->dirty = true;
        }
        ++page->pins;
    }
    if (pinned < vm.page_count) {
        // The page that failed was not pinned, so only those before it are released. Pages already
        // marked dirty simply get written once more.
        for (int i = 0; i < pinned; ++i) {
            --vm.table[i]->pins;
        }
        return activity;
    }
    swap_file_remove();
    int32_t code = swap_file_create();
    if (code == 0) {
        vm.swap_ok = true;
        vm.swap_size = kSwapStep;
    } else {
        // From now on write_page returns this error and dirty pages stay in memory. swap_size
        // keeps its old value, so a later service can pass the size test and try again.
        vm.swap_ok = false;  // invariant 6
        vm.swap_error = code;
        vm.last_error = code;
    }
    for (int i = 0; i < vm.page_count; ++i) {
        --vm.table[i]->pins;
    }
    return activity;
}

ResultCode VM_SetSize(int32_t limit) {
    if (limit < kVmMinimumLimit) {
        return kParameterOutOfRange;
    }
    if (limit == vm.limit) {
        return 0;
    }
    // Pinned pages may keep resident above the new limit. It still takes effect, and new
    // allocations fail until enough is released.
    if (vm.initialised && limit < vm.resident) {
        VM_Purge(vm.resident - limit);
    }
    // The setting is stored first, so a failed store leaves the running limit unchanged. VM_Init
    // reads the limit from this item again.
    ResultCode code = put_setting_value(kItemVmLimit, limit);
    if (code != 0) {
        return code;
    }
    vm.limit = limit;
    return 0;
}

ResultCode VM_SetLocation() {
    return 0;
}

int32_t VM_Error() {
    // Successful calls generally leave an old error in place, so the value is meaningful only
    // right after a failure.
    return vm.last_error;
}

PageHeader* VM_Page(VirtualMemoryHandle handle) {
    // Unlike page_of this checks nothing: the store must be running and the handle must name an
    // existing page. It neither loads nor pins, so the page's memory may be null.
    return vm.table[(handle >> 16) - 1];
}

VirtualMemoryStatistics VM_Statistics() {
    // The values are matched by position, so their order must follow the members of
    // VirtualMemoryStatistics.
    return {vm.limit, vm.resident, vm.swap_size, vm.pages_read, vm.pages_written, vm.dereferenced};
}

}  // namespace qx

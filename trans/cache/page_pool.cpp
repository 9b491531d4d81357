// The memory of the pages: blocks of small pages come from slabs the cache keeps,
// larger ones from the server heap. A row's page (its item behind the page header)
// takes a slot of its size, rounded to 16 bytes, instead of two or more of the
// heap's 128-byte units, and a slot a page gave back serves the next page of its
// class without the heap.
//
// Invariants:
// 1. A slab holds slots of one class; each slot is live (a page's block, the slab
//    named in the page), on the slab's free list, or beyond its carve mark.
// 2. A slab with a free or uncarved slot is on its class's open list; a full one is
//    not, so taking a slot never looks at a full slab.
// 3. At most one empty slab per class is kept back (the spare); a second slab that
//    empties goes back to the server heap at once, and release_page_spares gives
//    the spares back too.
#include <cstring>

#include "common/memory/server_memory.h"
#include "trans/cache/cache_internal.h"

namespace qx {

namespace {

constexpr uint32_t kClassStep = 16;
// A slab fills 128 units of the server heap (16 KB with its chunk header).
constexpr size_t kSlabBytes = 16384 - 8;

struct PageSlab {
    PageSlab* prev;  // the class's open list
    PageSlab* next;
    void* free;      // slots given back, linked through their first word
    char* carve;     // the first slot never handed out
    char* end;       // the end of the slots
    uint32_t live;   // slots handed out and not given back
    uint16_t page_class;
    bool open;
};

constexpr size_t kSlabHeader = (sizeof(PageSlab) + 15) & ~size_t{15};
constexpr int kClasses = static_cast<int>(kPoolLargest / kClassStep);

struct PageClass {
    PageSlab* open = nullptr;
    PageSlab* spare = nullptr;
};

PageClass classes[kClasses + 1];

int class_of(uint64_t bytes) {
    return static_cast<int>((bytes + kClassStep - 1) / kClassStep);
}

uint32_t class_bytes(int page_class) {
    return static_cast<uint32_t>(page_class) * kClassStep;
}

char* first_slot(PageSlab* slab) {
    return reinterpret_cast<char*>(slab) + kSlabHeader;
}

void open_slab(PageClass& c, PageSlab* slab) {
    slab->prev = nullptr;
    slab->next = c.open;
    if (c.open != nullptr) c.open->prev = slab;
    c.open = slab;
    slab->open = true;
}

void close_slab(PageClass& c, PageSlab* slab) {
    if (slab->prev != nullptr) {
        slab->prev->next = slab->next;
    } else {
        c.open = slab->next;
    }
    if (slab->next != nullptr) slab->next->prev = slab->prev;
    slab->prev = slab->next = nullptr;
    slab->open = false;
}

// An empty slab of the class, carved from its start: the spare, else a new one.
PageSlab* fresh_slab(PageClass& c, int page_class) {
    PageSlab* slab = c.spare;
    if (slab != nullptr) {
        c.spare = nullptr;
    } else {
        slab = static_cast<PageSlab*>(sql_malloc(kSlabBytes));
        if (slab == nullptr) return nullptr;
    }
    slab->free = nullptr;
    slab->carve = first_slot(slab);
    const size_t slots = (kSlabBytes - kSlabHeader) / class_bytes(page_class);
    slab->end = slab->carve + slots * class_bytes(page_class);
    slab->live = 0;
    slab->page_class = static_cast<uint16_t>(page_class);
    open_slab(c, slab);
    return slab;
}

void* take_slot(int page_class, void** owner) {
    PageClass& c = classes[page_class];
    PageSlab* slab = c.open != nullptr ? c.open : fresh_slab(c, page_class);
    if (slab == nullptr) return nullptr;
    void* slot = slab->free;
    if (slot != nullptr) {
        std::memcpy(&slab->free, slot, sizeof(void*));
    } else {
        slot = slab->carve;
        slab->carve += class_bytes(page_class);
    }
    ++slab->live;
    if (slab->free == nullptr && slab->carve + class_bytes(page_class) > slab->end) close_slab(c, slab);
    *owner = slab;
    return slot;
}

void give_slot(void* slot, void* owner) {
    auto* slab = static_cast<PageSlab*>(owner);
    PageClass& c = classes[slab->page_class];
    std::memcpy(slot, &slab->free, sizeof(void*));
    slab->free = slot;
    --slab->live;
    if (!slab->open) open_slab(c, slab);
    if (slab->live > 0) return;
    close_slab(c, slab);
    // Once the cache has stopped nothing is kept back: the heap may go next.
    if (c.spare == nullptr && cache_started) {
        c.spare = slab;
    } else {
        sql_free(slab);
    }
}

}  // namespace

uint32_t page_block_bytes(uint64_t bytes) {
    if (bytes <= kPoolLargest) return class_bytes(class_of(bytes));
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

CachePage* page_block_alloc(uint64_t bytes) {
    if (bytes > kMaxPageBlock) return nullptr;
    void* owner = nullptr;
    void* memory = bytes <= kPoolLargest ? take_slot(class_of(bytes), &owner) : sql_malloc(static_cast<size_t>(bytes));
    if (memory == nullptr) return nullptr;
    auto* page = static_cast<CachePage*>(memory);
    page->slab = owner;
    return page;
}

void page_block_free(CachePage* page) {
    if (page->slab != nullptr) {
        give_slot(page, page->slab);
    } else {
        sql_free(page);
    }
}

CachePage* page_block_resize(CachePage* page, uint64_t bytes, uint64_t kept) {
    if (bytes > kMaxPageBlock) return nullptr;
    if (page->slab == nullptr && bytes > kPoolLargest) {
        auto* moved = static_cast<CachePage*>(sql_realloc(page, static_cast<size_t>(bytes)));
        if (moved != nullptr) moved->slab = nullptr;
        return moved;
    }
    if (page->slab != nullptr && bytes <= kPoolLargest &&
        class_of(bytes) == static_cast<const PageSlab*>(page->slab)->page_class) {
        return page;
    }
    CachePage* moved = page_block_alloc(bytes);
    if (moved == nullptr) return nullptr;
    void* owner = moved->slab;
    std::memcpy(moved, page, static_cast<size_t>(kept < bytes ? kept : bytes));
    moved->slab = owner;
    page_block_free(page);
    return moved;
}

void forget_page_slabs() {
    for (PageClass& c : classes) c = PageClass{};
}

int64_t release_page_spares() {
    int64_t released = 0;
    for (PageClass& c : classes) {
        if (c.spare == nullptr) continue;
        sql_free(c.spare);
        c.spare = nullptr;
        released += static_cast<int64_t>(kSlabBytes);
    }
    return released;
}

}  // namespace qx

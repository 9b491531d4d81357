// The chunks, the size index and the blocks of the server heap. The invariants are
// listed in server_memory_state.h.
#include <cstring>

#include "common/memory/server_memory_state.h"
#include "common/memory/small_objects.h"
#include "common/memory/system_heap.h"

#if defined(QX_SANITIZE)
#include <sanitizer/asan_interface.h>
// In the sanitizer build these two mark bytes as unreadable or readable again. Elsewhere they only
// evaluate their arguments, so callers need no conditional code.
#define QX_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define QX_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define QX_POISON(address, bytes) ((void)(address), (void)(bytes))
#define QX_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace qx {

ServerMemoryManager sql_memory;
// A live view into the record. It stays valid after sql_mem_exit because that assigns a fresh
// value to the same object.
const SqlSizeMap& sql_size_map = sql_memory.map;

namespace {

ServerMemoryManager& m = sql_memory;

// Addresses of different blocks are ordered as integers, since C++ leaves the order of pointers
// into separate allocations unspecified.
uintptr_t address_of(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

size_t chunk_bytes(const Chunk* chunk) {
    return size_t{chunk->units} * kUnitBytes;
}

// A new header may land in the middle of a poisoned free body, so its first bytes are made
// accessible before the caller writes units and link.
Chunk* chunk_at(char* address) {
    QX_UNPOISON(address, kFreeChunkHeadBytes);
    return reinterpret_cast<Chunk*>(address);
}

// The neighbour is found from the chunk's own size, so `units` must already be up to date when
// this is called. A chunk that ends at the block's end has no neighbour and gives null.
Chunk* next_chunk(const Chunk* chunk, const MemBlock& block) {
    char* after = reinterpret_cast<char*>(const_cast<Chunk*>(chunk)) + chunk_bytes(chunk);
    return after < block.end ? reinterpret_cast<Chunk*>(after) : nullptr;
}

uint32_t offset_in(const Chunk* chunk, const MemBlock& block) {
    return static_cast<uint32_t>((reinterpret_cast<const char*>(chunk) - block.start) / kUnitBytes);
}

// Names `before` as the predecessor of `chunk`, keeping its in-use bit.
void set_predecessor(Chunk* chunk, const Chunk* before, const MemBlock& block) {
    // For example, a predecessor 5 units into the block and a chunk in use give 5 << 1 | 1 = 11. A
    // block of at most 256 MB has no more than 2^21 units, so the offset fits in 31 bits.
    chunk->link = (offset_in(before, block) << 1) | (chunk->link & 1u);
}

// A free chunk keeps its header and links readable; the rest of its body is
// poisoned in the sanitizer build so that a use after sql_free is reported.
void poison_free_body(Chunk* chunk) {
    char* base = reinterpret_cast<char*>(chunk);
    QX_UNPOISON(base, kFreeChunkHeadBytes);
    QX_POISON(base + kFreeChunkHeadBytes, chunk_bytes(chunk) - kFreeChunkHeadBytes);
}

// First slot whose size is at least `units`; the number of occupied slots when
// every size is smaller.
int find_size(uint32_t units) {
    // Binary search over the ascending sizes. With sizes 2, 5 and 9, a search for 4 gives slot 1
    // and a search for 10 gives 3. The result serves both as the best fit and as the place to
    // insert a new size.
    int low = 0;
    int high = m.map.occupied_slots;
    while (low < high) {
        int middle = (low + high) / 2;
        if (m.slot_units[middle] < units)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Opens a gap in both parallel arrays and starts a chain of one chunk. The caller must make sure
// that fewer than kSizeSlots slots are occupied, or the moves would run past the end of the
// arrays.
void insert_slot(int slot, Chunk* chunk) {
    int count = m.map.occupied_slots;
    std::memmove(&m.slot_units[slot + 1], &m.slot_units[slot],
                 sizeof(uint32_t) * static_cast<size_t>(count - slot));
    std::memmove(&m.slot_heads[slot + 1], &m.slot_heads[slot],
                 sizeof(Chunk*) * static_cast<size_t>(count - slot));
    m.slot_units[slot] = chunk->units;
    m.slot_heads[slot] = chunk;
    chunk->next = nullptr;
    chunk->prev = nullptr;
    m.map.occupied_slots = count + 1;
}

// Closes the gap in both arrays. The overflow list is not looked at here, so remove_slot_head
// refills the freed last slot afterwards.
void remove_slot(int slot) {
    int count = m.map.occupied_slots;
    std::memmove(&m.slot_units[slot], &m.slot_units[slot + 1],
                 sizeof(uint32_t) * static_cast<size_t>(count - slot - 1));
    std::memmove(&m.slot_heads[slot], &m.slot_heads[slot + 1],
                 sizeof(Chunk*) * static_cast<size_t>(count - slot - 1));
    m.map.occupied_slots = count - 1;
}

// The first overflow node and those after it of the same size become the chain
// of a new last slot.
void refill_last_slot() {
    // Needs a non-empty overflow list and a free last slot. The list ascends, so its first size is
    // the smallest there and still larger than every slot size, which keeps the slots in order.
    Chunk* first = m.overflow;
    Chunk* last = first;
    while (last->next != nullptr && last->next->units == first->units) last = last->next;
    m.overflow = last->next;
    if (m.overflow != nullptr) m.overflow->prev = nullptr;
    last->next = nullptr;
    int slot = m.map.occupied_slots;
    m.slot_units[slot] = first->units;
    m.slot_heads[slot] = first;
    m.map.occupied_slots = slot + 1;
}

// Inserts before the first node that is not smaller, so the list stays ascending and equal sizes
// stay adjacent. refill_last_slot and the first-fit scan in take_chunk depend on that.
void overflow_insert(Chunk* chunk) {
    Chunk* before = nullptr;
    Chunk* node = m.overflow;
    while (node != nullptr && node->units < chunk->units) {
        before = node;
        node = node->next;
    }
    chunk->prev = before;
    chunk->next = node;
    if (node != nullptr) node->prev = chunk;
    if (before != nullptr)
        before->next = chunk;
    else
        m.overflow = chunk;
}

void index_insert(Chunk* chunk) {
    // A size that already has a slot gets the chunk at the head of its chain. A new size needs a
    // slot of its own, which may push the largest size out to the overflow list.
    int slot = find_size(chunk->units);
    if (slot < m.map.occupied_slots && m.slot_units[slot] == chunk->units) {
        Chunk* head = m.slot_heads[slot];
        chunk->prev = nullptr;
        chunk->next = head;
        head->prev = chunk;
        m.slot_heads[slot] = chunk;
        return;
    }
    if (m.map.occupied_slots == kSizeSlots) {
        // The chunk is larger than every slot size, so it belongs in the overflow list, even when
        // that size is already present there.
        if (slot == kSizeSlots) {
            overflow_insert(chunk);
            return;
        }
        // The largest size gives way: its whole chain goes to the front of the
        // overflow list, whose sizes are all larger (invariant 4).
        Chunk* head = m.slot_heads[kSizeSlots - 1];
        Chunk* tail = head;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = m.overflow;
        if (m.overflow != nullptr) m.overflow->prev = tail;
        m.overflow = head;
        m.map.occupied_slots = kSizeSlots - 1;
    }
    insert_slot(slot, chunk);
}

// Takes the head of the chain of `slot` out of the index.
void remove_slot_head(int slot) {
    Chunk* chunk = m.slot_heads[slot];
    m.slot_heads[slot] = chunk->next;
    if (chunk->next != nullptr) {
        // The new head must have a null `prev`, because index_remove takes that as the sign of a
        // head.
        chunk->next->prev = nullptr;
        return;
    }
    remove_slot(slot);
    if (m.overflow != nullptr) refill_last_slot();
}

// Must run while `units` still holds the indexed size, because the slot of a chain head is looked
// up by it. A chunk with a predecessor is unlinked the same way from a chain or from the overflow
// list; a head also changes the slot or the list start.
void index_remove(Chunk* chunk) {
    if (chunk->prev != nullptr) {
        chunk->prev->next = chunk->next;
        if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
        return;
    }
    if (chunk == m.overflow) {
        m.overflow = chunk->next;
        if (m.overflow != nullptr) m.overflow->prev = nullptr;
        return;
    }
    remove_slot_head(find_size(chunk->units));
}

void release_grow_block(int index) {
    // The entry is copied first because the move below overwrites it. Blocks after it move down by
    // one, so indexes and references into the table held by callers are stale afterwards.
    MemBlock block = m.blocks[index];
    std::memmove(&m.blocks[index], &m.blocks[index + 1],
                 sizeof(MemBlock) * static_cast<size_t>(m.block_count - index - 1));
    m.block_count--;
    m.blocks_in_use -= block.equivalents;
    m.map.bytes_managed -= static_cast<int64_t>(size_t{block.units} * kUnitBytes);
    QX_UNPOISON(block.start, size_t{block.units} * kUnitBytes);
    // The area as handed out is freed, not `start`, which may have been shifted for alignment.
    system_free(block.area);
}

// The small-object blocks carved from a block go with it, grown blocks included.
void drop_all_blocks() {
    // Only grow blocks are given back here; the memory of permanent blocks stays with whoever
    // supplied it. The size index still names the dropped chunks, so both callers reset it right
    // after.
    for (int i = 0; i < m.block_count; ++i) {
        const MemBlock& block = m.blocks[i];
        forget_small_blocks_within(block.start, size_t{block.units} * kUnitBytes);
        QX_UNPOISON(block.start, size_t{block.units} * kUnitBytes);
        if (block.kind == kGrowBlock) system_free(block.area);
    }
    m.block_count = 0;
    m.blocks_in_use = 0;
}

int add_block(size_t size, void* area, uint8_t kind) {
    // Set in advance so that every early return below reports the failure; only the end of the
    // function clears it.
    m.last_error = kHeapNoMemory;
    if (!server_heap_exists() || area == nullptr || size < kMinBlockArea) return 0;
    // Moves the start to 8 modulo 16: an area at 0 modulo 16 moves by 8, one at 12 by 12, one at 8
    // not at all. The minimum size checked above keeps the subtraction of at most 15 bytes from
    // wrapping.
    size_t shift = (24 - address_of(area) % 16) % 16;
    char* start = static_cast<char*>(area) + shift;
    size -= shift;
    if (size > kMaxBlockBytes || size / kUnitBytes < 2) return 0;
    ensure_memory_configured();
    int64_t equivalents = 1;
    if (kind == kGrowBlock) {
        int64_t g = m.grow_block_size;
        if (g <= 0) return 0;
        // Rounds up, so a block of 1.5 times the grow-block size counts as 2 against the budget. A
        // permanent block counts as 1.
        equivalents = (static_cast<int64_t>(size) + g - 1) / g;
    }
    if (equivalents > UINT16_MAX || m.blocks_in_use + equivalents > m.max_blocks) return 0;
    if (!reserve_block_table(m.max_blocks) || m.block_count >= m.block_capacity) return 0;

    uint32_t units = static_cast<uint32_t>(size / kUnitBytes);
    int slot = 0;
    while (slot < m.block_count && address_of(m.blocks[slot].start) < address_of(start)) ++slot;
    // The table stays sorted by start address, as the binary search in find_block requires.
    std::memmove(&m.blocks[slot + 1], &m.blocks[slot],
                 sizeof(MemBlock) * static_cast<size_t>(m.block_count - slot));
    m.blocks[slot] = MemBlock{start, start + size_t{units} * kUnitBytes, area, 0,
                              kind,  static_cast<uint16_t>(equivalents), units};
    m.block_count++;
    m.blocks_in_use += static_cast<int32_t>(equivalents);
    m.map.bytes_managed += static_cast<int64_t>(size_t{units} * kUnitBytes);

    // The whole block begins as one free chunk. Link 0 means not in use and, for the first chunk,
    // predecessor offset 0.
    Chunk* chunk = chunk_at(start);
    chunk->units = units;
    chunk->link = 0;
    poison_free_body(chunk);
    index_insert(chunk);
    m.last_error = kOk;
    return 1;
}

}  // namespace

// Finds the last block that starts at or below the address, then checks that the address lies
// before its end. An address in a gap between blocks gives -1.
int find_block(const void* address) {
    if (!server_heap_exists() || m.block_count == 0) return -1;
    uintptr_t a = address_of(address);
    int low = 0;
    int high = m.block_count;
    while (low < high) {
        int middle = (low + high) / 2;
        if (address_of(m.blocks[middle].start) <= a)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0) return -1;
    const MemBlock& block = m.blocks[low - 1];
    return a < address_of(block.end) ? low - 1 : -1;
}

Chunk* take_chunk(uint32_t units) {
    Chunk* chunk = nullptr;
    // The smallest sufficient size wins: the slots are searched first, and since all overflow
    // sizes are larger, that list is scanned only when no slot fits.
    int slot = find_size(units);
    if (slot < m.map.occupied_slots) {
        chunk = m.slot_heads[slot];
        remove_slot_head(slot);
    } else {
        chunk = m.overflow;
        while (chunk != nullptr && chunk->units < units) chunk = chunk->next;
        if (chunk == nullptr) {
            m.last_error = kHeapNoMemory;
            return nullptr;
        }
        index_remove(chunk);
    }
    const MemBlock& block = m.blocks[find_block(chunk)];
    chunk->link |= 1u;
    // The front goes to the caller and the rest back to the index: 3 units taken from a chunk of
    // 10 leave a free chunk of 7. The rest needs no merge, because the neighbour after a free
    // chunk is in use.
    if (chunk->units > units) {
        Chunk* rest = chunk_at(reinterpret_cast<char*>(chunk) + size_t{units} * kUnitBytes);
        rest->units = chunk->units - units;
        rest->link = offset_in(chunk, block) << 1;
        chunk->units = units;
        if (Chunk* after = next_chunk(rest, block)) set_predecessor(after, rest, block);
        poison_free_body(rest);
        index_insert(rest);
    }
    QX_UNPOISON(chunk, chunk_bytes(chunk));
    m.map.bytes_in_use += static_cast<int64_t>(chunk_bytes(chunk));
    m.last_error = kOk;
    return chunk;
}

void free_chunk(Chunk* chunk, int block_index) {
    if (!chunk_in_use(chunk)) return;  // a second merge would index it twice
    MemBlock& block = m.blocks[block_index];
    // Counted before merging, while `units` is still the size of this chunk alone.
    m.map.bytes_in_use -= static_cast<int64_t>(chunk_bytes(chunk));
    chunk->link &= ~1u;

    Chunk* after = next_chunk(chunk, block);
    if (after != nullptr && !chunk_in_use(after)) {
        // A neighbour leaves the index before sizes change, since it is indexed under its old
        // size. Freeing 4 units between free chunks of 3 and 5 gives one chunk of 12 at the first
        // one's address.
        index_remove(after);
        chunk->units += after->units;
        if (Chunk* beyond = next_chunk(chunk, block)) set_predecessor(beyond, chunk, block);
    }
    // The first chunk has offset 0, which would name itself as its predecessor, so it is excluded
    // here.
    if (reinterpret_cast<char*>(chunk) != block.start) {
        Chunk* before =
            reinterpret_cast<Chunk*>(block.start + size_t{chunk->link >> 1} * kUnitBytes);
        if (!chunk_in_use(before)) {
            index_remove(before);
            before->units += chunk->units;
            if (Chunk* beyond = next_chunk(before, block)) set_predecessor(beyond, before, block);
            chunk = before;
        }
    }
    // The merged chunk is not in the index at this point, so the block can go without an index
    // removal.
    if (block.kind == kGrowBlock && chunk->units == block.units) {
        release_grow_block(block_index);
        return;
    }
    poison_free_body(chunk);
    index_insert(chunk);
}

// The chunk never moves. Shrinking always succeeds; growing takes units from a free chunk directly
// behind and on failure leaves the chunk unchanged.
bool resize_chunk(Chunk* chunk, int block_index, uint32_t units) {
    const MemBlock& block = m.blocks[block_index];
    uint32_t old_units = chunk->units;
    if (units == old_units) {
        m.last_error = kOk;
        return true;
    }
    if (units < old_units) {
        Chunk* tail = chunk_at(reinterpret_cast<char*>(chunk) + size_t{units} * kUnitBytes);
        tail->units = old_units - units;
        tail->link = offset_in(chunk, block) << 1;
        chunk->units = units;
        // Only the cut-off units leave the count, so this comes before the tail absorbs a free
        // neighbour. Shrinking 10 units to 4 before a free chunk of 5 subtracts 6 units and
        // indexes a tail of 11.
        m.map.bytes_in_use -= static_cast<int64_t>(chunk_bytes(tail));
        Chunk* after = next_chunk(tail, block);
        if (after != nullptr && !chunk_in_use(after)) {
            index_remove(after);
            tail->units += after->units;
        }
        if (Chunk* beyond = next_chunk(tail, block)) set_predecessor(beyond, tail, block);
        poison_free_body(tail);
        index_insert(tail);
        m.last_error = kOk;
        return true;
    }
    Chunk* after = next_chunk(chunk, block);
    if (after == nullptr || chunk_in_use(after) || old_units + after->units < units) {
        m.last_error = kHeapNoMemory;
        return false;
    }
    // Growing 4 units to 6 into a free chunk of 5 gives a total of 9 and leaves 3 free. On an
    // exact fit nothing remains, and the chunk behind gets this one as its predecessor.
    index_remove(after);
    uint32_t total = old_units + after->units;
    chunk->units = units;
    if (total > units) {
        Chunk* rest = chunk_at(reinterpret_cast<char*>(chunk) + size_t{units} * kUnitBytes);
        rest->units = total - units;
        rest->link = offset_in(chunk, block) << 1;
        if (Chunk* beyond = next_chunk(rest, block)) set_predecessor(beyond, rest, block);
        poison_free_body(rest);
        index_insert(rest);
    } else if (Chunk* beyond = next_chunk(chunk, block)) {
        set_predecessor(beyond, chunk, block);
    }
    QX_UNPOISON(chunk, chunk_bytes(chunk));
    m.map.bytes_in_use += static_cast<int64_t>(size_t{units - old_units} * kUnitBytes);
    m.last_error = kOk;
    return true;
}

// Never shrinks the table. The realloc may move it, so a MemBlock reference must not be kept
// across this call; on failure the old table stays in use.
bool reserve_block_table(int32_t count) {
    if (count <= m.block_capacity) return true;
    void* table = system_realloc(m.blocks, sizeof(MemBlock) * static_cast<size_t>(count));
    if (table == nullptr) return false;
    m.blocks = static_cast<MemBlock*>(table);
    m.block_capacity = count;
    return true;
}

ResultCode sql_mem_error() {
    return m.last_error;
}

int64_t sql_getsize(const void* pointer) {
    if (pointer == nullptr) return -1;
    // Only an address is computed here; the header is read after find_block has placed it inside a
    // block. A chunk of 2 units reports 256 - 8 = 248 bytes.
    Chunk* chunk = chunk_of(pointer);
    if (find_block(chunk) < 0) return -1;
    return static_cast<int64_t>(chunk_bytes(chunk) - kChunkHeaderBytes);
}

int64_t get_ptr_size(const void* pointer) {
    return sql_getsize(pointer);
}

void sqlmem_info(int32_t* count, int64_t* smallest, int64_t* largest) {
    *count = 0;
    *smallest = 0;
    *largest = 0;
    if (!server_heap_exists()) return;
    int32_t sizes = m.map.occupied_slots;
    uint32_t low = sizes > 0 ? m.slot_units[0] : 0;
    uint32_t high = sizes > 0 ? m.slot_units[sizes - 1] : 0;
    for (Chunk* node = m.overflow; node != nullptr; node = node->next) {
        // Equal sizes are adjacent in the overflow list, so a size counts once, at its first node.
        // As the list ascends, the last node gives the largest size.
        if (node->prev == nullptr || node->prev->units != node->units) ++sizes;
        if (low == 0) low = node->units;
        high = node->units;
    }
    *count = sizes;
    *smallest = static_cast<int64_t>(size_t{low} * kUnitBytes);
    *largest = static_cast<int64_t>(size_t{high} * kUnitBytes);
}

SqlMemoryFigures sqlmem_figures() {
    ensure_memory_configured();
    SqlMemoryFigures f;
    f.max_blocks = m.max_blocks;
    f.grow_block_size = m.grow_block_size;
    f.grow_blocks_in_use = m.blocks_in_use;
    f.last_failed_request = m.last_failed_request;
    return f;
}

// Setting `slot_units` is what makes the server heap exist, so this must come before blocks are
// added. The configuration and the block table's memory are kept for reuse.
void sql_init_mem(void* area) {
    drop_all_blocks();
    m.slot_units = static_cast<uint32_t*>(area);
    std::memset(m.slot_units, 0, kSizeTableBytes);
    for (Chunk*& head : m.slot_heads) head = nullptr;
    m.overflow = nullptr;
    m.map.occupied_slots = 0;
    m.map.bytes_in_use = static_cast<int64_t>(kSizeTableBytes);
    m.map.bytes_managed = static_cast<int64_t>(kSizeTableBytes);
    m.last_error = kOk;
}

int sql_mem_block(size_t size, void* area) {
    return add_block(size, area, kPermanentBlock);
}

// On success the manager owns the area and frees it itself; on 0 it remains the caller's.
int sql_tmp_mem_block(size_t size, void* area) {
    return add_block(size, area, kGrowBlock);
}

void sql_mem_exit() {
    drop_all_blocks();
    system_free(m.blocks);
    // Resets the configuration too, so it is determined afresh at the next use, and the null size
    // table means that no server heap exists.
    m = ServerMemoryManager{};
}

size_t mem_block_size() {
    return kMaxBlockBytes;
}

size_t sql_init_size() {
    return kSizeTableBytes;
}

}  // namespace qx

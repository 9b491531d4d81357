#include "trans/ehash.h"

#include <cstring>
#include <initializer_list>

#include "common/memory/server_memory.h"
#include "trans/support/fixed_alloc.h"

namespace qx {

namespace {

uint32_t key_of(const void* entry) {
    uint32_t key = 0;
    std::memcpy(&key, entry, sizeof(key));
    return key;
}

uint32_t slot_of(uint32_t key, int shift, int depth) {
    return static_cast<uint32_t>((static_cast<uint64_t>(key) >> shift) &
                                 ((uint64_t{1} << depth) - 1));
}

void count(int64_t* counter, int64_t bytes) {
    if (counter != nullptr) {
        *counter += bytes;
    }
}

void need(int64_t* needed, int64_t bytes) {
    if (needed != nullptr) {
        *needed = bytes;
    }
}

constexpr int64_t kLeafBytes = static_cast<int64_t>(sizeof(EhashLeaf));

// Marks the room of a leaf from `from` on as empty (invariant 5).
void clear_keys_from(EhashLeaf* leaf, int from) {
    for (int i = from; i < kEhashLeafEntries; ++i) leaf->keys[i] = kEhashNoKey;
}

EhashLeaf* new_leaf() {
    auto* leaf = static_cast<EhashLeaf*>(alloc_leaf());
    if (leaf != nullptr) {
        leaf->count = 0;
        leaf->local_depth = 0;
        clear_keys_from(leaf, 0);
    }
    return leaf;
}

// Index of the first entry whose key is greater than `key` (upper bound). Without a
// branch on the keys, over all the room of the leaf as search() (the empty room holds
// kEhashNoKey, which only the key kEhashNoKey itself passes: the count bounds it).
int upper_bound(const EhashLeaf* leaf, uint32_t key) {
    static_assert(kEhashLeafEntries == 127);
    const uint32_t* base = leaf->keys;
    for (int half : {64, 32, 16, 8, 4, 2, 1}) {
        base = base[half - 1] <= key ? base + half : base;
    }
    const int at = static_cast<int>(base - leaf->keys);
    return at < leaf->count ? at : leaf->count;
}

// The probe order of the classic binary search: which of several equal keys it meets.
int probing_search(const EhashLeaf* leaf, uint32_t key) {
    int low = 0;
    int high = leaf->count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        uint32_t found = leaf->keys[middle];
        if (found == key) {
            return middle;
        }
        if (found < key) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return -1;
}

// Index of an entry with the key, or -1. The search has no branch on the keys, which
// random lookups would mispredict at every step, and runs over all the room of the leaf
// (the empty room holds kEhashNoKey), so its first probes need not wait for the count.
// A key held more than once is left to the probing search, so the same one of them is
// found as always.
int search(const EhashLeaf* leaf, uint32_t key) {
    static_assert(kEhashLeafEntries == 127);
    const uint32_t* base = leaf->keys;
    // The first index whose key is not below `key`, over 127 places in seven halvings.
    for (int half : {64, 32, 16, 8, 4, 2, 1}) {
        base = base[half - 1] < key ? base + half : base;
    }
    const int at = static_cast<int>(base - leaf->keys);
    const int count = leaf->count;
    if (at >= count || leaf->keys[at] != key) {
        return -1;
    }
    if (at + 1 < count && leaf->keys[at + 1] == key) {
        return probing_search(leaf, key);
    }
    return at;
}

void remember(EhashDirectory* directory, void* entry, uint32_t key) {
    directory->last_entry = entry;
    directory->last_key = key;
}

}  // namespace

EhashDirectory* create_ehash_dir(int64_t* counter, int64_t* needed) {
    size_t bytes = ehash_dir_size(kEhashMinDepth);
    auto* directory = static_cast<EhashDirectory*>(sql_malloc(bytes));
    if (directory == nullptr) {
        need(needed, static_cast<int64_t>(bytes));
        return nullptr;
    }
    EhashLeaf* leaf = new_leaf();
    if (leaf == nullptr) {
        sql_free(directory);
        need(needed, kLeafBytes);
        return nullptr;
    }
    directory->last_entry = nullptr;
    directory->last_key = 0;
    directory->depth = kEhashMinDepth;
    directory->entry_count = 0;
    for (uint32_t i = 0; i < (1u << kEhashMinDepth); ++i) {
        ehash_slots(directory)[i] = leaf;
    }
    count(counter, static_cast<int64_t>(bytes) + kLeafBytes);
    return directory;
}

void drop_ehash_dir(EhashDirectory* directory, int64_t* counter) {
    if (directory == nullptr) {
        return;
    }
    EhashScan scan;
    begin_ehash_scan(&scan, directory);
    // The next leaf is found before the current one goes back to its pool.
    EhashLeaf* leaf = next_ehash_leaf(&scan);
    while (leaf != nullptr) {
        EhashLeaf* next = next_ehash_leaf(&scan);
        free_leaf(leaf);
        count(counter, -kLeafBytes);
        leaf = next;
    }
    end_ehash_scan(&scan);
    count(counter, -static_cast<int64_t>(ehash_dir_size(directory->depth)));
    sql_free(directory);
}

void* find_node(EhashDirectory* directory, uint32_t key, int shift) {
    if (directory->last_entry != nullptr && directory->last_key == key) {
        return directory->last_entry;
    }
    EhashLeaf* leaf = ehash_slots(directory)[slot_of(key, shift, directory->depth)];
    // The search's probes depend on each other: ask for all lines of the keys at once.
    const char* keys = reinterpret_cast<const char*>(leaf);
    for (size_t line = 64; line < kEhashSearchBytes; line += 64) {
        __builtin_prefetch(keys + line);
    }
    // A key above the leaf's last (a new object of an ascending scan) is missing.
    const int count = leaf->count;
    if (count == 0 || leaf->keys[count - 1] < key) {
        return nullptr;
    }
    int index = search(leaf, key);
    if (index < 0) {
        return nullptr;
    }
    remember(directory, leaf->entries[index], key);
    return directory->last_entry;
}

void* ehash_prefetch(const EhashDirectory* directory, uint32_t key, int shift, int stage) {
    EhashLeaf* const* slot = reinterpret_cast<EhashLeaf* const*>(directory + 1) + slot_of(key, shift, directory->depth);
    if (stage <= 0) {
        __builtin_prefetch(slot);
        return nullptr;
    }
    const EhashLeaf* leaf = *slot;
    if (stage == 1) {
        const char* keys = reinterpret_cast<const char*>(leaf);
        for (size_t line = 0; line < kEhashSearchBytes; line += 64) __builtin_prefetch(keys + line);
        return nullptr;
    }
    const int index = search(leaf, key);
    if (index < 0) return nullptr;
    if (stage == 2) {
        __builtin_prefetch(&leaf->entries[index]);
        return nullptr;
    }
    return leaf->entries[index];
}

EhashDirectory* double_dir(EhashDirectory* directory, int64_t* counter, int64_t* needed) {
    int depth = directory->depth;
    if (depth >= kEhashMaxDepth) {
        need(needed, kEhashDepthExhausted);
        return nullptr;
    }
    size_t bytes = ehash_dir_size(depth + 1);
    auto* grown = static_cast<EhashDirectory*>(sql_realloc(directory, bytes));
    if (grown == nullptr) {
        need(needed, static_cast<int64_t>(bytes));
        return nullptr;
    }
    count(counter, static_cast<int64_t>(bytes - ehash_dir_size(depth)));
    size_t half = size_t{1} << depth;
    std::memcpy(ehash_slots(grown) + half, ehash_slots(grown), half * sizeof(EhashLeaf*));
    grown->depth = static_cast<uint16_t>(depth + 1);
    return grown;
}

int add_node(EhashDirectory** holder, void* entry, uint32_t key, int shift, int64_t* counter,
             int64_t* needed) {
    for (;;) {
        EhashDirectory* directory = *holder;
        EhashLeaf* leaf = ehash_slots(directory)[slot_of(key, shift, directory->depth)];
        if (leaf->count < kEhashLeafEntries) {
            // A key not below the leaf's last (keys added in ascending order) goes after
            // it without a search.
            const int last = leaf->count - 1;
            int at = last >= 0 && leaf->keys[last] > key ? upper_bound(leaf, key) : leaf->count;
            // A key that sorts after the leaf's last one (keys added in ascending order)
            // moves nothing.
            if (at < leaf->count) {
                std::memmove(&leaf->entries[at + 1], &leaf->entries[at],
                             static_cast<size_t>(leaf->count - at) * sizeof(void*));
                std::memmove(&leaf->keys[at + 1], &leaf->keys[at],
                             static_cast<size_t>(leaf->count - at) * sizeof(uint32_t));
            }
            leaf->entries[at] = entry;
            // The stored key is the entry's own, as the entries were always compared.
            leaf->keys[at] = key_of(entry);
            ++leaf->count;
            remember(directory, entry, leaf->keys[at]);
            ++directory->entry_count;
            return 1;
        }
        // Split the full leaf (2^l slots pairs become two leaves of depth l + 1).
        EhashLeaf* fresh = new_leaf();
        if (fresh == nullptr) {
            need(needed, kLeafBytes);
            return 0;
        }
        count(counter, kLeafBytes);
        int l = leaf->local_depth;
        if (l == directory->depth) {
            EhashDirectory* grown = double_dir(directory, counter, needed);
            if (grown == nullptr) {
                count(counter, -kLeafBytes);
                free_leaf(fresh);
                return 0;
            }
            *holder = directory = grown;
        }
        fresh->local_depth = static_cast<uint16_t>(l + 1);
        int kept = 0;
        for (int i = 0; i < leaf->count; ++i) {
            void* moving = leaf->entries[i];
            uint32_t moving_key = leaf->keys[i];
            if ((static_cast<uint64_t>(moving_key) >> (shift + l)) & 1) {
                leaf->keys[kept] = moving_key;
                leaf->entries[kept++] = moving;
            } else {
                fresh->keys[fresh->count] = moving_key;
                fresh->entries[fresh->count++] = moving;
            }
        }
        leaf->count = static_cast<uint16_t>(kept);
        clear_keys_from(leaf, kept);
        leaf->local_depth = static_cast<uint16_t>(l + 1);
        uint32_t base = slot_of(key, shift, l);
        uint32_t copies = 1u << (directory->depth - l - 1);
        for (uint32_t k = 0; k < copies; ++k) {
            ehash_slots(directory)[base + (k << (l + 1))] = fresh;
        }
    }
}

void* del_node(EhashDirectory* directory, uint32_t key, int shift, int64_t* counter) {
    EhashLeaf** slots = ehash_slots(directory);
    EhashLeaf* leaf = slots[slot_of(key, shift, directory->depth)];
    int index = leaf->count == 0 ? -1 : search(leaf, key);
    if (index < 0) {
        return nullptr;
    }
    void* removed = leaf->entries[index];
    const size_t after = static_cast<size_t>(leaf->count - index - 1);
    if (after > 0) {  // the last entry (a release that runs last first) moves nothing
        std::memmove(&leaf->entries[index], &leaf->entries[index + 1], after * sizeof(void*));
        std::memmove(&leaf->keys[index], &leaf->keys[index + 1], after * sizeof(uint32_t));
    }
    --leaf->count;
    leaf->keys[leaf->count] = kEhashNoKey;

    int l = leaf->local_depth;
    if (l >= 1) {
        uint32_t b = slot_of(key, shift, l - 1);
        EhashLeaf* a_leaf = slots[b];
        EhashLeaf* b_leaf = slots[b + (1u << (l - 1))];
        int m = a_leaf->local_depth;
        if (a_leaf != b_leaf && m == b_leaf->local_depth && a_leaf->count + b_leaf->count < 64) {
            uint32_t copies = 1u << (directory->depth - m);
            for (uint32_t k = 0; k < copies; ++k) {
                slots[b + (k << m)] = b_leaf;
            }
            // Merge from the end backwards into B.
            int from_a = a_leaf->count - 1;
            int from_b = b_leaf->count - 1;
            int to = a_leaf->count + b_leaf->count - 1;
            while (from_a >= 0) {
                if (from_b >= 0 && b_leaf->keys[from_b] > a_leaf->keys[from_a]) {
                    b_leaf->keys[to] = b_leaf->keys[from_b];
                    b_leaf->entries[to--] = b_leaf->entries[from_b--];
                } else {
                    b_leaf->keys[to] = a_leaf->keys[from_a];
                    b_leaf->entries[to--] = a_leaf->entries[from_a--];
                }
            }
            b_leaf->count = static_cast<uint16_t>(a_leaf->count + b_leaf->count);
            b_leaf->local_depth = static_cast<uint16_t>(m - 1);
            free_leaf(a_leaf);
            count(counter, -kLeafBytes);
        }
    }
    if (directory->last_entry == removed) {
        directory->last_entry = nullptr;
    }
    --directory->entry_count;
    return removed;
}

int32_t ehash_retain(EhashDirectory* directory, int (*keep)(void* entry, void* context),
                     void* context) {
    if (directory->entry_count == 0) {
        // Every leaf is empty and its keys already cleared.
        directory->last_entry = nullptr;
        return 0;
    }
    int32_t removed = 0;
    EhashScan scan;
    begin_ehash_scan(&scan, directory);
    for (EhashLeaf* leaf = next_ehash_leaf(&scan); leaf != nullptr; leaf = next_ehash_leaf(&scan)) {
        int kept = 0;
        for (int i = 0; i < leaf->count; ++i) {
            void* entry = leaf->entries[i];
            const uint32_t key = leaf->keys[i];
            if (keep(entry, context)) {
                leaf->entries[kept] = entry;
                leaf->keys[kept] = key;
                ++kept;
            } else {
                ++removed;
            }
        }
        leaf->count = static_cast<uint16_t>(kept);
        clear_keys_from(leaf, kept);
    }
    end_ehash_scan(&scan);
    directory->last_entry = nullptr;
    directory->entry_count -= removed;
    return directory->entry_count;
}

void begin_ehash_scan(EhashScan* scan, EhashDirectory* directory) {
    std::memset(scan, 0, sizeof(*scan));
    scan->slot = ehash_slots(directory);
    scan->end = scan->slot + (size_t{1} << directory->depth);
}

EhashLeaf* next_ehash_leaf(EhashScan* scan) {
    while (scan->slot < scan->end) {
        EhashLeaf* leaf = *scan->slot++;
        uint32_t i = scan->index++;
        int l = leaf->local_depth;
        uint32_t j = i & ((1u << l) - 1);
        if (j >= scan->expected[l]) {
            scan->expected[l] = j + 1;
            return leaf;
        }
    }
    return nullptr;
}

void end_ehash_scan(EhashScan* scan) {
    scan->slot = scan->end;
}

}  // namespace qx

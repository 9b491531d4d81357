// Extendible hashing: a map from a 32-bit key to a caller's record whose first
// field is that key, and the per-transaction set directory built on it.
//
// Invariants:
// 1. Every slot whose index agrees with a leaf's canonical index in the low
//    (local depth) bits points to that leaf; local depth <= global depth <= 16.
// 2. The entries of a leaf are sorted by key, unsigned; equal keys keep their
//    order of insertion.
// 3. The slot of a key is (key >> shift) & (2^depth - 1); a caller always passes
//    the same shift for one directory.
// 4. The directory holds pointers only; it never frees an entry.
// 5. leaf->keys[i] is the key of leaf->entries[i] for every i below the count; the
//    keys from the count on are kEhashNoKey, so a search can run over all the room of
//    a leaf without first reading its count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr int kEhashLeafEntries = 127;
// The key of the room after a leaf's entries: above or equal to every key.
inline constexpr uint32_t kEhashNoKey = 0xFFFFFFFFu;
inline constexpr int kEhashMinDepth = 4;
inline constexpr int kEhashMaxDepth = 16;
// The bytes-needed answer when a leaf at depth 16 is full: no memory helps.
inline constexpr int64_t kEhashDepthExhausted = 0x40000;

// A leaf keeps the keys of its entries beside them, in the same order, so that a
// search reads only the leaf's first 512 bytes (keys and count) and dereferences no
// entry; only a hit reads its entry pointer. The depth stays out of the first word,
// which the leaf pool overwrites when the leaf is freed during a scan.
struct EhashLeaf {
    uint32_t keys[kEhashLeafEntries];  // keys[i] is the key of entries[i]
    uint16_t local_depth;
    uint16_t count;
    void* entries[kEhashLeafEntries];  // sorted by their leading 32-bit key
};
// The bytes of a leaf that a search reads: its keys and count, before the entries.
inline constexpr size_t kEhashSearchBytes = offsetof(EhashLeaf, entries);
static_assert(kEhashSearchBytes == 512);

struct EhashDirectory {
    void* last_entry;   // one-entry cache of the entry last found or added
    uint32_t last_key;  // its key (meaningful while last_entry is set)
    uint16_t depth;
    int32_t entry_count;
    // 2^depth EhashLeaf pointers follow.
};

inline EhashLeaf** ehash_slots(EhashDirectory* directory) {
    return reinterpret_cast<EhashLeaf**>(directory + 1);
}
inline size_t ehash_dir_size(int depth) {
    return sizeof(EhashDirectory) + (size_t{1} << depth) * sizeof(EhashLeaf*);
}

// The caller's optional byte counter and bytes-needed word may be null.
EhashDirectory* create_ehash_dir(int64_t* counter, int64_t* needed);
void drop_ehash_dir(EhashDirectory* directory, int64_t* counter);
void* find_node(EhashDirectory* directory, uint32_t key, int shift);
// Brings the lines a later find_node of the key reads into the processor's cache, one
// stage a call: 0 the key's slot, 1 its leaf's keys, 2 the entry's pointer; 3 answers
// the entry (null when none holds the key). A stage reads only what the stage before
// asked for, so that calls for several keys, a stage apart, overlap their misses.
// Changes nothing, not even the one-entry cache.
void* ehash_prefetch(const EhashDirectory* directory, uint32_t key, int shift, int stage);
// 1, or 0 with *needed set; *holder follows a reallocated directory.
int add_node(EhashDirectory** holder, void* entry, uint32_t key, int shift, int64_t* counter,
             int64_t* needed);
EhashDirectory* double_dir(EhashDirectory* directory, int64_t* counter, int64_t* needed);
void* del_node(EhashDirectory* directory, uint32_t key, int shift, int64_t* counter);
// Keeps the entries for which keep(entry, context) answers non-zero and takes out the
// others, leaf by leaf without merging leaves; the callback may free an entry it does
// not keep but must not change this directory. Returns the number of entries kept.
int32_t ehash_retain(EhashDirectory* directory, int (*keep)(void* entry, void* context),
                     void* context);

struct EhashScan {
    EhashLeaf** slot;
    EhashLeaf** end;
    uint32_t index;
    uint32_t expected[26];
};
void begin_ehash_scan(EhashScan* scan, EhashDirectory* directory);
EhashLeaf* next_ehash_leaf(EhashScan* scan);
void end_ehash_scan(EhashScan* scan);

// ---- Set directory -----------------------------------------------------------

struct DataSet;

struct SetDirectoryEntry {
    EhashDirectory* objects;  // the holder for add_node; null until the first object
    DataSet* set;
    uint32_t set_id;
    // Marks of the lock manager (trans/locks), 0 in a new entry.
    uint8_t changed = 0;     // the transaction changed the set: its U/X locks stay to the end
    uint8_t lent = 0;        // its set lock is held by its deputy for the time being
    uint8_t taken_mode = 0;  // a deputy's entry: the SetLockMode taken from taken_from, 0 none
    uint8_t taken_from = 0;  // the principal's slot
};

struct alignas(8) SetDirectory {
    uint16_t capacity;
    uint16_t count;
    // `capacity` SetDirectoryEntry records follow, sorted by the low 16 bits of the id.
};

inline SetDirectoryEntry* set_dir_entries(SetDirectory* directory) {
    return reinterpret_cast<SetDirectoryEntry*>(directory + 1);
}

SetDirectory* create_set_dir();
void drop_set_dir(SetDirectory* directory);
SetDirectoryEntry* find_set(SetDirectory* directory, uint32_t set_id);
int add_set(SetDirectory** place, DataSet* set, uint32_t set_id);
void del_set(SetDirectoryEntry* out, SetDirectory* directory, uint32_t set_id);

}  // namespace qx

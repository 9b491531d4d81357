// The global symbol directory of a process: an extendible hash table over the
// case-insensitive name hash. Memory only.
//
// Invariants:
// 1. The directory has 2^depth bucket pointers (depth 3 when made, at most 15); the
//    bucket of a name is pointer (hash & (2^depth - 1)), its chain (hash >> 16) % 17.
// 2. A bucket of local depth l is reached from exactly the pointers whose low l bits
//    are the bucket's own; its entries all share those bits.
// 3. Before an insert, a bucket that holds more entries than the process's bucket
//    limit splits (doubling the directory when l equals the depth); a directory that
//    cannot double raises the limit by one instead. Buckets are never merged.
// 4. Each symbol is in exactly one chain; a global with an access index is in the
//    running process's access table (global_access.h) while it is in the directory.
// 5. Every change of a directory's chains (insert, unlink, split, drop) moves the
//    globals stamp on; a found entry made under the current stamp names the symbol
//    the chains give for every name equal to the symbol's (same hash, same chain,
//    same first match).
#pragma once

#include <cstdint>

#include "dal/symbols/symbol.h"

namespace qx {

struct DalProcess;

inline constexpr uint16_t kDirectoryFirstDepth = 3;
inline constexpr uint16_t kDirectoryMaxDepth = 15;
inline constexpr int kBucketChains = 17;
inline constexpr int16_t kFirstBucketLimit = 25;

// A bucket is visited once by taking it only from its first pointer, the one whose
// index is below 2^local_depth (invariant 2), so it needs no visit mark.
struct SymbolBucket {
    uint8_t local_depth;
    uint32_t count;  // entries; wider than a byte, the raised limit may pass 255
    Symbol* chains[kBucketChains];
};

// A symbol find_global_symbol answered for a name at `name` (the caller's text, whose
// bytes may since have changed: a hit compares them again), valid under `stamp`.
struct FoundSymbol {
    const char* name;
    Symbol* symbol;
    uint64_t stamp;
};
inline constexpr int kFoundSymbols = 8;

struct SymbolDirectory {
    uint16_t depth;
    SymbolBucket** buckets;  // 2^depth pointers
    // By the address of the name asked for: loops name the same few globals from the
    // same texts, and a hit spares the hash and the chain walk (invariant 5).
    mutable FoundSymbol found[kFoundSymbols];
};

}  // namespace qx

namespace qx::vm {

// Depth 3, all eight pointers to one empty bucket. Null after -10112.
SymbolDirectory* create_symbol_directory();
// Inserts the symbol (invariants 3 and 4). 1, or 0 after -10112 with nothing inserted
// (the symbol stays the caller's).
int add_global_symbol(SymbolDirectory** directory, Symbol* symbol);
Symbol* find_global_symbol(const SymbolDirectory* directory, const char* name);
// Removes and frees the symbol of that name; 1 when there was one.
int remove_global_symbol(SymbolDirectory* directory, const char* name);
// Unlinks the symbol of that name from the directory and its access entry and hands
// it over; null when there is none.
Symbol* take_global_symbol(SymbolDirectory* directory, const char* name);
// Doubles the pointer array; 1, or 0 after -10112 with the directory unchanged.
int double_dir(SymbolDirectory* directory);
// Frees every symbol (removing its access entry), the buckets and the directory.
void drop_symbol_directory(SymbolDirectory* directory);
// Calls fn on every global of the process, each bucket once, until fn returns 0; the
// last result (1 for an empty directory).
int do_thing_to_globals(DalProcess* process, int (*fn)(Symbol* symbol, void* data), void* data);

}  // namespace qx::vm

/*
 * Stores the global symbols of a process in an extendible hash table: the low bits of a name's
 * hash pick a pointer, several pointers may share one bucket, and a bucket that is too full is
 * split without touching the others. Adding and taking out symbols also keeps the access index
 * table of the running process in step. A single stamp, moved on by every change to any directory,
 * tells find_global_symbol whether its remembered results still hold.
 */
#include "dal/symbols/symbol_directory.h"

#include <climits>
#include <cstring>

#include "common/memory/small_objects.h"
#include "common/text/char_classes.h"
#include "dal/literals/allocation.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/global_access.h"
#include "dal/symbols/globals_stamp.h"

namespace qx::vm {

namespace {

uint32_t pointer_count(uint16_t depth) {
    return uint32_t{1} << depth;
}

Symbol** chain_of(SymbolBucket* bucket, uint32_t h) {
    // The chain comes from the high half of the hash, because symbols in one bucket already share
    // low bits and would crowd into few chains.
    return &bucket->chains[(h >> 16) % kBucketChains];
}

// objname_cmp(a, b) == 0 for names whose hashes agreed: names are short and usually
// equal here, so a plain loop over the upper-case table beats measuring them first.
bool same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (cupper_sql[static_cast<unsigned char>(*a)] != cupper_sql[static_cast<unsigned char>(*b)])
            return false;
        if (*a == '\0') return true;
    }
}

// At depth 3 the mask is 7, so the three lowest hash bits choose among eight pointers.
SymbolBucket* bucket_of(const SymbolDirectory* directory, uint32_t h) {
    return directory->buckets[h & (pointer_count(directory->depth) - 1)];
}

// Splits the bucket (invariant 3). 1 when it split or the limit was raised, 0 after
// -10112.
int split_bucket(SymbolDirectory* directory, SymbolBucket* bucket, int16_t* limit) {
    const uint8_t l = bucket->local_depth;
    if (l == directory->depth) {
        // At the greatest depth no further hash bit can be used, so the limit is raised by one and
        // the caller tests the bucket again.
        if (directory->depth == kDirectoryMaxDepth) {
            ++*limit;
            return 1;
        }
        // With equal depths only one pointer leads to the bucket; doubling gives it a second,
        // which the new bucket can take over. If the allocation below then fails, the doubled
        // directory is still valid, since both pointers lead to the old bucket.
        if (!double_dir(directory)) return 0;
    }
    auto* fresh = static_cast<SymbolBucket*>(zallocate(sizeof(SymbolBucket)));
    if (fresh == nullptr) return 0;
    // The first hash bit the bucket did not use so far decides: symbols with it set stay, the
    // others move. For local depth 1 the bit is 2, so in the bucket of odd hashes those ending in
    // 11 stay and those ending in 01 move.
    const uint32_t bit = uint32_t{1} << l;
    fresh->local_depth = static_cast<uint8_t>(l + 1);
    bucket->local_depth = static_cast<uint8_t>(l + 1);
    uint32_t pattern = 0;
    for (Symbol*& head : bucket->chains) {
        // The walk holds the address of the link, so a symbol is taken out by overwriting that
        // link, and the link then already leads to the next one.
        Symbol** link = &head;
        while (*link != nullptr) {
            Symbol* symbol = *link;
            const uint32_t h = symbol->name_hash;
            pattern = h & (bit - 1);
            if (h & bit) {
                link = &symbol->next;
                continue;
            }
            *link = symbol->next;
            Symbol** target = chain_of(fresh, h);
            symbol->next = *target;
            *target = symbol;
            --bucket->count;
            ++fresh->count;
        }
    }
    // A splitting bucket holds entries, and all of them share its low l bits
    // (invariant 2): pattern is those bits.
    for (uint32_t i = pattern; i < pointer_count(directory->depth); i += bit)
        if (!(i & bit)) directory->buckets[i] = fresh;
    return 1;
}

// Starts at 1, so the zeroed entries of a new directory's found table never match it.
uint64_t globals_stamp = 1;

Symbol* unlink_symbol(SymbolDirectory* directory, const char* name) {
    // Moved on even when the name turns out to be absent, which only costs the remembered lookups.
    ++globals_stamp;
    const uint32_t h = hash(name);
    SymbolBucket* bucket = bucket_of(directory, h);
    for (Symbol** link = chain_of(bucket, h); *link != nullptr; link = &(*link)->next) {
        Symbol* symbol = *link;
        if (symbol->name_hash != h || !same_name(symbol->name, name)) continue;
        *link = symbol->next;
        symbol->next = nullptr;
        --bucket->count;
        return symbol;
    }
    return nullptr;
}

}  // namespace

uint64_t global_symbols_stamp() {
    return globals_stamp;
}

SymbolDirectory* create_symbol_directory() {
    ++globals_stamp;
    auto* directory = static_cast<SymbolDirectory*>(zallocate(sizeof(SymbolDirectory)));
    if (directory == nullptr) return nullptr;
    directory->depth = kDirectoryFirstDepth;
    const uint32_t n = pointer_count(kDirectoryFirstDepth);
    directory->buckets = static_cast<SymbolBucket**>(allocate(n * sizeof(SymbolBucket*)));
    auto* bucket = static_cast<SymbolBucket*>(zallocate(sizeof(SymbolBucket)));
    // Both allocations are tested together, so the one that succeeded is given back too.
    if (directory->buckets == nullptr || bucket == nullptr) {
        free_memory(directory->buckets);
        free_memory(bucket);
        free_memory(directory);
        return nullptr;
    }
    bucket->local_depth = 0;
    // The first pointers all share one bucket of local depth 0, which separates as symbols arrive.
    for (uint32_t i = 0; i < n; ++i) directory->buckets[i] = bucket;
    return directory;
}

int double_dir(SymbolDirectory* directory) {
    const uint32_t n = pointer_count(directory->depth);
    auto* doubled = static_cast<SymbolBucket**>(allocate(2 * size_t{n} * sizeof(SymbolBucket*)));
    if (doubled == nullptr) return 0;
    std::memcpy(doubled, directory->buckets, n * sizeof(SymbolBucket*));
    // The upper half repeats the lower: from four pointers, entry 5 gets the bucket of entry 1, as
    // the two differ only in the new bit. No symbol moves and local depths stay as they are.
    std::memcpy(doubled + n, directory->buckets, n * sizeof(SymbolBucket*));
    free_memory(directory->buckets);
    directory->buckets = doubled;
    ++directory->depth;
    return 1;
}

// Does not look for a symbol of the same name, so an old one has to be taken out by the caller
// first.
int add_global_symbol(SymbolDirectory** directory, Symbol* symbol) {
    DalProcess* p = current.process;
    // The index entry comes first because it can fail before the directory is touched; a failed
    // split takes it back.
    if (!add_g_access(p, symbol)) return 0;
    int16_t fallback = kFirstBucketLimit;
    int16_t* limit = p != nullptr ? &p->bucket_limit : &fallback;
    const uint32_t h = symbol->name_hash;
    // One split may leave all symbols on the same side, so the bucket is looked up and tested
    // again. Each pass deepens the bucket or raises the limit, so the loop ends. As the test is
    // count <= limit, a bucket can come to hold limit + 1 symbols.
    for (;;) {
        SymbolBucket* bucket = bucket_of(*directory, h);
        if (bucket->count <= static_cast<uint32_t>(*limit) || *limit == INT16_MAX)
            break;
        if (!split_bucket(*directory, bucket, limit)) {
            remove_g_access(symbol);
            return 0;
        }
    }
    SymbolBucket* bucket = bucket_of(*directory, h);
    Symbol** chain = chain_of(bucket, h);
    ++globals_stamp;
    symbol->next = *chain;
    *chain = symbol;
    ++bucket->count;
    return 1;
}

Symbol* find_global_symbol(const SymbolDirectory* directory, const char* name) {
    if (directory == nullptr) return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(name);
    FoundSymbol& found = directory->found[(address ^ (address >> 6)) % kFoundSymbols];
    // The stamp must be compared before the symbol is read: taking out a symbol or dropping a
    // directory moves it on, and an older entry may point to freed memory. The text is compared as
    // well, because the buffer at that address may hold another name by now.
    if (found.name == name && found.stamp == globals_stamp && same_name(found.symbol->name, name)) {
        return found.symbol;
    }
    const uint32_t h = hash(name);
    for (Symbol* symbol = *chain_of(bucket_of(directory, h), h); symbol != nullptr;
         symbol = symbol->next) {
        if (symbol->name_hash == h && same_name(symbol->name, name)) {
            // Only hits are remembered; a missing name is searched for each time.
            found = FoundSymbol{name, symbol, globals_stamp};
            return symbol;
        }
    }
    return nullptr;
}

// The caller becomes the owner of the symbol returned, which has left both the directory and the
// running process's index table.
Symbol* take_global_symbol(SymbolDirectory* directory, const char* name) {
    if (directory == nullptr) return nullptr;
    Symbol* symbol = unlink_symbol(directory, name);
    if (symbol != nullptr) remove_g_access(symbol);
    return symbol;
}

int remove_global_symbol(SymbolDirectory* directory, const char* name) {
    Symbol* symbol = take_global_symbol(directory, name);
    if (symbol == nullptr) return 0;
    free_symbol(symbol);
    return 1;
}

void drop_symbol_directory(SymbolDirectory* directory) {
    if (directory == nullptr) return;
    ++globals_stamp;
    const uint32_t n = pointer_count(directory->depth);
    // Backwards, so that a bucket is freed at its first pointer (invariant 2) only
    // after its other pointers were passed.
    for (uint32_t i = n; i-- > 0;) {
        SymbolBucket* bucket = directory->buckets[i];
        // Only the lowest pointer to a bucket passes: with local depth 1 in a directory of eight,
        // entries 1, 3, 5 and 7 share a bucket and only entry 1 is below 2.
        if (i >= pointer_count(bucket->local_depth)) continue;
        for (Symbol* head : bucket->chains) {
            while (head != nullptr) {
                Symbol* next = head->next;
                // Has to come before the free, since it reads the symbol's access index.
                remove_g_access(head);
                free_symbol(head);
                head = next;
            }
        }
        free_memory(bucket);
    }
    free_memory(directory->buckets);
    free_memory(directory);
}

// Calls fn for each global until it returns 0; the result is that of the last call, or 1 when
// there are no globals. fn must not add or remove globals of this process, because the walk keeps
// the pointer count and reads symbol->next after the call.
int do_thing_to_globals(DalProcess* process, int (*fn)(Symbol* symbol, void* data), void* data) {
    int result = 1;
    const SymbolDirectory* directory = process->globals;
    if (directory == nullptr) return result;
    const uint32_t n = pointer_count(directory->depth);
    for (uint32_t i = 0; i < n; ++i) {
        SymbolBucket* bucket = directory->buckets[i];
        if (i >= pointer_count(bucket->local_depth)) continue;
        for (Symbol* symbol : bucket->chains) {
            for (; symbol != nullptr; symbol = symbol->next) {
                result = fn(symbol, data);
                if (result == 0) return 0;
            }
        }
    }
    return result;
}

}  // namespace qx::vm

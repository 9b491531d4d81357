/*
 * Growable containers for 16-bit units and integers: a string buffer, an integer stack, three
 * chained hash tables and a bit set. The hash tables share one layout: the first buckets entries
 * of a single array are the chain heads, and colliding keys go behind them, linked by array index.
 * Tables with strings copy them into a StringBuffer of their own and refer to them by 16-bit
 * offset. Growth may move any of these arrays, so pointers into them must be taken again after a
 * call that adds something. Fallible operations return 1 or 0, and entries are not removed one by
 * one; a free function releases the whole container.
 */
#include "values/unicode/unicode_containers.h"

#include <cstring>

#include "common/memory/server_memory.h"

namespace qx {

namespace {

// Marks a bucket head that holds nothing yet, so this value cannot serve as a key in the
// integer-keyed tables.
constexpr uint32_t kEmptyKey = 0xFFFFFFFFu;

// Allocates count items of size bytes, overflow-checked.
void* allocate_items(int64_t count, size_t size) {
    // Dividing SIZE_MAX avoids the overflow that multiplying count by size could cause before the
    // test.
    if (count <= 0 || static_cast<uint64_t>(count) > SIZE_MAX / size) return nullptr;
    return sql_malloc(static_cast<size_t>(count) * size);
}

// A refused count returns before sql_realloc is reached, so the old block is untouched and still
// belongs to the caller.
void* reallocate_items(void* pointer, int64_t count, size_t size) {
    if (count <= 0 || static_cast<uint64_t>(count) > SIZE_MAX / size) return nullptr;
    return sql_realloc(pointer, static_cast<size_t>(count) * size);
}

// Grows an entry array by a quarter (at least one entry).
template <typename Entry>
bool grow_entries(Entry*& entries, int32_t& capacity, int64_t limit) {
    // The extra 1 lets small arrays grow too: capacity 3 gives 3 + 0 + 1 = 4, capacity 100 gives
    // 126.
    int64_t wanted = static_cast<int64_t>(capacity) + capacity / 4 + 1;
    if (wanted > limit) wanted = limit;
    // Reached when capacity already stands at the limit; the caller then reports failure with its
    // table unchanged.
    if (wanted <= capacity) return false;
    auto* grown = static_cast<Entry*>(reallocate_items(entries, wanted, sizeof(Entry)));
    if (grown == nullptr) return false;
    entries = grown;
    capacity = static_cast<int32_t>(wanted);
    return true;
}

// Counts the units before the terminating zero; callers add 1 where the zero is stored too.
int32_t unit_count(const UniChar* string) {
    int32_t n = 0;
    while (string[n] != 0) ++n;
    return n;
}

// Appends a zero-terminated string to the buffer; its offset, or -1 when it does not
// fit below the 16-bit limit (kNoOffset stays reserved) or memory runs out.
int32_t store_string(StringBuffer* strings, const UniChar* string) {
    // The string must not lie in this same buffer, because SB_grow may move the units before they
    // are copied.
    int32_t length = unit_count(string);
    int32_t offset = strings->count;
    if (offset >= kNoOffset || static_cast<int64_t>(offset) + length + 1 > kNoOffset) return -1;
    if (SB_grow(strings, length + 1) == 0) return -1;
    std::memcpy(strings->units + offset, string, static_cast<size_t>(length + 1) * sizeof(UniChar));
    strings->count += length + 1;
    return offset;
}

// The loop ends at the first difference or at the end of a, so the last comparison is equal only
// if both strings end there. For "ab" and "abc" it compares 0 with 'c' and gives false.
bool same_string(const UniChar* a, const UniChar* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

// ---- StringBuffer

int new_StringBuffer(StringBuffer* buffer, int32_t capacity) {
    // The fields are set before allocating, so a buffer whose allocation failed has capacity 0 and
    // can still be passed to free_StringBuffer.
    buffer->count = 0;
    buffer->capacity = 0;
    buffer->units = nullptr;
    if (capacity <= 0) capacity = 1;
    buffer->units = static_cast<UniChar*>(allocate_items(capacity, sizeof(UniChar)));
    if (buffer->units == nullptr) return 0;
    buffer->capacity = capacity;
    return 1;
}

// Capacity 0 means the units belong to someone else or do not exist, so only a buffer with a
// capacity frees them.
void free_StringBuffer(StringBuffer* buffer) {
    if (buffer->capacity != 0) sql_free(buffer->units);
    buffer->units = nullptr;
    buffer->count = 0;
    buffer->capacity = 0;
}

// Makes room for n more units without changing count. The test is strict, so at least one unit
// stays spare after the n are added.
int SB_grow(StringBuffer* buffer, int32_t n) {
    if (n < 0) return 0;
    int64_t old = buffer->capacity;
    if (static_cast<int64_t>(buffer->count) + n < old) return 1;
    // Doubles for small requests and otherwise adds the request to the old capacity: from 64, n =
    // 1 gives 128 and n = 100 gives 165.
    int64_t wanted = n < old ? 2 * old : n + old + 1;
    // A wrapped buffer (capacity 0) may already hold more than its capacity says.
    if (wanted <= static_cast<int64_t>(buffer->count) + n)
        wanted = static_cast<int64_t>(buffer->count) + n + 1;
    if (wanted > INT32_MAX) return 0;
    UniChar* units;
    if (old == 0) {
        // A wrapped buffer: copy the caller's units into memory of our own.
        units = static_cast<UniChar*>(allocate_items(wanted, sizeof(UniChar)));
        if (units == nullptr) return 0;
        if (buffer->count > 0) {
            std::memcpy(units, buffer->units, static_cast<size_t>(buffer->count) * sizeof(UniChar));
        }
    } else {
        units = static_cast<UniChar*>(reallocate_items(buffer->units, wanted, sizeof(UniChar)));
        if (units == nullptr) return 0;
    }
    // Set only after success, so a failed growth leaves the buffer with its old units and
    // capacity.
    buffer->units = units;
    buffer->capacity = static_cast<int32_t>(wanted);
    return 1;
}

int SB_append(StringBuffer* buffer, UniChar unit) {
    if (SB_grow(buffer, 1) == 0) return 0;
    buffer->units[buffer->count++] = unit;
    return 1;
}

int SB_appendstr(StringBuffer* buffer, const StringBuffer* other) {
    if (other->count <= 0) return 1;
    if (SB_grow(buffer, other->count) == 0) return 0;
    // other->units is read after the growth, so a buffer can be appended to itself even when its
    // units have moved.
    std::memmove(buffer->units + buffer->count, other->units,
                 static_cast<size_t>(other->count) * sizeof(UniChar));
    buffer->count += other->count;
    return 1;
}

// An index equal to count appends. With count 5 and index 2, the three units from 2 on move up by
// one before the new unit is written.
int SB_insert(StringBuffer* buffer, int32_t index, UniChar unit) {
    if (index < 0 || index > buffer->count) return 0;
    if (SB_grow(buffer, 1) == 0) return 0;
    std::memmove(buffer->units + index + 1, buffer->units + index,
                 static_cast<size_t>(buffer->count - index) * sizeof(UniChar));
    buffer->units[index] = unit;
    ++buffer->count;
    return 1;
}

// An index outside the present units is ignored, and the buffer never grows here. In a wrapped
// buffer the write therefore goes straight into the caller's units.
void SB_setCharAt(StringBuffer* buffer, int32_t index, UniChar unit) {
    if (index >= 0 && index < buffer->count) buffer->units[index] = unit;
}

// Discards the content and returns room for n units to be written directly. count stays 0, so the
// caller must set it after filling them. Clearing count first also means that nothing is copied
// out of a wrapped buffer.
UniChar* SB_SetSize(StringBuffer* buffer, int32_t n) {
    buffer->count = 0;
    if (SB_grow(buffer, n) == 0) return nullptr;
    return buffer->units;
}

// ---- IntStack

int new_IntStack(IntStack* stack, int32_t capacity) {
    if (capacity <= 0) capacity = 1;
    stack->count = 0;
    stack->values = static_cast<int32_t*>(allocate_items(capacity, sizeof(int32_t)));
    stack->capacity = stack->values == nullptr ? 0 : capacity;
    return stack->values == nullptr ? 0 : 1;
}

void free_IntStack(IntStack* stack) {
    sql_free(stack->values);
    stack->values = nullptr;
    stack->capacity = 0;
    stack->count = 0;
}

int IntStack_push(IntStack* stack, int32_t value) {
    if (stack->count >= stack->capacity) {
        // Doubling keeps repeated pushes cheap; a stack with capacity 0 starts again at 1.
        int64_t wanted = stack->capacity > 0 ? 2 * static_cast<int64_t>(stack->capacity) : 1;
        if (wanted > INT32_MAX) return 0;
        auto* grown =
            static_cast<int32_t*>(reallocate_items(stack->values, wanted, sizeof(int32_t)));
        if (grown == nullptr) return 0;
        stack->values = grown;
        stack->capacity = static_cast<int32_t>(wanted);
    }
    stack->values[stack->count++] = value;
    return 1;
}

// Returns -1 outside the stack, which a caller cannot tell from a stored -1.
int32_t IntStack_get(const IntStack* stack, int32_t index) {
    if (index < 0 || index >= stack->count) return -1;
    return stack->values[index];
}

// ---- IntHashtable

int new_IntHashtable(IntHashtable* table, int32_t default_value, int32_t buckets) {
    if (buckets <= 0) buckets = 1;
    table->buckets = buckets;
    table->default_value = default_value;
    // Overflow entries start right behind the heads. Index 0 is a head and is never linked to,
    // which lets next == 0 mark the end of a chain.
    table->used = buckets;
    int64_t capacity = static_cast<int64_t>(buckets) + buckets / 4 + 1;
    table->entries = static_cast<IntHashEntry*>(allocate_items(capacity, sizeof(IntHashEntry)));
    if (table->entries == nullptr) {
        table->capacity = 0;
        return 0;
    }
    table->capacity = static_cast<int32_t>(capacity);
    for (int32_t i = 0; i < buckets; ++i) table->entries[i] = {kEmptyKey, default_value, 0};
    return 1;
}

void free_IntHashtable(IntHashtable* table) {
    sql_free(table->entries);
    table->entries = nullptr;
    table->capacity = 0;
    table->used = 0;
}

// Fills an empty head, replaces the value of a key already in the chain, or links a new overflow
// entry. With 100 buckets, keys 65 and 165 share bucket 65: the first sits in the head, the second
// in entry 100, and the head's next becomes 100.
int IntHash_put(IntHashtable* table, uint32_t key, int32_t value) {
    IntHashEntry* bucket = &table->entries[key % static_cast<uint32_t>(table->buckets)];
    if (bucket->key == kEmptyKey) {
        *bucket = {key, value, 0};
        return 1;
    }
    // A key without an entry already reads as the default, so no overflow entry is spent on it.
    if (value == table->default_value) return 1;
    for (int32_t i = static_cast<int32_t>(bucket - table->entries);;) {
        if (table->entries[i].key == key) {
            table->entries[i].value = value;
            return 1;
        }
        if (table->entries[i].next == 0) break;
        i = table->entries[i].next;
    }
    // The index outlives the growth below, while the bucket pointer may not and is taken again
    // afterwards.
    int32_t bucket_index = static_cast<int32_t>(bucket - table->entries);
    if (table->used >= table->capacity &&
        !grow_entries(table->entries, table->capacity, INT32_MAX)) {
        return 0;
    }
    bucket = &table->entries[bucket_index];
    int32_t index = table->used++;
    // The new entry goes directly behind the head and takes over the rest of the chain, so the
    // chain need not be walked to its end.
    table->entries[index] = {key, value, bucket->next};
    bucket->next = index;
    return 1;
}

// An empty head means that the whole chain is empty, since overflow entries are linked only behind
// a filled head.
int32_t IntHash_get(const IntHashtable* table, uint32_t key) {
    int32_t i = static_cast<int32_t>(key % static_cast<uint32_t>(table->buckets));
    if (table->entries[i].key == kEmptyKey) return table->default_value;
    for (;;) {
        if (table->entries[i].key == key) return table->entries[i].value;
        if (table->entries[i].next == 0) return table->default_value;
        i = table->entries[i].next;
    }
}

// ---- Hashtable

uint32_t Hash_key(const UniChar* string) {
    uint32_t h = 0;
    for (; *string != 0; ++string) {
        h = (h << 4) + *string;
        uint32_t top = h & 0xF0000000u;
        if (top != 0) {
            h ^= top >> 24;
            h &= ~top;
        }
    }
    return h;
}

int new_Hashtable(Hashtable* table, int32_t default_value, int32_t buckets) {
    if (buckets <= 0) buckets = 1;
    // Keeps at least one index below kNoOffset for overflow entries, because links are 16 bits
    // wide.
    if (buckets >= kNoOffset) buckets = kNoOffset - 1;
    table->buckets = buckets;
    table->default_value = default_value;
    table->used = buckets;
    table->entries = nullptr;
    table->capacity = 0;
    if (new_StringBuffer(&table->strings, 64) == 0) return 0;
    int64_t capacity = static_cast<int64_t>(buckets) + buckets / 4 + 1;
    if (capacity > kNoOffset) capacity = kNoOffset;
    table->entries = static_cast<HashEntry*>(allocate_items(capacity, sizeof(HashEntry)));
    if (table->entries == nullptr) {
        free_StringBuffer(&table->strings);
        return 0;
    }
    table->capacity = static_cast<int32_t>(capacity);
    // kNoOffset marks an empty head; store_string never returns it as an offset.
    for (int32_t i = 0; i < buckets; ++i) table->entries[i] = {kNoOffset, 0, default_value};
    return 1;
}

void free_Hashtable(Hashtable* table) {
    sql_free(table->entries);
    table->entries = nullptr;
    table->capacity = 0;
    table->used = 0;
    free_StringBuffer(&table->strings);
}

// Works like IntHash_put, but keeps its own copy of the string, so the caller's memory may go once
// the call returns. Only a new key is copied; replacing a value uses no string space.
int Hash_put(Hashtable* table, const UniChar* string, int32_t value) {
    int32_t bucket_index =
        static_cast<int32_t>(Hash_key(string) % static_cast<uint32_t>(table->buckets));
    HashEntry* bucket = &table->entries[bucket_index];
    if (bucket->key == kNoOffset) {
        int32_t offset = store_string(&table->strings, string);
        if (offset < 0) return 0;
        table->entries[bucket_index] = {static_cast<uint16_t>(offset), 0, value};
        return 1;
    }
    if (value == table->default_value) return 1;
    for (int32_t i = bucket_index;;) {
        if (same_string(table->strings.units + table->entries[i].key, string)) {
            table->entries[i].value = value;
            return 1;
        }
        if (table->entries[i].next == 0) break;
        i = table->entries[i].next;
    }
    // Entry indexes are 16-bit links: never pass 0xFFFF.
    if (table->used >= table->capacity &&
        !grow_entries(table->entries, table->capacity, kNoOffset)) {
        return 0;
    }
    // Stored only after an entry is assured, so a failed growth leaves no unused string behind. If
    // storing fails instead, used has not changed and the larger array simply waits for the next
    // put.
    int32_t offset = store_string(&table->strings, string);
    if (offset < 0) return 0;
    int32_t index = table->used++;
    table->entries[index] = {static_cast<uint16_t>(offset), table->entries[bucket_index].next,
                             value};
    table->entries[bucket_index].next = static_cast<uint16_t>(index);
    return 1;
}

// The key equals the one-unit string, so entries put this way are also found by Hash_get and the
// other way round. The local array suffices because Hash_put copies it.
int Hash_putChar(Hashtable* table, UniChar unit, int32_t value) {
    UniChar string[2] = {unit, 0};
    return Hash_put(table, string, value);
}

int32_t Hash_get(const Hashtable* table, const UniChar* string) {
    int32_t i = static_cast<int32_t>(Hash_key(string) % static_cast<uint32_t>(table->buckets));
    if (table->entries[i].key == kNoOffset) return table->default_value;
    for (;;) {
        if (same_string(table->strings.units + table->entries[i].key, string))
            return table->entries[i].value;
        if (table->entries[i].next == 0) return table->default_value;
        i = table->entries[i].next;
    }
}

int32_t Hash_getChar(const Hashtable* table, UniChar unit) {
    UniChar string[2] = {unit, 0};
    return Hash_get(table, string);
}

// ---- IntStrHashtable

int new_IntStrHashtable(IntStrHashtable* table, const UniChar* default_string, int32_t buckets) {
    if (buckets <= 0) buckets = 1;
    if (buckets >= kNoOffset) buckets = kNoOffset - 1;
    table->buckets = buckets;
    table->used = buckets;
    // Stays kNoOffset when no default string is given; lookups that find nothing then return a
    // null pointer.
    table->default_value = kNoOffset;
    table->entries = nullptr;
    table->capacity = 0;
    if (new_StringBuffer(&table->strings, 256) == 0) return 0;
    if (default_string != nullptr) {
        int32_t offset = store_string(&table->strings, default_string);
        if (offset < 0) {
            free_StringBuffer(&table->strings);
            return 0;
        }
        table->default_value = static_cast<uint16_t>(offset);
    }
    int64_t capacity = static_cast<int64_t>(buckets) + buckets / 4 + 1;
    if (capacity > kNoOffset) capacity = kNoOffset;
    table->entries = static_cast<IntStrEntry*>(allocate_items(capacity, sizeof(IntStrEntry)));
    if (table->entries == nullptr) {
        free_StringBuffer(&table->strings);
        return 0;
    }
    table->capacity = static_cast<int32_t>(capacity);
    for (int32_t i = 0; i < buckets; ++i) table->entries[i] = {kEmptyKey, kNoOffset, 0};
    return 1;
}

void free_IntStrHashtable(IntStrHashtable* table) {
    sql_free(table->entries);
    table->entries = nullptr;
    table->capacity = 0;
    table->used = 0;
    free_StringBuffer(&table->strings);
}

// Here the strings are the values and the keys are plain integers, so every stored value takes up
// offset space, including one that equals an earlier string.
int IntStrHash_put(IntStrHashtable* table, uint32_t key, const UniChar* string) {
    int32_t bucket_index = static_cast<int32_t>(key % static_cast<uint32_t>(table->buckets));
    if (table->entries[bucket_index].key == kEmptyKey) {
        int32_t offset = store_string(&table->strings, string);
        if (offset < 0) return 0;
        table->entries[bucket_index] = {key, static_cast<uint16_t>(offset), 0};
        return 1;
    }
    if (table->default_value != kNoOffset &&
        same_string(table->strings.units + table->default_value, string)) {
        return 1;
    }
    for (int32_t i = bucket_index;;) {
        if (table->entries[i].key == key) {
            // The new string is appended and the entry pointed at it. The old units remain in the
            // buffer until the table is freed, so frequent replacement uses up the 16-bit offset
            // range.
            int32_t offset = store_string(&table->strings, string);
            if (offset < 0) return 0;
            table->entries[i].value = static_cast<uint16_t>(offset);
            return 1;
        }
        if (table->entries[i].next == 0) break;
        i = table->entries[i].next;
    }
    if (table->used >= table->capacity &&
        !grow_entries(table->entries, table->capacity, kNoOffset)) {
        return 0;
    }
    int32_t offset = store_string(&table->strings, string);
    if (offset < 0) return 0;
    int32_t index = table->used++;
    table->entries[index] = {key, static_cast<uint16_t>(offset), table->entries[bucket_index].next};
    table->entries[bucket_index].next = static_cast<uint16_t>(index);
    return 1;
}

// The result points into the table's string buffer: it is valid until the next put, which may move
// the buffer, or until the table is freed.
const UniChar* IntStrHash_get(const IntStrHashtable* table, uint32_t key) {
    const UniChar* fallback =
        table->default_value == kNoOffset ? nullptr : table->strings.units + table->default_value;
    int32_t i = static_cast<int32_t>(key % static_cast<uint32_t>(table->buckets));
    if (table->entries[i].key == kEmptyKey) return fallback;
    for (;;) {
        if (table->entries[i].key == key) return table->strings.units + table->entries[i].value;
        if (table->entries[i].next == 0) return fallback;
        i = table->entries[i].next;
    }
}

// ---- BitSet

int new_BitSet(BitSet* set) {
    // 200 zeroed words cover bits 0 to 6399 before the first growth.
    constexpr int32_t kInitialWords = 200;
    set->words = static_cast<uint32_t*>(sql_calloc(kInitialWords, sizeof(uint32_t)));
    set->length = set->words == nullptr ? 0 : kInitialWords;
    return set->words == nullptr ? 0 : 1;
}

void free_BitSet(BitSet* set) {
    sql_free(set->words);
    set->words = nullptr;
    set->length = 0;
}

// Grows the set when the bit lies beyond it; returns 0 for a negative bit or without memory,
// leaving the set as it was.
int Bit_set(BitSet* set, int32_t bit) {
    if (bit < 0) return 0;
    int32_t word = bit / 32;
    if (word >= set->length) {
        // Takes the larger of the needed word index plus an eighth and the old length plus an
        // eighth. For bit 65535 in a set of 200 words these are 2047 + 255 = 2302 and 225, so 2302
        // words are allocated.
        int64_t wanted = static_cast<int64_t>(bit / 32) + bit / 256;
        int64_t eighth = static_cast<int64_t>(set->length) + set->length / 8;
        if (eighth > wanted) wanted = eighth;
        // The eighths round down to nothing for small numbers: with length 0 and bit 5 both sizes
        // are 0, and this raises them to the one word needed.
        if (wanted < word + 1) wanted = word + 1;
        auto* grown =
            static_cast<uint32_t*>(reallocate_items(set->words, wanted, sizeof(uint32_t)));
        if (grown == nullptr) return 0;
        // Reallocated memory is not cleared, and without this the bits between the old end and the
        // new one would read as random values.
        std::memset(grown + set->length, 0,
                    static_cast<size_t>(wanted - set->length) * sizeof(uint32_t));
        set->words = grown;
        set->length = static_cast<int32_t>(wanted);
    }
    set->words[word] |= 1u << (bit % 32);
    return 1;
}

// Bits beyond the allocated words count as clear, so a lookup never has to grow the set.
bool Bit_get(const BitSet* set, int32_t bit) {
    if (bit < 0 || bit / 32 >= set->length) return false;
    return (set->words[bit / 32] >> (bit % 32) & 1u) != 0;
}

}  // namespace qx

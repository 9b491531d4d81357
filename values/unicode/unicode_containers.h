// Growable containers of the Unicode module: UTF-16 string buffers, integer stacks,
// hash tables keyed by integers or UTF-16 strings, and bit sets. All memory comes from
// the server memory manager. Every put, push, append and set returns 1 on success and
// 0 when memory runs out (or, for the tables with 16-bit offsets, when an offset or
// link would pass 0xFFFF).
#pragma once

#include <cstdint>

namespace qx {

using UniChar = uint16_t;

// A buffer of capacity 0 wraps units that belong to its caller: it is never freed,
// and growing it copies the units into a buffer of its own.
struct StringBuffer {
    int32_t count;
    int32_t capacity;
    UniChar* units;
};

struct IntStack {
    int32_t capacity;
    int32_t count;
    int32_t* values;
};

struct IntHashEntry {
    uint32_t key;  // 0xFFFFFFFF: empty bucket
    int32_t value;
    int32_t next;  // index of the next entry of the chain, 0 for none
};

// The first `buckets` entries are the buckets; chained entries follow them.
struct IntHashtable {
    int32_t buckets;
    int32_t default_value;
    int32_t used;
    int32_t capacity;
    IntHashEntry* entries;
};

inline constexpr uint16_t kNoOffset = 0xFFFF;

struct HashEntry {
    uint16_t key;   // offset of the key in the table's strings; kNoOffset: empty bucket
    uint16_t next;  // 0 for none
    int32_t value;
};

struct Hashtable {
    int32_t buckets;
    int32_t default_value;
    int32_t used;
    int32_t capacity;
    HashEntry* entries;
    StringBuffer strings;
};

struct IntStrEntry {
    uint32_t key;    // 0xFFFFFFFF: empty bucket
    uint16_t value;  // offset of the value in the table's strings
    uint16_t next;
};

struct IntStrHashtable {
    int32_t buckets;
    uint16_t default_value;  // offset of the default string, kNoOffset for none
    int32_t used;
    int32_t capacity;
    IntStrEntry* entries;
    StringBuffer strings;
};

struct BitSet {
    uint32_t* words;
    int32_t length;  // in words
};

int new_StringBuffer(StringBuffer* buffer, int32_t capacity);
void free_StringBuffer(StringBuffer* buffer);
// Makes room for n more units (see the growth rule in the source).
int SB_grow(StringBuffer* buffer, int32_t n);
int SB_append(StringBuffer* buffer, UniChar unit);
int SB_appendstr(StringBuffer* buffer, const StringBuffer* other);
// Fails (0) for an index beyond the count.
int SB_insert(StringBuffer* buffer, int32_t index, UniChar unit);
// Ignored beyond the count.
void SB_setCharAt(StringBuffer* buffer, int32_t index, UniChar unit);
// Count 0 and room for n units; the units, or null without memory.
UniChar* SB_SetSize(StringBuffer* buffer, int32_t n);

int new_IntStack(IntStack* stack, int32_t capacity);
void free_IntStack(IntStack* stack);
int IntStack_push(IntStack* stack, int32_t value);
// -1 outside the count.
int32_t IntStack_get(const IntStack* stack, int32_t index);

int new_IntHashtable(IntHashtable* table, int32_t default_value, int32_t buckets);
void free_IntHashtable(IntHashtable* table);
int IntHash_put(IntHashtable* table, uint32_t key, int32_t value);
int32_t IntHash_get(const IntHashtable* table, uint32_t key);

// PJW hash of a zero-terminated string.
uint32_t Hash_key(const UniChar* string);
int new_Hashtable(Hashtable* table, int32_t default_value, int32_t buckets);
void free_Hashtable(Hashtable* table);
// Keys are zero-terminated strings, copied into the table.
int Hash_put(Hashtable* table, const UniChar* string, int32_t value);
int Hash_putChar(Hashtable* table, UniChar unit, int32_t value);
int32_t Hash_get(const Hashtable* table, const UniChar* string);
int32_t Hash_getChar(const Hashtable* table, UniChar unit);

// default_string: zero-terminated, or null for none.
int new_IntStrHashtable(IntStrHashtable* table, const UniChar* default_string, int32_t buckets);
void free_IntStrHashtable(IntStrHashtable* table);
int IntStrHash_put(IntStrHashtable* table, uint32_t key, const UniChar* string);
// The zero-terminated value (valid until the next put), the default when absent.
const UniChar* IntStrHash_get(const IntStrHashtable* table, uint32_t key);

int new_BitSet(BitSet* set);
void free_BitSet(BitSet* set);
int Bit_set(BitSet* set, int32_t bit);
bool Bit_get(const BitSet* set, int32_t bit);

}  // namespace qx

// Small tools of the transaction system: sorted arrays of fixed-size entries,
// per-database flag lists, time-stamp comparison, a cheap random number and heap
// copies of strings. Everything lives in the server heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/time/date_time.h"

namespace qx {

// (key, entry) -> negative, 0 or positive.
using ItemCompare = int (*)(const void* key, const void* entry);

// Binary search; the matching entry with *found = 1, else the insertion point
// with *found = 0.
void* find_item(int count, void* array, const void* key, size_t size, ItemCompare compare,
                int* found);
// The matching entry or null.
void* fli(int count, void* array, const void* key, size_t size, ItemCompare compare);
// Inserts the entry at its sorted place, or overwrites the entry with an equal
// key. Allocates 16 entries for a missing array and grows a full one by 8. The
// stored entry, or null when memory runs out or the capacity would pass 65535.
void* ali(uint16_t* count, uint16_t* capacity, void** array, const void* entry, size_t size,
          ItemCompare compare);
// Removes the matching entry; removing the last one frees the array.
void dli(uint16_t* count, uint16_t* capacity, void** array, const void* key, size_t size,
         ItemCompare compare);
// The entry after current, or null when current is the last.
void* nli(int count, void* first, void* current, size_t size);

// Per-database flag list, one block: capacity, count, then the entries in the
// order they were added.
struct DbListEntry {
    int32_t database;  // offset 0
    uint16_t flags;    // offset 4, the caller's
    uint16_t zero;     // offset 6
};
struct DbList {
    int32_t capacity;
    int32_t count;
    // `capacity` DbListEntry records follow.
};
inline DbListEntry* db_list_entries(DbList* list) {
    return reinterpret_cast<DbListEntry*>(list + 1);
}
inline const DbListEntry* db_list_entries(const DbList* list) {
    return reinterpret_cast<const DbListEntry*>(list + 1);
}
static_assert(sizeof(DbListEntry) == 8);

inline constexpr int32_t kDbListInitial = 16;
inline constexpr int32_t kDbListGrowth = 16;

// The entry of the database, or the end of the list with *missing = 1.
DbListEntry* find_db_list(DbList* list, int32_t database, int* missing);
// 1 with the flags when the database is listed, else 0 (also for a null list).
int get_db_list(const DbList* list, int32_t database, uint16_t* flags);
// Sets the flags of a listed database or appends it; creates and grows the
// list. 1, or 0 when memory runs out.
int set_db_list(DbList** list, int32_t database, uint16_t flags);
void del_db_list(DbList* list, int32_t database);
void free_db_list(DbList* list);
DbList* dup_db_list(const DbList* list);
// Bytes of a list of that capacity.
size_t db_list_size(int32_t capacity);

// Compares the fields in order: positive when a is later, 0 when equal.
int timecmp(DateTime a, DateTime b);
// The 8-byte stored form of a time stamp (log records, restart items, backup
// descriptions): u16 year little-endian, month, day, hour, minute, second, hundredths.
void store_time_stamp(uint8_t* at, const DateTime& t);
DateTime load_time_stamp(const uint8_t* at);
// A time stamp as the dictionary's row access takes it: the date in the first word,
// the time in the second, each as its four stored bytes read little-endian.
void stamp_words(const DateTime& t, uint32_t* first, uint32_t* second);
DateTime words_stamp(uint32_t first, uint32_t second);
// (seconds since the epoch + ticks x 221) mod n in unsigned 32-bit arithmetic; 0
// for n <= 0.
int32_t tm_random(int32_t n);
// A server-heap copy of the text, or null.
char* allocate_string(const char* text);

}  // namespace qx

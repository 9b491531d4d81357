/*
 * Provides sorted arrays searched by bisection, unsorted per-database flag lists, and helpers for
 * time stamps, random numbers and string copies. The array functions share find_item, whose result
 * is either the match or the place where a new entry belongs; the list functions use find_db_list
 * in the same way. Arrays and lists are owned by the caller through a pointer that ali, dli and
 * set_db_list may replace, so entry pointers obtained earlier must not be kept across those calls.
 */
#include "trans/support/support_lists.h"

#include <cstring>
#include <ctime>
#include <iterator>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"

namespace qx {

namespace {

char* entry_at(void* array, int index, size_t size) {
    return static_cast<char*>(array) + static_cast<size_t>(index) * size;
}

constexpr int kSortedInitial = 16;
constexpr int kSortedGrowth = 8;

}  // namespace

// Entries before low sort below the key and entries from high onwards sort above it, so low ends
// at the insertion point. For 10, 20, 30 and key 25, the probe of 20 sets low to 2, the probe of
// 30 sets high to 2, and the result is index 2. The array must already be in the order that
// compare defines.
void* find_item(int count, void* array, const void* key, size_t size, ItemCompare compare,
                int* found) {
    int low = 0;
    int high = count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        int order = compare(key, entry_at(array, middle, size));
        if (order == 0) {
            *found = 1;
            return entry_at(array, middle, size);
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    *found = 0;
    return array ? entry_at(array, low, size) : nullptr;
}

void* fli(int count, void* array, const void* key, size_t size, ItemCompare compare) {
    int found = 0;
    void* entry = find_item(count, array, key, size, compare, &found);
    // A miss also yields a pointer, the insertion point, so the flag decides and not the pointer.
    return found ? entry : nullptr;
}

// The new entry itself is passed to compare as the key, so compare must accept a whole entry in
// that position. When null is returned, entries already stored are unchanged.
void* ali(uint16_t* count, uint16_t* capacity, void** array, const void* entry, size_t size,
          ItemCompare compare) {
    if (*array == nullptr) {
        *array = sql_malloc(kSortedInitial * size);
        if (*array == nullptr) {
            return nullptr;
        }
        *capacity = kSortedInitial;
        *count = 0;
    }
    int found = 0;
    char* place = static_cast<char*>(find_item(*count, *array, entry, size, compare, &found));
    if (found) {
        // memmove allows the caller to pass the stored entry itself as the new one.
        std::memmove(place, entry, size);
        return place;
    }
    if (*count >= *capacity) {
        // Capacities run 16, 24, 32 and so on up to 65528; one more step would give 65536, which
        // the 16-bit counter cannot hold.
        if (*capacity + kSortedGrowth > UINT16_MAX) {
            return nullptr;
        }
        // sql_realloc may move the array, so the insertion point is kept as an offset and rebuilt
        // on the new address.
        size_t offset = static_cast<size_t>(place - static_cast<char*>(*array));
        void* grown = sql_realloc(*array, (*capacity + kSortedGrowth) * size);
        if (grown == nullptr) {
            return nullptr;
        }
        *array = grown;
        *capacity = static_cast<uint16_t>(*capacity + kSortedGrowth);
        place = static_cast<char*>(grown) + offset;
    }
    char* end = entry_at(*array, *count, size);
    // Opens a gap by moving the tail up one entry; inserting at index 1 of 3 moves two entries.
    std::memmove(place + size, place, static_cast<size_t>(end - place));
    std::memcpy(place, entry, size);
    ++*count;
    return place;
}

void dli(uint16_t* count, uint16_t* capacity, void** array, const void* key, size_t size,
         ItemCompare compare) {
    if (*array == nullptr) {
        return;
    }
    int found = 0;
    char* place = static_cast<char*>(find_item(*count, *array, key, size, compare, &found));
    if (!found) {
        return;
    }
    char* end = entry_at(*array, *count, size);
    // Closes the gap with the entries behind the removed one: taking index 1 out of 4 moves two
    // entries down.
    std::memmove(place, place + size, static_cast<size_t>(end - place) - size);
    // The null pointer left after the last removal makes the next ali allocate afresh. Otherwise
    // the capacity is kept.
    if (--*count == 0) {
        sql_free(*array);
        *array = nullptr;
        *capacity = 0;
    }
}

void* nli(int count, void* first, void* current, size_t size) {
    char* next = static_cast<char*>(current) + size;
    return next < entry_at(first, count, size) ? next : nullptr;
}

size_t db_list_size(int32_t capacity) {
    return sizeof(DbList) + static_cast<size_t>(capacity) * sizeof(DbListEntry);
}

// Scans from the front, as the entries are not sorted. For a missing database the result is the
// slot behind the last entry, which in a full list lies outside the block and must not be written
// before the list has grown.
DbListEntry* find_db_list(DbList* list, int32_t database, int* missing) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (db_list_entries(list)[i].database == database) {
            *missing = 0;
            return &db_list_entries(list)[i];
        }
    }
    *missing = 1;
    return &db_list_entries(list)[list->count];
}

int get_db_list(const DbList* list, int32_t database, uint16_t* flags) {
    if (list == nullptr) {
        return 0;
    }
    int missing = 0;
    // The cast is harmless because the search only reads the list.
    DbListEntry* entry = find_db_list(const_cast<DbList*>(list), database, &missing);
    if (missing) {
        return 0;
    }
    *flags = entry->flags;
    return 1;
}

int set_db_list(DbList** list, int32_t database, uint16_t flags) {
    if (*list == nullptr) {
        auto* fresh = static_cast<DbList*>(sql_calloc(1, db_list_size(kDbListInitial)));
        if (fresh == nullptr) {
            return 0;
        }
        fresh->capacity = kDbListInitial;
        *list = fresh;
    }
    int missing = 0;
    DbListEntry* entry = find_db_list(*list, database, &missing);
    if (!missing) {
        entry->flags = flags;
        return 1;
    }
    if ((*list)->count >= (*list)->capacity) {
        int32_t capacity = (*list)->capacity + kDbListGrowth;
        // On failure the old block stays valid and remains the caller's list. On success it may
        // have moved, so the entry found above is not used again and the slot is computed anew
        // below.
        auto* grown = static_cast<DbList*>(sql_realloc(*list, db_list_size(capacity)));
        if (grown == nullptr) {
            return 0;
        }
        grown->capacity = capacity;
        *list = grown;
    }
    DbListEntry& added = db_list_entries(*list)[(*list)->count++];
    added = DbListEntry{database, flags, 0};
    return 1;
}

void del_db_list(DbList* list, int32_t database) {
    if (list == nullptr) {
        return;
    }
    int missing = 0;
    DbListEntry* entry = find_db_list(list, database, &missing);
    if (missing) {
        return;
    }
    DbListEntry* end = &db_list_entries(list)[list->count];
    // The later entries move down one place, which keeps their order. The capacity does not
    // shrink.
    std::memmove(entry, entry + 1, static_cast<size_t>(end - entry - 1) * sizeof(DbListEntry));
    --list->count;
}

void free_db_list(DbList* list) {
    if (list != nullptr) {
        sql_free(list);
    }
}

DbList* dup_db_list(const DbList* list) {
    if (list == nullptr) {
        return nullptr;
    }
    // Copies the full capacity and not just the used entries, so the copy's capacity field matches
    // its own block. The caller owns the copy and releases it with free_db_list.
    size_t bytes = db_list_size(list->capacity);
    auto* copy = static_cast<DbList*>(sql_malloc(bytes));
    if (copy != nullptr) {
        std::memcpy(copy, list, bytes);
    }
    return copy;
}

// The fields are listed from year down to hundredths, and the first difference decides: 31
// December 1999 sorts before 1 January 2000 on the year alone.
int timecmp(DateTime a, DateTime b) {
    const int fields_a[] = {a.date.year,   a.date.month,  a.date.day,       a.time.hour,
                            a.time.minute, a.time.second, a.time.hundredths};
    const int fields_b[] = {b.date.year,   b.date.month,  b.date.day,       b.time.hour,
                            b.time.minute, b.time.second, b.time.hundredths};
    for (size_t i = 0; i < std::size(fields_a); ++i) {
        if (fields_a[i] != fields_b[i]) {
            return fields_a[i] < fields_b[i] ? -1 : 1;
        }
    }
    return 0;
}

void store_time_stamp(uint8_t* at, const DateTime& t) {
    store_le16(at, t.date.year);
    at[2] = t.date.month;
    at[3] = t.date.day;
    at[4] = t.time.hour;
    at[5] = t.time.minute;
    at[6] = t.time.second;
    at[7] = t.time.hundredths;
}

DateTime load_time_stamp(const uint8_t* at) {
    DateTime t{};
    t.date.year = load_le16(at);
    t.date.month = at[2];
    t.date.day = at[3];
    t.time.hour = at[4];
    t.time.minute = at[5];
    t.time.second = at[6];
    t.time.hundredths = at[7];
    return t;
}

// 15 March 2000 is stored as D0 07 03 0F, giving the first word 0x0F0307D0. The day lands in the
// top byte, so these words do not sort by time; use timecmp on the unpacked stamps.
void stamp_words(const DateTime& t, uint32_t* first, uint32_t* second) {
    uint8_t bytes[8];
    store_time_stamp(bytes, t);
    *first = load_le32(bytes);
    *second = load_le32(bytes + 4);
}

DateTime words_stamp(uint32_t first, uint32_t second) {
    uint8_t bytes[8];
    store_le32(bytes, first);
    store_le32(bytes + 4, second);
    return load_time_stamp(bytes);
}

int32_t tm_random(int32_t n) {
    // Also keeps the modulo below from dividing by zero. For positive n the result lies in 0 to n
    // - 1.
    if (n <= 0) {
        return 0;
    }
    uint32_t value = static_cast<uint32_t>(std::time(nullptr)) + get_ticks() * 221u;
    return static_cast<int32_t>(value % static_cast<uint32_t>(n));
}

// The text must not be null. The added byte carries the terminator, so an empty text still gets a
// block of one byte.
char* allocate_string(const char* text) {
    size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(sql_malloc(length));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
    }
    return copy;
}

}  // namespace qx

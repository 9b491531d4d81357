/*
 * Checks the growable sorted array, the list of databases with flags, the comparison of time
 * stamps, bounded random numbers and string copies. The array has no type of its own: ali and dli
 * update a count, a capacity and a pointer in place, while fli, nli and find_item take the count
 * and pointer by value. Comparison functions receive the key first and the array entry second. The
 * tests release what they get with sql_free or free_db_list.
 */
#include "trans/support/support_lists.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/memory/server_memory.h"

namespace qx {
namespace {

struct Item {
    int32_t key;
    int32_t value;
};

// Compares instead of subtracting, so keys far apart cannot overflow an int. The value takes no
// part, which makes two items with the same key equal.
int compare_items(const void* key, const void* entry) {
    int32_t a = static_cast<const Item*>(key)->key;
    int32_t b = static_cast<const Item*>(entry)->key;
    return a < b ? -1 : a > b;
}

struct SortedArray {
    uint16_t count = 0;
    uint16_t capacity = 0;
    void* array = nullptr;
    ~SortedArray() { sql_free(array); }
    Item* items() { return static_cast<Item*>(array); }
    Item* add(int32_t key, int32_t value) {
        Item item{key, value};
        return static_cast<Item*>(
            ali(&count, &capacity, &array, &item, sizeof(Item), compare_items));
    }
};

TEST(SortedArrays, grow_from_16_to_24_and_stay_sorted) {
    SortedArray list;
    for (int i = 0; i < 17; ++i) {
        // 7 and 17 share no factor, so the keys run through 0 to 16 once each in mixed order: 0,
        // 7, 14, 4, 11 and so on.
        ASSERT_NE(list.add((i * 7) % 17, i), nullptr);
        // The sixteenth entry still fits the first capacity; the seventeenth adds 8 to it.
        EXPECT_EQ(list.capacity, i < 16 ? 16 : 24) << "after entry " << i + 1;
    }
    EXPECT_EQ(list.count, 17);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(list.items()[i].key, i);
    }
    Item key{9, 0};
    Item* found =
        static_cast<Item*>(fli(list.count, list.array, &key, sizeof(Item), compare_items));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, 9);
    EXPECT_EQ(nli(list.count, list.array, found, sizeof(Item)), found + 1);
    // Index 16 is the last entry, so nothing follows it.
    EXPECT_EQ(nli(list.count, list.array, &list.items()[16], sizeof(Item)), nullptr);
    key.key = 40;
    int is_found = 1;
    // For an absent key the result is the place where it would go. 40 is above the largest key,
    // 16, so that is one past the last entry, a pointer to compare and not to read.
    EXPECT_EQ(find_item(list.count, list.array, &key, sizeof(Item), compare_items, &is_found),
              &list.items()[17]);
    EXPECT_EQ(is_found, 0);
}

TEST(SortedArrays, equal_key_replaces_and_last_delete_frees) {
    SortedArray list;
    list.add(5, 1);
    list.add(3, 1);
    // The second 5 overwrites the first, so the array holds 3 at index 0 and 5 at index 1.
    list.add(5, 2);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.items()[1].value, 2);
    Item key{3, 0};
    dli(&list.count, &list.capacity, &list.array, &key, sizeof(Item), compare_items);
    key.key = 99;  // absent: nothing changes
    dli(&list.count, &list.capacity, &list.array, &key, sizeof(Item), compare_items);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.items()[0].key, 5);
    key.key = 5;
    dli(&list.count, &list.capacity, &list.array, &key, sizeof(Item), compare_items);
    EXPECT_EQ(list.array, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
}

int compare_shorts(const void* key, const void* entry) {
    // Both operands widen to int before the subtraction, so the difference neither wraps nor
    // overflows.
    return *static_cast<const uint16_t*>(key) - *static_cast<const uint16_t*>(entry);
}

TEST(SortedArrays, capacity_stops_below_65536) {
    uint16_t count = 0;
    uint16_t capacity = 0;
    void* array = nullptr;
    uint16_t key = 0;
    // Ends when ali refuses to grow: 65528 plus another 8 would be 65536, which a 16-bit capacity
    // cannot hold.
    while (ali(&count, &capacity, &array, &key, sizeof(key), compare_shorts) != nullptr) {
        ++key;
    }
    EXPECT_EQ(count, 65528);
    EXPECT_EQ(capacity, 65528);
    // Keys 0 to 65527 each sit at their own index, so the refused call left the entries in place.
    EXPECT_EQ(static_cast<uint16_t*>(array)[65527], 65527);
    sql_free(array);
}

TEST(DatabaseLists, keep_order_change_flags_grow_copy_and_delete) {
    DbList* list = nullptr;
    uint16_t flags = 0;
    EXPECT_EQ(get_db_list(list, 1, &flags), 0);
    // Adds 40 databases, 100 down to 61, so entry k holds 100 - k. The descending order would show
    // up any sorting by number.
    for (int32_t db = 100; db > 60; --db) {
        ASSERT_EQ(set_db_list(&list, db, static_cast<uint16_t>(db & 3)), 1);
    }
    EXPECT_GE(list->capacity, 40);
    ASSERT_EQ(set_db_list(&list, 90, 7), 1);
    EXPECT_EQ(list->count, 40);
    EXPECT_EQ(db_list_entries(list)[10].database, 90);  // kept its place
    EXPECT_EQ(db_list_entries(list)[10].flags, 7);
    DbList* copy = dup_db_list(list);
    del_db_list(list, 90);
    EXPECT_EQ(get_db_list(list, 90, &flags), 0);
    // The entries behind the deleted one move up, so 89 takes index 10.
    EXPECT_EQ(db_list_entries(list)[10].database, 89);
    ASSERT_EQ(get_db_list(copy, 90, &flags), 1);
    EXPECT_EQ(flags, 7);
    int missing = 0;
    // The flag is set when the database is absent, the reverse of is_found in find_item; the place
    // returned is again one past the last entry.
    EXPECT_EQ(find_db_list(copy, 5, &missing), &db_list_entries(copy)[40]);
    EXPECT_EQ(missing, 1);
    free_db_list(list);
    free_db_list(copy);
    free_db_list(nullptr);
}

TEST(TimeStamps, compare_field_by_field) {
    DateTime base{{2024, 5, 17}, {10, 20, 30, 40}};
    struct Case {
        DateTime other;
        int sign;  // sign of timecmp(other, base)
    };
    // In several cases the lesser fields point the other way: 2025-01-01 at midnight is later than
    // the base although its month, day and hour are smaller.
    const Case cases[] = {
        {{{2024, 5, 17}, {10, 20, 30, 40}}, 0},  {{{2025, 1, 1}, {0, 0, 0, 0}}, 1},
        {{{2024, 4, 30}, {23, 59, 59, 99}}, -1}, {{{2024, 5, 17}, {10, 20, 30, 41}}, 1},
        {{{2024, 5, 17}, {9, 59, 59, 99}}, -1},  {{{2023, 12, 31}, {23, 0, 0, 0}}, -1},
    };
    for (const Case& c : cases) {
        int result = timecmp(c.other, base);
        // Reduces the result to -1, 0 or 1, since only its sign is compared.
        EXPECT_EQ((result > 0) - (result < 0), c.sign)
            << c.other.date.year << "-" << int(c.other.date.month) << " " << int(c.other.time.hour)
            << ":" << int(c.other.time.hundredths);
    }
}

TEST(Random, stays_in_range_and_refuses_nonpositive) {
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(tm_random(1), 0);
        int32_t r = tm_random(7);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 7);
    }
    EXPECT_EQ(tm_random(0), 0);
    EXPECT_EQ(tm_random(-5), 0);
}

TEST(Strings, copy_is_independent) {
    char text[] = "device";
    char* copy = allocate_string(text);
    // Changing the source after the copy shows that the copy has memory of its own.
    text[0] = 'X';
    EXPECT_STREQ(copy, "device");
    sql_free(copy);
}

}  // namespace
}  // namespace qx

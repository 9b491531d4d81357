/*
 * Checks the containers beneath the Unicode code: an integer stack, a bit set, a growing unit
 * buffer and three hash tables, along with the string functions they are used with. Each container
 * is set up by its new_ function and released by its free_ function, and operations that may fail
 * return 1 or 0. Reads outside the contents give a default and do not fail, so a caller cannot
 * tell a stored default from an absent entry.
 */
#include "values/unicode/unicode_containers.h"

#include <gtest/gtest.h>

#include <vector>

#include "values/unicode/utf16_strings.h"

namespace qx {
namespace {

TEST(UnicodeContainers, int_stack_reads_minus_one_outside_its_count_and_grows) {
    IntStack stack;
    // Room for 2, so the five pushes have to grow the stack and keep the earlier values.
    ASSERT_EQ(new_IntStack(&stack, 2), 1);
    for (int32_t v = 10; v < 15; ++v) ASSERT_EQ(IntStack_push(&stack, v), 1);
    EXPECT_EQ(stack.count, 5);
    EXPECT_EQ(IntStack_get(&stack, 0), 10);
    EXPECT_EQ(IntStack_get(&stack, 4), 14);
    EXPECT_EQ(IntStack_get(&stack, 5), -1);
    EXPECT_EQ(IntStack_get(&stack, -1), -1);
    free_IntStack(&stack);
}

TEST(UnicodeContainers, bit_beyond_the_set_is_false_without_growing_it) {
    BitSet set;
    ASSERT_EQ(new_BitSet(&set), 1);
    EXPECT_EQ(set.length, 200);
    // 200 words hold bits 0 to 6399, so bit 6405 lies in the first word beyond the set.
    EXPECT_FALSE(Bit_get(&set, 200 * 32 + 5));
    EXPECT_EQ(set.length, 200);
    ASSERT_EQ(Bit_set(&set, 0xFFFF), 1);
    // Bit 65535 is in word 2047, so at least 2048 words are needed.
    EXPECT_GE(set.length, 0xFFFF / 32 + 1);
    EXPECT_TRUE(Bit_get(&set, 0xFFFF));
    EXPECT_FALSE(Bit_get(&set, 0xFFFE));
    EXPECT_FALSE(Bit_get(&set, 200 * 32 + 5));  // grown words start cleared
    free_BitSet(&set);
}

TEST(UnicodeContainers, string_buffer_inserts_within_its_count_only) {
    StringBuffer b;
    ASSERT_EQ(new_StringBuffer(&b, 2), 1);
    EXPECT_EQ(SB_append(&b, 'a'), 1);
    EXPECT_EQ(SB_append(&b, 'c'), 1);
    // Position 3 is beyond the count of 2 and would leave a gap. Inserting at the count itself is
    // allowed and appends, as with 'd' below.
    EXPECT_EQ(SB_insert(&b, 3, 'x'), 0);
    EXPECT_EQ(SB_insert(&b, 1, 'b'), 1);
    EXPECT_EQ(SB_insert(&b, 3, 'd'), 1);
    // A position outside the count is ignored without a report, which the unchanged four units
    // below confirm.
    SB_setCharAt(&b, 9, 'z');
    ASSERT_EQ(b.count, 4);
    EXPECT_EQ(std::vector<UniChar>(b.units, b.units + 4),
              (std::vector<UniChar>{'a', 'b', 'c', 'd'}));
    ASSERT_NE(SB_SetSize(&b, 500), nullptr);
    // The new size is capacity alone; the former contents are dropped.
    EXPECT_EQ(b.count, 0);
    EXPECT_GT(b.capacity, 500);
    free_StringBuffer(&b);
}

TEST(UnicodeContainers, wrapped_buffer_copies_the_callers_units_when_it_grows) {
    UniChar mine[2] = {'x', 'y'};
    // Count 2 and capacity 0 over memory of the caller. The append has to move to storage of its
    // own, and only after that may free_StringBuffer be called on it.
    StringBuffer b = {2, 0, mine};
    ASSERT_EQ(SB_append(&b, 'z'), 1);
    EXPECT_NE(b.units, mine);
    EXPECT_EQ(std::vector<UniChar>(b.units, b.units + 3), (std::vector<UniChar>{'x', 'y', 'z'}));
    EXPECT_EQ(mine[0], 'x');
    free_StringBuffer(&b);
}

// Each step shifts the hash left by 4 bits and adds the unit: "ab" is 0x610 + 0x62 = 0x672. Once
// the top four bits fill, they are folded back in and cleared. After "abcdefg" 0x6789ABC7 becomes
// 0x0789ABA7, and 'h' then leads to 0x89abaa8.
TEST(UnicodeContainers, hash_key_is_the_pjw_hash) {
    struct Case {
        std::u16string text;
        uint32_t hash;
    } cases[] = {{u"a", 0x61},
                 {u"ab", 0x672},
                 {u"abcdefgh", 0x89abaa8},
                 {u"\uAC00\u11A8\uFFFF\u1234\u00e9xyz", 0xa39efba}};
    for (const auto& c : cases) {
        std::vector<UniChar> s(c.text.begin(), c.text.end());
        // Hash_key gets no length, so the text needs its zero unit.
        s.push_back(0);
        EXPECT_EQ(Hash_key(s.data()), c.hash);
    }
}

TEST(UnicodeContainers, int_table_chains_collisions_keeps_high_keys_and_ignores_default_puts) {
    IntHashtable t;
    ASSERT_EQ(new_IntHashtable(&t, -1, 7), 1);
    // Keys with bit 31 set (composition keys of high first units) land in valid buckets.
    const uint32_t high = 0xAC00u << 16 | 0x11A8u;
    // These keys leave remainder 3 when divided by the table size 7, which makes for long chains.
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(IntHash_put(&t, 3 + 7 * i, static_cast<int32_t>(i)), 1);
    ASSERT_EQ(IntHash_put(&t, high, 42), 1);
    for (uint32_t i = 0; i < 300; ++i)
        EXPECT_EQ(IntHash_get(&t, 3 + 7 * i), static_cast<int32_t>(i));
    EXPECT_EQ(IntHash_get(&t, high), 42);
    EXPECT_EQ(IntHash_get(&t, 4), -1);
    ASSERT_EQ(IntHash_put(&t, 3 + 7 * 5, 99), 1);
    EXPECT_EQ(IntHash_get(&t, 3 + 7 * 5), 99);
    // Putting the default returns 1 but changes nothing, so a value cannot be removed this way.
    ASSERT_EQ(IntHash_put(&t, 3 + 7 * 5, -1), 1);  // the default is never stored over a value
    EXPECT_EQ(IntHash_get(&t, 3 + 7 * 5), 99);
    free_IntHashtable(&t);
}

// Both tables keep their strings in one buffer addressed by 16 bit offsets. Of 999 strings with
// 101 units, about 648 fit below 0xFFFF and about 351 are refused with 0. A refused put must leave
// the earlier entries readable.
TEST(UnicodeContainers, string_tables_refuse_puts_past_sixteen_bit_offsets) {
    Hashtable h;
    ASSERT_EQ(new_Hashtable(&h, 0, 211), 1);
    IntStrHashtable s;
    ASSERT_EQ(new_IntStrHashtable(&s, nullptr, 211), 1);
    std::vector<UniChar> text(100, 'q');
    text.push_back(0);
    int hash_fail = 0, str_fail = 0;
    for (uint32_t i = 1; i < 1000; ++i) {
        // Changes the first unit so that each round stores a new string.
        text[0] = static_cast<UniChar>(i);
        if (Hash_put(&h, text.data(), static_cast<int32_t>(i)) == 0) ++hash_fail;
        if (IntStrHash_put(&s, i, text.data()) == 0) ++str_fail;
    }
    // 101 units per string: about 650 fit below 0xFFFF.
    EXPECT_GT(hash_fail, 300);
    EXPECT_GT(str_fail, 300);
    EXPECT_LE(h.strings.count, 0xFFFF);
    EXPECT_LE(s.strings.count, 0xFFFF);
    text[0] = 1;
    EXPECT_EQ(Hash_get(&h, text.data()), 1);
    EXPECT_EQ(Uni_strcmp(IntStrHash_get(&s, 1), text.data()), 0);
    EXPECT_EQ(IntStrHash_get(&s, 5000), nullptr);
    const UniChar ch[] = {'c', 'h', 0};
    EXPECT_EQ(Hash_get(&h, ch), 0);
    free_Hashtable(&h);
    free_IntStrHashtable(&s);
}

TEST(UnicodeContainers, string_table_with_default_string_answers_it_for_absent_keys) {
    const UniChar fallback[] = {'?', 0};
    const UniChar value[] = {'v', 'w', 0};
    IntStrHashtable s;
    ASSERT_EQ(new_IntStrHashtable(&s, fallback, 5), 1);
    ASSERT_EQ(IntStrHash_put(&s, 2, value), 1);
    // 2, 7 and 12 share remainder 2 for table size 5, so finding 7 has to pass a neighbour, and 12
    // has to be missed among present keys.
    ASSERT_EQ(IntStrHash_put(&s, 7, value), 1);
    EXPECT_EQ(Uni_strcmp(IntStrHash_get(&s, 7), value), 0);
    EXPECT_EQ(Uni_strcmp(IntStrHash_get(&s, 12), fallback), 0);
    free_IntStrHashtable(&s);
}

TEST(Utf16Strings, bounded_copy_compare_and_concatenate) {
    const UniChar abc[] = {'a', 'b', 'c', 0};
    const UniChar abd[] = {'a', 'b', 'd', 0};
    UniChar buffer[6] = {9, 9, 9, 9, 9, 9};
    // The result points behind the last unit copied, so copies can be chained.
    EXPECT_EQ(Uni_strcopy(buffer, abc, 2), buffer + 2);
    EXPECT_EQ(buffer[2], 9);  // no room for the zero unit
    Uni_strcopy(buffer, abc, 6);
    // The limit of 5 covers the whole destination, not the added part: after "abc" two units fit
    // and no zero follows. The earlier copy had to place a zero for the end of "abc" to be found.
    Uni_strcat(buffer, abd, 5);
    EXPECT_EQ(std::vector<UniChar>(buffer, buffer + 6),
              (std::vector<UniChar>{'a', 'b', 'c', 'a', 'b', 9}));
    EXPECT_LT(Uni_strcmp(abc, abd), 0);
    EXPECT_EQ(Uni_max_strcmp(abc, 2, abd, 2), 0);
    // When the shorter text matches the start of the longer one, the longer is greater and the
    // result is 1; otherwise the difference of the first unequal units is returned.
    EXPECT_EQ(Uni_max_strcmp(abc, 3, abd, 2), 1);
    EXPECT_EQ(Uni_max_strcmp(abc, 3, abd, 3), 'c' - 'd');
    UniChar copy[4];
    EXPECT_EQ(lstrcpy(copy, abc), copy + 3);
    EXPECT_EQ(lstrlen(copy), 3);
    EXPECT_EQ(lstrcmp(copy, abc), 0);
    EXPECT_GT(lstrcmp(abd, abc), 0);
}

}  // namespace
}  // namespace qx

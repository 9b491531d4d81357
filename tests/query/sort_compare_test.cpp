// Key comparisons: the compare function each TypeWord gets, the NULL order in both
// directions, the NULL marks, collating sequences and the one-key forms.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "query/sort/sort_compare.h"
#include "values/value_comparison.h"

namespace qx {
namespace {

// One type word to set up, with or without a collating sequence. A null expected stands for a
// refusal, so this one field decides both the result code and the pointer the test looks for.
struct SetupCase {
    uint32_t code;
    uint32_t length;
    bool sequence;
    KeyComparator expected;  // null: refused
};

TEST(SortCompare, SetupChoosesByTypeCodeAndLength) {
    static const uint8_t table[256] = {};
    const SetupCase cases[] = {
        {kTypeUnicode, 20, false, unicode_cmp},   {kTypeUnicode, 20, true, unicode_collating_pcmp},
        {kTypeBin, 8, false, bin_cmp},            {kTypeVarbin, 10, false, varbin_cmp},
        {kTypeChar, 5, false, char_cmp},          {kTypeChar, 5, true, char_collating_pcmp},
        {kTypeVarchar, 7, false, varchar_cmp},    {kTypeVarchar, 7, true, varchar_collating_pcmp},
        {kTypeTime, 4, false, time_pcmp},         {kTypeDate, 4, false, date_pcmp},
        {kTypeDatetime, 8, false, datetime_pcmp}, {kTypeBoolean, 1, false, word1_cmp},
        {kTypeWord, 1, false, word1_cmp},         {kTypeWord, 2, false, word2_cmp},
        {kTypeWord, 4, false, word4_cmp},         {kTypeWord, 8, false, nullptr},
        {kTypeInt, 1, false, int1_cmp},           {kTypeInt, 2, false, int2_cmp},
        {kTypeInt, 4, false, int4_cmp},           {kTypeInt, 3, false, nullptr},
        {kTypeInt, 8, false, nullptr},            {kTypeReal, 4, false, real4_cmp},
        {kTypeReal, 8, false, real8_cmp},         {kTypeReal, 2, false, nullptr},
        {kTypeMoney, 8, false, decimal_pcmp},     {kTypeDecimal, 6, false, decimal_pcmp},
        {kTypeLongbin, 20, false, file_ref_cmp},  {kTypeLongchar, 20, false, file_ref_cmp},
        {kTypeObjname, 20, false, nullptr},       {kTypeCstring, 20, false, nullptr},
        {kTypeCursor, 4, false, nullptr},         {kTypeGeneric, 4, false, nullptr},
    };
    for (const SetupCase& c : cases) {
        CompareItem item{};
        item.type = make_type_word(c.code, 0, c.length);
        item.sequence = c.sequence ? table : nullptr;
        // Preset so that a refusal has to clear the pointer: with kTypeInt and length 3 the item
        // must end at null, not at this leftover.
        item.compare = int4_cmp;
        const ResultCode code = setup_compare_function(&item);
        EXPECT_EQ(code, c.expected != nullptr ? kOk : kServerNotImplemented)
            << "code " << c.code << " length " << c.length;
        EXPECT_EQ(item.compare, c.expected) << "code " << c.code << " length " << c.length;
    }
}

// Rows of two keys: INTEGER at indicator 0 / value 4, CHAR(3) at indicator 1 / value 8.
using Row = std::array<uint8_t, 12>;
// A null argument makes that key NULL: its indicator byte becomes 1 and its value bytes are filled
// with 1. text must offer at least 3 bytes, which are copied without a terminator; row(&one,
// "abc") leaves the integer 1 in bytes 4 to 7, the text in bytes 8 to 10 and byte 11 zero.
Row row(const int32_t* number, const char* text) {
    Row r{};
    if (number == nullptr) {
        r[0] = 1;
        std::memset(&r[4], 1, 4);
    } else {
        std::memcpy(&r[4], number, 4);
    }
    if (text == nullptr) {
        r[1] = 1;
        std::memset(&r[8], 1, 3);
    } else {
        std::memcpy(&r[8], text, 3);
    }
    return r;
}

class SortCompareRows : public ::testing::Test {
  protected:
    void SetUp() override {
        items_[0].type = make_type_word(kTypeInt, 0, 4);
        items_[0].indicator_offset = 0;
        items_[0].value_offset = 4;
        items_[1].type = make_type_word(kTypeChar, 0, 3);
        items_[1].indicator_offset = 1;
        items_[1].value_offset = 8;
        for (CompareItem& i : items_) ASSERT_EQ(setup_compare_function(&i), kOk);
        set_compare_items(2, items_.data());
        markFoundL = markFoundR = 0;
    }
    // Tests change flags and sequences here after SetUp without installing the items again, so the
    // comparisons read this array in place and it has to outlive them.
    std::array<CompareItem, 2> items_{};
};

// Reduces a result to -1, 0 or 1, since compare_p and compare1_p_wm are held only to a sign here
// while the pp forms are checked for the exact value.
int sign(int32_t c) {
    return (c > 0) - (c < 0);
}

TEST_F(SortCompareRows, NullsFollowValuesInBothDirectionsAndAreMarked) {
    const int32_t one = 1, two = 2, minus = -5;
    struct Case {
        const int32_t* left;
        const int32_t* right;
        bool descending;
        int expected;
        int32_t mark_left, mark_right;
    };
    // A NULL integer holds 0x01010101, which is 16843009 and greater than 1. Taken as a value it
    // would come first when descending, yet the case of NULL against 1 descending expects 1: the
    // indicator decides, and the direction does not turn it round.
    const Case cases[] = {
        {&one, &two, false, -1, 0, 0},     {&one, &two, true, 1, 0, 0},
        {&minus, &one, false, -1, 0, 0},   {nullptr, &one, false, 1, 1, 0},
        {nullptr, &one, true, 1, 1, 0},    {&one, nullptr, true, -1, 0, 1},
        {&minus, nullptr, false, -1, 0, 1},
    };
    for (const Case& c : cases) {
        items_[0].flags = c.descending ? kItemDescending : 0;
        // The marks are globals; cleared here, a mark seen below was set by this case.
        markFoundL = markFoundR = 0;
        const Row l = row(c.left, "abc"), r = row(c.right, "abc");
        EXPECT_EQ(sign(compare_p(l.data(), r.data())), c.expected);
        EXPECT_EQ(markFoundL, c.mark_left);
        EXPECT_EQ(markFoundR, c.mark_right);
        const uint8_t* lp = l.data();
        const uint8_t* rp = r.data();
        EXPECT_EQ(compare_pp(&lp, &rp), c.expected);
        // The one-key forms run with an item count of 1; it goes back to 2 for the compare_p of
        // the next case.
        cItemCnt = 1;
        EXPECT_EQ(sign(compare1_p_wm(l.data(), r.data())), c.expected);
        EXPECT_EQ(compare1_pp_wm(&lp, &rp), c.expected);
        cItemCnt = 2;
    }
}

TEST_F(SortCompareRows, TwoNullsAreEqualAndTheNextKeyDecides) {
    const Row a = row(nullptr, "abd"), b = row(nullptr, "abc");
    EXPECT_GT(compare_p(a.data(), b.data()), 0);
    EXPECT_EQ(markFoundL, 1);
    EXPECT_EQ(markFoundR, 1);
    const Row c = row(nullptr, nullptr), d = row(nullptr, nullptr);
    EXPECT_EQ(compare_p(c.data(), d.data()), 0);
    items_[1].flags = kItemDescending;
    EXPECT_LT(compare_p(a.data(), b.data()), 0);
    EXPECT_LT(compare_p(a.data(), c.data()), 0);  // value before NULL, descending too
}

TEST_F(SortCompareRows, RightItemsReadTheRightRowAtTheirOwnOffsets) {
    // The right row keeps its INTEGER at indicator 1 / value 8.
    std::array<CompareItem, 1> right{items_[0]};
    right[0].indicator_offset = 1;
    right[0].value_offset = 8;
    set_compare_items(1, items_.data(), right.data());
    const int32_t three = 3, four = 4;
    Row l = row(&four, "xyz");
    Row r{};
    std::memcpy(&r[8], &three, 4);
    EXPECT_GT(compare_p(l.data(), r.data()), 0);
    std::memcpy(&r[8], &four, 4);
    EXPECT_EQ(compare_p(l.data(), r.data()), 0);
    // The value bytes still hold 4 like the left row, so only the indicator, read at the right
    // item's offset 1, can put the right row last.
    r[1] = 1;
    EXPECT_LT(compare_p(l.data(), r.data()), 0);
    EXPECT_EQ(markFoundR, 1);
    EXPECT_EQ(markFoundL, 0);
}

TEST_F(SortCompareRows, CollatingSequenceOfTheItemIsUsed) {
    // A table that weighs 'b' before 'a'.
    static uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    table['a'] = 'b';
    table['b'] = 'a';
    const int32_t one = 1;
    const Row a = row(&one, "aaa"), b = row(&one, "bbb");
    EXPECT_LT(compare_p(a.data(), b.data()), 0);
    items_[1].sequence = table;
    // Has to run again once the sequence is set, because the function is chosen here: char_cmp
    // gives way to char_collating_pcmp. With the swapped weights "aaa" then follows "bbb".
    ASSERT_EQ(setup_compare_function(&items_[1]), kOk);
    EXPECT_GT(compare_p(a.data(), b.data()), 0);
    // The mixed forms: CHAR(3) against VARCHAR and back.
    const uint8_t varying[5] = {3, 0, 'b', 'b', 'b'};
    // Called directly, the mixed forms get no item to take a sequence from and use the current
    // one. The varying value starts with its length in two bytes, low byte first, so its size is
    // 5. The last argument is the size of the left operand: 3 for the CHAR, 5 for the VARCHAR.
    set_current_compare_sequence(table);
    EXPECT_GT(chvch_collating_pcmp("aaa", varying, 3), 0);
    EXPECT_LT(vchch_collating_pcmp(varying, "aaa", 5), 0);
    set_current_compare_sequence(nullptr);
    EXPECT_LT(chvch_collating_pcmp("aaa", varying, 3), 0);
}

}  // namespace
}  // namespace qx

// Words of bit fields and values by type code, against the test's own other-order model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "comms/byteorder/bit_field_words.h"
#include "comms/byteorder/value_swap.h"
#include "values/operator_word.h"
#include "tests/comms/other_order.h"

namespace qx::test {
namespace {

// Checks the in-place conversion between this machine's layout and the other byte order, first for
// 32-bit words of packed bit fields, then for values chosen by type code. Both parts are driven by
// tables: a converter changes the bytes, and the result is compared with a separate model or with
// literal bytes. Sending and receiving are distinct operations for most of the words, so the two
// contexts are not interchangeable.
constexpr SwapContext kSend{1, 0, 0, 0};
constexpr SwapContext kReceive{1, 1, 1, 0};

// One converter with its input: `member` is run on `host`, and `kind` tells the model which field
// layout to apply to the same word.
struct WordCase {
    const char* name;
    void (*member)(const SwapContext&, uint8_t*);
    Kind kind;
    uint32_t host;  // with the field that travels as 0 already 0
    bool involution;  // sending twice gives the word back
};

TEST(BitFieldWords, each_word_moves_its_fields_to_the_other_layout_and_back) {
    const WordCase cases[] = {
        {"type_word", SWAP_DATA_TYPE, Kind::kType, make_type_word(kTypeDecimal, 3, 0x12345), false},
        {"type_word_int4", SWAP_DATA_TYPE, Kind::kType, 0x400D, false},
        {"object_word", DO_SWAP_OBJECT_ID, Kind::kObject, 0xABCDE123, false},
        {"relation_property", SWAP_REL_PROPERTY_TYPE, Kind::kRelation, 0x8103052A, true},
        {"operator_word", SWAP_OPERATOR_TYPE_NR, Kind::kOperator, make_operator(kClassCompare, 3, 2, true) | (1u << 25), false},
        {"privilege_options", SWAP_PRIVILEGE_OPTIONS, Kind::kPrivilege, 0xA5300000, false},
    };
    for (const WordCase& c : cases) {
        std::vector<uint8_t> word(4);
        store_le32(word.data(), c.host);
        // The expected bytes are worked out before the call below, because the converter
        // overwrites `word` in place.
        const std::vector<uint8_t> expected = write_other(word, {{0, c.kind}});
        c.member(kSend, word.data());
        EXPECT_EQ(word, expected) << c.name;
        c.member(kReceive, word.data());
        EXPECT_EQ(load_le32(word.data()), c.host) << c.name << ": sending then receiving";
        // Twice in the same direction is not the identity (but for the relation word,
        // whose bytes keep their places and whose bits are mirrored).
        c.member(kSend, word.data());
        // The receive above restored the host value, so these two sends start from it. Comparing
        // the equality with `involution` also fails a word that unexpectedly returns to its start.
        c.member(kSend, word.data());
        EXPECT_EQ(load_le32(word.data()) == c.host, c.involution) << c.name;
    }
}

TEST(BitFieldWords, relation_property_keeps_bytes_0_and_1_and_mirrors_the_bits_of_2_and_3) {
    // Mirroring turns 0x01 (00000001) into 0x80 and 0xC0 (11000000) into 0x03. Mirroring again
    // restores them, which is why this word is the only one marked as an involution above.
    uint8_t word[4] = {0x12, 0x34, 0x01, 0xC0};
    SWAP_REL_PROPERTY_TYPE(kSend, word);
    EXPECT_EQ(word[0], 0x12);
    EXPECT_EQ(word[1], 0x34);
    EXPECT_EQ(word[2], 0x80);
    EXPECT_EQ(word[3], 0x03);
}

TEST(BitFieldWords, fields_that_travel_as_0_are_0_after_either_direction) {
    uint8_t op[4];
    // 0xBEEF puts stray bits in the low half; after the round trip only the value built by
    // make_operator may remain.
    store_le32(op, make_operator(kClassMath, 1, 2) | 0xBEEF);
    SWAP_OPERATOR_TYPE_NR(kSend, op);
    SWAP_OPERATOR_TYPE_NR(kReceive, op);
    EXPECT_EQ(load_le32(op), make_operator(kClassMath, 1, 2));
    uint8_t privileges[4];
    store_be32(privileges, 0xFFFFFFFF);  // as received: every field set
    SWAP_PRIVILEGE_OPTIONS(kReceive, privileges);
    // Only the upper 12 bits carry fields here, so the 20 low bits come out as 0 although they
    // arrived set.
    EXPECT_EQ(load_le32(privileges), 0xFFF00000u);
}

TEST(BitFieldWords, nothing_changes_without_bs_flag) {
    const SwapContext off{0, 0, 0, 0};
    uint8_t word[4] = {1, 2, 3, 4};
    // The four bytes all differ, so a swap of bytes would show, and the word is checked after each
    // converter.
    for (auto member : {SWAP_DATA_TYPE, DO_SWAP_OBJECT_ID, SWAP_REL_PROPERTY_TYPE,
                        SWAP_OPERATOR_TYPE_NR, SWAP_PRIVILEGE_OPTIONS}) {
        member(off, word);
        EXPECT_EQ(load_be32(word), 0x01020304u);
    }
}

// `value` and `converted` are the bytes in memory before and after sending; the last argument of
// make_type_word in the rows is the length that goes with the type.
struct ValueCase {
    const char* name;
    TypeWord type;
    std::vector<uint8_t> value;
    std::vector<uint8_t> converted;
};

TEST(ValueSwap, values_convert_by_type_code) {
    // What is swapped depends on type and length. The varchar row swaps only its leading two-byte
    // length, {2, 0} to {0, 2}, and leaves the characters alone. The date row swaps only the year:
    // 2002 is 0x07D2, so D2 07 becomes 07 D2. Integers of 3 and 8 bytes stay as they are, and a
    // Unicode value that starts with the mark FF FE is left whole.
    const std::vector<ValueCase> cases = {
        {"unicode_unit_by_unit", make_type_word(kTypeUnicode, 0, 4), {0x41, 0x00, 0x42, 0x00}, {0x00, 0x41, 0x00, 0x42}},
        {"unicode_with_mark_untouched", make_type_word(kTypeUnicode, 0, 4), {0xFF, 0xFE, 0x41, 0x00}, {0xFF, 0xFE, 0x41, 0x00}},
        {"varbinary_length_only", make_type_word(kTypeVarbin, 0, 5), {3, 0, 1, 2, 3}, {0, 3, 1, 2, 3}},
        {"varchar_length_only", make_type_word(kTypeVarchar, 0, 5), {2, 0, 'a', 'b', 0}, {0, 2, 'a', 'b', 0}},
        {"date_year", make_type_word(kTypeDate, 0, 4), {0xD2, 0x07, 12, 25}, {0x07, 0xD2, 12, 25}},
        {"datetime_year", make_type_word(kTypeDatetime, 0, 8), {0xD2, 0x07, 12, 25, 1, 2, 3, 4}, {0x07, 0xD2, 12, 25, 1, 2, 3, 4}},
        {"int2", make_type_word(kTypeInt, 0, 2), {1, 2}, {2, 1}},
        {"word4", make_type_word(kTypeWord, 0, 4), {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"int3_untouched", make_type_word(kTypeInt, 0, 3), {1, 2, 3}, {1, 2, 3}},
        {"int8_untouched", make_type_word(kTypeInt, 0, 8), {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"real4", make_type_word(kTypeReal, 0, 4), {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"real8_one", make_type_word(kTypeReal, 0, 8), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"blob_reference_untouched", make_type_word(kTypeLongbin, 0, 4), {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"clob_reference_untouched", make_type_word(kTypeLongchar, 0, 4), {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"char_untouched", make_type_word(kTypeChar, 0, 2), {'a', 'b'}, {'a', 'b'}},
        {"decimal_untouched", make_type_word(kTypeDecimal, 2, 2), {0x12, 0x34}, {0x12, 0x34}},
    };
    for (const ValueCase& c : cases) {
        std::vector<uint8_t> v = c.value;
        SWAP_LITERAL_DATA_TYPE(kSend, c.type, v.data(), v.size());
        EXPECT_EQ(v, c.converted) << c.name;
        std::vector<uint8_t> model = c.value;
        // The model is held to the same literal bytes, so a mistake shared by converter and model
        // cannot pass as agreement.
        convert_value(model.data(), c.type, true);
        EXPECT_EQ(model, c.converted) << c.name << " (the test's model)";
        std::vector<uint8_t> untouched = c.value;
        SWAP_LITERAL_DATA_TYPE({0, 0, 0, 0}, c.type, untouched.data(), untouched.size());
        EXPECT_EQ(untouched, c.value) << c.name << ": bs_flag 0";
    }
    // A real double instead of literal bytes: 1.0 is 0x3FF0000000000000 in IEEE 754, so after
    // sending, the byte with the sign and upper exponent bits must come first.
    double one = 1.0;
    uint8_t bytes[8];
    std::memcpy(bytes, &one, 8);
    SWAP_LITERAL_DATA_TYPE(kSend, make_type_word(kTypeReal, 0, 8), bytes, 8);
    EXPECT_EQ(load_be64(bytes), 0x3FF0000000000000u);
}

}  // namespace
}  // namespace qx::test

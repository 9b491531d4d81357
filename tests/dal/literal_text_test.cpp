// Literals made from other literals' bytes and text, and client blob literals.
#include "dal/literals/literal_text.h"
#include "tests/dal/dal_fixture.h"
#include "values/blob_reference.h"

namespace qx::test {
namespace {

// A varchar value starts with its length in two bytes and its text follows at offset 2. The string
// is built from that length and not from a terminator, so digits lost or added by a conversion
// show up in the comparison.
std::string varchar_text(const Literal* literal) {
    const uint8_t* value = literal_value(literal);
    return std::string(reinterpret_cast<const char*>(value) + 2, load_value<uint16_t>(value));
}

TEST_F(DalTest, make_hex_literal_shows_the_bytes_of_a_value) {
    struct Case {
        const char* what;
        Literal* literal;
        int upper;
        // Counts digits, not bytes; 0 sets no limit.
        int32_t max;
        std::string digits;
    };
    // Each unit is shown low byte first, so 0x41 gives 4100 and 0x263A gives 3A26. The 0 unit ends
    // the text, and 0x42 after it must not appear.
    const uint16_t text[4] = {0x41, 0x263A, 0, 0x42};
    // Integers are shown highest byte first, so 258 (0x102) gives 00000102. A limit keeps the last
    // digits of an integer and is rounded down to whole bytes: 4 leaves 0102, and 3 leaves 02.
    // DECIMAL keeps its first bytes instead, so 01 25 cut to two digits gives 01.
    const Case cases[] = {
        {"INT4 258", new_int4_literal(258), 1, 0, "00000102"},
        {"INT4 258, at most 4 digits", new_int4_literal(258), 1, 4, "0102"},
        {"INT4 258, at most 3 digits", new_int4_literal(258), 1, 3, "02"},
        {"SMALLINT", new_basic_literal(make_type_word(kTypeInt, 0, 2), "\x34\x12"), 1, 0, "1234"},
        {"unsigned byte", new_basic_literal(make_type_word(kTypeWord, 0, 1), "\xAB"), 0, 0, "ab"},
        {"NULL", new_basic_literal(make_type_word(kTypeInt, 0, 4), nullptr), 1, 0, "$NULL"},
        {"varchar ab", new_varchar_literal("ab", 2), 1, 0, "6162"},
        {"unicode up to its first 0", new_unicode_literal(text, 4), 1, 0, "41003A26"},
        {"CHAR by its length", new_basic_literal(make_type_word(kTypeChar, 0, 3), "a\0b"), 0, 0,
         "610062"},
        {"DECIMAL from the start",
         new_basic_literal(make_type_word(kTypeDecimal, 2, 2), "\x01\x25"), 1, 2, "01"},
    };
    for (const Case& c : cases) {
        // The source literal is left to the caller, which is why the loop frees both it and the
        // result.
        Literal* hex = make_hex_literal(c.upper, c.max, c.literal);
        ASSERT_NE(hex, nullptr) << c.what;
        EXPECT_EQ(type_code(hex->type), kTypeVarchar) << c.what;
        // A NULL source gives an ordinary text, $NULL, and not a NULL literal.
        EXPECT_FALSE(literal_is_null(hex)) << c.what;
        EXPECT_EQ(literal_count(hex), 0u) << c.what;
        EXPECT_EQ(varchar_text(hex), c.digits) << c.what;
        // A 0 byte follows the digits; the 2 steps over the length in front of them.
        EXPECT_EQ(literal_value(hex)[2 + c.digits.size()], 0) << c.what;
        free_literal(hex);
        free_literal(c.literal);
    }
    EXPECT_EQ(make_hex_literal(1, 0, nullptr), nullptr);
}

TEST_F(DalTest, make_hex_literal_shows_at_most_32767_bytes) {
    const std::string big(40000, '\x5A');
    Literal* value = new_basic_literal(make_type_word(kTypeBin, 0, 40000), big.data());
    Literal* hex = make_hex_literal(1, 0, value);
    ASSERT_NE(hex, nullptr);
    // 32767 bytes make 65534 digits, the largest even count that a 16-bit length can hold.
    EXPECT_EQ(load_value<uint16_t>(literal_value(hex)), 65534);
    // The type's length is 65534 digits plus the two length bytes and the closing 0.
    EXPECT_EQ(type_length(hex->type), 65537u);
    const std::string digits = varchar_text(hex);
    EXPECT_EQ(digits.substr(0, 4), "5A5A");
    // This looks for a character other than 5 or A, so bytes left unwritten within the counted
    // length would be found.
    EXPECT_EQ(digits.find_first_not_of("5A"), std::string::npos);
    free_literal(hex);
    free_literal(value);
}

TEST_F(DalTest, to_cstring_literal_converts_and_turns_null_into_the_empty_string) {
    // The conversion takes over its argument, so only the result is freed here.
    Literal* text = to_cstring_literal(new_int4_literal(42));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(type_code(text->type), kTypeCstring);
    EXPECT_STREQ(reinterpret_cast<const char*>(literal_value(text)), "42");
    free_literal(text);

    Literal* empty = to_cstring_literal(new_varchar_literal(nullptr, 5));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->type, 0x1005u);
    EXPECT_FALSE(literal_is_null(empty));
    EXPECT_EQ(literal_value(empty)[0], 0);
    free_literal(empty);
}

TEST_F(DalTest, cat_literal_concatenates_texts) {
    // Both arguments are taken over as well; the test frees just the joined text.
    Literal* both = cat_literal(new_varchar_literal("ab", 2), new_varchar_literal("cd", 2));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(varchar_text(both), "abcd");
    free_literal(both);
}

TEST_F(DalTest, new_blob_literal_refers_to_a_new_local_blob) {
    Literal* blob = new_blob_literal(1);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(type_code(blob->type), kTypeLongbin);
    const auto& reference = *reinterpret_cast<const BlobReference*>(literal_value(blob));
    EXPECT_EQ(blob_ref_following(reference), 62);
    EXPECT_EQ(blob_ref_kind(reference), 1);
    EXPECT_EQ(blob_ref_length(reference), 0u);
    // The id is copied out because the reference points into the literal's value, which is gone
    // after free_literal.
    const int32_t id = static_cast<int32_t>(blob_ref_client_id(reference));
    // The same id must stand in the value as four big-endian bytes at offset 24.
    EXPECT_EQ(load_be32(literal_value(blob) + 24), static_cast<uint32_t>(id));
    ASSERT_EQ(blobs.count(id), 1u);
    // The size is written into the literal's value in place, so the reference taken above sees 300
    // without being fetched again.
    set_blob_size(blob, 300);
    EXPECT_EQ(blob_ref_length(reference), 300u);
    free_literal(blob);
    EXPECT_EQ(blobs.count(id), 0u);  // the literal's reference was the blob's only one
}

TEST_F(DalTest, a_failed_blob_literal_drops_the_blob_again) {
    start_shortage();
    EXPECT_EQ(new_blob_literal(0), nullptr);
    // The shortage ends before the checks, so that only the creation of the literal runs under it.
    end_shortage();
    EXPECT_TRUE(blobs.empty());
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.back().code, -10112);
}

TEST_F(DalTest, a_blob_store_failure_is_raised_as_a_client_error) {
    ClientBlobStoreServices failing;
    // The store reports failure through the error argument and returns 0 in place of an id.
    failing.new_blob = [](int16_t* error) -> int32_t {
        *error = -10015;
        return 0;
    };
    register_client_blob_store(failing);
    EXPECT_EQ(new_blob_literal(1), nullptr);
    // The count is asserted first because the lines below index the first entry. The store's code
    // must arrive unchanged, with secondary code 0 and class 1.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, -10015);
    EXPECT_EQ(raised[0].secondary, 0);
    EXPECT_EQ(raised[0].error_class, 1);
}

}  // namespace
}  // namespace qx::test

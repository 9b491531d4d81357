/*
 * Checks how much of a key counts as content and how a 64-byte blob reference lays out its fields.
 * Text lengths are measured first by the plain helpers, then through BTkeylen, which picks the
 * rule from the type word. The blob part writes fields through the setters, compares the raw
 * bytes, then reads the values back through the getters.
 */
#include "values/key_lengths.h"

#include <gtest/gtest.h>

#include <cstring>

#include "values/blob_reference.h"

namespace qx {
namespace {

TEST(KeyLengths, text_lengths_stop_at_zero_and_blanks) {
    const uint16_t unicode[] = {0x41, 0x42, 0, 0};
    // The argument counts bytes and the result counts 16-bit units: 8 bytes span four units, and
    // the zero at index 2 ends the text, giving 2.
    EXPECT_EQ(unicode_keylen(unicode, 8), 2u);
    EXPECT_EQ(unicode_keylen(unicode, 3), 1u);  // never past length / 2 units
    const uint16_t full[] = {0x41, 0x42};
    EXPECT_EQ(unicode_keylen(full, 4), 2u);
    EXPECT_EQ(alpha_keylen("ab  \0", 5), 2u);
    // A blank inside the text still counts; just the trailing blanks are dropped, so "abc d" keeps
    // all 5.
    EXPECT_EQ(alpha_keylen("abc d", 5), 5u);
    EXPECT_EQ(alpha_keylen("   ", 3), 0u);
}

TEST(KeyLengths, effective_length_by_type) {
    uint8_t char_key[10] = {'a', 'b'};
    // The count is stored low byte first and its own two bytes belong to the key: 2 + 3 = 5.
    uint8_t varchar_key[12] = {3, 0, 'x', 'y', 'z'};
    // A count of 255 would need 257 bytes, so the declared length of 4 caps the result.
    uint8_t long_varchar[4] = {0xFF, 0x00};
    const uint16_t unicode_key[4] = {'A', 'B', 0, 0};
    uint8_t integer_key[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        const void* key;
        TypeWord type;
        size_t length;
    };
    const Case cases[] = {
        {"CHAR", char_key, make_type_word(kTypeChar, 0, 10), 2},
        {"VARCHAR", varchar_key, make_type_word(kTypeVarchar, 0, 12), 5},
        {"VARCHAR count beyond its length", long_varchar, make_type_word(kTypeVarchar, 0, 4), 4},
        {"UNICODE", unicode_key, make_type_word(kTypeUnicode, 0, 8), 4},
        {"nullable UNICODE", unicode_key, make_type_word(22, 0, 8), 4},
        {"nullable CHAR", char_key, make_type_word(23, 0, 10), 2},
        {"INTEGER", integer_key, make_type_word(kTypeInt, 0, 4), 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BTkeylen(c.key, c.type), c.length) << c.what;
    }
}

TEST(BlobReferences, fields_are_big_endian_at_their_offsets) {
    BlobReference ref;
    // Filling with 0xFF first means a byte that init_blob_reference leaves unwritten shows up as
    // nonzero.
    std::memset(&ref, 0xFF, sizeof(ref));
    init_blob_reference(&ref);
    EXPECT_EQ(ref.bytes[0], 0);
    EXPECT_EQ(ref.bytes[1], 62);
    for (int i = 2; i < 64; ++i) {
        EXPECT_EQ(ref.bytes[i], 0) << i;
    }
    set_blob_ref_kind(ref, 2);
    set_blob_ref_length(ref, 0x01020304);
    set_blob_ref_reserved(ref, 0x05060708);
    set_blob_ref_database(ref, 0x090A0B0C);
    set_blob_ref_id(ref, 0x0D0E0F10);
    set_blob_ref_temporary(ref, 1);
    set_blob_ref_header_size(ref, 0x1112);
    const uint8_t expected[24] = {0, 62, 0,  2,  1,  2,  3,  4,  5, 6, 7,    8,
                                  9, 10, 11, 12, 13, 14, 15, 16, 0, 1, 0x11, 0x12};
    EXPECT_EQ(std::memcmp(ref.bytes, expected, 24), 0);
    EXPECT_EQ(blob_ref_following(ref), 62);
    EXPECT_EQ(blob_ref_kind(ref), 2);
    EXPECT_EQ(blob_ref_length(ref), 0x01020304u);
    EXPECT_EQ(blob_ref_reserved(ref), 0x05060708u);
    EXPECT_EQ(blob_ref_database(ref), 0x090A0B0Cu);
    EXPECT_EQ(blob_ref_id(ref), 0x0D0E0F10u);
    EXPECT_EQ(blob_ref_temporary(ref), 1);
    EXPECT_EQ(blob_ref_header_size(ref), 0x1112);
}

}  // namespace
}  // namespace qx

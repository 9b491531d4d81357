// The token-list builder: one table of builder calls -> finished bytes, then growth,
// refusals and the hand-over of the buffer.
#include <functional>

#include "dal/tokens/token_list.h"
#include "tests/dal/dal_fixture.h"
#include "values/unicode/conversion_table.h"

namespace qx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds the token of a literal made for the purpose, then frees the literal.
int add_value(TokenList* list, Literal* literal, const ConversionTable* table = nullptr) {
    // The result is taken before the literal is freed. The literal goes on refusal too, so a
    // caller can pass a freshly made one and must not use it afterwards.
    const int rc = add_literal_token(list, literal, table);
    free_literal(literal);
    return rc;
}

template <class T>
Literal* number(uint32_t code, T value) {
    // The size of T becomes the length in the type word, and that length picks the token: int16_t
    // with kTypeInt gives the two-byte integer token 0C.
    return new_basic_literal(make_type_word(code, 0, sizeof(T)), &value);
}

struct BuildCase {
    const char* what;
    std::function<void(TokenList*)> build;
    Bytes bytes;  // the finished list, end token included
};

// The expected bytes follow a few patterns. Numbers are little-endian after a one-byte code,
// variable-length values carry a two-byte length, and strings and names end in a zero byte. The
// builders leave out the end token, which is added on finishing, yet it is part of the expected
// bytes.
std::vector<BuildCase> build_cases() {
    return {
        {"nothing", [](TokenList*) {}, {0x01}},
        {"lines 5, 6, 7",
         [](TokenList* l) {
             add_line_token(l, 5);
             add_line_token(l, 6);
             add_line_token(l, 7);
         },
         {0x02, 0x07, 0x00, 0x01}},
        {"a line above 65535",
         [](TokenList* l) { add_line_token(l, 70000); },
         {0x02, 0xFF, 0xFF, 0x01}},
        {"NULL DECIMAL(4 bytes, scale 2)",
         [](TokenList* l) { add_null_token(l, make_type_word(kTypeDecimal, 2, 4)); },
         {0x27, 0x14, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"NULL varchar, NULL varbinary, NULL LONGCHAR",
         [](TokenList* l) {
             // The declared lengths 10, 10 and 64 do not show up, as a null of these types has
             // length zero. Only the varchar has a third zero byte, for the terminator that
             // strings carry.
             add_null_token(l, make_type_word(kTypeVarchar, 0, 10));
             add_null_token(l, make_type_word(kTypeVarbin, 0, 10));
             add_null_token(l, make_type_word(kTypeLongchar, 0, 64));
         },
         {0x27, 0x16, 0x00, 0x00, 0x00, 0x27, 0x17, 0x00, 0x00, 0x27, 0x18, 0x00, 0x00, 0x01}},
        {"NULL INT4 literal",
         [](TokenList* l) {
             // A null literal takes the null form, but a fixed-size type still sends its full
             // width, here four zero bytes.
             add_value(l, new_basic_literal(make_type_word(kTypeInt, 0, 4), nullptr));
         },
         {0x27, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"varchar abc",
         [](TokenList* l) { add_value(l, new_varchar_literal("abc", 3)); },
         {0x16, 0x03, 0x00, 0x61, 0x62, 0x63, 0x00, 0x01}},
        {"cstring ab",
         [](TokenList* l) {
             // The length of a cstring runs to its first zero byte, so 2 is sent although the type
             // has 4 bytes. The CHAR(5) case below keeps its padding: length 5, five bytes and
             // then the terminator.
             add_value(l, new_basic_literal(make_type_word(kTypeCstring, 0, 4), "ab\0"));
         },
         {0x16, 0x02, 0x00, 0x61, 0x62, 0x00, 0x01}},
        {"CHAR(5) ab",
         [](TokenList* l) {
             add_value(l, new_basic_literal(make_type_word(kTypeChar, 0, 5), "ab\0\0\0"));
         },
         {0x16, 0x05, 0x00, 0x61, 0x62, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"varbinary and binary",
         [](TokenList* l) {
             // Both binary types share token 17 and have no terminator, unlike the strings above.
             add_value(l, make_var_literal(kTypeVarbin, "\x0A\xFF", 2));
             add_value(l, new_basic_literal(make_type_word(kTypeBin, 0, 1), "\x07"));
         },
         {0x17, 0x02, 0x00, 0x0A, 0xFF, 0x17, 0x01, 0x00, 0x07, 0x01}},
        {"INT4 5",
         [](TokenList* l) { add_value(l, new_int4_literal(5)); },
         {0x0D, 0x05, 0x00, 0x00, 0x00, 0x01}},
        {"integers of 1 and 2 bytes",
         [](TokenList* l) {
             // Each integer width has a code of its own, 1D for one byte and 0C for two, so no
             // length is stored.
             add_value(l, number<int8_t>(kTypeInt, -1));
             add_value(l, number<int16_t>(kTypeInt, 2));
         },
         {0x1D, 0xFF, 0x0C, 0x02, 0x00, 0x01}},
        {"unsigned of 1, 2, 4 bytes",
         [](TokenList* l) {
             add_value(l, number<uint8_t>(kTypeWord, 7));
             add_value(l, number<uint16_t>(kTypeWord, 7));
             add_value(l, number<uint32_t>(kTypeWord, 7));
         },
         {0x1E, 0x07, 0x1F, 0x07, 0x00, 0x20, 0x07, 0x00, 0x00, 0x00, 0x01}},
        {"floats of 4, 8, 10, 12 bytes",
         [](TokenList* l) {
             // The four widths are told apart by their codes 0E, 0F, 21 and 22 alone, followed by
             // exactly 4, 8, 10 and 12 bytes of value.
             add_value(l, number<float>(kTypeReal, 0));
             add_value(l, number<double>(kTypeReal, 0));
             const uint8_t ten[10] = {}, twelve[12] = {};
             add_value(l, new_basic_literal(make_type_word(kTypeReal, 0, 10), ten));
             add_value(l, new_basic_literal(make_type_word(kTypeReal, 0, 12), twelve));
         },
         {0x0E, 0, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0, 0, 0, 0,   0,
          0,    0, 0, 0, 0, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0x01}},
        {"TIME, DATE, TIMESTAMP, BOOLEAN",
         [](TokenList* l) {
             // The values have four different bytes so that the byte order shows: 0x01020304 is
             // sent as 04 03 02 01.
             add_value(l, number<uint32_t>(kTypeTime, 0x01020304));
             add_value(l, number<uint32_t>(kTypeDate, 0x05060708));
             add_value(l, number<uint64_t>(kTypeDatetime, 0));
             // The boolean's byte is passed on as it is, so 2 stays 2 and is not reduced to 1.
             add_value(l, new_boolean_literal(2));
         },
         {0x11, 0x04, 0x03, 0x02, 0x01, 0x10, 0x08, 0x07, 0x06, 0x05, 0x12,
          0,    0,    0,    0,    0,    0,    0,    0,    0x0B, 0x02, 0x01}},
        {"MONEY 12.50",
         [](TokenList* l) {
             // The length 3 counts only the value bytes 00 12 50. The scale 2 stands between them
             // as 02 00 and is not included in the length.
             add_value(l, new_basic_literal(make_type_word(kTypeMoney, 2, 3), "\x00\x12\x50"));
         },
         {0x15, 0x03, 0x00, 0x02, 0x00, 0x00, 0x12, 0x50, 0x01}},
        {"object name t, as a name and as a literal",
         [](TokenList* l) {
             add_name_token(l, "t");
             // The type is 4 bytes long, but the name ends at its first zero byte, so both calls
             // give the same token.
             add_value(l, new_basic_literal(make_type_word(kTypeObjname, 0, 4), "t\0\0"));
         },
         {0x03, 0x74, 0x00, 0x03, 0x74, 0x00, 0x01}},
        {"units: name, keyword, extended keyword, punctuation, line",
         [](TokenList* l) {
             LexicalUnit unit{};
             // The four words reach four forms: a name with its text, a one-byte keyword, an
             // extended keyword of two bytes behind 04, and one-byte punctuation.
             for (const char* word : {"x", "while", "trans", ";"}) {
                 identify_name(&unit, word);
                 add_token(l, &unit);
             }
             // The unit is cleared so that nothing identify_name left from the semicolon is
             // carried into the line unit.
             unit = LexicalUnit{};
             unit.code = kUnitLine;
             unit.line = 9;
             add_token(l, &unit);
             unit.code = kUnitEmpty;
             add_token(l, &unit);
             unit.code = kUnitLiteral;  // a literal unit without a literal adds nothing
             add_token(l, &unit);
         },
         {0x03, 0x78, 0x00, 0x87, 0x04, 0x7D, 0x30, 0x02, 0x09, 0x00, 0x01}},
        {"a pushed value between reserved words",
         [](TokenList* l) {
             add_res_token(l, kUnitSelect);
             add_res_token(l, kTokenPushedValue);
             // The end token is asked for twice here and once more by finishing, yet the list
             // holds a single 01.
             add_res_token(l, kTokenEnd);
             add_res_token(l, kTokenEnd);
         },
         {0x85, 0x09, 0x01}},
    };
}

TEST_F(DalTest, builder_calls_give_these_bytes) {
    for (const BuildCase& c : build_cases()) {
        TokenList list{};
        c.build(&list);
        uint32_t length = 0;
        // Finishing hands the buffer to the caller, who must release it with free_tokens. The list
        // is left without one, as checked below.
        uint8_t* finished = get_token_list(&list, &length);
        ASSERT_NE(finished, nullptr) << c.what;
        EXPECT_EQ(Bytes(finished, finished + length), c.bytes) << c.what;
        EXPECT_EQ(valid_token_list(finished, length), 1) << c.what;
        // Stepping visits the list without knowing its tokens and stops at its end.
        const uint8_t* p = finished;
        // The limit of 100 steps ends the loop if a token were ever stepped over with no advance,
        // so a failure shows up as a wrong position and not as a hang.
        for (int n = 0; n < 100 && *p != kTokenEnd; ++n) p = step_token(p, nullptr);
        EXPECT_EQ(p, finished + length - 1) << c.what;
        EXPECT_EQ(list.buffer, nullptr);
        free_tokens(finished);
    }
}

TEST_F(DalTest, strings_are_converted_through_the_table_and_binaries_are_not) {
    ConversionTable table{};
    // Mapping each byte to its upper case makes the conversion visible: ab becomes AB, while the
    // binary e must come through unchanged.
    for (int b = 0; b < 256; ++b) table.maps.backward[b] = static_cast<uint8_t>(sql_toupper(b));
    TokenList list{};
    add_value(&list, new_varchar_literal("ab", 2), &table);
    add_value(&list, new_basic_literal(make_type_word(kTypeChar, 0, 1), "c"), &table);
    add_value(&list, new_basic_literal(make_type_word(kTypeCstring, 0, 2), "d"), &table);
    add_value(&list, make_var_literal(kTypeVarbin, "e", 1), &table);
    uint32_t length = 0;
    uint8_t* finished = get_token_list(&list, &length);
    EXPECT_EQ(Bytes(finished, finished + length),
              (Bytes{0x16, 0x02, 0x00, 'A', 'B',  0x00, 0x16, 0x01, 0x00, 'C', 0x00,
                     0x16, 0x01, 0x00, 'D', 0x00, 0x17, 0x01, 0x00, 'e',  0x01}));
    free_tokens(finished);
}

TEST_F(DalTest, values_without_a_kind_or_beyond_65535_bytes_are_refused_whole) {
    TokenList list{};
    // One token goes in first, so a refused value can be seen to leave the list at a length of 1
    // with no half-written token behind.
    add_res_token(&list, kUnitSelect);
    const std::string big(70000, 'x');
    const uint8_t units[4] = {'a', 0, 'b', 0};
    DeclaredType object{};
    object.kind = kDeclaredClass;
    // The reasons differ: the first two are too long for a two-byte length, the Unicode, object
    // and cursor literals have no token kind, and an integer of 3 bytes matches no width that has
    // a code.
    for (Literal* refused :
         {new_basic_literal(make_type_word(kTypeChar, 0, 70000), big.data()),
          new_basic_literal(make_type_word(kTypeDecimal, 0, 70000), big.data()),
          new_unicode_literal(reinterpret_cast<const UniChar*>(units), 2), new_literal(&object),
          new_basic_literal(make_type_word(kTypeCursor, 0, 4), units),
          new_basic_literal(make_type_word(kTypeInt, 0, 3), units)}) {
        EXPECT_EQ(add_value(&list, refused), -1);
        EXPECT_EQ(list.used, 1u);
    }
    for (TypeWord type :
         {make_type_word(kTypeUnicode, 0, 8), make_type_word(kTypeCursor, 0, 4),
          make_type_word(kTypeGeneric, 0, 0), make_type_word(kTypeMoney, 0, 70000)}) {
        EXPECT_EQ(add_null_token(&list, type), -1);
        EXPECT_EQ(list.used, 1u);
    }
    // 65536 is the first length that does not fit into two bytes. The call further down shows that
    // 65535 is still accepted.
    EXPECT_EQ(alloc_var_token(&list, kTokenString, 65536), nullptr);
    EXPECT_EQ(alloc_dec_token(&list, kTokenDecimal, 0, 65536), nullptr);
    EXPECT_EQ(list.used, 1u);
    uint8_t* value = alloc_var_token(&list, kTokenBinary, 65535);
    ASSERT_NE(value, nullptr);
    // That is 1 for SELECT, 3 for the code and the two-byte length, and the value itself. A binary
    // adds no terminator.
    EXPECT_EQ(list.used, 1u + 3 + 65535);
    free_token_list(&list);
}

TEST_F(DalTest, capacity_grows_in_the_documented_steps) {
    TokenList list{};
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 121; ++i) {
        add_res_token(&list, kUnitComma);
        // Tokens are one byte each, so the capacity is noted just when it changes: at tokens 1,
        // 17, 25, 33 and 121.
        if (capacities.empty() || capacities.back() != list.capacity)
            capacities.push_back(list.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{16, 24, 32, 120, 248}));
    for (int i = 121; i < 249; ++i) add_res_token(&list, kUnitComma);
    // The 249th token no longer fits into 248 bytes and adds a step of 128, giving 376.
    EXPECT_EQ(list.capacity, 376u);
    // Beyond 64 KiB the capacity at least doubles, so large lists build in linear time.
    while (list.used < 70000) add_res_token(&list, kUnitComma);
    const uint32_t big = list.capacity;
    // Steps of 128 from 120 reach 65528 as the last capacity below 64 KiB. The next growth must
    // give at least twice that, 131056, which is already enough for the 70000 tokens.
    EXPECT_GE(big, 2u * 65528u);
    free_token_list(&list);
    EXPECT_EQ(list.capacity, 0u);
}

TEST_F(DalTest, finishing_twice_or_duplicating_never_doubles_the_end_token) {
    TokenList list{};
    add_name_token(&list, "a");
    uint8_t* copy = dup_token_list(&list);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, list.buffer);
    EXPECT_EQ(Bytes(copy, copy + 4), (Bytes{0x03, 'a', 0x00, 0x01}));
    // Duplicating also finishes the source list: 3 bytes for the name plus the end token make 4.
    // That is why get_token_list afterwards still returns 4 bytes and not 5.
    EXPECT_EQ(token_list_offset(&list), 4u);
    uint32_t length = 0;
    uint8_t* finished = get_token_list(&list, &length);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Bytes(finished, finished + length), (Bytes{0x03, 'a', 0x00, 0x01}));
    free_tokens(copy);
    free_tokens(finished);
    free_tokens(nullptr);
}

TEST_F(DalTest, a_wrapped_buffer_is_a_full_builder) {
    // The buffer comes from alloc_memory because the builder takes it over. It is exactly full, so
    // adding the end token has to grow it, and the old pointer must not be used after that.
    auto* buffer = static_cast<uint8_t*>(alloc_memory(3));
    std::memcpy(buffer, "\x03x", 3);
    TokenList list{};
    create_token_list(&list, buffer, 3);
    EXPECT_EQ(list.capacity, 3u);
    EXPECT_EQ(token_list_offset(&list), 3u);
    uint32_t length = 0;
    uint8_t* finished = get_token_list(&list, &length);
    EXPECT_EQ(Bytes(finished, finished + length), (Bytes{0x03, 'x', 0x00, 0x01}));
    free_tokens(finished);
}

TEST_F(DalTest, get_token_list_frees_the_buffer_when_finishing_fails) {
    TokenList list{};
    // Sixteen one-byte tokens fill the first capacity exactly, so the next token of any kind needs
    // memory.
    for (int i = 0; i < 16; ++i) add_res_token(&list, kUnitComma);
    ASSERT_EQ(list.capacity, 16u);
    start_shortage();
    uint32_t length = 7;
    EXPECT_EQ(add_ext_token(&list, 1), 0);
    // A failed growth leaves the tokens already in the list as they were.
    EXPECT_EQ(list.used, 16u);
    // The end token cannot be added either, so there is no finished list to hand over. The length
    // output stays at 7, and the buffer is released here, leaving the caller nothing to free.
    EXPECT_EQ(get_token_list(&list, &length), nullptr);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(list.buffer, nullptr);
    end_shortage();
}

}  // namespace
}  // namespace qx::test

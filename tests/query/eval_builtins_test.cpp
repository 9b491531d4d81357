// The built-in functions of three arguments: substr, locate, left, right, lpad, rpad,
// replace, translate and if, with their edge cases and NULL operands.
#include <gtest/gtest.h>

#include <functional>

#include "common/base/calc_error.h"
#include "tests/query/eval_fixture.h"
#include "values/blob_reference.h"
#include "values/conversion_control.h"

namespace qx::test {
namespace {

// Builds calls of the three-operand built-ins as expression trees, evaluates them and compares the
// value, the NULL indicator or the error code with what is expected. The first half works on
// literals and on a row with one text and two NULL columns. The second half puts a blob reference
// into a LONGCHAR column and serves the blob's bytes from memory through cc.blob_reader. That
// reader also records the database it was asked for and its largest read, so the tests can check
// how a blob was fetched as well as what came out.
constexpr OperatorWord builtin(uint32_t number) {
    return make_operator(kClassBuiltin, number, 3);
}
constexpr OperatorWord kIf = builtin(8);
constexpr OperatorWord kSubstr = builtin(9);
constexpr OperatorWord kLocate = builtin(10);
constexpr OperatorWord kLpad = builtin(18);
constexpr OperatorWord kReplace = builtin(20);
constexpr OperatorWord kRpad = builtin(21);
constexpr OperatorWord kTranslate = builtin(23);
constexpr OperatorWord kLeft = builtin(29);
constexpr OperatorWord kRight = builtin(30);

// The default result type caps a text at 20 characters. Calls that give a number or a fixed-length
// text must pass their own type, because eval copies as many bytes as the result type is long.
ExpressionNode* call(OperatorWord word, ExpressionNode* a, ExpressionNode* b, ExpressionNode* c,
                     TypeWord type = kVarchar20) {
    return op(word, type, {a, b, c});
}

class EvalBuiltins : public EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        // columns() lays out and sizes the row, so it has to run before the setters look up their
        // places in it. Columns 2 and 3 give the tests a NULL number and a NULL text.
        columns({kVarchar20, kInt4Type, kVarchar20});
        set_varchar(1, "abcdef");
        set_null(2);
        set_null(3);
    }
};

// For substr a negative start counts from the end, so -2 in "abcdef" starts at "e", and length 0
// runs to the end. A negative length takes characters that end at the start position: (3, -2)
// gives "bc", and (1, -3) is cut to "a" because nothing lies before it. A start outside the text
// gives an empty text.
TEST_F(EvalBuiltins, text_functions_give_the_expected_texts) {
    struct Case {
        const char* name;
        // A builder instead of a finished tree: each tree comes into being just before eval takes
        // it over, so a failed assertion leaves no trees behind that nobody would release.
        std::function<ExpressionNode*()> build;
        const char* expected;
    };
    // left and right cut at the n-th occurrence, counted from the end if negative: the second "c"
    // of "abcabc" is at 6, so left gives "abcab". An occurrence that is not there gives an empty
    // text, not the whole one. replace goes on behind each match, so "aaa" has one "aa" and
    // becomes "ba". Padding to 99 stops at the 20 characters of the result type. A condition that
    // is maybe makes if choose its last operand, as false does.
    const Case cases[] = {
        {"substr(abcdef, 2, 3)", [] { return call(kSubstr, col(0, 1, kVarchar20), lit(2), lit(3)); }, "bcd"},
        {"substr(abcdef, -2, 0)", [] { return call(kSubstr, col(0, 1, kVarchar20), lit(-2), lit(0)); }, "ef"},
        {"substr(abcdef, 3, -2)", [] { return call(kSubstr, col(0, 1, kVarchar20), lit(3), lit(-2)); }, "bc"},
        {"substr(abcdef, 5, 9)", [] { return call(kSubstr, col(0, 1, kVarchar20), lit(5), lit(9)); }, "ef"},
        {"substr(abcdef, 1, -3)", [] { return call(kSubstr, col(0, 1, kVarchar20), lit(1), lit(-3)); }, "a"},
        {"substr(abc, 5, 1)", [] { return call(kSubstr, vtext("abc"), lit(5), lit(1)); }, ""},
        {"substr(abc, -9, 2)", [] { return call(kSubstr, vtext("abc"), lit(-9), lit(2)); }, ""},
        {"left(abc, a, 1)", [] { return call(kLeft, vtext("abc"), vtext("a"), lit(1)); }, ""},
        {"left(abc, x, 1)", [] { return call(kLeft, vtext("abc"), vtext("x"), lit(1)); }, ""},
        {"left(abcabc, c, 2)", [] { return call(kLeft, vtext("abcabc"), vtext("c"), lit(2)); }, "abcab"},
        {"left(abcabc, b, -1)", [] { return call(kLeft, vtext("abcabc"), vtext("b"), lit(-1)); }, "abca"},
        {"right(abc, c, 1)", [] { return call(kRight, vtext("abc"), vtext("c"), lit(1)); }, ""},
        {"right(abcabc, b, 1)", [] { return call(kRight, vtext("abcabc"), vtext("b"), lit(1)); }, "cabc"},
        {"right(abc, x, 1)", [] { return call(kRight, vtext("abc"), vtext("x"), lit(1)); }, ""},
        {"translate(abc, ab, x)", [] { return call(kTranslate, vtext("abc"), vtext("ab"), vtext("x")); }, "xc"},
        {"translate(abca, a, '')", [] { return call(kTranslate, vtext("abca"), vtext("a"), vtext("")); }, "bc"},
        {"replace(abcabc, bc, X)", [] { return call(kReplace, vtext("abcabc"), vtext("bc"), vtext("X")); }, "aXaX"},
        {"replace(aaa, aa, b)", [] { return call(kReplace, vtext("aaa"), vtext("aa"), vtext("b")); }, "ba"},
        {"replace(abc, '', X)", [] { return call(kReplace, vtext("abc"), vtext(""), vtext("X")); }, "abc"},
        {"lpad(ab, 5, xy)", [] { return call(kLpad, vtext("ab"), lit(5), vtext("xy")); }, "xyxab"},
        {"rpad(ab, 5, xy)", [] { return call(kRpad, vtext("ab"), lit(5), vtext("xy")); }, "abxyx"},
        {"lpad(abcdef, 3, x)", [] { return call(kLpad, vtext("abcdef"), lit(3), vtext("x")); }, "abc"},
        {"rpad(ab, 5, '')", [] { return call(kRpad, vtext("ab"), lit(5), vtext("")); }, "ab"},
        {"lpad(ab, -1, x)", [] { return call(kLpad, vtext("ab"), lit(-1), vtext("x")); }, ""},
        {"rpad(ab, 99, x) cut at capacity",
         [] { return call(kRpad, vtext("ab"), lit(99), vtext("x")); }, "abxxxxxxxxxxxxxxxxxx"},
        {"replace growing past capacity",
         [] { return call(kReplace, vtext("aaaaaaaaaaaa"), vtext("a"), vtext("xy")); }, "xyxyxyxyxyxyxyxyxyxy"},
        {"if(true, yes, no)", [] { return call(kIf, eq(lit(1), lit(1)), vtext("yes"), vtext("no")); }, "yes"},
        {"if(false, yes, no)", [] { return call(kIf, eq(lit(1), lit(2)), vtext("yes"), vtext("no")); }, "no"},
        {"if(maybe, yes, no)", [] { return call(kIf, eq(col(0, 2), lit(2)), vtext("yes"), vtext("no")); }, "no"},
    };
    for (const Case& c : cases) {
        Value v = eval(c.build());
        // Must stop the test on failure: as_text reads a two-byte count, and a failed evaluation
        // leaves no bytes to read it from.
        ASSERT_TRUE(v.ok) << c.name << ": " << calc_error;
        // Empty results are checked here too: an empty text is a value with indicator 0, not a
        // NULL.
        EXPECT_EQ(v.indicator, 0) << c.name;
        EXPECT_EQ(v.as_text(), c.expected) << c.name;
    }
}

// The result is the position of the match, counted from 1, or 0 when there is none; occurrence 0
// finds nothing. Matches may overlap here, unlike in replace: the second "aa" in "aaa" is at 2.
// Counted from the end, occurrence -2 of "bc" in "abcabc" is the first one, at 2.
TEST_F(EvalBuiltins, locate_counts_occurrences_from_either_end) {
    struct Case {
        const char* text;
        const char* sought;
        int32_t occurrence;
        int32_t expected;
    };
    const Case cases[] = {
        {"abcabc", "bc", 1, 2},  {"abcabc", "bc", 2, 5},  {"abcabc", "bc", 3, 0},
        {"abcabc", "bc", -1, 5}, {"abcabc", "bc", -2, 2}, {"abc", "x", 1, 0},
        {"abc", "a", 0, 0},      {"ab", "abc", 1, 0},     {"aaa", "aa", 2, 2},
    };
    for (const Case& c : cases) {
        Value v = eval(call(kLocate, vtext(c.text), vtext(c.sought), lit(c.occurrence), kInt4Type));
        ASSERT_TRUE(v.ok) << c.text;
        EXPECT_EQ(v.as_int(), c.expected) << "locate(" << c.text << ", " << c.sought << ", " << c.occurrence << ")";
    }
}

TEST_F(EvalBuiltins, fixed_results_are_zero_filled_and_sought_text_padding_counts_as_blanks) {
    Value v = eval(call(kSubstr, vtext("abcdef"), lit(2), lit(2), char_type(4)));
    ASSERT_TRUE(v.ok);
    // Compared as raw bytes because a CHAR has no leading count for as_text to read. The two
    // characters found leave two of the four bytes to be filled with zeros.
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{'b', 'c', 0, 0}));
    // The sought CHAR(3) "b\0\0" searches "b  ".
    const auto sought = [] {
        LiteralNode* node = new_char_literal_expr(char_type(3), "b");
        // The next line writes two bytes behind the "b", so the literal must really be three bytes
        // wide.
        EXPECT_EQ(node->header.type, char_type(3));
        node->value[1] = node->value[2] = 0;
        return &node->header;
    };
    // "b" and its two padding bytes match "b" and two blanks at position 2. In "abc" the "b" is
    // followed by "c", so the padding is not simply dropped from the search.
    EXPECT_EQ(eval(call(kLocate, vtext("ab  c"), sought(), lit(1), kInt4Type)).as_int(), 2);
    EXPECT_EQ(eval(call(kLocate, vtext("abc"), sought(), lit(1), kInt4Type)).as_int(), 0);
}

TEST_F(EvalBuiltins, unicode_texts_count_two_byte_characters) {
    // The length is passed separately because the units contain zero bytes, at which a C string
    // would end. It counts bytes, so three characters need 6.
    const auto unicode = [](const char* units, uint32_t bytes) {
        uint8_t* value = nullptr;
        auto* node = new_node_with_items<LiteralNode, uint8_t>(bytes, &value);
        node->header.kind = kExprLiteral;
        node->header.type = make_type_word(kTypeUnicode, 0, bytes);
        // The node does not find its value by itself: the address handed back for the items has to
        // be stored in it.
        node->value = value;
        std::memcpy(value, units, bytes);
        return &node->header;
    };
    const TypeWord six = make_type_word(kTypeUnicode, 0, 6);
    // Position 2 and length 1 count characters: the result is bytes 2 and 3 of the operand,
    // counted from 0, and zeros fill the rest of the six bytes.
    Value v = eval(call(kSubstr, unicode("a\0b\0c\0", 6), lit(2), lit(1), six));
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{'b', 0, 0, 0, 0, 0}));
    // A one-byte pad holds no two-byte character: nothing to pad with.
    v = eval(call(kLpad, unicode("a\0", 2), lit(3), text("x", char_type(1)), six));
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{'a', 0, 0, 0, 0, 0}));
    // The same kind of call with a whole two-byte pad character: the length 3 means three
    // characters, so two "x" follow the "a" and fill all six bytes.
    v = eval(call(kRpad, unicode("a\0", 2), lit(3), unicode("x\0", 2), six));
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{'a', 0, 'x', 0, 'x', 0}));
}

// NULL is tried as the text, the start, the occurrence, the pad length and the sought text. In the
// last case the condition is true and the chosen operand is NULL, so if passes on that operand's
// indicator although the other operand has a value.
TEST_F(EvalBuiltins, a_null_operand_gives_null_and_if_takes_the_chosen_indicator) {
    const std::function<ExpressionNode*()> builds[] = {
        [] { return call(kSubstr, col(0, 3, kVarchar20), lit(1), lit(2)); },
        [] { return call(kSubstr, vtext("abc"), col(0, 2), lit(2)); },
        [] { return call(kLocate, vtext("abc"), vtext("b"), col(0, 2), kInt4Type); },
        [] { return call(kLpad, vtext("abc"), col(0, 2), vtext("x")); },
        [] { return call(kReplace, vtext("abc"), col(0, 3, kVarchar20), vtext("x")); },
        [] { return call(kIf, eq(lit(1), lit(1)), col(0, 3, kVarchar20), vtext("no")); },
    };
    for (size_t i = 0; i < std::size(builds); ++i) {
        Value v = eval(builds[i]());
        // A NULL result is still a successful evaluation: a value comes back, and only the
        // indicator tells that it is NULL.
        ASSERT_TRUE(v.ok) << "case " << i;
        EXPECT_EQ(v.indicator, 1) << "case " << i;
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Blobs of the test by id, read as the data server's blob reader reads them.
struct FakeBlobs {
    // A blob's id is its index here. The members are static because the reader is a plain function
    // that gets no pointer to the test.
    static inline std::vector<std::string> blobs;
    static inline uint32_t last_database = 0;
    static inline uint32_t largest_read = 0;
    // On entry *length is the number of bytes wanted. On return it is the number that were left
    // from the offset on, not the number copied: asking for 3 bytes at offset 4 of a 10-byte blob
    // copies 3 and reports 6.
    static int16_t read(const void* reference, uint32_t offset, void* dest, uint32_t* length) {
        BlobReference ref;
        std::memcpy(ref.bytes, reference, sizeof ref.bytes);
        last_database = blob_ref_database(ref);
        const std::string& blob = blobs.at(blob_ref_id(ref));
        // An offset at or past the end leaves 0 bytes; the test comes before the subtraction
        // because the unsigned difference would wrap around to a huge count.
        const uint32_t remaining = offset < blob.size() ? static_cast<uint32_t>(blob.size()) - offset : 0;
        const uint32_t n = std::min(*length, remaining);
        // Records the bytes delivered, not those asked for.
        largest_read = std::max(largest_read, n);
        std::memcpy(dest, blob.data() + offset, n);
        *length = remaining;
        return 0;
    }
};

constexpr TypeWord kLongchar = make_type_word(kTypeLongchar, 0, 64);

class EvalBlobTexts : public EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        cc.blob_reader = FakeBlobs::read;
        // The statics outlive a single test, so they are emptied here; ids then start again at 0.
        FakeBlobs::blobs.clear();
        FakeBlobs::largest_read = 0;
        // The column's relation 0 is the table of database 7.
        object_.database = 7;
        // A table list with this one entry makes relation 0 of the expression lead to object_ and
        // its database.
        set_.count = 1;
        set_.entries = &object_;
        process_->table_list = &set_;
        columns({kLongchar});
    }
    // The process and cc must let go of the list and the reader, since set_ and object_ are
    // members that end with the test.
    void TearDown() override {
        process_->table_list = nullptr;
        cc.blob_reader = reader_;
        EvalTest::TearDown();
    }
    // Makes the LONGCHAR column hold a blob of these bytes.
    void hold(const std::string& bytes) {
        BlobReference ref;
        init_blob_reference(&ref);
        // The id is taken before the blob is appended, so the present size is the index the blob
        // is about to get.
        set_blob_ref_id(ref, static_cast<uint32_t>(FakeBlobs::blobs.size()));
        set_blob_ref_length(ref, static_cast<uint32_t>(bytes.size()));
        FakeBlobs::blobs.push_back(bytes);
        set(1, ref.bytes, sizeof ref.bytes);
    }
    int32_t locate(const char* sought, int32_t k) {
        return eval(op(make_operator(kClassBuiltin, 10, 3), kInt4Type,
                       {col(0, 1, kLongchar), vtext(sought), lit(k)}))
            .as_int();
    }

    QueryObject object_{};
    QueryTableSet set_{};
    // Initialised when the fixture is constructed, before SetUp installs the fake, so it holds the
    // reader to put back.
    decltype(cc.blob_reader) reader_ = cc.blob_reader;
};

TEST_F(EvalBlobTexts, substr_left_and_right_read_the_blob_of_the_columns_database) {
    hold("hello, blob world");
    const auto text = [&](OperatorWord word, ExpressionNode* b, ExpressionNode* c) {
        Value v = eval(op(word, kVarchar20, {col(0, 1, kLongchar), b, c}));
        EXPECT_TRUE(v.ok) << calc_error;
        return v.as_text();
    };
    EXPECT_EQ(text(make_operator(kClassBuiltin, 9, 3), lit(8), lit(4)), "blob");
    EXPECT_EQ(text(make_operator(kClassBuiltin, 9, 3), lit(-5), lit(0)), "world");
    // The fixture's column binding reports database 1, so the 7 can only have come from the table
    // list.
    EXPECT_EQ(FakeBlobs::last_database, 7u);
    // left stops before the first comma, and right starts behind "blob ", trailing blank included.
    EXPECT_EQ(text(make_operator(kClassBuiltin, 29, 3), vtext(","), lit(1)), "hello");
    EXPECT_EQ(text(make_operator(kClassBuiltin, 30, 3), vtext("blob "), lit(1)), "world");
    EXPECT_EQ(locate("x", 1), 0);
}

TEST_F(EvalBlobTexts, locate_searches_large_blobs_in_overlapping_windows) {
    std::string bytes(70000, '.');
    // The offsets count from 0, so each expected position is one higher. The match at 32766 covers
    // bytes 32766 to 32769 and crosses the 32768 boundary; the one at 69996 ends with the blob's
    // last byte.
    for (size_t at : {10u, 32762u, 32766u, 65530u, 69996u}) bytes.replace(at, 4, "abcd");
    hold(bytes);
    struct Case {
        int32_t k, expected;
    };
    // Matches at the end of the first window, across its end, across the second's.
    for (const Case& c : {Case{1, 11}, Case{2, 32763}, Case{3, 32767}, Case{4, 65531},
                          Case{5, 69997}, Case{6, 0}, Case{-1, 69997}, Case{-3, 32767},
                          Case{-5, 11}, Case{-6, 0}})
        EXPECT_EQ(locate("abcd", c.k), c.expected) << "occurrence " << c.k;
    // The limit is checked over all the searches above, forward and backward; at that size the
    // 70000 bytes need at least three reads.
    EXPECT_LE(FakeBlobs::largest_read, 32768u) << "the blob is read in windows";
    // This adds a second blob and points the column at it; the large one stays in the list under
    // its own id.
    hold("ab");
    EXPECT_EQ(locate("abc", 1), 0) << "a blob shorter than the sought text";
}

TEST_F(EvalBlobTexts, without_a_blob_reader_the_text_cannot_be_read) {
    hold("abc");
    cc.blob_reader = nullptr;
    Value v = eval(op(make_operator(kClassBuiltin, 9, 3), kVarchar20, {col(0, 1, kLongchar), lit(1), lit(2)}));
    // A missing reader is an error with its own code, not a NULL result. TearDown puts the former
    // reader back.
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(calc_error, kIllegalTypeInCalculation);
}

}  // namespace
}  // namespace qx::test

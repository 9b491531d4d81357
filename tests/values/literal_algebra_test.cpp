// Operand and result typing, literal conversions and the operators on literals.
#include "values/literal_algebra.h"
#include "common/time/date_time.h"
#include "tests/values/literal_fixture.h"
#include "values/blob_reference.h"
#include "values/truth_value.h"

namespace qx::test {
namespace {

// Raw operator words, of which add, divide and concatenate are compared with make_operator in the
// first test below.
constexpr OperatorWord kAdd = 0x080A0000;
constexpr OperatorWord kSub = 0x100A0000;
constexpr OperatorWord kMul = 0x180A0000;
constexpr OperatorWord kDiv = 0x200A0000;
constexpr OperatorWord kConcat = 0x38320000;
const OperatorWord kEqual = make_operator(kClassCompare, kCompEqual, 2);

// Takes the scale last, unlike make_type_word, so types without a scale stay short. In the
// resulting word the length starts at bit 12 and the code sits in the low bits: 0x400D is code 13
// with length 4, and 0x100B is code 11 with length 1.
constexpr TypeWord t(uint32_t code, uint32_t length, uint32_t scale = 0) {
    return make_type_word(code, scale, length);
}

TEST(OperandTypes, the_operator_word_constants_decode) {
    EXPECT_EQ(kAdd, make_operator(kClassMath, kMathAdd, 2));
    EXPECT_EQ(kDiv, make_operator(kClassMath, kMathDiv, 2));
    EXPECT_EQ(kConcat, make_operator(kClassBuiltin, kBiConcat, 2));
}

TEST(OperandTypes, common_and_result_types) {
    struct Case {
        OperatorWord op;
        TypeWord a, b;
        TypeWord ea, eb;  // operand types chosen
        TypeWord result;  // 0 with error when refused
        int16_t error;
    };
    // Text addition sums the lengths, and two counted texts share one two-byte count: 8 + 8 - 2 =
    // 14. Results are capped at 65535 bytes of text, so two counted operands of 40000 give 65535 +
    // 2 = 65537. Two lengths of 0x80000 add up to 0x100000, which no longer fits the 20 bits a
    // type word has for a length, hence -12126.
    const Case cases[] = {
        {kAdd, t(13, 2), t(13, 4), t(13, 4), t(13, 4), t(13, 4), 0},
        {kEqual, t(13, 2), t(13, 4), t(13, 2), t(13, 4), 0x100B, 0},
        {kEqual, t(12, 2), t(13, 4), t(13, 4), t(13, 4), 0x100B, 0},
        {make_operator(kClassBitwise, 1, 2), t(13, 2), t(13, 1), t(13, 2), t(13, 2), t(13, 2), 0},
        {kAdd, t(6, 3), t(6, 4), t(6, 3), t(6, 4), t(6, 7), 0},
        {kAdd, t(6, 3), t(7, 8), t(6, 3), t(7, 8), t(7, 11), 0},
        {kAdd, t(7, 8), t(7, 8), t(7, 8), t(7, 8), t(7, 14), 0},
        {kConcat, t(7, 40000), t(7, 40000), t(7, 40000), t(7, 40000), t(7, 65537), 0},
        {kAdd, t(6, 40000), t(6, 40000), t(6, 40000), t(6, 40000), t(6, 65535), 0},
        {kAdd, t(2, 0x80000), t(2, 0x80000), t(2, 0x80000), t(2, 0x80000), 0, -12126},
        {kAdd, t(1, 6), t(1, 4), t(1, 0), t(1, 4), t(1, 0), 0},
        {kAdd, t(1, 6), t(6, 3), t(7, 0), t(7, 0), t(7, 0), 0},  // the higher code leads
        {kSub, t(9, 4), t(9, 4), t(9, 4), t(9, 4), 0x400D, 0},
        {kEqual, t(9, 4), t(8, 4), 0x800A, 0x800A, 0x100B, 0},
        {kAdd, t(8, 4), t(8, 4), 0x4008, 0x4008, 0, -401},
        {kMul, t(14, 4), t(13, 4), t(14, 8), t(14, 8), t(14, 8), 0},
        {kEqual, t(14, 4), t(13, 4), t(14, 4), t(14, 4), 0x100B, 0},
        {kMul, t(11, 1), t(11, 1), 0x100B, 0x100B, 0, -401},
        {kAdd, t(19, 64), t(20, 64), t(20, 64), t(20, 64), t(20, 64), 0},
    };
    for (const Case& c : cases) {
        // sym_operand_type rewrites its operands in place, so it works on copies and the table
        // entry stays usable for the failure messages.
        TypeWord a = c.a, b = c.b;
        // Finding operand types can succeed for a pair that has no result: adding two values of
        // code 8 passes here and is refused by sym_result_type below with -401.
        ASSERT_EQ(sym_operand_type(c.op, &a, &b), 1) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(a, c.ea) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(b, c.eb) << std::hex << c.a << " " << c.b;
        // The marker exposes a call that reports success without storing a result.
        TypeWord result = 0xDEAD;
        int16_t error = 0;
        const int ok = sym_result_type(c.op, &result, a, b, &error);
        EXPECT_EQ(ok, c.error == 0 ? 1 : 0);
        EXPECT_EQ(error, c.error);
        if (ok) {
            EXPECT_EQ(result, c.result) << std::hex << c.a << " " << c.b;
        }
    }
    // A boolean has no common type with codes 8, 9 and 10, so these pairs already fail at the
    // operand step, before a result type is looked for.
    for (TypeWord date : {t(8, 4), t(9, 4), t(10, 8)}) {
        TypeWord a = t(11, 1), b = date;
        EXPECT_EQ(sym_operand_type(kEqual, &a, &b), 0);
    }
    TypeWord a = t(17, 4), b = t(13, 4);
    EXPECT_EQ(sym_operand_type(kAdd, &a, &b), 0);
}

TEST(OperandTypes, date_plus_integer_is_asymmetric) {
    // The date keeps its type and becomes the result type, while the two-byte integer is widened
    // to four bytes. The symmetric rules would instead look for one type shared by both sides.
    TypeWord result = 0, a = t(9, 4), b = t(13, 2);
    EXPECT_EQ(asym_operand_type(kAdd, &result, &a, &b), 1);
    EXPECT_EQ(result, t(9, 4));
    EXPECT_EQ(b, 0x400Du);
    // The operand is set again because the call receives it by pointer and may rewrite it. Date
    // minus integer is refused.
    a = t(9, 4);
    EXPECT_EQ(asym_operand_type(kSub, &result, &a, &b), 0);
    // With an integer on the left there is no date to lead the addition, so the pair is refused.
    a = t(13, 4);
    EXPECT_EQ(asym_operand_type(kAdd, &result, &a, &b), 0);
}

TEST(OperandTypes, decimal_precision_and_scale) {
    struct Case {
        OperatorWord op;
        TypeWord a, b;
        TypeWord ea, eb, result;
    };
    // Addition keeps the larger whole part and the larger scale. Counting 2n - 1 digits in n
    // bytes, 5 bytes at scale 2 leave 7 whole digits; 7 + 4 = 11 digits need 6 bytes.
    // Multiplication first raises both lengths to the larger, 5, then adds lengths and scales: 5 +
    // 5 = 10 and 2 + 1 = 3. Dividing two values of code 15 gives code 16, and an operand with
    // length 0 and scale 63 passes that type on to both sides.
    const Case cases[] = {
        {kAdd, t(16, 5, 2), t(16, 3, 4), t(16, 6, 4), t(16, 6, 4), t(16, 6, 4)},
        {kEqual, t(16, 5, 2), t(15, 3, 4), t(15, 6, 4), t(15, 6, 4), 0x100B},
        {kMul, t(16, 5, 2), t(16, 3, 1), t(16, 5, 2), t(16, 5, 1), t(16, 10, 3)},
        {kDiv, t(15, 4, 2), t(15, 4, 2), t(15, 4, 2), t(15, 4, 2), t(16, 4, 2)},
        {kAdd, t(16, 0, 63), t(16, 3, 1), t(16, 0, 63), t(16, 0, 63), t(16, 0, 63)},
    };
    for (const Case& c : cases) {
        TypeWord result = 0, a = c.a, b = c.b;
        ASSERT_EQ(dec_result_type(c.op, &result, &a, &b), 1);
        EXPECT_EQ(a, c.ea) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(b, c.eb) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(result, c.result) << std::hex << c.a << " " << c.b;
    }
    // The product would need length 20 + 20 = 40 and scale 31 + 30 = 61, which is refused with
    // -12126.
    TypeWord result = 0, a = t(16, 20, 31), b = t(16, 20, 30);
    // calc_error is shared state that outlives a call, so it is cleared to tie the code read
    // afterwards to the call in between.
    calc_error = 0;
    EXPECT_EQ(dec_result_type(kMul, &result, &a, &b), 0);
    EXPECT_EQ(calc_error, -12126);
    calc_error = 0;
    a = t(16, 4, 1);
    b = t(16, 4, 1);
    // A remainder of decimals is refused through the return value alone; calc_error stays 0, so a
    // caller can't rely on a code being pending after a 0.
    EXPECT_EQ(dec_result_type(make_operator(kClassMath, kMathRem, 2), &result, &a, &b), 0);
    EXPECT_EQ(calc_error, 0);
}

TEST(OperandTypes, unary_types_and_relabelling) {
    struct Case {
        OperatorWord op;
        TypeWord operand, result;
        int16_t error;
    };
    // A refused operand yields the type word 0 together with -12469. IS NULL accepts text and
    // answers with the boolean type, while the other accepted operators here keep the operand's
    // type.
    const Case cases[] = {
        {make_operator(kClassMath, kMathNeg, 1), t(16, 4, 2), t(16, 4, 2), 0},
        {make_operator(kClassMath, kMathNeg, 1), t(7, 5), 0, -12469},
        {make_operator(kClassCompare, kCompIsNull, 1), t(7, 5), 0x100B, 0},
        {make_operator(kClassBoolean, 1, 1), t(13, 4), 0, -12469},
        {make_operator(kClassBitwise, 4, 1), t(14, 8), 0, -12469},
        {make_operator(kClassBitwise, 4, 1), t(12, 2), t(12, 2), 0},
        {make_operator(kClassDateField, 1, 1), t(9, 4), t(9, 4), 0},
    };
    for (const Case& c : cases) {
        TypeWord operand = c.operand;
        int16_t error = 0;
        EXPECT_EQ(unary_op_type(c.op, &operand, &error), c.result) << std::hex << c.operand;
        EXPECT_EQ(error, c.error);
    }
    struct Relabel {
        TypeWord target, value;
        int ok;
        TypeWord after;
    };
    // optimal_convert succeeds when changing the type word is enough and no value bytes need
    // converting. A target length of 0 accepts the value's own length, scale 63 accepts its length
    // and scale, and code 31 accepts the value as it is. Widening an integer from 2 to 4 bytes
    // needs real conversion, so it returns 0 and leaves the type word alone.
    const Relabel relabels[] = {
        {t(7, 10), t(7, 10), 1, t(7, 10)},          {t(7, 0), t(7, 10), 1, t(7, 10)},
        {t(7, 12), t(7, 10), 0, t(7, 10)},          {t(15, 0, 63), t(16, 4, 2), 1, t(15, 4, 2)},
        {t(16, 4, 3), t(16, 4, 2), 0, t(16, 4, 2)}, {t(19, 64), t(20, 64), 1, t(19, 64)},
        {t(31, 0), t(13, 4), 1, t(13, 4)},          {t(13, 4), t(13, 2), 0, t(13, 2)},
    };
    for (const Relabel& r : relabels) {
        TypeWord value = r.value;
        EXPECT_EQ(optimal_convert(r.target, &value), r.ok)
            << std::hex << r.target << " " << r.value;
        EXPECT_EQ(value, r.after);
    }
}

// Adds nothing to the fixture, but gives these tests a suite name apart from the plain LiteralTest
// suite.
class LiteralAlgebraTest : public LiteralTest {};

TEST_F(LiteralAlgebraTest, literal_operators_compute_and_consume) {
    // The operators take over both operands, so only the result is freed here. The string holds a
    // two-byte 5, low byte first, which is widened to four bytes before the addition: 5 + 7 = 12.
    Literal* sum =
        binary_calc_literal(kAdd, new_basic_literal(t(13, 2), "\x05\x00"), new_int4_literal(7));
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->type, 0x400Du);
    EXPECT_EQ(load_value<int32_t>(literal_value(sum)), 12);
    free_literal(sum);

    const Date d{2024, 2, 28};
    // Date plus integer takes the asymmetric typing path; 2024 is a leap year, so the day after 28
    // February is the 29th.
    Literal* next = binary_calc_literal(kAdd, new_basic_literal(t(9, 4), &d), new_int4_literal(1));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->type, t(9, 4));
    EXPECT_EQ(load_value<Date>(literal_value(next)).day, 29);
    // The subtraction consumes next, which therefore must not be freed or read again; the
    // difference of two dates is a four-byte day count.
    Literal* days = binary_calc_literal(kSub, next, new_basic_literal(t(9, 4), &d));
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(days->type, 0x400Du);
    EXPECT_EQ(load_value<int32_t>(literal_value(days)), 1);
    free_literal(days);

    // Addition on text concatenates: the stored count becomes 2 + 2 = 4 and the characters follow
    // it directly.
    Literal* text = binary_calc_literal(kAdd, make_var_literal(kTypeVarchar, "ab", 2),
                                        make_var_literal(kTypeVarchar, "cd", 2));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(type_code(text->type), kTypeVarchar);
    EXPECT_EQ(load_value<uint16_t>(literal_value(text)), 4);
    EXPECT_EQ(std::memcmp(literal_value(text) + 2, "abcd", 4), 0);
    free_literal(text);

    // Dividing by zero returns no literal and raises -12124, but the operands are still consumed,
    // as the leak check at teardown confirms.
    Literal* quotient = binary_calc_literal(kDiv, new_int4_literal(7), new_int4_literal(0));
    EXPECT_EQ(quotient, nullptr);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.back().code, -12124);

    // Comparing with a NULL gives a literal that is itself not NULL: its value byte holds kMaybe.
    // Code that tests for an unknown outcome must look at the value, not at the null flag.
    Literal* truth =
        binary_calc_literal(kEqual, new_int4_literal(3), new_basic_literal(0x400D, nullptr));
    ASSERT_NE(truth, nullptr);
    EXPECT_EQ(truth->type, 0x100Bu);
    EXPECT_EQ(literal_value(truth)[0], kMaybe);
    EXPECT_FALSE(literal_is_null(truth));
    free_literal(truth);

    // The refusal of a boolean against a date surfaces as -12470, and both operands are consumed
    // although nothing was computed.
    Literal* refused =
        binary_calc_literal(kEqual, new_boolean_literal(1), new_basic_literal(t(9, 4), &d));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(raised.back().code, -12470);
    // A missing operand makes the result null too, and the remaining operand is freed rather than
    // left to the caller. This lets nested calls pass a failed inner result straight on.
    EXPECT_EQ(binary_calc_literal(kAdd, nullptr, new_int4_literal(1)), nullptr);
}

TEST_F(LiteralAlgebraTest, decimal_operators_on_literals) {
    auto a = dec("2.5", 3, 2), b = dec("1.25", 2, 2);
    Literal* sum = binary_calc_literal(kAdd, new_basic_literal(t(16, 3, 2), a.data()),
                                       new_basic_literal(t(16, 2, 2), b.data()));
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(type_code(sum->type), kTypeDecimal);
    // The expected bytes are built with the result's own length and scale, so the check covers the
    // value's encoding whatever size the typing rules chose.
    std::vector<uint8_t> v(literal_value(sum), literal_value(sum) + type_length(sum->type));
    EXPECT_EQ(v, dec("3.75", type_length(sum->type), type_scale(sum->type)));
    free_literal(sum);
    auto m = dec("2", 2, 0);
    // The quotient of two values of code 15 comes back as kTypeDecimal, matching the division row
    // in the typing table.
    Literal* quotient = binary_calc_literal(kDiv, new_basic_literal(t(15, 2, 0), m.data()),
                                            new_basic_literal(t(15, 2, 0), m.data()));
    ASSERT_NE(quotient, nullptr);
    EXPECT_EQ(type_code(quotient->type), kTypeDecimal);
    free_literal(quotient);
}

TEST_F(LiteralAlgebraTest, warnings_keep_the_result) {
    Literal* shared = make_var_literal(kTypeVarchar, "abc", 3);
    set_literal_count(shared, 1);  // a holder keeps it
    // A length of 4 leaves two bytes for the count and two for text, so "abc" is cut to "ab". The
    // positive code 12106 is a warning: it is raised and kept in calc_warning, yet the conversion
    // still delivers its literal.
    Literal* cut = convert_literal(t(7, 4), shared);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(load_value<uint16_t>(literal_value(cut)), 2);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.back().code, 12106);
    EXPECT_EQ(calc_warning, 12106);
    EXPECT_EQ(literal_count(shared), 1u);  // the holder's literal survives
    free_literal(cut);
    free_referenced_literal(shared);
}

TEST_F(LiteralAlgebraTest, unary_operators_on_literals) {
    Literal* neg = unary_calc_literal(make_operator(kClassMath, kMathNeg, 1), new_int4_literal(4));
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(load_value<int32_t>(literal_value(neg)), -4);
    free_literal(neg);
    // Text can't be negated; the operand is consumed and -12469 is raised.
    EXPECT_EQ(unary_calc_literal(make_operator(kClassMath, kMathNeg, 1),
                                 make_var_literal(kTypeVarchar, "x", 1)),
              nullptr);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.back().code, -12469);

    // The address is a made-up key for the counting services and is never dereferenced.
    auto* cls = reinterpret_cast<DalObject*>(0x10);
    DeclaredType declared{};
    declared.kind = kDeclaredClass;
    declared.class_object = cls;
    // A literal built from a class declaration starts out NULL, so IS NULL is true and its negated
    // form is false. Both answers are definite, never kMaybe.
    for (bool negate : {false, true}) {
        Literal* is_null = unary_calc_literal(make_operator(kClassCompare, kCompIsNull, 1, negate),
                                              new_literal(&declared));
        ASSERT_NE(is_null, nullptr);
        EXPECT_EQ(literal_value(is_null)[0], negate ? kFalse : kTrue);
        free_literal(is_null);
    }
    // Objects are refused with -12470 where an unsuitable basic type gives -12469, so the two
    // cases can be told apart by code.
    EXPECT_EQ(unary_calc_literal(make_operator(kClassMath, kMathNeg, 1), new_literal(&declared)),
              nullptr);
    EXPECT_EQ(raised.back().code, -12470);
    EXPECT_EQ(binary_calc_literal(kEqual, new_literal(&declared), new_int4_literal(1)), nullptr);
    EXPECT_EQ(raised.back().code, -12470);
    // The literals made from this declaration took a class reference on creation; zero shows that
    // accepted and refused operations alike gave it back.
    EXPECT_EQ(object_references[cls], 0);

    // Arrays of basic values are refused the same way, IS NULL aside.
    DeclaredType array{};
    array.kind = kDeclaredBasic;
    array.array = 1;
    array.type = 0x400D;
    Literal* is_null =
        unary_calc_literal(make_operator(kClassCompare, kCompIsNull, 1), new_literal(&array));
    ASSERT_NE(is_null, nullptr);
    EXPECT_EQ(literal_value(is_null)[0], kTrue);
    free_literal(is_null);
    // Starting from an empty record lets the size checks below prove that one refusal raises
    // exactly one error.
    raised.clear();
    EXPECT_EQ(binary_calc_literal(kAdd, new_int4_literal(1), new_literal(&array)), nullptr);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised.back().code, -12470);
    EXPECT_EQ(unary_calc_literal(make_operator(kClassMath, kMathNeg, 1), new_literal(&array)),
              nullptr);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised.back().code, -12470);
}

TEST_F(LiteralAlgebraTest, blob_conversions) {
    // Larger than the 65535 bytes a two-byte count can express, so the conversions below meet that
    // limit.
    std::vector<uint8_t> big(70000, 'q');
    // With target length 0 the text may be as long as its type allows, so the 70000 bytes are
    // clipped to 65535 and a literal is still returned.
    Literal* text = convert_literal(t(7, 0), blob_literal(big, false));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(load_value<uint16_t>(literal_value(text)), 65535);
    free_literal(text);
    // For code 3 the same bytes end in -413 with no result instead of being clipped.
    EXPECT_EQ(convert_literal(t(3, 0), blob_literal(big, true)), nullptr);
    EXPECT_EQ(raised.back().code, -413);

    Literal* blob = convert_literal(t(20, 64), make_var_literal(kTypeVarchar, "hi  ", 4));
    ASSERT_NE(blob, nullptr);
    const auto& reference = *reinterpret_cast<const BlobReference*>(literal_value(blob));
    EXPECT_EQ(blob_ref_kind(reference), 1);
    EXPECT_EQ(blob_ref_length(reference), 4u);
    // The id names the blob that the conversion created in the store; the literal holds the one
    // reference to it.
    const int32_t id = static_cast<int32_t>(blob_ref_client_id(reference));
    ASSERT_EQ(blobs.count(id), 1u);
    // Reading the bytes directly checks the layout without trusting the accessors used above: 62
    // at offset 0, kind at 2, length at 4, client id at 24.
    const uint8_t* raw = literal_value(blob);  // the reference's bytes, big-endian
    EXPECT_EQ(load_be16(raw), 62);
    EXPECT_EQ(load_be16(raw + 2), 1);
    EXPECT_EQ(load_be32(raw + 4), 4u);
    EXPECT_EQ(load_be32(raw + 24), static_cast<uint32_t>(id));
    // make_var_literal stores the two trailing blanks as zeros but keeps the count 4, so the
    // conversion has to write them out as blanks again.
    EXPECT_EQ(std::string(blobs[id].bytes.begin(), blobs[id].bytes.end()), "hi  ");
    // Converting to the type it already has hands back the same literal, so it must be freed once
    // only. That free drops the last reference and the store erases the blob.
    Literal* same = convert_literal(t(20, 64), blob);
    EXPECT_EQ(same, blob);
    free_literal(same);
    EXPECT_EQ(blobs.count(id), 0u);

    // A NULL needs no stored bytes: the result takes the target's type and carries the null flag.
    Literal* null_blob = convert_literal(t(19, 64), new_basic_literal(0x400D, nullptr));
    ASSERT_NE(null_blob, nullptr);
    EXPECT_TRUE(literal_is_null(null_blob));
    EXPECT_EQ(type_code(null_blob->type), kTypeLongbin);
    free_literal(null_blob);

    // The write fails after the blob has been created, so the empty store at the end shows that
    // the half-made blob was released.
    write_failure = -600;
    EXPECT_EQ(convert_literal(t(19, 64), new_int4_literal(1)), nullptr);
    EXPECT_EQ(raised.back().code, -600);
    EXPECT_EQ(raised.back().error_class, 1);
    EXPECT_TRUE(blobs.empty());
}

TEST_F(LiteralAlgebraTest, blob_to_blob_without_a_store_conversion_frees_the_operand) {
    // The target code differs from the operand's own, so the literal can't simply be handed back.
    // The conversion raises -10015 and still consumes its operand.
    Literal* converted = convert_literal(t(19, 64), make_blob_literal(0, 1));
    EXPECT_EQ(converted, nullptr);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.back().code, -10015);
}

TEST_F(LiteralAlgebraTest, declared_type_conversions) {
    auto* cls = reinterpret_cast<DalObject*>(0x10);
    auto* instance = reinterpret_cast<DalObject*>(0x20);
    DeclaredType class_type{};
    class_type.kind = kDeclaredClass;
    class_type.class_object = cls;
    DeclaredType basic{};
    basic.kind = kDeclaredBasic;
    basic.type = 0x400D;

    Literal* object = new_literal(&class_type);
    // new_literal leaves an object literal NULL. Giving it an instance by hand takes three steps:
    // clear the flag, store the pointer, and take the reference that freeing the literal will
    // later release.
    object->count_word &= ~kLiteralNull;
    set_literal_object(object, instance);
    reference_object(instance);
    // An object doesn't convert to a basic type, nor a basic value to a class; both directions
    // raise -12460 and consume the literal.
    EXPECT_EQ(ext_convert_literal(&basic, object), nullptr);
    EXPECT_EQ(raised.back().code, -12460);
    EXPECT_EQ(ext_convert_literal(&class_type, new_int4_literal(1)), nullptr);
    EXPECT_EQ(raised.back().code, -12460);

    DeclaredType generic = basic;
    generic.type = t(31, 0);
    Literal* kept = new_int4_literal(3);
    // Code 31 accepts a value of whatever type, so the same pointer comes back unconverted and
    // still needs its one free.
    EXPECT_EQ(ext_convert_literal(&generic, kept), kept);
    free_literal(kept);

    Literal* converted = ext_convert_literal(&basic, make_var_literal(kTypeVarchar, "42", 2));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->type, 0x400Du);
    EXPECT_EQ(load_value<int32_t>(literal_value(converted)), 42);
    free_literal(converted);

    // A NULL value for a class declaration becomes a NULL object of that class.
    Literal* null_object = ext_convert_literal(&class_type, new_basic_literal(0x400D, nullptr));
    ASSERT_NE(null_object, nullptr);
    EXPECT_TRUE(literal_is_object(null_object));
    EXPECT_TRUE(literal_is_null(null_object));
    free_literal(null_object);

    // Without a registered class service the re-typing is refused with -16015.
    Literal* object2 = new_literal(&class_type);
    object2->count_word &= ~kLiteralNull;
    set_literal_object(object2, instance);
    reference_object(instance);
    EXPECT_EQ(ext_convert_literal(&class_type, object2), nullptr);
    EXPECT_EQ(raised.back().code, -16015);
    // Zero for class and instance shows that the refused conversions released both references a
    // literal object holds.
    EXPECT_EQ(object_references[cls], 0);
    EXPECT_EQ(object_references[instance], 0);

    DeclaredType array = basic;
    array.array = 1;
    Literal* arr = new_literal(&array);
    arr->count_word &= ~kLiteralNull;
    set_literal_object(arr, instance);
    reference_object(instance);
    // The element type matches, so the array passes with its instance. One reference remains,
    // whether the literal was reused or replaced.
    Literal* same_array = ext_convert_literal(&array, arr);
    ASSERT_NE(same_array, nullptr);
    EXPECT_EQ(literal_object(same_array), instance);
    EXPECT_EQ(object_references[instance], 1);
    // An array with another element type is refused outright, with no conversion of its elements,
    // and the instance's last reference goes with it.
    DeclaredType other = array;
    other.type = t(7, 10);
    EXPECT_EQ(ext_convert_literal(&other, same_array), nullptr);
    EXPECT_EQ(raised.back().code, -12460);
    EXPECT_EQ(object_references[instance], 0);
}

}  // namespace
}  // namespace qx::test

// Declaration types built at run time from a DeclarationRecord and the size and scale
// values on the stack.
#include "dal/vm/run_time_types.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Builds declaration types from a record and the values on the stack, as generate_type does at run
// time, and checks the type word or the error. Each table row is one test: its values are pushed
// in order, the record says through size_kind how they are to be read, and the stack must be
// unchanged afterwards. A last test covers a record that names a class.
struct TypeCase {
    const char* name;
    TypeWord record_type;
    int16_t size_kind;
    std::vector<int32_t> values;  // pushed in order; INT32_MIN stands for NULL
    int16_t error;
    TypeWord expected;
};

// Takes the place of NULL in the table, so INT32_MIN itself cannot be tested as a size.
constexpr int32_t kNull = INT32_MIN;

// Sizes become bytes: varbinary 10 is 12 with its two extra bytes, unicode 5 is 10, and decimal 7
// rounds up to 4. Unicode 0x80000 would need 0x100000 bytes, the size that char is refused as
// well. For the largest precision, adding one to round up would overflow 32 bits, so the row must
// end in the size error.
const TypeCase kTypes[] = {
    {"varchar_65535_is_65537_bytes", kTypeVarchar, kSizeOne, {65535}, 0,
     make_type_word(kTypeVarchar, 0, 65537)},
    {"varchar_65536_is_too_large", kTypeVarchar, kSizeOne, {65536}, kTypeSizeTooLarge, 0},
    {"varbinary_of_ten", kTypeVarbin, kSizeOne, {10}, 0, make_type_word(kTypeVarbin, 0, 12)},
    {"float_6_is_illegal", 0x800E, kSizeOne, {6}, kTypeIllegalSize, 0},
    {"float_4", 0x800E, kSizeOne, {4}, 0, 0x400E},
    {"size_0_is_illegal", kTypeChar, kSizeOne, {0}, kTypeIllegalSize, 0},
    {"negative_size", kTypeChar, kSizeOne, {-3}, kTypeNegativeSize, 0},
    {"null_size", kTypeChar, kSizeOne, {kNull}, kValueIsNull, 0},
    {"char_of_a_million_is_too_large", kTypeChar, kSizeOne, {0x100000}, kTypeSizeTooLarge, 0},
    {"unicode_counts_two_bytes", kTypeUnicode, kSizeOne, {5}, 0, make_type_word(kTypeUnicode, 0, 10)},
    {"unicode_past_0x7ffff", kTypeUnicode, kSizeOne, {0x80000}, kTypeSizeTooLarge, 0},
    {"decimal_10_2", 0x7F0, kSizeAndScale, {10, 2}, 0, make_type_word(kTypeDecimal, 2, 5)},
    {"decimal_of_the_largest_precision_is_too_large", 0x7F0, kSizeOne, {2147483647},
     kTypeSizeTooLarge, 0},
    {"decimal_scale_not_below_precision", 0x7F0, kSizeAndScale, {10, 10}, kTypeScaleTooLarge, 0},
    {"decimal_negative_scale", 0x7F0, kSizeAndScale, {5, -1}, kTypeNegativeScale, 0},
    {"money_scale_only", 0x7EF, kScaleOnly, {3}, 0, with_type_scale(0x7EF, 3)},
    {"scale_above_60", 0x7EF, kScaleOnly, {61}, kTypeScaleTooLarge, 0},
    {"null_scale_is_0", 0x7F0, kSizeAndScale, {7, kNull}, 0, make_type_word(kTypeDecimal, 0, 4)},
    {"fixed_type_word", 0x400D, kSizeFixed, {}, 0, 0x400D},
};

class TypeRun : public VmTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeRun, builds_the_type_or_raises) {
    const TypeCase& c = GetParam();
    for (int32_t v : c.values) {
        Literal* value = int4(v == kNull ? 0 : v);
        // NULL is a mark in the count word, so the literal is built from a harmless 0 and marked
        // afterwards.
        if (v == kNull) value->count_word |= kLiteralNull;
        vm::push_value_stack(value);
    }
    DeclarationRecord record{};
    record.type = c.record_type;
    record.size_kind = c.size_kind;
    record.array = 1;
    DeclaredType type{};
    const int ok = vm::generate_type(&record, &type);
    EXPECT_EQ(proc->result.error, c.error);
    EXPECT_EQ(ok, c.error == 0 ? 1 : 0);
    if (ok) {
        EXPECT_EQ(type.type, c.expected) << std::hex << type.type;
        EXPECT_EQ(type.kind, kDeclaredBasic);
        EXPECT_EQ(type.array, 1);
    }
    // The values stay on the stack after success and after errors; size_values tells how many
    // belong to the record, so that they can be dropped later.
    EXPECT_EQ(proc->stack.count, c.values.size()) << "sizes are read, not popped";
    EXPECT_EQ(vm::size_values(&record), c.values.size());
}

INSTANTIATE_TEST_SUITE_P(Types, TypeRun, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             // GoogleTest builds the test's name from this, so row names must be
                             // unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(VmTest, class_types_are_unknown_until_classes_exist) {
    DeclarationRecord record{};
    record.size_kind = kSizeClass;
    record.type = 0xFFFFFFFF;
    objname_cpy(record.class_name, "Cursor");
    DeclaredType type{};
    EXPECT_EQ(vm::generate_type(&record, &type), 0);
    EXPECT_EQ(proc->result.error, kNoSuchSymbol);
    // The class name goes into the error as the record spells it.
    EXPECT_STREQ(proc->result.item1, "Cursor");
}

}  // namespace
}  // namespace qx::test

// The literal record: constructors, copies, the counting discipline and the report
// of pending calculation codes.
#include "tests/values/literal_fixture.h"
#include "values/literal_algebra.h"

namespace qx::test {
namespace {

TEST_F(LiteralTest, counted_literal_survives_free_literal_until_its_slot_lets_go) {
    Literal* slot = new_int4_literal(5);
    // A count above zero means that slots hold the literal. free_literal leaves such a literal
    // alone, while remove_referenced_literal gives up the slot's hold, frees the literal at zero
    // and clears the slot.
    set_literal_count(slot, 1);
    free_literal(slot);
    EXPECT_EQ(live_small_objects(), 1);
    remove_referenced_literal(&slot);
    EXPECT_EQ(slot, nullptr);

    Literal* shared = new_int4_literal(6);
    set_literal_count(shared, 2);
    // The first call lowers the count from 2 to 1 and the literal stays readable; the second
    // reaches zero and frees it, after which the pointer is dead.
    free_referenced_literal(shared);
    EXPECT_EQ(literal_count(shared), 1u);
    free_referenced_literal(shared);

    Literal* held = new_int4_literal(7);
    set_literal_count(held, 1);
    Literal* slot2 = held;
    // The slot is emptied in both cases. A literal that is still counted is handed back to the
    // caller, while an uncounted one is freed and null is returned.
    EXPECT_EQ(remove_literal(&slot2), held);
    EXPECT_EQ(slot2, nullptr);
    set_literal_count(held, 0);
    Literal* slot3 = held;
    EXPECT_EQ(remove_literal(&slot3), nullptr);
}

TEST_F(LiteralTest, make_modifyable_copies_only_shared_literals) {
    Literal* single = new_int4_literal(1);
    set_literal_count(single, 1);
    Literal* slot = single;
    // With a single holder nobody else can see a change, so the slot keeps its literal and no copy
    // is made.
    ASSERT_EQ(make_modifyable(&slot), 1);
    EXPECT_EQ(slot, single);

    // With two holders a change would show through the other slot. The slot gets a copy with count
    // 1, and the original loses one holder, going from 2 to 1.
    set_literal_count(single, 2);
    ASSERT_EQ(make_modifyable(&slot), 1);
    ASSERT_NE(slot, single);
    EXPECT_EQ(literal_count(slot), 1u);
    EXPECT_EQ(literal_count(single), 1u);
    EXPECT_EQ(load_value<int32_t>(literal_value(slot)), 1);
    remove_referenced_literal(&slot);
    free_referenced_literal(single);
}

TEST_F(LiteralTest, var_literals_keep_their_length_and_zero_trailing_blanks) {
    Literal* v = make_var_literal(kTypeVarchar, "ab  ", 4);
    // The type's length covers the two-byte count, the 4 characters and a closing zero: 2 + 4 + 1
    // = 7.
    EXPECT_EQ(v->type, make_type_word(kTypeVarchar, 0, 7));
    EXPECT_FALSE(literal_is_null(v));
    EXPECT_EQ(load_value<uint16_t>(literal_value(v)), 4);
    // The count still says 4 although the blanks are stored as zeros, so readers must take the
    // length from the count and not look for the first zero.
    EXPECT_EQ(std::memcmp(literal_value(v) + 2, "ab\0\0\0", 5), 0);
    free_literal(v);

    // A length of -1 means measuring the string up to its zero. Binary values keep their blanks,
    // as these are data there.
    Literal* b = make_var_literal(kTypeVarbin, "ab  ", -1);
    EXPECT_EQ(std::memcmp(literal_value(b) + 2, "ab  \0", 5), 0);
    free_literal(b);

    // A null pointer gives a NULL literal that still has room for the 5 characters asked for: 2 +
    // 5 + 1 = 8 bytes, with the 6 after the count zeroed.
    Literal* n = new_varchar_literal(nullptr, 5);
    EXPECT_TRUE(literal_is_null(n));
    EXPECT_EQ(type_length(n->type), 8u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(literal_value(n)[2 + i], 0);
    free_literal(n);

    // The count can't exceed 65535, so 70000 characters are clipped, and the type's length becomes
    // 65535 + 3 = 65538.
    std::string big(70000, 'x');
    Literal* cut = new_varchar_literal(big.c_str(), -1);
    EXPECT_EQ(load_value<uint16_t>(literal_value(cut)), 65535);
    EXPECT_EQ(type_length(cut->type), 65538u);
    free_literal(cut);
}

TEST_F(LiteralTest, unicode_literal_capacity_and_null_rules) {
    // Without text the length decides: 0 makes a NULL literal, while 3 makes an empty one that
    // isn't NULL and has room for 3 units, or 6 bytes.
    Literal* none = new_unicode_literal(nullptr, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(literal_is_null(none));
    free_literal(none);

    Literal* empty = new_unicode_literal(nullptr, 3);
    EXPECT_FALSE(literal_is_null(empty));
    EXPECT_EQ(empty->type, make_type_word(kTypeUnicode, 0, 6));
    EXPECT_EQ(load_value<uint16_t>(literal_value(empty)), 0);
    free_literal(empty);

    const UniChar text[2] = {'h', 'i'};
    Literal* hi = new_unicode_literal(text, 2);
    EXPECT_EQ(std::memcmp(literal_value(hi), text, 4), 0);
    free_literal(hi);

    // 0x80000 units are 0x100000 bytes, one more than the 20-bit length of a type word can hold,
    // so no literal is made and -12126 is raised.
    EXPECT_EQ(new_unicode_literal(nullptr, 0x80000), nullptr);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, -12126);
}

TEST_F(LiteralTest, basic_constructors_set_type_and_null_flag) {
    const int16_t v = 9;
    Literal* with = new_basic_literal(make_type_word(kTypeInt, 0, 2), &v);
    EXPECT_FALSE(literal_is_null(with));
    EXPECT_EQ(load_value<int16_t>(literal_value(with)), 9);
    Literal* without = new_basic_literal(make_type_word(kTypeInt, 0, 2), nullptr);
    EXPECT_TRUE(literal_is_null(without));
    // The value 2 is stored as given rather than reduced to 0 or 1.
    Literal* b = new_boolean_literal(2);
    EXPECT_EQ(b->type, 0x100Bu);
    EXPECT_EQ(literal_value(b)[0], 2);
    Literal* i = new_int4_literal(-3);
    EXPECT_EQ(i->type, 0x400Du);
    // A static literal starts with count 1 and isn't NULL, though no value was passed.
    Literal* s = new_static_literal(0x400D);
    EXPECT_EQ(literal_count(s), 1u);
    EXPECT_FALSE(literal_is_null(s));
    free_literal(s);  // owned by its program: survives
    EXPECT_EQ(live_small_objects(), 5);
    // Dropping the single count is what finally releases it.
    free_referenced_literal(s);
    for (Literal* l : {with, without, b, i}) free_literal(l);
}

TEST_F(LiteralTest, copy_keeps_null_flag_and_references_blobs_and_objects) {
    Literal* null_copy_source = new_basic_literal(0x400D, nullptr);
    Literal* copy = copy_literal(null_copy_source);
    EXPECT_TRUE(literal_is_null(copy));
    EXPECT_EQ(copy->type, 0x400Du);
    free_literal(copy);
    free_literal(null_copy_source);

    Literal* blob = blob_literal({1, 2, 3}, true);
    // SetUp resets the numbering, so the first blob of a test has id 1.
    const int32_t id = 1;
    EXPECT_EQ(blobs.at(id).references, 1);
    // The copy refers to the same blob and adds a reference; the blob's bytes aren't duplicated,
    // and the store drops them when the second literal goes.
    Literal* blob_copy = copy_literal(blob);
    EXPECT_EQ(blobs.at(id).references, 2);
    free_literal(blob_copy);
    EXPECT_EQ(blobs.at(id).references, 1);
    free_literal(blob);
    EXPECT_EQ(blobs.count(id), 0u);

    auto* cls = reinterpret_cast<DalObject*>(0x1000);
    auto* instance = reinterpret_cast<DalObject*>(0x2000);
    DeclaredType declared{};
    declared.kind = kDeclaredClass;
    declared.class_object = cls;
    // An object literal has type word 0 and is identified by its class, on which it takes a
    // reference at once, even while it is NULL.
    Literal* object = new_literal(&declared);
    EXPECT_TRUE(literal_is_null(object));
    EXPECT_TRUE(literal_is_object(object));
    EXPECT_EQ(object->type, 0u);
    EXPECT_EQ(literal_class(object), cls);
    EXPECT_EQ(object_references[cls], 1);
    object->count_word &= ~kLiteralNull;
    set_literal_object(object, instance);
    reference_object(instance);
    // A clone shares the instance and takes its own reference to both class and instance, so the
    // two literals can be freed in either order.
    Literal* clone = nullptr;
    ASSERT_EQ(clone_literal(&clone, object), 1);
    EXPECT_EQ(literal_object(clone), instance);
    EXPECT_EQ(object_references[cls], 2);
    EXPECT_EQ(object_references[instance], 2);
    free_literal(clone);
    free_literal(object);
    EXPECT_EQ(object_references[cls], 0);
    EXPECT_EQ(object_references[instance], 0);

    // The junk pointer proves that cloning nothing counts as success and actively clears the
    // target.
    Literal* none = reinterpret_cast<Literal*>(1);
    EXPECT_EQ(clone_literal(&none, nullptr), 1);
    EXPECT_EQ(none, nullptr);
}

TEST_F(LiteralTest, declared_basic_and_array_literals) {
    DeclaredType basic{};
    basic.kind = kDeclaredBasic;
    basic.type = make_type_word(kTypeDecimal, 2, 5);
    Literal* l = new_literal(&basic);
    EXPECT_TRUE(literal_is_null(l));
    EXPECT_FALSE(literal_holds_reference(l));
    EXPECT_EQ(l->type, basic.type);
    DeclaredType array = basic;
    // The array flag turns the same declaration into a reference-holding literal, with neither
    // instance nor class set yet.
    array.array = 1;
    Literal* a = new_literal(&array);
    EXPECT_TRUE(literal_is_array(a));
    EXPECT_EQ(literal_object(a), nullptr);
    EXPECT_EQ(literal_class(a), nullptr);
    free_literal(l);
    free_literal(a);
}

TEST_F(LiteralTest, blob_literal_starts_its_reference_with_62) {
    // The first argument selects character or binary data, here character. The 62 is the number of
    // bytes that follow the two-byte field in the 64-byte reference.
    Literal* b = make_blob_literal(0, 1);
    EXPECT_EQ(b->type, make_type_word(kTypeLongchar, 0, 64));
    EXPECT_EQ(load_be16(literal_value(b)), 62);
    EXPECT_FALSE(literal_is_null(b));
    free_literal(b);  // kind 0: no client blob to release
}

TEST_F(LiteralTest, cursor_literal_is_freed_without_touching_blob_services) {
    // Read as a blob reference these bytes carry the client kind: the fake store would
    // throw on the unknown blob.
    const uint8_t handle[4] = {0, 62, 0, 1};
    // The cast gives both list entries the same pointer type, which the loop needs to deduce its
    // list. The null entry covers a cursor that is NULL.
    for (const uint8_t* value : {handle, static_cast<const uint8_t*>(nullptr)}) {
        Literal* cursor = new_basic_literal(make_type_word(kTypeCursor, 0, 4), value);
        Literal* copy = copy_literal(cursor);
        EXPECT_EQ(literal_is_null(copy), value == nullptr);
        free_this_literal(copy);
        free_this_literal(cursor);
    }
    EXPECT_TRUE(raised.empty());
}

TEST_F(LiteralTest, set_calc_error_reports_and_keeps_warnings) {
    // With no code pending nothing is raised and the result is 0.
    EXPECT_EQ(set_calc_error(), 0);
    EXPECT_TRUE(raised.empty());

    calc_error = 12106;
    // A warning is raised and moved to calc_warning, but the result 0 tells the caller to carry
    // on.
    EXPECT_EQ(set_calc_error(), 0);
    EXPECT_EQ(calc_warning, 12106);
    EXPECT_EQ(calc_error, 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 12106);

    calc_error = -12124;
    // An error returns 1 and also clears the warning left by the previous call, so calc_warning
    // describes the latest report alone.
    EXPECT_EQ(set_calc_error(), 1);
    EXPECT_EQ(calc_warning, 0);
    EXPECT_EQ(calc_error, 0);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].code, -12124);
}

// Runs without the fixture, and so against the services that were in place before other tests
// registered theirs. Even a negative code returns 0 here, where the fixture's raiser returns 1.
TEST(LiteralDefaults, unregistered_services_do_nothing) {
    EXPECT_EQ(i_error(-12124), 0);
    EXPECT_EQ(i_sql_error(-413, 1), 0);
    EXPECT_EQ(convert_class(1, nullptr, nullptr, "x"), 0);
    // The class pointer is null as well; without an object service neither call has anything to
    // count.
    DeclaredType t{};
    t.kind = kDeclaredClass;
    reference_type(&t);
    dereference_type(&t);
}

}  // namespace
}  // namespace qx::test

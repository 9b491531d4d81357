// Literal lists, generic lists, the shared constants and the DAL allocations.
#include "dal/literals/literal_lists.h"
#include "dal/literals/allocation.h"
#include "dal/literals/generic_lists.h"
#include "dal/literals/literal_constants.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

// This reads the four value bytes without asking whether the literal is NULL; the NULL integer
// constant reads as 0.
int32_t int_of(const Literal* literal) {
    return load_value<int32_t>(literal_value(literal));
}

TEST_F(DalTest, literal_lists_append_push_and_pop) {
    LiteralListNode* list = nullptr;
    // Adding puts a literal at the front, so 2 and then 1 gives the list 1, 2.
    ASSERT_EQ(add_literal_list(&list, new_int4_literal(2)), 1);
    ASSERT_EQ(add_literal_list(&list, new_int4_literal(1)), 1);
    // Appending inserts directly after the node it is given, not at the end of the list. After
    // node 2 comes first 4, giving 1, 2, 4, and then 3 after the same node, giving 1, 2, 3, 4.
    LiteralListNode* tail = append_literal_list(list->next, new_int4_literal(4));
    ASSERT_NE(tail, nullptr);
    ASSERT_NE(append_literal_list(list->next, new_int4_literal(3)), nullptr);
    // Without a node to follow, the literal becomes a list of its own, which the caller has to
    // free.
    LiteralListNode* alone = append_literal_list(nullptr, new_int4_literal(9));
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->next, nullptr);
    free_literal_list(alone);

    std::vector<int32_t> values;
    // Taking from the front hands the literal to the caller, who frees it. An empty list gives
    // null, and the list pointer itself is then null as well.
    while (Literal* literal = get_literal_list(&list)) {
        values.push_back(int_of(literal));
        free_literal(literal);
    }
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(list, nullptr);
}

TEST_F(DalTest, add_literal_list_without_memory_frees_the_list_and_the_literal) {
    LiteralListNode* list = nullptr;
    ASSERT_EQ(add_literal_list(&list, new_int4_literal(1)), 1);
    ASSERT_EQ(add_literal_list(&list, new_int4_literal(2)), 1);
    // The literals for the failing calls are made in advance, because none could be allocated
    // during a shortage.
    Literal* third = new_int4_literal(3);
    Literal* fifth = new_int4_literal(5);
    Literal* kept = new_int4_literal(4);
    set_literal_count(kept, 1);  // a literal some holder counts survives the list
    ASSERT_EQ(add_literal_list(&list, kept), 1);
    // Each failure frees what it was given, which would feed the next: one shortage each.
    start_shortage();
    // A failed append frees the literal it was given but leaves the list standing.
    EXPECT_EQ(append_literal_list(list, fifth), nullptr);
    end_shortage();
    start_shortage();
    // A failed add goes further and takes the whole list with it, setting the caller's pointer to
    // null. The counted literal is let go but not destroyed, so the test can still read and
    // release it.
    EXPECT_EQ(add_literal_list(&list, third), 0);
    EXPECT_EQ(list, nullptr);
    end_shortage();
    EXPECT_EQ(int_of(kept), 4);
    remove_referenced_literal(&kept);
}

TEST_F(DalTest, generic_list_cursor_survives_front_removal) {
    int a = 1, b = 2, c = 3, d = 4;
    GenericList* list = create_list();
    ASSERT_NE(list, nullptr);
    // Null data is refused, since a null from next_list_node or front_list_node means that there
    // is nothing more.
    EXPECT_EQ(add_list_node(list, nullptr), 0);
    for (int* p : {&a, &b, &c}) ASSERT_EQ(add_list_node(list, p), 1);
    EXPECT_EQ(list_size(list), 3);
    EXPECT_EQ(set_list_node(list, &d), 0);  // the cursor is before the first node
    EXPECT_EQ(next_list_node(list), &a);
    // The cursor's node goes: the next step gives the node that followed it.
    EXPECT_EQ(front_list_node(list), &a);
    EXPECT_EQ(next_list_node(list), &b);
    // This replaces the data of the node at the cursor, now the front one, so the next removal
    // gives d where b was.
    EXPECT_EQ(set_list_node(list, &d), 1);
    EXPECT_EQ(front_list_node(list), &d);
    EXPECT_EQ(front_list_node(list), &c);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(front_list_node(list), nullptr);
    EXPECT_EQ(list_size(list), 0);
    // Removing the last node must also clear the pointer to the end. If it stayed, this append
    // would link to a node that is gone.
    ASSERT_EQ(add_list_node(list, &a), 1);  // last stayed valid: appending works
    EXPECT_EQ(list->first, list->last);
    // The cursor goes back before the first node; at the end it keeps returning null and does not
    // start over.
    reset_list(list);
    EXPECT_EQ(next_list_node(list), &a);
    EXPECT_EQ(next_list_node(list), nullptr);
    EXPECT_EQ(next_list_node(list), nullptr);
    // The data are local variables, so no function is passed and the list frees its nodes alone.
    free_list(list, nullptr);
}

TEST_F(DalTest, cat_lists_moves_nodes_and_free_list_calls_the_function) {
    GenericList* first = create_list();
    GenericList* second = create_list();
    GenericList* empty = create_list();
    for (int i = 1; i <= 2; ++i) add_list_node(first, new_int4_literal(i));
    for (int i = 3; i <= 4; ++i) add_list_node(second, new_int4_literal(i));
    // The nodes move to the first list, giving 2 + 2 = 4, and joining an empty list changes
    // nothing. The joined lists are neither used nor freed after this.
    EXPECT_EQ(cat_lists(first, second), first);
    EXPECT_EQ(cat_lists(first, empty), first);
    EXPECT_EQ(list_size(first), 4);
    std::vector<int32_t> values;
    reset_list(first);
    while (void* data = next_list_node(first))
        values.push_back(int_of(static_cast<Literal*>(data)));
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3, 4}));
    // The nodes hold literals made for this test, so the function frees each one as the list goes.
    free_list(first, [](void* data) { free_literal(static_cast<Literal*>(data)); });
}

TEST_F(DalTest, shared_constants_survive_every_free_literal) {
    ASSERT_EQ(init_literal_contants(), 0);
    for (Literal* constant :
         {litconst_true, litconst_false, litconst_maybe, litconst_vchar_null, litconst_int4_null}) {
        ASSERT_NE(constant, nullptr);
        EXPECT_EQ(literal_count(constant), 1u);
        // The constants hold a count of 1 from the start, and free_literal leaves a counted
        // literal alone. Code that frees its operands may thus be handed a constant.
        for (int i = 0; i < 3; ++i) free_literal(constant);
    }
    EXPECT_EQ(literal_value(litconst_true)[0], 1);
    EXPECT_EQ(literal_value(litconst_false)[0], 0);
    EXPECT_EQ(literal_value(litconst_maybe)[0], 2);
    EXPECT_EQ(litconst_true->type, 0x100Bu);
    EXPECT_EQ(litconst_vchar_null->type, 0x3007u);
    EXPECT_TRUE(literal_is_null(litconst_vchar_null));
    EXPECT_EQ(litconst_int4_null->type, 0x400Du);
    EXPECT_TRUE(literal_is_null(litconst_int4_null));
    // NULL is a state beside the value; the value bytes themselves are zero.
    EXPECT_EQ(int_of(litconst_int4_null), 0);
    // The constants go through their own exit function, after which the pointers are null and no
    // small objects remain.
    exit_literal_contants();
    EXPECT_EQ(litconst_true, nullptr);
    EXPECT_EQ(live_small_objects(), 0);
}

TEST_F(DalTest, allocations_raise_10112_and_copies_report_it) {
    void* zeroed = zallocate(24);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(
        std::vector<uint8_t>(static_cast<uint8_t*>(zeroed), static_cast<uint8_t*>(zeroed) + 24),
        std::vector<uint8_t>(24, 0));
    // A name is cut to 31 characters, while duplicate_string keeps the whole text.
    char* name = duplicate_name("a_name_longer_than_thirty_one_characters");
    EXPECT_STREQ(name, "a_name_longer_than_thirty_one_c");
    char* text = duplicate_string("text");
    EXPECT_STREQ(text, "text");
    int16_t error = 0;
    char* bytes = static_cast<char*>(copy("abc", 3, &error));
    // The copy holds exactly 3 bytes with no NUL behind them, so the length is given again here.
    EXPECT_EQ(std::string(bytes, 3), "abc");
    EXPECT_EQ(error, 0);
    start_shortage();
    EXPECT_EQ(copy("abc", 3, &error), nullptr);
    EXPECT_EQ(error, -10112);
    // copy reports the shortage through its error argument and raises nothing. The calls after it
    // have no such argument and raise the error themselves.
    EXPECT_TRUE(raised.empty());
    EXPECT_EQ(allocate(16), nullptr);
    EXPECT_EQ(copy_mem("abc", 3), nullptr);
    EXPECT_EQ(duplicate_string("abc"), nullptr);
    EXPECT_EQ(init_literal_contants(), -10112);
    end_shortage();
    // A failed start leaves no constants behind, not even some of them half made.
    EXPECT_EQ(litconst_true, nullptr);
    // The three plain allocations raise one error each; the failed start may add its own, so the
    // count is a lower bound.
    EXPECT_GE(raised.size(), 3u);
    for (const RaisedError& e : raised) EXPECT_EQ(e.code, -10112);
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (void* p :
         {zeroed, static_cast<void*>(name), static_cast<void*>(text), static_cast<void*>(bytes)})
        free_memory(p);
}

}  // namespace
}  // namespace qx::test

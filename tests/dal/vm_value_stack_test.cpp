// The value stack: references, the overflow array, frames and the list transfers.
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Drives the VM value stack with small int4 literals and checks the entry count, the overflow
// array, the literals' reference counts and the text of the entries. Numbers are pushed in rising
// order, so an entry's text also tells its place counted from the bottom. Each push adds a
// reference to its literal and a pop hands the entry back without freeing it, so a test frees what
// it popped. Besides plain pushes and pops the tests cover refused memory, frames addressed from a
// base, and lists moved off and onto the stack.
class ValueStackTest : public VmTest {
  protected:
    void push_numbers(int from, int to) {
        // A failed ASSERT_EQ leaves only this helper; the calling test runs on.
        for (int i = from; i <= to; ++i) ASSERT_EQ(vm::push_value_stack(int4(i)), 1);
    }
};

TEST_F(ValueStackTest, push_counts_and_pop_hands_the_reference_over) {
    Literal* value = int4(5);
    vm::push_value_stack(value);
    vm::push_value_stack(value);
    EXPECT_EQ(literal_count(value), 2u);
    EXPECT_EQ(vm::pop_value_stack(), value);
    EXPECT_EQ(vm::pop_value_stack(), value);
    EXPECT_EQ(literal_count(value), 0u) << "popped, not freed";
    EXPECT_EQ(vm::pop_value_stack(), nullptr) << "empty";
    free_literal(value);
}

TEST_F(ValueStackTest, overflow_array_grows_by_32_and_goes_at_40_entries) {
    push_numbers(1, 40);
    EXPECT_EQ(proc->stack.overflow, nullptr);
    push_numbers(41, 41);
    EXPECT_EQ(proc->stack.overflow_capacity, 32u);
    // The inline part holds 40 entries and the first array 32 more, so 72 entries fit and the 73rd
    // forces growth to 64.
    push_numbers(42, 72);
    EXPECT_EQ(proc->stack.overflow_capacity, 32u);
    push_numbers(73, 73);
    EXPECT_EQ(proc->stack.overflow_capacity, 64u);
    EXPECT_EQ(value_text(vm::get_top_value(1)), "73");
    // Positions count from 1 at the top: with 73 entries, position 33 is entry 73 - 33 + 1 = 41,
    // the first in the overflow array, and position 34 is the last inline one.
    EXPECT_EQ(value_text(vm::get_top_value(33)), "41");
    EXPECT_EQ(value_text(vm::get_top_value(34)), "40");
    // 73 - 32 leaves 41 entries, one of them still in the array, so the array has to stay until
    // the next release.
    vm::free_stack_top(32);
    EXPECT_NE(proc->stack.overflow, nullptr);
    vm::free_stack_top(1);
    EXPECT_EQ(proc->stack.count, 40u);
    EXPECT_EQ(proc->stack.overflow, nullptr);
    EXPECT_EQ(proc->stack.overflow_capacity, 0u);
    // The inline fast path and the general operations meet at 40 entries.
    vm::fast_push(proc, int4(41));
    EXPECT_EQ(proc->stack.overflow_capacity, 32u);
    for (const char* expected : {"41", "40"}) {
        Literal* popped = vm::fast_pop(proc);
        EXPECT_EQ(value_text(popped), expected);
        EXPECT_EQ(proc->stack.overflow, nullptr);
        free_literal(popped);
    }
}

TEST_F(ValueStackTest, failed_growth_raises_frees_a_fresh_literal_and_keeps_the_stack) {
    push_numbers(1, 40);
    Literal* kept = int4(99);
    vm::push_value_stack(kept);  // the 41st entry makes the first overflow array
    // Back at 40 entries the array is given up, so both pushes below must ask for memory again.
    vm::free_stack_top(1);
    Literal* fresh = int4(41);
    Literal* held = int4(42);
    vm::count_literal(held);  // another holder keeps it
    start_shortage();
    EXPECT_EQ(vm::push_value_stack(fresh), 0);  // freed: the fixture sees no leak
    EXPECT_EQ(vm::push_value_stack(held), 0);
    end_shortage();
    EXPECT_EQ(proc->result.error, kOutOfMemory);
    EXPECT_EQ(literal_count(held), 1u) << "the added reference dropped again";
    EXPECT_EQ(proc->stack.count, 40u);
    EXPECT_EQ(value_text(vm::get_top_value(1)), "40");
    remove_referenced_literal(&held);
}

TEST_F(ValueStackTest, set_top_value_replaces_or_releases) {
    push_numbers(1, 2);
    // Position 2 from the top of "1 2" is the bottom entry.
    vm::set_top_value(2, int4(10));
    EXPECT_EQ(stack_text(), "10 2");
    vm::set_top_value(3, int4(11));  // past the count: released (the fixture checks)
    EXPECT_EQ(stack_text(), "10 2");
}

TEST_F(ValueStackTest, frame_operations_count_from_the_frame_base) {
    EXPECT_EQ(vm::local_address(0), 0u) << "empty";
    push_numbers(1, 3);
    vm::free_stack_frame(1);
    EXPECT_EQ(stack_text(), "1") << "base 0 without a frame";
    push_numbers(2, 3);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 1, nullptr, kFrameScope, 0, nullptr, 0), 1);
    push_numbers(4, 4);
    // The result is a position from the top, as get_top_value takes it; index 5 would lie past the
    // four entries and gives 0.
    EXPECT_EQ(vm::local_address(1), 2u);  // count 4 - (base 1 + 1)
    EXPECT_EQ(vm::local_address(5), 0u);
    EXPECT_EQ(value_text(vm::get_local_value(0, 1)), "2");
    // With 1 as second argument the value stays on the stack; with 0 it is taken and a null entry
    // keeps the places of those above.
    Literal* taken = vm::get_local_value(1, 0);
    EXPECT_EQ(value_text(taken), "3");
    EXPECT_EQ(literal_count(taken), 0u) << "the reference passed to the caller";
    EXPECT_EQ(stack_text(), "1 2 null 4");
    free_literal(taken);
    EXPECT_EQ(vm::get_local_value(3, 0), nullptr) << "at the top";
    vm::put_local_value(1, int4(7));
    vm::put_local_value(3, int4(8));  // above the top: released
    EXPECT_EQ(stack_text(), "1 2 7 4");
    // Cuts back to the frame's base of 1, so only the entry below the frame is left.
    vm::free_stack_frame(0);
    EXPECT_EQ(stack_text(), "1");
    vm::empty_value_stack();
    EXPECT_EQ(proc->stack.count, 0u);
}

TEST_F(ValueStackTest, literal_lists_keep_stack_order) {
    push_numbers(1, 4);
    // The list starts with the deepest of the three entries, which lets push_literal_list restore
    // the order by walking it forwards.
    LiteralListNode* list = vm::pop_literal_list(3);
    EXPECT_EQ(stack_text(), "1");
    std::string order;
    for (LiteralListNode* n = list; n != nullptr; n = n->next) {
        order += value_text(n->literal) + " ";
        EXPECT_EQ(literal_count(n->literal), 0u);
    }
    EXPECT_EQ(order, "2 3 4 ");
    EXPECT_EQ(vm::push_literal_list(list), 1);
    EXPECT_EQ(stack_text(), "1 2 3 4");
}

TEST_F(ValueStackTest, literal_list_without_memory_releases_all_its_entries) {
    push_numbers(1, 4);
    start_shortage();
    // The three entries leave the stack even though no list comes back, so a caller cannot retry.
    EXPECT_EQ(vm::pop_literal_list(3), nullptr);
    end_shortage();
    EXPECT_EQ(proc->result.error, kOutOfMemory);
    EXPECT_EQ(stack_text(), "1");
}

TEST_F(ValueStackTest, emptying_frees_literals_pushed_once_and_keeps_shared_ones) {
    Literal* shared = int4(1);
    vm::count_literal(shared);
    vm::push_value_stack(shared);
    // Makes 45 entries with the shared one, five of them in the overflow array, so both parts have
    // to be emptied.
    push_numbers(2, 45);
    vm::empty_value_stack();
    EXPECT_EQ(proc->stack.count, 0u);
    EXPECT_EQ(proc->stack.overflow, nullptr);
    EXPECT_EQ(literal_count(shared), 1u);
    remove_referenced_literal(&shared);
}

}  // namespace
}  // namespace qx::test

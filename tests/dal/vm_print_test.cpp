// PRINT (ops 44 and 45): values through the direct callback, or queued as one output
// item, with the print controls deciding which values may go direct.
#include <string>
#include <vector>

#include "common/memory/small_objects.h"
#include "dal/output/direct_output.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Steps single print instructions and compares what the capture callback received with what is
// left in the process's output queue. Values go straight to the callback while the queue is empty
// and the print control for their type permits it; otherwise they form a queued item that is then
// delivered in order. Tests steer this through proc->print_controls and through answer_at and
// answer, which choose the delivery at which the callback returns something other than "go on".
// All of that has to be set before print() steps the instruction.
constexpr TypeWord kInt = 0x400D;

class PrintTest : public VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        ASSERT_EQ(
            vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0), 1);
        // Starts as running so that a test can tell an error, which sets the process idle, from a
        // mere stop, which leaves it running.
        proc->state = kProcessRunning;
        proc->output_callback = capture;
        // Marks the product lock as held, as the print op expects to release it for the callback
        // and take it back afterwards.
        lib_is_in_use = 1;
    }

    // Runs a print op over the values (pushed in order).
    void print(std::vector<Literal*> values, uint8_t op = kOpPrint) {
        for (Literal* v : values) vm::push_value_stack(v);
        Code code;
        // The operand carries the number of values to take from the stack, so it has to match the
        // pushes above.
        Instruction* instruction = code.add(op, 0, static_cast<int64_t>(values.size()));
        // Never executed. It is there to be returned as the next instruction, which must happen
        // even when the callback stops or fails.
        Instruction* after = code.add(kOpPop);
        // Reset for each print, so a 1 afterwards comes from this instruction.
        vm::yield_execution = 0;
        EXPECT_EQ(step(instruction), after);
        EXPECT_EQ(proc->stack.count, 0u) << "the values are removed";
    }

    // The values of the queued items, one string per item ("1 2"; "null" when empty).
    std::vector<std::string> queued() {
        std::vector<std::string> items;
        for (OutputItem* item = proc->output_first; item != nullptr; item = item->next) {
            std::string text;
            auto add = [&](const Literal* v) { text += (text.empty() ? "" : " ") + value_text(v); };
            // The current value has already been taken off the item's list and precedes what is
            // still in it, so it is added first to keep the printed order.
            if (item->current_value != nullptr) add(item->current_value);
            for (ListNode* n = item->values->first; n != nullptr; n = n->next)
                add(static_cast<const Literal*>(n->data));
            items.push_back(text);
        }
        return items;
    }

    // Takes the length from the string and not from a terminator, so NUL bytes inside or at the
    // end belong to the value.
    static Literal* varchar_bytes(const std::string& bytes) {
        return make_var_literal(kTypeVarchar, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
};

TEST_F(PrintTest, values_go_to_the_callback_with_the_end_of_line_on_the_last) {
    Literal* null_varchar = new_varchar_literal(nullptr, 3);
    print({int4(1), null_varchar});
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].type, kOutputVarchar);
    EXPECT_EQ(delivered[0].bytes, "1");
    EXPECT_EQ(delivered[0].flags, 0u);
    EXPECT_EQ(delivered[1].type, kOutputVarchar);
    EXPECT_EQ(delivered[1].bytes, "$NULL") << "a NULL under text printing";
    EXPECT_EQ(delivered[1].flags, kOutputEndOfLine);
    EXPECT_EQ(lines, std::vector<std::string>{"1 $NULL"});
    EXPECT_EQ(proc->output_first, nullptr);
    EXPECT_EQ(lib_state_inside, 0) << "the product lock is released around the callback";
    EXPECT_EQ(lib_is_in_use, 1);
}

TEST_F(PrintTest, trailing_nuls_are_blanks_for_the_callback_only) {
    Literal* v = varchar_bytes(std::string("ab\0\0", 4));
    // The extra reference keeps the literal alive when the op drops the stack's one, so its bytes
    // can be examined after printing.
    vm::count_literal(v);  // a variable's
    print({v});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].type, kOutputVarchar);
    EXPECT_EQ(delivered[0].bytes, "ab  ");
    // The stored value still has its length of 4, low byte first, and its two NULs. Blanking them
    // in place would have changed the variable as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(literal_value(v)), 6),
              std::string("\x04\0ab\0\0", 6));
    vm::uncount_literal(v);
    free_literal(v);
}

TEST_F(PrintTest, a_callback_that_stops_leaves_the_rest_queued_and_ends_the_slice) {
    // Deliveries count from 0, so the callback answers 1 on the second value. That value counts as
    // delivered; only 3 is queued, and a positive answer records no error.
    answer_at = 1;
    answer = 1;
    print({int4(1), int4(2), int4(3)});
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(queued(), std::vector<std::string>{"3"});
    EXPECT_EQ(vm::yield_execution, 1);
    EXPECT_EQ(proc->result.error, 0);
    EXPECT_EQ(proc->state, kProcessRunning);
}

TEST_F(PrintTest, a_negative_callback_result_is_raised) {
    answer_at = 0;
    answer = -12345;
    print({int4(1), int4(2)});
    EXPECT_EQ(proc->result.error, -12345);
    EXPECT_EQ(proc->state, kProcessIdle);
    // The value whose direct delivery failed is not queued again; only the one after it is.
    EXPECT_EQ(queued(), std::vector<std::string>{"2"});
}

TEST_F(PrintTest, more_values_than_the_inline_stack_holds_are_queued_whole) {
    // Queued as one item, which the queue then delivers to the callback in order.
    answer_at = 0;
    answer = 1;  // the callback stops after the first value: the item stays queued
    std::vector<Literal*> values;
    for (int i = 0; i < 41; ++i) values.push_back(int4(i));
    print(values);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes, "0");
    ASSERT_EQ(queued().size(), 1u);
    // Of 41 values one was delivered. The remaining 40 are split between the list and the value
    // already taken off it, so both are counted.
    EXPECT_EQ(proc->output_first->values->count + (proc->output_first->current_value ? 1 : 0), 40);
    // With the queue not empty the next PRINT queues as well, behind the rest.
    answer_at = -1;
    print({int4(7)});
    // 1 delivery before the stop, 40 from the rest of the first item and 1 for the new PRINT make
    // 42. Sending 7 directly would have put it ahead of the waiting values.
    ASSERT_EQ(delivered.size(), 42u);
    EXPECT_EQ(delivered[40].bytes, "40");
    EXPECT_EQ(delivered[40].flags, kOutputEndOfLine);
    EXPECT_EQ(delivered[41].bytes, "7");
    EXPECT_TRUE(queued().empty());
}

TEST_F(PrintTest, print_controls_decide_which_values_go_direct) {
    // Controls are indexed by type: 3 governs the INTEGER values here and 12 the VARCHAR ones.
    proc->print_controls[3].kind = kPrintAsIs;  // INTEGER as it is: never direct
    print({varchar_bytes("a"), int4(2), varchar_bytes("c")});
    // "a" goes direct; the INTEGER and the rest are queued and delivered from the queue.
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].bytes, "a");
    // As it is means the callback gets the raw four-byte INTEGER under its own type, not text. The
    // later "c" could go direct by itself but has to wait behind the queued value.
    EXPECT_EQ(delivered[1].type, 3);
    EXPECT_EQ(delivered[1].bytes.size(), 4u);
    EXPECT_EQ(delivered[2].bytes, "c");
    EXPECT_EQ(delivered[2].flags, kOutputEndOfLine);
    EXPECT_TRUE(queued().empty());
    delivered.clear();
    proc->print_controls[3].kind = kPrintConvert;
    proc->print_controls[3].target = kTypeVarchar;  // to VARCHAR: as text
    print({int4(5)});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes, "5");
    proc->print_controls[3].target = kInt;  // to another type: queued, then converted
    // delivered still holds "5", so the delivery of 6 is number 1.
    answer_at = 1;
    answer = -12345;  // refused by the callback: the value stays queued
    print({int4(6)});
    // A value refused with a negative answer while coming from the queue stays there, unlike one
    // refused on the direct path.
    EXPECT_EQ(queued(), std::vector<std::string>{"6"});
    EXPECT_EQ(delivered.back().type, 3);
}

TEST_F(PrintTest, print_vchar_goes_direct_only_under_modes_1_and_8) {
    Literal* null_varchar = new_varchar_literal(nullptr, 3);
    print({varchar_bytes("x"), null_varchar}, kOpPrintVchar);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].bytes, "$NULL");
    EXPECT_EQ(delivered[1].flags, kOutputEndOfLine);
    delivered.clear();
    proc->print_controls[12].kind = kPrintAsIs;
    print({new_varchar_literal(nullptr, 3)}, kOpPrintVchar);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes, "");
    // As it is, a NULL arrives with no bytes and is told from an empty text only by the flag; by
    // default it is spelled out as "$NULL".
    EXPECT_EQ(delivered[0].flags, kOutputEndOfLine | kOutputNull);
    delivered.clear();
    proc->print_controls[12].kind = kPrintConvert;
    proc->print_controls[12].target = kTypeVarchar;
    // The callback asks to stop on a queued value. A positive answer still counts as delivery, so
    // the queue ends up empty.
    answer_at = 0;
    answer = 1;
    print({varchar_bytes("y")}, kOpPrintVchar);
    // Not direct: queued, then delivered from the queue, which it leaves.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes, "y");
    EXPECT_TRUE(queued().empty());
}

TEST_F(PrintTest, a_null_under_pass_through_keeps_its_type_and_flags_null) {
    proc->print_controls[12].kind = kPrintAsIs;
    print({new_varchar_literal(nullptr, 3)});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].type, kOutputVarchar);
    EXPECT_EQ(delivered[0].flags, kOutputEndOfLine | kOutputNull);
}

// Carries the process made inside the callback out to the test: a lambda used as a plain function
// pointer cannot capture.
DalProcess* other_process = nullptr;

TEST_F(PrintTest, the_context_and_formats_are_restored_after_a_callback_ran_another_process) {
    // cc is shared by the whole test program and this test changes it, so it is saved here and put
    // back at the end.
    const ConversionControl saved_cc = cc;
    proc->formats.boolean_style = 7;
    proc->output_callback = [](uint32_t, int32_t, uint32_t, int32_t, uint32_t, const uint8_t*,
                               int32_t) {
        // Making a process also makes it current. Together with the cleared instruction and the
        // changed style this is everything the print op has to put back before it goes on.
        EXPECT_EQ(create_current_process(1), kOk);
        other_process = current.process;
        current.instruction = nullptr;
        cc.boolean_style = 99;
        return 0;
    };
    Code code;
    vm::push_value_stack(int4(1));
    Instruction* instruction = code.add(kOpPrint, 0, 1);
    step(instruction);
    EXPECT_EQ(current.process, proc);
    EXPECT_EQ(current.instruction, instruction);
    // 7 is the style in proc's own formats, so the conversion control was set from the process
    // again and the callback's 99 is gone.
    EXPECT_EQ(cc.boolean_style, 7u);
    cc = saved_cc;
    // free_current_process frees whatever is current, so the second process is selected first, and
    // proc afterwards for the fixture's teardown.
    current.process = other_process;
    free_current_process();
    current.process = proc;
}

TEST_F(PrintTest, arrays_and_objects_are_never_queued) {
    DeclaredType array{};
    array.kind = kDeclaredBasic;
    array.array = 1;
    array.type = kInt;
    EXPECT_EQ(vm::literal_list_output(append_literal_list(nullptr, new_literal(&array)), 0, 1), 0);
    EXPECT_EQ(proc->result.error, kIllegalConversion);
    DeclaredType object{};
    object.kind = kDeclaredClass;
    // An address that points to nothing: the literal must be refused without following it.
    object.class_object = reinterpret_cast<DalObject*>(0x3000);
    clear_error();
    EXPECT_EQ(vm::literal_list_output(append_literal_list(nullptr, new_literal(&object)), 0, 1), 0);
    EXPECT_EQ(proc->result.error, kCursorOutput);
    EXPECT_EQ(proc->output_first, nullptr);
    // The 0 here is no new failure. The error of the object case is still recorded, so only the
    // unchanged queue is checked.
    EXPECT_EQ(vm::literal_list_output(nullptr, 0, 1), 0) << "an empty list queues nothing";
    EXPECT_EQ(proc->output_first, nullptr);
}

TEST_F(PrintTest, queued_values_are_taken_one_by_one_and_items_dropped_when_done) {
    proc->output_callback = nullptr;
    proc->run_flags |= kRunStopOnOutput;
    print({int4(1), int4(2)});
    EXPECT_EQ(vm::yield_execution, 1) << "output ready ends the slice";
    ASSERT_TRUE(vm::output_ready());
    EXPECT_EQ(value_text(proc->output_first->current_value), "1");
    // This steps by item, not by value: 1 and 2 were queued as one item, so nothing follows it
    // even though 2 was not looked at.
    EXPECT_EQ(vm::next_output(), kNoOutputItem);
    EXPECT_FALSE(vm::output_ready());
    EXPECT_EQ(vm::drop_output(), kNoOutputItem) << "nothing to drop";
}

}  // namespace
}  // namespace qx::test

// Frames and returns by hand: block frames, the locals of a frame, the returns with
// and without conversion, and the end of a program whose output waits.
#include <cstring>

#include "dal/procedures/executable.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

constexpr TypeWord kInt = 0x400D;

// The tests push frames straight onto the process's call stack and run single instructions with
// step(), so both the instruction that step() returns and the frame left behind can be checked.
// Tests that need code behind a frame call make_procedure first, which fills the one procedure
// member that TearDown releases.
class FrameTest : public VmTest {
  protected:
    SharedProcedure* procedure = nullptr;

    void TearDown() override {
        // Values go first, then the frames until the pop reports 0, so that no frame still refers
        // to the procedure when the test's own reference is dropped. In tests that never call
        // make_procedure the pointer passed below is still null.
        vm::empty_value_stack();
        while (vm::pop_symbol_stack(nullptr) != 0) continue;
        vm::dereference_code(procedure);
        VmTest::TearDown();
    }

    // A procedure of the parameters, returning one INTEGER, with a one-instruction body.
    void make_procedure(std::initializer_list<const char*> parameters) {
        const DeclaredType generic = basic(kTypeGeneric);
        const DeclaredType integer = basic(kInt);
        InputListNode* inputs = nullptr;
        InputListNode* last = nullptr;
        // Appending returns the new node, so the head has to be kept apart: with three names
        // inputs stays at the first node while last moves on. An empty parameter list leaves
        // inputs null.
        for (const char* name : parameters) {
            last = vm::append_input_list(last, &generic, name);
            if (inputs == nullptr) inputs = last;
        }
        auto* body = static_cast<Instruction*>(alloc_memory(sizeof(Instruction)));
        // Zeroing leaves the operands and the link to a next instruction null, so the opcode is
        // the one field that needs setting.
        std::memset(body, 0, sizeof *body);
        body->op = kOpRet;
        procedure = vm::store_procedure("p", "file.dal", inputs,
                                        vm::append_output_list(nullptr, &integer), body, nullptr);
        // A failed ASSERT returns from this helper only; the calling test would go on with a null
        // procedure.
        ASSERT_NE(procedure, nullptr);
        vm::reference_code(procedure);  // the test's own
    }
};

TEST_F(FrameTest, push_call_without_its_frame_goes_on_after_the_matching_pop_call) {
    Code code;
    // The operand 1 is the number of slots of the block's frame. Two complete inner blocks lie
    // before the matching pop, so a skip that stopped at the first kOpPopCall would land on the
    // second inner push instead of on after.
    Instruction* push = code.add(kOpPushCall, 0, 1);
    code.add(kOpPushCall, 0, 0);
    code.add(kOpPopCall);
    code.add(kOpPushCall, 0, 0);
    code.add(kOpPopCall);
    code.add(kOpPopCall);
    Instruction* after = code.add(kOpPop);
    // No current frame: the block cannot run.
    EXPECT_EQ(step(push), after);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0),
              1);
    EXPECT_EQ(step(push), push->next) << "with a frame below, the block runs";
    EXPECT_EQ(proc->frame->slot_count, 1);
    EXPECT_EQ(proc->frame->kind, kFrameScope);
    vm::pop_symbol_stack(nullptr);
    // A call stack with room for one more empty frame only.
    ASSERT_TRUE(vm::dim_symbol_stack(static_cast<int32_t>((kMaxCallStack - 2 * 32) / 20)));
    // Room for an empty frame is not enough, because this block also asks for one slot. The op
    // raises the overflow, skips the block just as it does without a frame, and leaves the
    // top-level frame current.
    EXPECT_EQ(step(push), after);
    EXPECT_EQ(proc->result.error, kCallStackOverflow);
    EXPECT_EQ(proc->frame->kind, kFrameTopLevel);
}

TEST_F(FrameTest, pop_locals_empties_from_its_slot_and_keeps_the_count) {
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 3), 1);
    const DeclaredType integer = basic(kInt);
    ASSERT_NE(vm::declare_local_data_symbol("a", 0, &integer, int4(1), 0), nullptr);
    ASSERT_NE(vm::declare_local_data_symbol("b", 0, &integer, int4(2), 1), nullptr);
    Literal* anonymous = int4(3);
    // The assignment into the slot below counts nothing by itself, so the slot's reference is
    // taken by hand before the op empties the slot.
    vm::count_literal(anonymous);
    frame_slots(proc->frame)[2].value = anonymous;
    Code code;
    // Operand 1 is the first slot to empty: "a" in slot 0 survives, while the named local in slot
    // 1 and the bare value in slot 2 both go. The frame itself does not shrink.
    step(code.add(kOpPopLocals, 0, 1));
    EXPECT_EQ(proc->frame->slot_count, 3);
    EXPECT_NE(vm::find_symbol(0, "a", nullptr, nullptr), nullptr);
    EXPECT_EQ(vm::find_symbol(0, "b", nullptr, nullptr), nullptr);
    EXPECT_EQ(frame_slots(proc->frame)[1].symbol, nullptr);
    EXPECT_EQ(frame_slots(proc->frame)[2].value, nullptr);
}

TEST_F(FrameTest, push_locals_grows_the_frame_and_names_anonymous_parameter_slots) {
    make_procedure({"first", "second", "third"});
    ASSERT_EQ(vm::push_symbol_stack(procedure, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 3), 1);
    const DeclaredType integer = basic(kInt);
    // The three slots start in three different states: slot 0 already has its named local, slot 1
    // gets just a value, and slot 2 stays empty. The op has to keep the first, name the second and
    // create the third without a value.
    ASSERT_NE(vm::declare_local_data_symbol("first", 0, &integer, int4(1), 0), nullptr);
    Literal* passed = int4(2);
    vm::count_literal(passed);
    frame_slots(proc->frame)[1].value = passed;
    Code code;
    // Operand 5 is the new slot count, not an increment: the frame goes from 3 slots to 5. The
    // names for slots 1 and 2 come from the procedure's parameter list.
    step(code.add(kOpPushLocals, 0, 5));
    EXPECT_EQ(proc->frame->slot_count, 5);
    Symbol* first = vm::find_symbol(0, "first", nullptr, nullptr);
    Symbol* second = vm::find_symbol(0, "second", nullptr, nullptr);
    Symbol* third = vm::find_symbol(0, "third", nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr) << "a parameter without argument is named too";
    EXPECT_EQ(frame_slots(proc->frame)[1].symbol, second);
    EXPECT_EQ(second->value, passed) << "the slot's value moved into the named local";
    EXPECT_EQ(frame_slots(proc->frame)[1].value, nullptr);
    EXPECT_EQ(third->value, nullptr);
    EXPECT_EQ(value_text(first->value), "1");
}

TEST_F(FrameTest, ret_converts_the_results_where_fast_ret_does_not) {
    make_procedure({});
    Code code;
    Instruction* back = code.add(kOpPop);
    for (const uint8_t op : {kOpRet, kOpFastRet}) {
        vm::empty_value_stack();
        vm::push_value_stack(int4(5));  // the caller's
        // The frame's base is 1, so the caller's 5 lies below it and must survive the return. The
        // instruction back is where execution goes on once the frame is popped.
        ASSERT_EQ(vm::push_symbol_stack(procedure, nullptr, 1, back, kFrameScope, 0, nullptr, 0),
                  1);
        vm::push_value_stack(text("12"));
        Instruction* ret = code.add(op, 0, 1);
        EXPECT_EQ(step(ret), back);
        EXPECT_EQ(proc->frame, nullptr);
        // The procedure declares an INTEGER result, so kOpRet turns the string '12' into the
        // number 12, printed without quotes. kOpFastRet hands over the string as it is.
        EXPECT_EQ(stack_text(), op == kOpRet ? "5 12" : "5 '12'") << int(op);
    }
}

TEST_F(FrameTest, ret_into_built_in_code_leaves_the_machine) {
    make_procedure({});
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0),
              1);
    // This frame has no return instruction, unlike the one in the previous test; with nowhere to
    // go on, the return yields null and stops the dispatch loop.
    ASSERT_EQ(vm::push_symbol_stack(procedure, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 0), 1);
    Code code;
    proc->state = kProcessRunning;
    EXPECT_EQ(step(code.add(kOpRet)), nullptr);
    EXPECT_EQ(vm::yield_execution, 1);
    EXPECT_EQ(proc->state, kProcessRunning) << "a frame remains: built-in code goes on";
}

TEST_F(FrameTest, halt_with_output_queued_parks_until_the_queue_is_dropped) {
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0),
              1);
    proc->state = kProcessRunning;
    // This queued item is what makes the halt wait; the buffering test below queues the same item
    // and does not wait.
    ASSERT_EQ(vm::literal_list_output(append_literal_list(nullptr, int4(1)), 0, 1), 1);
    vm::yield_execution = 0;
    Code code;
    // Instead of ending, the halt moves to the shared halt_cmd instruction, which leads back to
    // itself each time it runs while output is queued. The process stays in the running state
    // meanwhile.
    EXPECT_EQ(step(code.add(kOpHalt)), &vm::halt_cmd);
    EXPECT_EQ(vm::yield_execution, 1);
    EXPECT_EQ(proc->state, kProcessRunning);
    EXPECT_EQ(step(&vm::halt_cmd), &vm::halt_cmd) << "parked while the item waits";
    EXPECT_TRUE(vm::output_ready());
    // Dropping the single item leaves the queue empty, so the next run of halt_cmd ends the
    // program: no next instruction, and the process idle.
    EXPECT_EQ(vm::drop_output(), kNoOutputItem);
    EXPECT_EQ(step(&vm::halt_cmd), nullptr);
    EXPECT_EQ(proc->state, kProcessIdle);
}

TEST_F(FrameTest, halt_ends_at_once_while_output_is_buffered) {
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0),
              1);
    proc->state = kProcessRunning;
    // This flag is the one difference in setup from the parked halt above.
    proc->control_flags |= kControlBufferingOutput;
    ASSERT_EQ(vm::literal_list_output(append_literal_list(nullptr, int4(1)), 0, 1), 1);
    Code code;
    EXPECT_EQ(step(code.add(kOpHalt)), nullptr);
    EXPECT_EQ(proc->state, kProcessIdle);
}

TEST_F(FrameTest, frames_name_their_code_for_errors) {
    make_procedure({});
    proc->api_program = create_program("api.dal", -1, 1);
    // With no frame on the call stack the name comes from the process's API program.
    EXPECT_STREQ(determine_file_name(), "api.dal");
    ASSERT_EQ(vm::push_symbol_stack(procedure, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 0), 1);
    // This frame has neither procedure nor executable, so the search for a name must pass over it
    // to the procedure's frame below.
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 0), 1);
    EXPECT_STREQ(determine_file_name(), "file.dal") << "the nearest frame with code";
    Executable* executable = vm::new_executable("exec", nullptr);
    ASSERT_EQ(
        vm::push_symbol_stack(nullptr, executable, 0, nullptr, kFrameTransparent, 0, nullptr, 0),
        1);
    EXPECT_STREQ(determine_file_name(), "exec");
    // One reference comes from make_procedure, the other from the frame pushed with the procedure;
    // the two frames above it add none.
    EXPECT_EQ(procedure->count, 2) << "the test and the frame count the procedure";
}

}  // namespace
}  // namespace qx::test

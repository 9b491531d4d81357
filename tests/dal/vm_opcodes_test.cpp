// Opcodes run by hand on instruction lists built here: their stack effects, their
// branches and the errors they raise.
#include <cstring>

#include "dal/vm/trigger_records.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

constexpr TypeWord kInt = 0x400D;

// The pattern is to push literals, run one instruction with step() and compare the stack, the
// variables and the error left in the process's result. Errors and stack entries stay until they
// are cleared, so tests with several cases reset both in between. The slot helpers work on the
// current frame, so scope_frame has to come first.
class OpcodeTest : public VmTest {
  protected:
    void push(Literal* literal) { ASSERT_EQ(vm::push_value_stack(literal), 1); }

    // A scope frame of n slots; slot i typed INTEGER when typed is set.
    void scope_frame(int32_t slots) {
        // The base is the present stack height, so values pushed earlier belong to the caller and
        // lie out of reach of ops that count from the frame's base.
        ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, static_cast<int32_t>(proc->stack.count),
                                        nullptr, kFrameScope, 0, nullptr, slots),
                  1);
    }
    LocalSlot* slot(int32_t n) { return &frame_slots(proc->frame)[n]; }
    void type_slot(int32_t n, uint16_t flags) {
        LocalSlot* s = slot(n);
        // This gives the slot a type and flags but no value, so a typed slot still counts as empty
        // until put_slot or an op fills it.
        s->typed = 1;
        s->type = basic(kInt);
        s->flags = flags;
    }
    void put_slot(int32_t n, Literal* value) {
        // The slot holds a reference of its own, which has to be counted because the assignment
        // does not do it.
        vm::count_literal(value);
        slot(n)->value = value;
    }
};

TEST_F(OpcodeTest, expr_pads_with_null_entries_or_releases_what_lies_above) {
    Code code;
    // The operand 2 is the stack height to reach. From height 1 the op adds one null entry; from
    // height 3 it releases the top one.
    Instruction* expr = code.add(kOpExpr, 0, 2);
    push(int4(1));
    step(expr);
    EXPECT_EQ(stack_text(), "1 null");
    vm::empty_value_stack();
    push(int4(1));
    push(int4(2));
    push(int4(3));
    step(expr);
    EXPECT_EQ(stack_text(), "1 2");
    // Heights count from the frame base.
    scope_frame(0);
    push(int4(4));
    Instruction* expr0 = code.add(kOpExpr, 0, 0);
    // The frame's base is 2, so height 0 means an absolute height of 2: the 4 goes and the
    // caller's two values stay.
    step(expr0);
    EXPECT_EQ(stack_text(), "1 2");
}

TEST_F(OpcodeTest, set_var_stores_by_sub_code_and_cuts_the_stack) {
    Symbol* x = global("x", kInt, nullptr);
    Code code;
    // The sub code selects the value and what happens to the stack. With 3 the lower of two values
    // is stored, with 1 the top one, and both empty the stack; with 0 the value stays as the
    // result of an expression.
    Instruction* first_of_two = code.add(kOpSetVar, 3, 0, "x");
    Instruction* top = code.add(kOpSetVar, 1, 0, "x");
    Instruction* in_expression = code.add(kOpSetVar, 0, 0, "x");
    Instruction* unknown = code.add(kOpSetVar, 0, 0, "nope");

    // Of 1 and 2 the first is stored, so x becomes 1. The pair 3 and 4 below goes through sub code
    // 1, which takes the top, so x becomes 4.
    push(int4(1));
    push(int4(2));
    EXPECT_EQ(step(first_of_two), top);
    EXPECT_EQ(global_text("x"), "1");
    EXPECT_EQ(proc->stack.count, 0u);

    push(int4(3));
    push(int4(4));
    step(top);
    EXPECT_EQ(global_text("x"), "4");
    EXPECT_EQ(proc->stack.count, 0u);

    push(text("5"));
    step(in_expression);
    EXPECT_EQ(global_text("x"), "5") << "converted to the declared type";
    ASSERT_EQ(proc->stack.count, 1u);
    EXPECT_EQ(vm::get_top_value(1), x->value) << "the stored literal is the expression's value";
    // One reference belongs to the variable and one to the stack entry: the converted literal is
    // shared, not copied.
    EXPECT_EQ(literal_count(x->value), 2u);
    vm::empty_value_stack();

    push(int4(6));
    step(unknown);
    EXPECT_EQ(proc->result.error, kNoSuchSymbol);
    EXPECT_STREQ(proc->result.item1, "nope");
    EXPECT_EQ(stack_text(), "6") << "inside an expression the value stays";
    clear_error();
    // The same instruction becomes a statement, so the name is still unknown but the pushed value
    // no longer stays.
    unknown->sub = 1;
    push(int4(7));
    step(unknown);
    EXPECT_EQ(proc->stack.count, 0u) << "a statement cuts the stack";
}

TEST_F(OpcodeTest, global_index_ops_reach_numbered_globals_and_else_their_name) {
    global("g", kInt, int4(7));
    // The index is given out for a global that already exists, so the first load and store can go
    // through it directly.
    const uint32_t index = vm::prepare_global_access("g");
    Code code;
    Instruction* load = code.add(kOpLoadGlobalvar, 0, index, "g");
    Instruction* store = code.add(kOpSetGlobalvar, 1, index, "g");
    step(load);
    EXPECT_EQ(stack_text(), "7");
    push(int4(8));
    step(store);
    EXPECT_EQ(global_text("g"), "8");
    EXPECT_EQ(proc->stack.count, 0u);

    // An index that leads nowhere (the global was declared after it was given out):
    // found by name; a name the process lacks raises -10004.
    Instruction* load_other = code.add(kOpLoadGlobalvar, 0, index, "nosuch");
    Instruction* store_other = code.add(kOpSetGlobalvar, 1, index, "nosuch");
    int value = 8;
    // Neither 0 nor the number after the valid index leads to a global, so both passes have to
    // fall back on the name stored in the instruction.
    for (int64_t bad : {int64_t{0}, int64_t{index + 1}}) {
        clear_error();
        vm::empty_value_stack();
        load->a = value_operand(bad);
        step(load);
        EXPECT_EQ(proc->result.error, 0) << bad;
        EXPECT_EQ(stack_text(), std::to_string(value));
        vm::empty_value_stack();
        store->a = value_operand(bad);
        // The value rises before each store: the first pass loads 8 and stores 9, the second loads
        // 9 and stores 10. A pass that left the store undone would show the old number.
        push(int4(++value));
        step(store);
        EXPECT_EQ(global_text("g"), std::to_string(value));
        load_other->a = value_operand(bad);
        step(load_other);
        EXPECT_EQ(proc->result.error, kNoSuchSymbol) << bad;
        // A failed load still pushes an entry, so the stack has the height that the following
        // instructions expect.
        EXPECT_EQ(stack_text(), "null");
        clear_error();
        vm::empty_value_stack();
        store_other->a = value_operand(bad);
        // This 1 must reach no variable; g is checked below because a wrong index could have let
        // the store hit it.
        push(int4(1));
        step(store_other);
        EXPECT_EQ(proc->result.error, kNoSuchSymbol) << bad;
        EXPECT_EQ(global_text("g"), std::to_string(value));
    }
}

TEST_F(OpcodeTest, local_slot_ops_check_empty_and_final_slots) {
    // Slot 0 is writable and empty, slot 1 is final with the value 10, and slot 2 is final and
    // empty. The three differ in exactly what the checks depend on.
    scope_frame(3);
    type_slot(0, 0);
    type_slot(1, kSymbolFinal);
    type_slot(2, kSymbolFinal);
    put_slot(1, int4(10));
    Code code;
    Instruction* load0 = code.add(kOpLoadLocalvar, 0, 0, "a");
    Instruction* set1 = code.add(kOpSetLocalvar, 1, 1, "b");
    Instruction* adj1 = code.add(kOpAdjLocalvar, 1, 1, "b");
    Instruction* adj2 = code.add(kOpAdjLocalvar, 1, 2, "c");
    Instruction* set0 = code.add(kOpSetLocalvar, 0, 0, "a");
    Instruction* adj0 = code.add(kOpAdjLocalvar, 255, 0, "a");

    // Loading an empty slot raises an error that names the variable given in the instruction, and
    // still pushes a null entry.
    step(load0);
    EXPECT_EQ(proc->result.error, kSymbolNotInitialized);
    EXPECT_STREQ(proc->result.item1, "a");
    EXPECT_EQ(stack_text(), "null");
    vm::empty_value_stack();

    // The empty final slot is refused as not writable, not as uninitialised, so being final
    // decides first. Only the store needs a value pushed, because the adjusting ops work on the
    // slot itself.
    for (Instruction* refused : {set1, adj1, adj2}) {
        clear_error();
        if (refused == set1) push(int4(11));
        step(refused);
        EXPECT_EQ(proc->result.error, kSymbolNotWritable) << int(refused->op);
    }
    EXPECT_EQ(value_text(slot(1)->value), "10");
    EXPECT_EQ(slot(2)->value, nullptr);

    clear_error();
    push(text("41"));
    step(set0);
    EXPECT_EQ(value_text(slot(0)->value), "41") << "converted to the slot's type";
    EXPECT_EQ(vm::get_top_value(1), slot(0)->value);
    // After the store the slot and the stack entry share one literal. Sub code 255 lowers the
    // variable by one, so the op has to copy first: the slot becomes 40 and the stacked 41 stays.
    step(adj0);
    EXPECT_EQ(value_text(slot(0)->value), "40");
    EXPECT_EQ(value_text(vm::get_top_value(1)), "41") << "the stacked value was shared: copied";
    EXPECT_EQ(proc->result.error, 0);
}

TEST_F(OpcodeTest, decl_local_types_a_slot_and_converts_its_initial_value) {
    scope_frame(1);
    put_slot(0, int4(5));
    DeclarationRecord record{};
    record.slot = 0;
    record.size_kind = kSizeFixed;
    record.type = 0x200D;  // SMALLINT
    record.modifiers = kSymbolFinal;
    Code code;
    Instruction* keep = code.add(kOpDeclLocal);
    // The instruction keeps a pointer to the record, so the record must stay alive while it runs,
    // and a later change to it takes effect on the next step.
    keep->a = pointer_operand(&record);
    step(keep);
    EXPECT_EQ(slot(0)->typed, 1);
    EXPECT_EQ(slot(0)->type.type, 0x200Du);
    EXPECT_EQ(slot(0)->flags, kSymbolFinal);
    EXPECT_EQ(value_text(slot(0)->value), "5") << "without an initial value the slot keeps its own";

    DeclarationRecord with_value = record;
    with_value.initialiser = 1;
    Instruction* set = code.add(kOpDeclLocal);
    set->a = pointer_operand(&with_value);
    // The slot is already final from the first declaration, yet the initial value is stored: a
    // declaration is not an assignment. The text is converted to the record's SMALLINT on the way.
    push(text("7"));
    step(set);
    EXPECT_EQ(slot(0)->value->type, 0x200Du);
    EXPECT_EQ(value_text(slot(0)->value), "7");
    EXPECT_EQ(proc->stack.count, 0u);

    // The frame has one slot, so slot 3 does not exist. The op raises an error instead of writing
    // past the frame, and still removes the initial value from the stack.
    with_value.slot = 3;
    push(int4(1));
    step(set);
    EXPECT_EQ(proc->result.error, kNoSuchSymbol) << "no such slot";
    EXPECT_EQ(proc->stack.count, 0u);
}

TEST_F(OpcodeTest, itest_goes_to_the_default_code_for_an_unpassed_parameter) {
    scope_frame(2);
    put_slot(0, int4(1));
    Code code;
    Instruction* target = code.add(kOpPop);
    // The operand is the slot number and the last argument the place to jump to. Slot 0 holds a
    // value and goes on, slot 1 is empty and jumps, and slot 5 lies beyond the frame's two slots
    // and counts as unpassed too.
    Instruction* test = code.add(kOpItest, 0, 0, target);
    EXPECT_EQ(step(test), test->next);
    test->a = value_operand(1);
    EXPECT_EQ(step(test), target);
    test->a = value_operand(5);
    EXPECT_EQ(step(test), target);
}

TEST_F(OpcodeTest, case_pops_the_switch_value_only_when_equal) {
    scope_frame(0);
    push(int4(11));
    Code code;
    Instruction* next_test = code.add(kOpPop);
    Instruction* test = code.add(kOpCase, 0, 0);
    test->a = pointer_operand(next_test);
    // The case value lies above the switch value. Since 12 differs from 11, just the 12 is removed
    // and the 11 stays for the next test.
    push(int4(12));
    EXPECT_EQ(step(test), next_test);
    EXPECT_EQ(stack_text(), "11");
    // The string "11" equals the integer 11, so the comparison converts. On a match both values go
    // and the body of the case follows.
    push(text("11"));
    EXPECT_EQ(step(test), test->next);
    EXPECT_EQ(proc->stack.count, 0u);
}

TEST_F(OpcodeTest, branches_continue_only_on_true) {
    Code code;
    Instruction* target = code.add(kOpPop);
    Instruction* fbr = code.add(kOpFbr);
    Instruction* fbr_bool = code.add(kOpFbrBool);
    fbr->a = pointer_operand(target);
    fbr_bool->a = pointer_operand(target);

    Literal* null_boolean = new_boolean_literal(1);
    // The literal holds the value 1 and is marked null, so a branch that looked at the value
    // before the null mark would wrongly go on.
    null_boolean->count_word |= kLiteralNull;
    struct Case {
        Literal* value;
        bool fbr_goes_on;
        bool fbr_bool_goes_on;
    };
    // The two ops differ for the integer 7 alone: kOpFbr takes it as true, while kOpFbrBool goes
    // on just for a boolean 1. A boolean of 2 and a missing literal count as not true for both.
    const Case cases[] = {
        {new_boolean_literal(1), true, true},   {new_boolean_literal(0), false, false},
        {new_boolean_literal(2), false, false}, {null_boolean, false, false},
        {nullptr, false, false},                {int4(7), true, false},
        {int4(0), false, false},
    };
    for (const Case& c : cases) {
        for (Instruction* branch : {fbr, fbr_bool}) {
            // Each branch consumes the value it tests, so both get a copy and the original is
            // freed once after the inner loop.
            Literal* copy = c.value != nullptr ? copy_literal(c.value) : nullptr;
            push(copy);
            const bool goes_on = branch == fbr ? c.fbr_goes_on : c.fbr_bool_goes_on;
            EXPECT_EQ(step(branch), goes_on ? branch->next : target)
                << value_text(c.value) << " op " << int(branch->op);
            EXPECT_EQ(proc->stack.count, 0u);
        }
        free_literal(c.value);
    }
}

TEST_F(OpcodeTest, raise_records_primary_and_secondary_codes) {
    Code code;
    // The two codes are packed into one operand, and the op must split them again into error and
    // secondary.
    Instruction* raise = code.add(kOpRaise, 0, make_result(kFunctionNotImplemented, 7));
    step(raise);
    EXPECT_EQ(proc->result.error, kFunctionNotImplemented);
    EXPECT_EQ(proc->result.secondary, 7);
    EXPECT_EQ(proc->result.error_class, kErrorClassClient);
    // Raising also ends the run here: the process turns idle and the dispatch loop is told to
    // stop.
    EXPECT_EQ(proc->state, kProcessIdle);
    EXPECT_EQ(vm::yield_execution, 1);
}

TEST_F(OpcodeTest, blk_ends_the_slice_and_marks_a_run_to_block_process_blocked) {
    Code code;
    Instruction* blk = code.add(kOpBlk);
    EXPECT_EQ(step(blk), nullptr);  // the last instruction of the list
    EXPECT_EQ(vm::yield_execution, 1);
    EXPECT_EQ(proc->run_flags & kRunBlocked, 0);
    // Nothing resets the yield between steps, so without this line the second check would pass on
    // the value left by the first blk.
    vm::yield_execution = 0;
    proc->run_flags |= kRunToBlock;
    step(blk);
    EXPECT_EQ(vm::yield_execution, 1);
    EXPECT_NE(proc->run_flags & kRunBlocked, 0);
}

TEST_F(OpcodeTest, errctl_ops_write_dollar_errorctl_and_switch_1) {
    // The op writes to $errorctl through the process's table of system variables, so they have to
    // be declared before the first step.
    declare_system_variables();
    Code code;
    Instruction* on = code.add(kOpErrctl1);
    Instruction* off = code.add(kOpErrctl0);
    // The variable and the control flag are two stores of one setting, and each op must change
    // both together.
    step(on);
    EXPECT_EQ(global_text("$errorctl"), "1");
    EXPECT_NE(proc->control_flags & kControlErrorSwitch1, 0);
    step(off);
    EXPECT_EQ(global_text("$errorctl"), "0");
    EXPECT_EQ(proc->control_flags & kControlErrorSwitch1, 0);
    // Without the variable only the switch changes.
    proc->system.errorctl = nullptr;
    step(on);
    EXPECT_NE(proc->control_flags & kControlErrorSwitch1, 0);
}

TEST_F(OpcodeTest, swit_keeps_a_basic_switch_value_and_refuses_an_object) {
    declare_system_variables();
    scope_frame(0);
    Code code;
    Instruction* swit = code.add(kOpSwit);
    push(int4(3));
    step(swit);
    EXPECT_EQ(global_text("$switch"), "3");
    EXPECT_EQ(*proc->system.switch_value, vm::get_top_value(1)) << "one more reference, no copy";
    vm::empty_value_stack();

    DeclaredType object{};
    object.kind = kDeclaredClass;
    // The address is made up and no object lies there, so the op has to refuse the literal by its
    // kind without following the pointer.
    object.class_object = reinterpret_cast<DalObject*>(0x1000);
    push(new_literal(&object));
    step(swit);
    EXPECT_EQ(proc->result.error, kIllegalOperationType);
    // The refused object leaves the earlier 3 in place: the check comes before the variable is
    // changed.
    EXPECT_EQ(global_text("$switch"), "3");
}

TEST_F(OpcodeTest, load_colvar_takes_a_cursor_column_when_no_variable_has_the_name) {
    Code code;
    Instruction* load = code.add(kOpLoadColvar, 0, 0, "price");
    step(load);
    EXPECT_EQ(proc->result.error, kNoSuchSymbol) << "no column without a client";
    EXPECT_EQ(stack_text(), "null");
    vm::empty_value_stack();
    clear_error();
    DalClientServices client{};
    // The client answers for one column name and gives null for others. The lambda captures
    // nothing, so it can serve as a plain function pointer.
    client.current_cursor_column = [](const char* name) -> Literal* {
        return std::string(name) == "price" ? new_int4_literal(99) : nullptr;
    };
    ScopedDalClientServices scoped(client);
    step(load);
    EXPECT_EQ(stack_text(), "99");
    // From here on the name exists both as a variable and as a column. The 99 at the bottom of the
    // stack is from the earlier load, and the 5 above it shows which of the two was taken.
    global("price", kInt, int4(5));
    step(load);
    EXPECT_EQ(stack_text(), "99 5") << "a variable comes first";
}

TEST_F(OpcodeTest, operators_on_a_null_entry_push_null_without_an_error) {
    Code code;
    Instruction* calc = code.add(kOpCalc, 0, 0x080A0000);
    Instruction* ucalc = code.add(kOpUcalc, 0, 0x30090000);
    // The missing entry is the right operand. The binary op removes both operands and pushes one
    // null entry, which the unary op then takes as its own operand.
    push(int4(2));
    push(nullptr);
    step(calc);
    EXPECT_EQ(stack_text(), "null");
    step(ucalc);
    EXPECT_EQ(stack_text(), "null");
    EXPECT_EQ(proc->result.error, 0);
    vm::empty_value_stack();
    // The same two instructions on real values give -5, which is 2 + 3 negated, so the nulls above
    // came from the operand and not from the ops.
    push(int4(2));
    push(int4(3));
    step(calc);
    step(ucalc);
    EXPECT_EQ(stack_text(), "-5");
}

TEST_F(OpcodeTest, conv_pushes_null_on_a_type_error_and_declare_declares_nothing) {
    DeclarationRecord record{};
    record.slot = -1;
    // This kind of size takes one number from the stack, which has to be pushed before the value
    // to be converted.
    record.size_kind = kSizeOne;
    record.type = kTypeVarchar;
    record.initialiser = 1;
    Code code;
    Instruction* conv = code.add(kOpConv, 1);
    conv->a = pointer_operand(&record);
    Instruction* declare = code.add(kOpDeclare, 1, 0, "v");
    declare->a = pointer_operand(&record);

    push(int4(0));  // the size
    push(int4(5));  // the value
    step(conv);
    EXPECT_EQ(proc->result.error, kTypeIllegalSize);
    EXPECT_EQ(stack_text(), "null");
    vm::empty_value_stack();

    clear_error();
    // The size is now 4 and the number 1234 needs exactly four characters, so it fits without
    // loss.
    push(int4(4));
    push(int4(1234));
    step(conv);
    EXPECT_EQ(proc->result.error, 0);
    EXPECT_EQ(stack_text(), "'1234'") << "VARCHAR of 4 characters";
    vm::empty_value_stack();

    // A negative size has an error of its own, different from that for size 0. The declaration
    // fails as a whole: no variable v appears, and both size and initial value leave the stack.
    push(int4(-1));
    push(int4(5));
    step(declare);
    EXPECT_EQ(proc->result.error, kTypeNegativeSize);
    EXPECT_EQ(global_text("v"), "<none>");
    EXPECT_EQ(proc->stack.count, 0u);
}

// Op 71 without a statement: "+" adds $rowsaffected to its count after each send, "="
// makes the count of the command it names the value of $rowsaffected.
TEST_F(OpcodeTest, statement_less_stat_ops_count_the_rows) {
    scope_frame(0);
    uint8_t value[4] = {};
    // The process is made to point at a local array, so the old pointer must be put back before
    // the array goes out of scope. The checks in between are EXPECTs, which do not leave the test
    // early.
    uint8_t* const saved = proc->system.rowsaffected;
    proc->system.rowsaffected = value;
    // The count is kept as bytes, so it is copied in and out rather than read through an integer
    // pointer, which might not be aligned.
    const auto set_rows = [&](uint32_t rows) { std::memcpy(value, &rows, 4); };
    vm::StatCommand add{};
    add.cursor_kind = vm::kStatAddRows;
    vm::StatCommand set{};
    set.cursor_kind = vm::kStatSetRows;
    // This link tells the finishing command whose count to publish.
    set.tally = &add;
    Code code;
    Instruction* count = code.add(kOpStat, 0, 0, &add);
    Instruction* finish = code.add(kOpStat, 0, 0, &set);
    // The counts 3, 0 and 4 add up to 7; the 0 shows that a send without rows neither resets nor
    // disturbs the sum.
    for (uint32_t rows : {3u, 0u, 4u}) {
        set_rows(rows);
        EXPECT_EQ(step(count), finish);
    }
    EXPECT_EQ(add.rows, 7u);
    // A different value is put in first, so the 7 read afterwards can only come from the tally.
    set_rows(1);
    step(finish);
    uint32_t rows = 0;
    std::memcpy(&rows, value, 4);
    EXPECT_EQ(rows, 7u);
    EXPECT_EQ(proc->result.error, 0);
    proc->system.rowsaffected = saved;
}

// The trigger programs' ops without a client: each reaches its default (-12152) and
// leaves the stack as it was; op 71 whose statement was sent (null) goes on silently.
TEST_F(OpcodeTest, trigger_ops_reach_the_client_defaults) {
    scope_frame(0);
    vm::StatCommand command{};
    vm::ItrigRecord itrig{};
    Code code;
    Instruction* utrig = code.add(kOpUtrig);
    Instruction* used = code.add(kOpStat, 0, 0, &command);
    // The op takes the address of the same command record as a number, while the kOpStat
    // instructions around it get it as their last argument.
    Instruction* strig = code.add(kOpStrig, 0, reinterpret_cast<intptr_t>(&command));
    Instruction* send = code.add(kOpStat, 0, 0, &command);
    Instruction* copy = code.add(kOpItrig, 0, 0, &itrig);
    Instruction* end = code.add(kOpRet);
    struct Case {
        Instruction* instruction;
        Instruction* next;
        int16_t error;
    };
    // The cases follow the order of the list, so that the expected next instruction is the
    // neighbour, with an error or without. The first kOpStat reports none.
    const Case cases[] = {
        {utrig, used, kNoOpenConnection},
        {used, strig, 0},
        {strig, send, kNoOpenConnection},
        {copy, end, kNoOpenConnection},
    };
    for (const Case& c : cases) {
        clear_error();
        vm::free_stack_frame(0);
        // The single value pushed before each case must still be there afterwards, since these ops
        // neither take nor leave anything on the stack.
        push(int4(1));
        EXPECT_EQ(step(c.instruction), c.next) << int(c.instruction->op);
        EXPECT_EQ(proc->result.error, c.error) << int(c.instruction->op);
        EXPECT_EQ(stack_text(), "1") << int(c.instruction->op);
    }
    EXPECT_EQ(send->a.pointer, nullptr) << "no statement was made for op 71";
}

TEST_F(OpcodeTest, guard_raises_and_keeps_the_planned_stack_height) {
    scope_frame(0);
    Code code;
    Instruction* empty_slot = code.add(kOpEmpty);
    Instruction* column = code.add(kOpLoadCursor);
    Instruction* set_column = code.add(kOpSetCursor);
    Instruction* eval = code.add(kOpEval, 67);  // a StatementCode no executor takes
    Instruction* body_end = code.add(kOpRet);

    // Each case states how many values are pushed and what must remain, because later instructions
    // rely on the height even when an op fails.
    struct Case {
        Instruction* instruction;
        int pushed_before;
        const char* stack_after;
        Instruction* next;
        int16_t error;
    };
    // The cursor ops reach the client's defaults when no client is installed.
    const Case cases[] = {
        {empty_slot, 1, "1", column, kFunctionNotImplemented},
        {column, 3, "1 null", set_column, kNoOpenConnection},
        {set_column, 4, "1 null", eval, kNoOpenConnection},
        {eval, 2, "", body_end, kFunctionNotImplemented},
    };
    for (const Case& c : cases) {
        clear_error();
        // Clears what the previous case left above the frame's base, so the pushed count is the
        // full height.
        vm::free_stack_frame(0);
        for (int i = 1; i <= c.pushed_before; ++i) push(int4(i));
        EXPECT_EQ(step(c.instruction), c.next) << int(c.instruction->op);
        EXPECT_EQ(proc->result.error, c.error) << int(c.instruction->op);
        EXPECT_EQ(stack_text(), c.stack_after) << int(c.instruction->op);
    }
}

TEST_F(OpcodeTest, dispatch_stops_when_a_handler_yields_and_keeps_the_next_instruction) {
    global("n", kInt, int4(0));
    Code code;
    code.add(kOpAdjVar, 1, 0, "n");
    code.add(kOpBlk);
    Instruction* after = code.add(kOpAdjVar, 1, 0, "n");
    current.instruction = code.at(0);
    vm::dispatch();
    // The position has already moved past the blk when the loop stops, so a later call resumes
    // after it and does not block again on the same instruction.
    EXPECT_EQ(current.instruction, after);
    EXPECT_EQ(global_text("n"), "1");
    // While the yield is set the loop would not go on, so it is cleared before resuming. The
    // second run raises n from 1 to 2 and ends because the list has no further instruction.
    vm::yield_execution = 0;
    vm::dispatch();
    EXPECT_EQ(current.instruction, nullptr);
    EXPECT_EQ(global_text("n"), "2");
}

}  // namespace
}  // namespace qx::test

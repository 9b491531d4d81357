// The machine's object paths that the compiler does not emit itself (the optimiser's
// ops 21, 22, 30 and 36), the asynchronous bridge of built-in methods (op 92), class
// hooks bound by name, and class names as result types.
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/async_calls.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "tests/dal/object_fixture.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Tests declare their classes through the session, and those that need an op the compiler does not
// emit then hand instructions to run_code, which executes them in the same process. Because
// run_code restores an idle process afterwards, a test can go back to exec or printed and see what
// the hand-made code changed.
class VmObjectTest : public ObjectTest {
  protected:
    DalProcess* p = nullptr;

    // Class names are globals too, so this finds a class object as well as the object a variable
    // refers to. A name that is not found gives null.
    DalObject* global_object(const char* name) {
        Symbol* symbol = vm::find_global_symbol(at(slot)->globals, name);
        return symbol != nullptr ? vm::this_object(symbol->value) : nullptr;
    }

    // The index of a member in its class's table.
    static int64_t method_index(const DalObject* class_object, const char* name) {
        // The ops carry a position in the class's table, so the tests look it up rather than fix a
        // number. Table entries can be null and are skipped; -1 means that no entry has the name.
        const ClassRecord* record = class_record(class_object);
        for (uint32_t i = 0; i < record->method_count; ++i)
            if (record->methods[i] != nullptr && objname_cmp(record->methods[i]->name, name) == 0)
                return i;
        return -1;
    }
    static int64_t attribute_index(const DalObject* class_object, const char* name) {
        const ClassRecord* record = class_record(class_object);
        for (uint32_t i = 0; i < record->attribute_count; ++i)
            if (record->attributes[i] != nullptr &&
                objname_cmp(record->attributes[i]->name, name) == 0)
                return i;
        return -1;
    }

    static std::string text_of(const Literal* literal) {
        // A stack entry without a literal reads "null" and a literal holding a null value reads
        // "NULL", so the two stay apart in the expected texts. Whatever is left is loaded as a
        // four-byte integer, so other basic types must not reach the last line.
        if (literal == nullptr) return "null";
        if (literal_is_null(literal)) return "NULL";
        if (literal_holds_reference(literal)) return "object";
        return std::to_string(load_value<int32_t>(literal_value(literal)));
    }

    // Runs hand-made code in the session inside a top-level frame (and, with an owner, a
    // method frame over it) until a blk; the stack from the frame's base as text.
    std::string run_code(Instruction* first, Literal* owner = nullptr) {
        p = at(slot);
        // The interpreter works on the global current, so it is pointed at this session's process
        // before frames are pushed, and emptied again at the end.
        current = InterpreterContext{};
        current.process = p;
        p->state = kProcessRunning;
        vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0);
        if (owner != nullptr)
            vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, owner, 0);
        // A yield left over from earlier would stop the dispatch loop. The blk that ends the
        // hand-made code sets it again, hence the second reset after dispatch.
        vm::yield_execution = 0;
        current.instruction = first;
        vm::dispatch();
        vm::yield_execution = 0;
        std::string out;
        // Position 1 is the top of the stack, so counting down from the height lists the entries
        // from bottom to top.
        for (uint32_t n = p->stack.count; n >= 1; --n)
            out += (out.empty() ? "" : " ") + text_of(vm::get_top_value(n));
        if (p->result.error_flag) out += " error " + std::to_string(p->result.error);
        // The text is complete by now, so the stack, the frames and the result can go. Clearing
        // the result after freeing it leaves no pointers to freed items, and the idle state lets
        // the session run further statements.
        vm::empty_value_stack();
        while (vm::pop_symbol_stack(nullptr) != 0) continue;
        free_session_result(&p->result);
        p->result = SessionResult{};
        p->state = kProcessIdle;
        p->saved_instruction = nullptr;
        current = InterpreterContext{};
        return out;
    }

    static constexpr char kSum[] =
        "CLASS Sum { INTEGER base := 10; STATIC INTEGER shared := 2; "
        "INTEGER total(INTEGER a, INTEGER b) { RETURN a + b + base; } "
        "INTEGER twice(INTEGER a) { RETURN a + a; } } Sum s = NEW Sum();";
};

TEST_F(VmObjectTest, vir_meth_calls_by_slot_and_this_meth_on_the_owner) {
    ASSERT_EQ(exec(kSum).error, 0);
    DalObject* sum_class = global_object("Sum");
    Symbol* s = vm::find_global_symbol(at(slot)->globals, "s");
    Literal* three = new_int4_literal(3);
    Literal* four = new_int4_literal(4);
    Code code;
    // The instance lies below its two arguments, and operand b gives the argument count. The
    // result 17 is 3 + 4 plus the instance's base of 10, so it also proves that the method ran on
    // the right object.
    code.add(kOpPush, 0, 0)->a = pointer_operand(s->value);
    code.add(kOpPush)->a = pointer_operand(three);
    code.add(kOpPush)->a = pointer_operand(four);
    code.add(kOpVirMeth, 9, method_index(sum_class, "total"))->b = value_operand(2);
    code.add(kOpBlk);
    EXPECT_EQ(run_code(code.at(0)), "17");

    Code three_args;
    three_args.add(kOpPush)->a = pointer_operand(s->value);
    for (int i = 0; i < 3; ++i) three_args.add(kOpPush)->a = pointer_operand(three);
    // One argument more than total declares: the call raises -10018 and leaves a single null entry
    // in place of the instance and its arguments.
    three_args.add(kOpVirMeth, 9, method_index(sum_class, "total"))->b = value_operand(3);
    three_args.add(kOpBlk);
    EXPECT_EQ(run_code(three_args.at(0)), "null error -10018");

    Code own;
    own.add(kOpPush)->a = pointer_operand(four);
    // No instance is pushed here: the op takes it from the owner of the method frame that run_code
    // adds. 4 + 4 gives 8.
    own.add(kOpThisMeth, 9, method_index(sum_class, "twice"))->b = value_operand(1);
    own.add(kOpBlk);
    EXPECT_EQ(run_code(own.at(0), vm::new_object_literal(sum_class, vm::this_object(s->value))),
              "8");
    // The instructions hold plain pointers to these literals, so they can be freed only after the
    // last run that uses them.
    free_literal(three);
    free_literal(four);
}

TEST_F(VmObjectTest, load_thisvar_and_set_thisvar_reach_the_owners_attributes) {
    ASSERT_EQ(exec(kSum).error, 0);
    DalObject* sum_class = global_object("Sum");
    DalObject* instance = global_object("s");
    Literal* nine = new_int4_literal(9);
    Code code;
    // The stack grows to "10 9 2": the old base, then the 9 that the store with sub code 0 leaves
    // as its value, then the static attribute, reached by the same op as an instance attribute.
    code.add(kOpLoadThisvar, 0, attribute_index(sum_class, "base"));
    code.add(kOpPush)->a = pointer_operand(nine);
    code.add(kOpSetThisvar, 0, attribute_index(sum_class, "base"));
    code.add(kOpLoadThisvar, 0, attribute_index(sum_class, "shared"));
    code.add(kOpBlk);
    EXPECT_EQ(run_code(code.at(0), vm::new_object_literal(sum_class, instance)), "10 9 2");
    // Read back by ordinary statements, the 9 shows that the store changed the instance itself and
    // left the static attribute alone.
    EXPECT_EQ(printed("PRINT s:base, Sum:shared;"), "9 2|");
    free_literal(nine);
}

// The built-in methods of the initialise file's class Asker.
Literal* plus_one(DalObject*, LiteralListNode* results) {
    Literal* first = get_literal_list(&results);
    free_literal_list(results);
    int32_t n = 0;
    // A missing or non-integer result gives null; otherwise the sum shows that the continuation
    // ran, since the 42 returned by answer comes out as 43.
    if (first == nullptr || !vm::integer_value(first, &n)) return nullptr;
    return new_int4_literal(n + 1);
}

Literal* first_result(DalObject*, LiteralListNode* results) {
    // The first result is detached from the list before the rest is freed, so it can be returned
    // unchanged, here the newly constructed object.
    Literal* first = get_literal_list(&results);
    free_literal_list(results);
    return first;
}

Literal* ask(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    DalObject* self = vm::this_object(instance);
    // The DAL method has not delivered its result when this returns, so the null below is not the
    // answer. The value of the call comes from plus_one once answer(21) has returned 42.
    vm::async_call_method(self, self, "answer", append_literal_list(nullptr, new_int4_literal(21)),
                          plus_one);
    return nullptr;
}

Literal* ask_missing(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    DalObject* self = vm::this_object(instance);
    // False means that the call could not be set up. The test expects the error about the missing
    // method, not this -1.
    if (!vm::async_call_method(self, self, "nothing", nullptr, plus_one))
        return new_int4_literal(-1);
    return nullptr;
}

Literal* make(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    // The constructor's class is given by name. The finished object passes through first_result
    // and becomes the value of make(), which is why the test can call get() on it and read 7.
    vm::async_call_constructor(vm::this_object(instance), "Counter",
                               append_literal_list(nullptr, new_int4_literal(7)), first_result);
    return nullptr;
}

TEST_F(VmObjectTest, built_in_methods_continue_after_the_dal_methods_they_call) {
    // The names here are those that stand after the NATIVE declarations in the class text, so they
    // are registered before that text is read.
    extra_methods = {{"ask", ask}, {"ask_missing", ask_missing}, {"make", make}};
    initialize_file(
        "CLASS Counter { INTEGER n := 0; Counter(INTEGER s) { n := s; } "
        "INTEGER get() { RETURN n; } } "
        "CLASS Asker { INTEGER answer(INTEGER x) { RETURN x * 2; } "
        "PUBLIC NATIVE INTEGER ask() ask; PUBLIC NATIVE INTEGER missing() ask_missing; "
        "PUBLIC NATIVE Counter make() make; }");
    // The third value, 43 + 1 = 44, shows that a result delivered later still takes its place
    // inside a larger expression.
    EXPECT_EQ(printed("Asker a = NEW Asker(); PRINT a:ask(), a:make():get(), a:ask() + 1;"),
              "43 7 44|");
    const ObjectRun missing = exec("PRINT a:missing();");
    EXPECT_EQ(missing.error, kNoSuchSymbol);
    EXPECT_EQ(missing.item, "nothing");
    EXPECT_EQ(printed("PRINT a:ask();"), "43|") << "the session goes on after the failed call";
}

// The hook is a plain function without a state argument, so it counts in a global, which the test
// resets before use.
int derefs = 0;
void count_deref(DalObject*) {
    ++derefs;
}

TEST_F(VmObjectTest, a_dollar_body_binds_a_hook_of_the_class_under_declaration) {
    extra_hooks = {{"$count_deref", reinterpret_cast<SystemHook>(count_deref)}};
    derefs = 0;
    // Both variables refer to one object, so setting v to NULL drops a reference while w keeps the
    // object alive. The hook therefore runs for a dropped reference and not just for a destroyed
    // object.
    ASSERT_EQ(exec("CLASS Watched { NATIVE PROCEDURE sys_deref() $count_deref; } "
                   "Watched w = NEW Watched(); Watched v = w; v := NULL;")
                  .error,
              0);
    // Just a lower bound is checked, so references dropped along the way, while the object is
    // created or assigned, do not disturb the test.
    EXPECT_GE(derefs, 1) << "a reference dropped from a surviving object";
    const ClassRecord* record = class_record(global_object("Watched"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(record->hooks.sys_deref),
              reinterpret_cast<void*>(count_deref));
    EXPECT_EQ(vm::find_class_method(global_object("Watched"), "sys_deref", nullptr), nullptr)
        << "a hook declares no method";
}

TEST_F(VmObjectTest, classes_are_result_types_and_empty_class_variables_read_as_null) {
    // Calling get() directly on mk(2) works only if the result keeps its class. The variables c
    // and a are declared without a value, and both the object and the array read as null.
    EXPECT_EQ(
        printed("CLASS Counter { INTEGER n := 0; Counter(INTEGER s) { n := s; } "
                "INTEGER get() { RETURN n; } } "
                "PROCEDURE mk(x) RETURNS Counter; { RETURN NEW Counter(x); } "
                "PRINT mk(2):get(); Counter c; PRINT c IS NULL; INTEGER[] a; PRINT a IS NULL;"),
        "2| $TRUE| $TRUE|");
    // A result type that names no class ends in an error, which printed shows as its number in
    // place of output.
    EXPECT_EQ(printed("PROCEDURE bad() RETURNS Nothing; { RETURN 1; } bad();"), "-10004");
}

}  // namespace
}  // namespace qx::test

// Sharing of compiled bodies: equality of instruction lists by op group, and sessions
// that declare the same procedure sharing one code.
#include <cstring>
#include <functional>
#include <string>

#include "dal/compiler/instruction.h"
#include "dal/procedures/code_equality.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/value_stack.h"
#include "tests/dal/session_fixture.h"

namespace qx::test {
namespace {

// Allocated instructions, owned operands included, as the compiler leaves them.
Instruction* node(uint8_t op, uint8_t sub = 0, uint16_t line = 1) {
    // Clearing leaves next null, which ends a one-node list, and makes the fields a case does not
    // set equal on both sides of a comparison.
    auto* i = static_cast<Instruction*>(alloc_memory(sizeof(Instruction)));
    std::memset(i, 0, sizeof *i);
    i->op = op;
    i->sub = sub;
    // The line takes part in the comparison, so the default of 1 keeps nodes alike unless a case
    // asks for another line.
    i->line = line;
    return i;
}

// Links single nodes in the given order and returns the first, or null for an empty list. The last
// node's next is not written here; it is null because node() cleared it. A node that already has a
// successor would lose it unless it comes last.
Instruction* chain(std::initializer_list<Instruction*> list) {
    Instruction* first = nullptr;
    Instruction* last = nullptr;
    for (Instruction* i : list) {
        if (last != nullptr) last->next = i;
        if (first == nullptr) first = i;
        last = i;
    }
    return first;
}

char* name_copy(const char* text) {
    // The instruction owns its name operand, so a string literal has to be copied into
    // alloc_memory storage, with one byte more for the terminator.
    auto* copy = static_cast<char*>(alloc_memory(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// No length is stored with the bytes, so the list passed in must contain its own end token.
uint8_t* tokens(std::initializer_list<uint8_t> bytes) {
    auto* list = static_cast<uint8_t*>(alloc_memory(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), list);
    return list;
}

Instruction* declaration(int32_t slot, TypeWord type, const char* declared_name,
                         const char* class_name = "", int16_t size_kind = kSizeFixed) {
    Instruction* i = node(kOpDeclare);
    auto* record = static_cast<DeclarationRecord*>(alloc_memory(sizeof(DeclarationRecord)));
    // Cleared so that the fields not set below are the same in any two records.
    std::memset(record, 0, sizeof *record);
    record->slot = slot;
    record->size_kind = size_kind;
    record->type = type;
    // The name is copied into the record itself and has to fit there with its terminator. It stays
    // empty for types that are not classes.
    std::strcpy(record->class_name, class_name);
    i->a = pointer_operand(record);
    i->b = pointer_operand(name_copy(declared_name));
    return i;
}

Instruction* with_tokens(uint8_t op, std::initializer_list<uint8_t> bytes, int64_t a = 0) {
    Instruction* i = node(op);
    // Operand layout depends on the op: from kOpEval to kOpRest, a holds a plain value, such as a
    // cursor, and b the tokens. Other ops carry the tokens in a, and the parameter a is then
    // ignored. The test relies on these op numbers being contiguous.
    if (op >= kOpEval && op <= kOpRest) {
        i->a = value_operand(a);
        i->b = pointer_operand(tokens(bytes));
    } else {
        i->a = pointer_operand(tokens(bytes));
    }
    return i;
}

Instruction* push(Literal* literal) {
    Instruction* i = node(kOpPush);
    // The instruction is about to hold this literal, so it is counted before it becomes an
    // operand.
    vm::count_literal(literal);
    i->a = pointer_operand(literal);
    return i;
}

Instruction* named(uint8_t op, const char* name, int64_t value) {
    Instruction* i = node(op);
    // Calls keep the name in a and the argument count in b; the other ops have them the other way
    // round, with a slot or other value in a. Mixing them up would make a number be read as a name
    // pointer.
    if (op >= kOpCallMeth && op <= kOpCallCons) {
        i->a = pointer_operand(name_copy(name));
        i->b = value_operand(value);
    } else {
        i->a = value_operand(value);
        i->b = pointer_operand(name_copy(name));
    }
    return i;
}

// A jump at the head of three instructions to the one at `target` (3: none).
Instruction* jump_list(uint8_t op, int target) {
    // Kept apart from the list because its target can only be set once the nodes are linked.
    Instruction* j = node(op);
    Instruction* list = chain({j, node(kOpPop), node(kOpPop)});
    Instruction* to = list;
    // Takes target steps from the head: 0 is the jump itself, 2 the last pop, and 3 runs off the
    // end and leaves null, a jump out of the list.
    for (int n = 0; n < target && to != nullptr; ++n) to = to->next;
    // These two ops keep their target in b. Two lists built here never share addresses, so equal
    // jumps can only be recognised by the position of the target.
    if (op == kOpItest || op == kOpEach)
        j->b = pointer_operand(to);
    else
        j->a = pointer_operand(to);
    return list;
}

// Both operands are plain values, so the node owns no memory beyond itself.
Instruction* words(uint8_t op, int64_t a, int64_t b) {
    Instruction* i = node(op);
    i->a = value_operand(a);
    i->b = value_operand(b);
    return i;
}

struct EqualityCase {
    const char* name;
    // Builders and not finished lists, because the table is set up before the tests run. Each call
    // allocates a fresh list inside the test that compares and frees it.
    std::function<Instruction*()> left;
    std::function<Instruction*()> right;
    bool equal;
};

// An unequal pair is kept alike except for the word, operand or length the case is about, so a
// failure points at one rule. {63, 1, 7} equals {63, 1, 9} because the comparison stops at the end
// token before the last byte, while {63, 1} and {64, 1} differ ahead of it.
const EqualityCase kEqualityCases[] = {
    // The word of op, sub-code and line.
    {"the same op, sub-code and line", [] { return node(kOpPop); }, [] { return node(kOpPop); }, true},
    {"another line", [] { return node(kOpPop, 0, 1); }, [] { return node(kOpPop, 0, 2); }, false},
    {"another sub-code", [] { return node(kOpPop, 1); }, [] { return node(kOpPop, 2); }, false},
    {"another length", [] { return node(kOpPop); }, [] { return chain({node(kOpPop), node(kOpPop)}); },
     false},
    // 0-3: declaration records; the declared name is not compared.
    {"declarations under other names", [] { return declaration(1, 0x400D, "x"); },
     [] { return declaration(1, 0x400D, "y"); }, true},
    {"declarations of other slots", [] { return declaration(1, 0x400D, "x"); },
     [] { return declaration(2, 0x400D, "x"); }, false},
    {"declarations of other types", [] { return declaration(1, 0x400D, "x"); },
     [] { return declaration(1, 0x200D, "x"); }, false},
    {"declarations of classes by name, case-blind", [] { return declaration(1, -1, "x", "Box", kSizeClass); },
     [] { return declaration(1, -1, "x", "BOX", kSizeClass); }, true},
    {"declarations of other classes", [] { return declaration(1, -1, "x", "Box", kSizeClass); },
     [] { return declaration(1, -1, "x", "Bag", kSizeClass); }, false},
    // 4-9: a16, a8 and the token lists in b, up to their end token.
    {"statements with equal tokens", [] { return with_tokens(kOpEval, {63, 1, 7}); },
     [] { return with_tokens(kOpEval, {63, 1, 9}); }, true},
    {"statements with other tokens", [] { return with_tokens(kOpEval, {63, 1}); },
     [] { return with_tokens(kOpEval, {64, 1}); }, false},
    {"statements with other cursors", [] { return with_tokens(kOpSend, {63, 1}, 4); },
     [] { return with_tokens(kOpSend, {63, 1}, 5); }, false},
    // 10-13 and 15: token lists in a.
    {"class bodies with other tokens", [] { return with_tokens(kOpProc, {63, 63, 1}); },
     [] { return with_tokens(kOpProc, {63, 1}); }, false},
    // 16: literals by TypeWord, NULL bit and value bytes.
    {"equal varchars", [] { return push(new_varchar_literal("ab", -1)); },
     [] { return push(new_varchar_literal("ab", -1)); }, true},
    {"other varchars", [] { return push(new_varchar_literal("ab", -1)); },
     [] { return push(new_varchar_literal("ac", -1)); }, false},
    {"a NULL and an empty varchar", [] { return push(new_varchar_literal(nullptr, 0)); },
     [] { return push(new_varchar_literal("", 0)); }, false},
    {"equal integers", [] { return push(new_int4_literal(7)); }, [] { return push(new_int4_literal(7)); },
     true},
    {"other integers", [] { return push(new_int4_literal(7)); }, [] { return push(new_int4_literal(8)); },
     false},
    {"an integer and a boolean", [] { return push(new_int4_literal(1)); },
     [] { return push(new_boolean_literal(1)); }, false},
    // 17-19: argument counts and names.
    {"calls of names in other case", [] { return named(kOpCallFunc, "f", 2); },
     [] { return named(kOpCallFunc, "F", 2); }, true},
    {"calls of other names", [] { return named(kOpCallFunc, "f", 2); }, [] { return named(kOpCallFunc, "g", 2); },
     false},
    {"calls with other counts", [] { return named(kOpCallMeth, "f", 1); },
     [] { return named(kOpCallMeth, "f", 2); }, false},
    // 20-22, 38-45: words.
    {"returns with other counts", [] { return words(kOpRet, 1, 0); }, [] { return words(kOpRet, 2, 0); }, false},
    {"pushes of locals with other flags", [] { return words(kOpPushLocals, 3, 0); },
     [] { return words(kOpPushLocals, 3, 0x20); }, false},
    // 24-36: a and the names in b.
    {"loads of one name", [] { return named(kOpLoad, "x", 0); }, [] { return named(kOpLoad, "X", 0); }, true},
    {"loads of other names", [] { return named(kOpLoad, "x", 0); }, [] { return named(kOpLoad, "y", 0); },
     false},
    {"local loads of other slots", [] { return named(kOpLoadLocalvar, "x", 1); },
     [] { return named(kOpLoadLocalvar, "x", 2); }, false},
    {"local adjustments of other slots", [] { return named(kOpAdjLocalvar, "x", 1); },
     [] { return named(kOpAdjLocalvar, "x", 2); }, false},
    // 37, 48-51, 15: targets by position.
    {"jumps to the same position", [] { return jump_list(kOpJump, 2); }, [] { return jump_list(kOpJump, 2); },
     true},
    {"jumps to other positions", [] { return jump_list(kOpFbr, 1); }, [] { return jump_list(kOpFbr, 2); },
     false},
    {"jumps out of the list", [] { return jump_list(kOpJump, 3); }, [] { return jump_list(kOpJump, 3); },
     true},
    {"tests to other positions", [] { return jump_list(kOpItest, 1); }, [] { return jump_list(kOpItest, 2); },
     false},
    // 46, 47 and any other op: the operands as words.
    {"other operators", [] { return words(kOpCalc, 0x080A0000, 0); }, [] { return words(kOpCalc, 0x100A0000, 0); },
     false},
    {"raises of other codes", [] { return words(kOpRaise, -5, 0); }, [] { return words(kOpRaise, -6, 0); },
     false},
};

using CodeSharingTest = DalTest;

TEST_F(CodeSharingTest, instruction_lists_compare_by_op_group) {
    for (const EqualityCase& c : kEqualityCases) {
        SCOPED_TRACE(c.name);
        Instruction* left = c.left();
        Instruction* right = c.right();
        EXPECT_EQ(vm::instruction_lists_equal(left, right), c.equal);
        // Compared both ways round, since a list that is only the beginning of the other, one pop
        // against two, could pass a check that stops at the end of its left argument.
        EXPECT_EQ(vm::instruction_lists_equal(right, left), c.equal);
        // Comparing takes no ownership, so both lists are still the test's to free.
        free_commands(left);
        free_commands(right);
    }
}

TEST_F(CodeSharingTest, equal_bodies_share_one_code_until_the_last_reference) {
    SharedProcedure* a = vm::store_procedure("p", "f.dal", nullptr, nullptr,
                                             chain({named(kOpLoad, "x", 0), node(kOpRet)}), nullptr);
    // Differs from the first only in the case of the procedure name and of the loaded name,
    // neither of which prevents sharing. The list is handed over with the call: the test does not
    // free it, even though the code of a is used in its place.
    SharedProcedure* b = vm::store_procedure("P", "f.dal", nullptr, nullptr,
                                             chain({named(kOpLoad, "X", 0), node(kOpRet)}), nullptr);
    SharedProcedure* other_source = vm::store_procedure(
        "p", "g.dal", nullptr, nullptr, chain({named(kOpLoad, "x", 0), node(kOpRet)}), nullptr);
    SharedProcedure* other_line = vm::store_procedure(
        "p", "f.dal", nullptr, nullptr, chain({named(kOpLoad, "x", 0), node(kOpRet, 0, 2)}), nullptr);
    ASSERT_TRUE(a && b && other_source && other_line);
    EXPECT_EQ(a->code, b->code);
    // One reference for a and one for b. The clone below makes it 3, and deleting a and the clone
    // brings it back to 1, held by b.
    EXPECT_EQ(a->code->count, 2);
    EXPECT_NE(a->code, other_source->code);
    EXPECT_NE(a->code, other_line->code);
    SharedProcedure* clone = vm::clone_code(a);
    EXPECT_EQ(a->code->count, 3);
    // Saved because a is gone after the deletions and its code field can no longer be read.
    SharedCode* code = a->code;
    vm::delete_procedure(a);
    vm::delete_procedure(clone);
    EXPECT_EQ(code->count, 1);
    // An equal body finds the existing code through the hash table. The lookup adds no reference,
    // so deleting b can still free the code.
    EXPECT_EQ(vm::get_program("p", "f.dal", 0, chain({named(kOpLoad, "x", 0), node(kOpRet)}), nullptr), code)
        << "still in its bucket";
    // The deletion of b drops the last reference, so the saved code pointer must not be read after
    // this loop.
    for (SharedProcedure* p : {b, other_source, other_line}) vm::delete_procedure(p);
    // The fixture's leak check: the shared code went with its last procedure.
    SharedProcedure* fresh = vm::store_procedure("p", "f.dal", nullptr, nullptr,
                                                 chain({named(kOpLoad, "x", 0), node(kOpRet)}), nullptr);
    EXPECT_EQ(fresh->code->count, 1) << "a new code, not the freed one";
    vm::delete_procedure(fresh);
}

TEST_F(CodeSharingTest, an_empty_name_hashes_by_the_source_and_arity_counts) {
    // get_program returns code that is not yet counted for the caller, which is why ref_code comes
    // before deref_code below.
    SharedCode* a = vm::get_program("", "script.dal", 0, chain({node(kOpPop)}), nullptr);
    SharedCode* b = vm::get_program("", "script.dal", 1, chain({node(kOpPop)}), nullptr);
    // The source is given in capitals here and still yields the same hash, so the hash ignores
    // case.
    EXPECT_EQ(a->name_hash, procedure_hash("", "SCRIPT.DAL"));
    EXPECT_NE(a, b) << "another arity";
    // Arity is not part of the hash: both codes have the same name and source, so they land in one
    // bucket and arity only tells them apart there.
    EXPECT_EQ(proc_hash[a->name_hash % kProcedureBuckets], b) << "the newest at the head";
    vm::ref_code(a);
    vm::ref_code(b);
    // The head goes first, from one reference to none, so that a moving up to the head shows that
    // b was unlinked.
    vm::deref_code(b);
    EXPECT_EQ(proc_hash[a->name_hash % kProcedureBuckets], a) << "unlinked";
    vm::deref_code(a);
}

using SharedSessionsTest = SessionTest;

// Null stands both for a name that is not found and for a global that is no procedure; kind is
// checked before the procedure field is read.
SharedProcedure* global_procedure(DalProcess* p, const char* name) {
    Symbol* symbol = vm::find_global_symbol(p->globals, name);
    return symbol != nullptr && symbol->kind == kSymbolCode ? symbol->procedure : nullptr;
}

TEST_F(SharedSessionsTest, two_sessions_declaring_one_procedure_share_its_code) {
    const std::string text = "GLOBAL PROCEDURE p(n) RETURNS INTEGER; { RETURN n + 1; }\nPRINT p(1);";
    const int32_t one = open();
    const int32_t two = open();
    const auto printed = run(one, text);
    // One value is expected, from PRINT p(1). The session's error and item are added to the
    // message because a failed run would otherwise show only a wrong count.
    EXPECT_EQ(printed.size(), 1u) << at(one)->result.error << " " << at(one)->result.item1;
    EXPECT_EQ(run(two, text).size(), 1u);
    SharedProcedure* first = global_procedure(at(one), "p");
    SharedProcedure* second = global_procedure(at(two), "p");
    ASSERT_TRUE(first != nullptr && second != nullptr);
    // Each session has a SharedProcedure of its own; only the code behind it is common to both.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->code, second->code);
    const int32_t three = open();
    // The leading newline moves every instruction down one line. Lines are compared, so the third
    // session gets a code of its own and does not add to the count checked below.
    EXPECT_EQ(run(three, "\n" + text).size(), 1u);
    SharedProcedure* moved = global_procedure(at(three), "p");
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved->code, first->code) << "the same text at another line";
    // Code and count are read before the kill, because first goes away with its session and must
    // not be used afterwards.
    SharedCode* code = first->code;
    const int32_t held = code->count;
    kill(one);
    EXPECT_EQ(code->count, held - 1) << "the first session's procedure";
    // The surviving session must keep the very same code, not a copy made when the other one
    // closed.
    EXPECT_EQ(second->code, code);
    kill(two);
    // The fixture's leak check covers the code freed after both sessions dropped it.
}

}  // namespace
}  // namespace qx::test

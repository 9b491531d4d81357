// The shared procedure store's records: procedures, their lists, their code and its
// counting, and code symbols.
#include <cstring>
#include <string>

#include "dal/compiler/instruction.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/symbols/symbol.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

using ProcedureStoreTest = DalTest;

// The descriptor is value-initialised first, so the fields other than kind and type are zero.
DeclaredType basic(TypeWord type) {
    DeclaredType t{};
    t.kind = kDeclaredBasic;
    t.type = type;
    return t;
}

// Comes from alloc_memory because the tests never free it themselves: the stored procedure's code
// takes it over and gives it back with the code record.
Instruction* one_instruction() {
    auto* i = static_cast<Instruction*>(alloc_memory(sizeof(Instruction)));
    std::memset(i, 0, sizeof *i);
    i->op = kOpHalt;
    return i;
}

// Appending to a null list starts a new one and returns its head. The second append's result is
// dropped because the head stays the same.
InputListNode* two_inputs() {
    const DeclaredType generic = basic(kTypeGeneric);
    InputListNode* first = vm::append_input_list(nullptr, &generic, "alpha");
    vm::append_input_list(first, &generic, "beta");
    return first;
}

// Follows two separate counts. The code starts at 1 for the stored procedure and rises to 2 with
// the clone, while the procedure's own count stays 0 until a symbol refers to it. Freeing the
// symbol deletes the procedure and takes the code back to 1.
TEST_F(ProcedureStoreTest, a_procedure_owns_its_lists_and_counts_its_code) {
    const DeclaredType integer = basic(0x400D);
    SharedProcedure* p =
        vm::store_procedure("p", "file.dal", two_inputs(),
                            vm::append_output_list(nullptr, &integer), one_instruction(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 0);
    EXPECT_EQ(p->code->count, 1);
    // The arity is the length of the input list, here alpha and beta.
    EXPECT_EQ(p->code->arity, 2);
    EXPECT_STREQ(p->code->source, "file.dal");
    EXPECT_EQ(vm::input_list_size(p->inputs), 2);
    SharedProcedure* clone = vm::clone_code(p);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->code, p->code);
    EXPECT_EQ(p->code->count, 2);
    EXPECT_TRUE(vm::input_equal(clone->inputs, p->inputs));
    EXPECT_TRUE(vm::output_equal(clone->outputs, p->outputs));
    EXPECT_NE(clone->inputs, p->inputs) << "copies, not the same nodes";
    // A symbol counts its procedure; the last reference deletes it, the code stays
    // while the clone holds it.
    Symbol* symbol = vm::new_code_symbol("p", 0, p, nullptr);
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->kind, kSymbolCode);
    EXPECT_EQ(symbol->flags & kSymbolOneResult, kSymbolOneResult) << "one result";
    EXPECT_EQ(p->count, 1);
    // Keep the code pointer now: free_symbol deletes p, so p->code can't be read afterwards.
    SharedCode* code = p->code;
    vm::free_symbol(symbol);
    EXPECT_EQ(code->count, 1);
    // No symbol counts the clone, so it is deleted directly, which drops the last reference to the
    // shared code.
    vm::delete_procedure(clone);
    // The fixture's leak check: code, lists and records are gone.
}

TEST_F(ProcedureStoreTest, lists_compare_types_and_names_without_case) {
    const DeclaredType generic = basic(kTypeGeneric);
    const DeclaredType integer = basic(0x400D);
    InputListNode* a = two_inputs();
    InputListNode* b = vm::append_input_list(nullptr, &generic, "ALPHA");
    vm::append_input_list(b, &generic, "Beta");
    // Same names as list a, so only the second node's type can make the two unequal.
    InputListNode* c = vm::append_input_list(nullptr, &generic, "alpha");
    vm::append_input_list(c, &integer, "beta");
    // Matches the first node of list a, so only the missing second node can make the comparison
    // fail.
    InputListNode* d = vm::append_input_list(nullptr, &generic, "alpha");
    EXPECT_TRUE(vm::input_equal(a, b));
    EXPECT_FALSE(vm::input_equal(a, c)) << "a type differs";
    EXPECT_FALSE(vm::input_equal(a, d)) << "lengths differ";
    EXPECT_EQ(vm::input_list_size(nullptr), 0);
    for (InputListNode* list : {a, b, c, d}) vm::free_input_list(list);
}

TEST_F(ProcedureStoreTest, code_names_sources_and_hashes) {
    const std::string long_source(50, 's');
    SharedCode* code = vm::get_program("", long_source.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(code, nullptr);
    // Of the 50 characters given, the record keeps the first 39.
    EXPECT_EQ(std::string(code->source), long_source.substr(0, 39));
    // The hash is taken from the stored, shortened source, not from the 50 characters passed in.
    EXPECT_EQ(code->name_hash, procedure_hash("", code->source))
        << "an empty name hashes the source";
    EXPECT_EQ(procedure_hash("Name", nullptr), procedure_hash("NAME", nullptr));
    // The same letters in reverse order hash differently, so the position of a letter counts.
    EXPECT_NE(procedure_hash("name", nullptr), procedure_hash("eman", nullptr));
    SharedCode* built_in = vm::get_program("b", nullptr, 0, nullptr, nullptr);
    EXPECT_STREQ(built_in->source, "<Built-in>");
    // Taking a reference and dropping it again ends the last one, which is how a record that no
    // procedure holds is released.
    vm::ref_code(code);
    vm::deref_code(code);
    vm::ref_code(built_in);
    vm::deref_code(built_in);
}

}  // namespace
}  // namespace qx::test

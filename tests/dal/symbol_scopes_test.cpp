// Compile-time symbol scopes: slot numbers, nesting, hiding and the frame size.
#include "dal/compiler/symbol_scopes.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

using namespace qx::compiler;

// Symbols are added to the compiler's scope tables and looked up again to check the slot each one
// got. The scopes form a chain from the innermost outwards, and a new scope goes on numbering
// where the enclosing one stands. The chain, the highest count and the scope flags are global to
// the compiler, so TearDown discards them to keep one test from numbering into the next.
class ScopeTest : public DalTest {
  protected:
    void TearDown() override {
        cg_discard_symbols();
        DalTest::TearDown();
    }
    static int32_t slot_of(const char* name, int outward = 1) {
        const CompileSymbol* symbol = cg_find_symbol(name, outward);
        // Slots begin at 0, so -1 can stand for a name that was not found.
        return symbol != nullptr ? symbol->slot : -1;
    }
};

TEST_F(ScopeTest, nested_scopes_number_on_and_siblings_share_slots) {
    ASSERT_EQ(cg_create_symbol_table(), 1);
    ASSERT_EQ(cg_add_symbol("a"), 1);
    ASSERT_EQ(cg_add_symbol("b"), 1);
    EXPECT_EQ(slot_of("a"), 0);
    // Lookup ignores case: B finds the symbol declared as b.
    EXPECT_EQ(slot_of("B"), 1);

    ASSERT_EQ(cg_push_symbol_table(), 1);
    ASSERT_EQ(cg_add_symbol("c"), 1);
    EXPECT_EQ(slot_of("c"), 2);
    int32_t count = 0;
    EXPECT_EQ(cg_get_local_count(&count), 1);
    // The count covers the enclosing scopes too: a and b outside plus c inside make 3.
    EXPECT_EQ(count, 3);
    int32_t inner = 0, outer = 0;
    ASSERT_EQ(cg_pop_symbol_table(&inner, &outer), 1);
    EXPECT_EQ(inner, 3);
    EXPECT_EQ(outer, 2);
    EXPECT_EQ(slot_of("c"), -1);

    ASSERT_EQ(cg_push_symbol_table(), 1);
    ASSERT_EQ(cg_add_symbol("d"), 1);
    EXPECT_EQ(slot_of("d"), 2);
    // The two sibling scopes both used slot 2, so the frame needs 3 slots and not 4.
    EXPECT_EQ(max_symbol_count, 3);
    ASSERT_EQ(cg_pop_symbol_table(nullptr, nullptr), 1);
    ASSERT_EQ(cg_pop_symbol_table(&inner, &outer), 1);
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(cg_pop_symbol_table(&inner, &outer), 0);
}

TEST_F(ScopeTest, an_inner_declaration_hides_the_outer_one) {
    ASSERT_EQ(cg_create_symbol_table(), 1);
    cg_add_symbol("x");
    cg_add_symbol("y");
    cg_push_symbol_table();
    cg_add_symbol("x");
    EXPECT_EQ(slot_of("x"), 2);
    EXPECT_EQ(slot_of("x", 0), 2);
    EXPECT_EQ(slot_of("y"), 1);
    EXPECT_EQ(slot_of("y", 0), -1);  // a clash check looks in the innermost scope only
    cg_pop_symbol_table(nullptr, nullptr);
    EXPECT_EQ(slot_of("x"), 0);
}

// Adding and pushing report success without a table but have no effect, so a caller cannot tell
// from their result that nothing was numbered. Only the count and the pop return 0.
TEST_F(ScopeTest, without_a_table_nothing_is_numbered) {
    EXPECT_EQ(cg_add_symbol("a"), 1);
    EXPECT_EQ(cg_push_symbol_table(), 1);
    EXPECT_EQ(slot_of("a"), -1);
    int32_t count = 7;
    EXPECT_EQ(cg_get_local_count(&count), 0);
    // The output is overwritten with -1 even on failure, so the 7 does not survive.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(cg_pop_symbol_table(nullptr, nullptr), 0);
    ASSERT_EQ(cg_create_symbol_table(), 1);
    EXPECT_EQ(cg_add_symbol(nullptr), 1);
    EXPECT_EQ(cg_get_local_count(&count), 1);
    EXPECT_EQ(count, 0);
}

TEST_F(ScopeTest, creating_a_table_discards_old_scopes_maximum_and_flags) {
    ASSERT_EQ(cg_create_symbol_table(), 1);
    cg_add_symbol("a");
    cg_push_symbol_table();
    cg_add_symbol("b");
    call_scope_flags |= kScopeExecute | kScopeClassType;
    ASSERT_EQ(cg_create_symbol_table(), 1);
    EXPECT_EQ(max_symbol_count, 0);
    EXPECT_EQ(call_scope_flags, 0u);
    EXPECT_EQ(slot_of("a"), -1);
    // Two scopes were open, and the new table must not be chained to either of them.
    EXPECT_EQ(symbol_table->enclosing, nullptr);
    cg_add_symbol("c");
    EXPECT_EQ(slot_of("c"), 0);
}

}  // namespace
}  // namespace qx::test

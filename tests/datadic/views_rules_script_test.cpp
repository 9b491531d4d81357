// Load equals patching for views and rules run through their executors: on the model
// database (patch_fixture.h) a table and a domain are written as their executors write
// them, then CREATE and DROP of views and rules run through the data server's dispatch
// on its own connection (comms' walker installed, as the data server's start does);
// the answer goes back to a remote client, whose service pass patches its copy. After
// every step a fresh load equals both copies, stored trees by what they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/datadic/patch_fixture.h"
#include "tests/datadic/view_rule_statements.h"

namespace qx::test {
namespace {

const TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
constexpr int32_t kModel = kModelDatabaseId;
constexpr int32_t kTable = 100;
constexpr int32_t kDomain = 300;

class ViewsRulesScriptTest : public WalkerPatchFixture {
  public:
    // Table 100 "Orders" of two int columns and the int domain 300 "Positive", by rows
    // and their patches.
    void make_owners() {
        add_row(kModel, kSysTables, [](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Tab");
            dd::put_int(r, 2, kTable);
            dd::put_int(r, 3, 2);
            dd::put_int(r, 4, 0);
            dd::put_text(r, 5, "T100");
        });
        add_object("Tab", kTable, "Orders");
        add_column(kTable, 1, "a", kInt4);
        add_column(kTable, 2, "b", kInt4);
        apply(create_table_statement(kModel, "Orders", {{1, "a", 1, kInt4, 1, {}}, {2, "b", 1, kInt4, 1, {}}}),
              addition_answer(kTable, "T100"));
        add_row(kModel, kSysDomains, [](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Dom");
            dd::put_int(r, 2, kDomain);
            dd::put_int(r, 3, 0);
            dd::put_int(r, 5, 0);
            dd::put_int(r, 6, internal_to_cl1_type(kInt4));
            dd::put_int(r, 7, 0);
            dd::put_int(r, 8, internal_type_cl1_size(kInt4));
            dd::put_int(r, 9, 1);
            dd::put_int(r, 10, 1);
            dd::put_int(r, 11, 1);
        });
        add_object("Dom", kDomain, "Positive");
        StatementBytes s(kStmtCreateDomain);
        s.create(kModel, "Positive").u8(72, 1).u8(74, 1).u8(75, 1).u8(76, 1);
        s.u16(84, dic::kSourceBuiltIn).u32(88, kInt4);
        apply(s.done(), addition_answer(kDomain));
    }
};

TEST_F(ViewsRulesScriptTest, views_and_rules_through_their_executors_equal_a_fresh_load) {
    const auto step = [this](const char* what) {
        SCOPED_TRACE(what);
        expect_load_equals_patched();
    };
    make_owners();
    step("owners");
    ViewSpec v;
    v.database = kModel;
    v.query_table = kTable;
    v.columns = {{1, "va", dic::kSourceBuiltIn, kInt4, 1, {}},
                 {2, "vd", dic::kSourceDomain, kDomain, 0, {}},
                 {256, "vpair", dic::kSourceBuiltIn, 0, 0, {0, 1}},
                 {257, "one", dic::kSourceBuiltIn, 0, 0, {1}}};
    const int32_t view = execute(view_statement(v));
    ASSERT_NE(view, 0);
    step("view of a type, a domain, a composite and a one-component composite");
    RuleSpec on_table;
    on_table.database = kModel;
    on_table.name = "OrdersRule";
    on_table.owner = word(dic::kKindTable, kTable);
    const int32_t table_rule = execute(rule_statement(on_table));
    RuleSpec on_domain = on_table;
    on_domain.name = "PositiveRule";
    on_domain.owner_kind = 0;
    on_domain.owner = word(dic::kKindDomain, kDomain);
    on_domain.value = 9;
    const int32_t domain_rule = execute(rule_statement(on_domain));
    step("rules on a table and on a domain");
    execute(drop_statement(kStmtDropRule, kModel, word(dic::kKindRule, static_cast<uint32_t>(domain_rule))));
    step("drop a domain's rule");
    execute(drop_statement(kStmtDropRule, kModel, word(dic::kKindRule, static_cast<uint32_t>(table_rule))));
    step("drop a table's rule");
    execute(drop_statement(kStmtDropView, kModel, word(dic::kKindView, static_cast<uint32_t>(view))));
    step("drop view");
}

}  // namespace
}  // namespace qx::test

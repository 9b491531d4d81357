// Load equals patching for the statements of domains, tables, keys, defaults, indexes,
// rules and variables run through their executors: on the model database the data
// server runs each through its dispatch on its own connection (comms' walker
// installed, as the data server's start does) and its answer goes back to a remote
// client, whose service pass patches its copy. After every step a fresh load equals
// both copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/datadic/ddl/definition_statements.h"
#include "tests/datadic/patch_fixture.h"
#include "tests/datadic/variable_statements.h"
#include "tests/datadic/view_rule_statements.h"

namespace qx::test {
namespace {

constexpr int32_t kModel = kModelDatabaseId;

uint32_t table_word(int32_t id) { return word(dic::kKindTable, static_cast<uint32_t>(id)); }
uint32_t domain_word(int32_t id) { return word(dic::kKindDomain, static_cast<uint32_t>(id)); }

class DefinitionsScriptTest : public WalkerPatchFixture {
  public:
    // The statements run as Ann (user 5, as the client logs in) in a level-1 session:
    // a table owned by "system" is never dropped.
    void SetUp() override {
        WalkerPatchFixture::SetUp();
        if (HasFatalFailure()) return;
        dd::OpenDatabaseEntry* entry = nullptr;
        ASSERT_EQ(dd::dd_resolve_database(server_, &entry, nullptr, kModel), kOk);
        std::snprintf(entry->user_name, sizeof entry->user_name, "%s", "Ann");
        entry->user_id = 5;
    }
    // Runs the statement and compares; the new id, if any.
    int32_t step(const char* what, const std::vector<uint8_t>& statement) {
        SCOPED_TRACE(what);
        const int32_t id = execute(statement);
        expect_load_equals_patched();
        return id;
    }
    static std::vector<uint8_t> drop(uint8_t code, uint32_t kind, int32_t id) {
        return drop_objects(code, kModel, {word(kind, static_cast<uint32_t>(id))});
    }
};

TEST_F(DefinitionsScriptTest, definitions_through_their_executors_equal_a_fresh_load_on_both_copies) {
    const TypeWord text = make_type_word(kTypeVarchar, 0, 22);
    const int32_t money = step("simple domain", create_domain(kModel, "Money", {{dic::kSourceBuiltIn, kInt4}}));
    const int32_t pair = step("composite domain", create_domain(kModel, "Pair", {{dic::kSourceBuiltIn, kInt4},
                                                                                {dic::kSourceDomain, static_cast<uint32_t>(money)}}));
    const int32_t counter = step("counter variable", variable_statement(kModel, "Next", "Cnt", kInt4, int32_value(1), "1"));
    const int32_t label = step("user variable", variable_statement(kModel, "Label", "Usr", text, {}, "NULL", true));
    const int32_t orders = step("table with a domain column and a composite",
                                create_table(kModel, "Orders", {{"a"}, {"b", dic::kSourceDomain, static_cast<uint32_t>(money)},
                                                                {"ab", dic::kSourceDomain, static_cast<uint32_t>(pair), 1, {0, 1}}}));
    const int32_t stock = step("second table", create_table(kModel, "Stock", {{"q"}, {"s", dic::kSourceBuiltIn, text}}));
    ASSERT_NE(orders, 0);
    ASSERT_NE(stock, 0);
    step("primary key", create_key(kModel, "Orders_pk", orders, 1, 0));
    const int32_t fk = step("foreign key", create_key(kModel, "Orders_fk", orders, 256, 2, {stock}));
    step("literal default on a column", create_default(kModel, "b_seven", {table_word(orders), 2, 4, "7", 0, false, kInt4, {7, 0, 0, 0}}));
    step("user default on a domain", create_default(kModel, "money_user", {domain_word(money), 0, 1, "USER"}));
    step("serial default", create_default(kModel, "q_next", {table_word(stock), 1, 3, "NEXT Next", word(dic::kKindVariable, static_cast<uint32_t>(counter))}));
    const int32_t by_ab = step("unique index on two columns", create_index(kModel, "Orders_ab", 1, orders, {1, 2}, 1));
    const int32_t on_money = step("index on a domain", create_index(kModel, "Money_ix", 0, money, {}, 0));
    step("add a plain column", alter_add(kModel, orders, {"c", dic::kSourceDomain, static_cast<uint32_t>(money)}));
    step("add a composite column", alter_add(kModel, orders, {"ac", dic::kSourceBuiltIn, 0, 1, {1, 3}}));
    step("rename a column", alter_rename(kModel, orders, 3, "c_renamed"));
    step("rule on the table", rule_on(kModel, table_word(orders), "Orders_rule"));
    step("rule on a domain", rule_on(kModel, domain_word(money), "Money_rule"));
    step("set a variable", set_variable_statement(kModel, label, text, {3, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    step("drop an index", drop(kStmtDropIndex, dic::kKindIndex, by_ab));
    step("drop a key", drop(kStmtDropKey, dic::kKindKey, fk));
    step("drop a table with its key, default and rule", drop(kStmtDropTable, dic::kKindTable, orders));
    step("drop a composite domain", drop(kStmtDropDomain, dic::kKindDomain, pair));
    step("drop a domain's index", drop(kStmtDropIndex, dic::kKindIndex, on_money));
    step("drop a domain with its default and rule", drop(kStmtDropDomain, dic::kKindDomain, money));
    step("drop a table with a serial default", drop(kStmtDropTable, dic::kKindTable, stock));
    step("drop variables", drop_objects(kStmtDropVariable, kModel, {word(dic::kKindVariable, static_cast<uint32_t>(counter)),
                                                                     word(dic::kKindVariable, static_cast<uint32_t>(label))}));
}

}  // namespace
}  // namespace qx::test

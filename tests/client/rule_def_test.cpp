// rule_def over compiled text: the probe in the SELECT slot reads the WHERE condition as a
// rule's condition against table ann.t (its columns by name) or domain ann.money (its
// value by the domain's name, so a column name is refused), prints it and frees it; no
// scope stays open.
#include <gtest/gtest.h>

#include "client/dml/rule_def.h"
#include "client/translation/query_scope.h"
#include "dal/vm/statement_operands.h"
#include "tests/client/translation_fixture.h"

namespace qx::test {
namespace {

class RuleDefTest : public TranslationTest {
  protected:
    static inline uint32_t object = 0;
    static inline bool scopes_left = false;

    void SetUp() override {
        TranslationTest::SetUp();
        executors[kStatementSelect] = rule_probe;
        install_probe_services(executors);
    }
    static intptr_t rule_probe(const char*) {
        while (!vm::at_token(kUnitWhere) && !vm::at_token(kUnitEnd)) vm::i_next_token();
        vm::i_next_token();  // WHERE
        ExpressionNode* e = rule_def(current.process->default_alias, object, 0);
        condition = e != nullptr ? expression_text(e) : "";
        scopes_left = translate::current_scope() != nullptr;
        free_expression(e);
        return kExecutorDone;
    }
};

TEST_F(RuleDefTest, a_condition_reads_a_tables_columns_or_a_domains_value) {
    struct Case {
        uint32_t object;
        const char* text;
        const char* expected;
        int16_t error;
    };
    for (const Case& c : {Case{AccessorDatabase::kTable, "SELECT a FROM t WHERE a > 1 AND x < 5",
                               "[101A0000:100B [8120000:100B {0,1}:400D 1:400D] [10120000:100B {0,4}:200D 5:200D]]", 0},
                          Case{AccessorDatabase::kTable, "SELECT a FROM t WHERE nosuch = 1", "", -206},
                          // Against a domain only its value may be named.
                          Case{AccessorDatabase::kMoney, "SELECT a FROM t WHERE a = 1", "", -12338}}) {
        SCOPED_TRACE(c.text);
        object = c.object;
        condition.clear();
        EXPECT_EQ(translate(c.text), c.error);
        EXPECT_EQ(condition, c.expected);
        EXPECT_FALSE(scopes_left);
    }
}

}  // namespace
}  // namespace qx::test

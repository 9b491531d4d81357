// Search conditions and value expressions over compiled statements: the condition's
// tree, or the error, per case.
#include <gtest/gtest.h>

#include "tests/client/translation_fixture.h"

namespace qx::test {
namespace {

class ConditionTest : public TranslationTest {};

TEST_F(ConditionTest, probe_runs) {
    EXPECT_EQ(translate("SELECT a FROM t WHERE a = 1 + 2"), 0);
    std::printf("tree %s\ncond %s\nsupport %s\n", tree.c_str(), condition.c_str(), support.c_str());
}

}  // namespace
}  // namespace qx::test

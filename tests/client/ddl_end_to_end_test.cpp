// Data-definition statements typed into sessions against the real data server of the
// test process over "mem": the objects they create are used by the next statements,
// refusals come back with their codes and texts before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/client_session_fixture.h"

namespace qx::test {
namespace {

class DdlEndToEnd : public ClientEndToEnd {
  protected:
    void SetUp() override {
        ClientEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        h_ = open("system", password_);
        ASSERT_NE(h_, 0) << errors(0).details;
        const DalRun opened = run(h_, "open database model alias m; use database m; print 'open';");
        ASSERT_EQ(opened.items, std::vector<std::string>{"open"}) << opened.details;
    }

    // Runs the text and expects it to end without error.
    DalRun ok(const std::string& text) {
        DalRun r = run(h_, text);
        EXPECT_EQ(r.error, 0) << text << ": " << r.details << " secondary " << r.secondary;
        return r;
    }

    int32_t h_ = 0;
};

TEST_F(DdlEndToEnd, a_created_table_is_read_by_a_select_and_goes_with_drop) {
    // Objects of the creator "System" are the system's: the server drops none of them.
    ok("create table Common.t1 (a integer, b char(10) not null);");
    const DalRun selected = ok("select * from t1; print $colcnt;");
    ASSERT_FALSE(selected.items.empty());
    EXPECT_EQ(selected.items.back(), "2");
    const DalRun again = run(h_, "create table Common.t1 (a integer);");
    EXPECT_EQ(again.error, -601) << again.details;
    ok("drop table t1;");
    const DalRun gone = run(h_, "select * from t1;");
    EXPECT_EQ(gone.error, -12034) << gone.details;
}

}  // namespace
}  // namespace qx::test

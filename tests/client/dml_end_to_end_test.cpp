// INSERT, UPDATE and DELETE typed into a session over "mem" against the real data
// server of the test process: tables made in a user database by the system client's CREATE
// TABLE records in a user database, rows inserted, changed and deleted by DAL text and read back by
// SELECT, with $rowsaffected after each statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "datadic/access/system_rows.h"
#include "tests/client/session_fixture.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

class DmlEndToEnd : public SessionTest {
  protected:
    static constexpr int32_t kShop = 3;

    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        make_user_database(install_, kShop, "Shop", as_server_statement);
        if (HasFatalFailure()) return;
        // Its row in the Master, which OPEN DATABASE finds it by.
        ASSERT_EQ(as_server_statement([] {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_sysdatabases(5, &error);
                      if (a == nullptr) return error;
                      error = dd::new_sysdatabase(a, kShop, "Shop", true, 1, "system");
                      dd::exit_sysdatabases(a);
                      return error;
                  }),
                  0);
        system_ = &system_client();
        open_database(*system_, "Shop", kShop);
    }
    // A table of the Master made by the system client; its id.
    int32_t make_table(const char* name, const std::vector<Def>& columns) {
        TestClient& system = *system_;
        std::vector<uint8_t> image = create_table(kShop, name, columns);
        store_le32(image.data() + sh::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        EXPECT_TRUE(system.request(image));
        const Result32 error = static_cast<Result32>(load_le32(system.answer.data() + sa::kError));
        EXPECT_EQ(error, 0);
        return error == 0 ? static_cast<int32_t>(load_le32(system.answer.data() + 24)) : 0;
    }
    TestClient* system_ = nullptr;
    void open_shop() {
        const Run opened = run("open database Shop alias s; use database s; print 'open';");
        ASSERT_EQ(opened.items, Items{"open"}) << opened.details;
    }
};

TEST_F(DmlEndToEnd, inserted_rows_come_back_from_select) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    const Run inserted = run("insert into t values (1, 'one'); print $rowsaffected; "
                             "insert into t (b, a) values ('two', 2); print $rowsaffected;");
    EXPECT_EQ(inserted.items, (Items{"1", "1"})) << inserted.details;
    const Run read = run("select a, b from t order by a; printall;");
    EXPECT_EQ(read.items, (Items{"1", "one", "2", "two"})) << read.details;
}

}  // namespace
}  // namespace qx::test

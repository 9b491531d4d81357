// A user database "Shop" on the installed server for the SQL client's INSERT, UPDATE
// and DELETE tests: its tables made by the system client's definition records, a
// session of the built-in user opening it.
#pragma once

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
        return define(create_table(kShop, name, columns));
    }
    // A definition the system client sends; the new object's id, 0 when refused.
    int32_t define(std::vector<uint8_t> image) {
        TestClient& system = *system_;
        store_le32(image.data() + statement_header::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        EXPECT_TRUE(system.request(image));
        const Result32 error = static_cast<Result32>(load_le32(system.answer.data() + server_answer::kError));
        EXPECT_EQ(error, 0);
        return error == 0 ? static_cast<int32_t>(load_le32(system.answer.data() + 24)) : 0;
    }
    TestClient* system_ = nullptr;
    void open_shop() {
        const Run opened = run("open database Shop alias s; use database s; print 'open';");
        ASSERT_EQ(opened.items, Items{"open"}) << opened.details;
    }
};

}  // namespace qx::test

// The access check of a session that opens a database (ds_access_database), on a user
// database copied from the model with its users made by CREATE USER.
#include <gtest/gtest.h>

#include "datadic/ddl/users/logins.h"
#include "tests/datadic/ddl/ddl_fixture.h"

namespace qx::test {
namespace {

// Sets up one user for each way to get rights: ann has none, dan is a DBA, rex has the resource
// flag himself and gus gets it through a group. access() then logs a session in, runs the check in
// a transaction of its own and returns what the check wrote.
class DatabaseAccess : public DdlTest {
  protected:
    void SetUp() override {
        DdlTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the database is used.
        if (HasFatalFailure()) return;
        make_sales();
        open("Sales", kSalesDatabase);
        create_user(kSalesDatabase, "ann", "annpw", "Ann", 900);
        create_user(kSalesDatabase, "dan", "danpw", "Dan", 0);
        create_user(kSalesDatabase, "rex", "rexpw", "Rex");
        create_user(kSalesDatabase, "gus", "guspw", "Gus");
        change_user(kSalesDatabase, "dan", [](dd::CatalogueRow* r) { dd::put_text(r, dd::kKindColumn, "DBA"); });
        change_user(kSalesDatabase, "rex", [](dd::CatalogueRow* r) { dd::put_int(r, dd::kResourceColumn, 1); });
        ASSERT_EQ(run(names_statement(kStmtCreateGroup, kSalesDatabase, {"writers", "readers"})), 0);
        change_user(kSalesDatabase, "writers", [](dd::CatalogueRow* r) { dd::put_int(r, dd::kResourceColumn, 1); });
        // gus joins readers, which has no resource flag, as well as writers, which has it, so one
        // group without the flag must not settle the question.
        ASSERT_EQ(run(group_statement(kStmtAddUserToGroup, kSalesDatabase, "readers", {"gus"})), 0);
        ASSERT_EQ(run(group_statement(kStmtAddUserToGroup, kSalesDatabase, "writers", {"gus"})), 0);
    }
    struct Access {
        Result32 result = 0;
        std::string login;
        dd::UserRecord user;
        uint32_t privileges = 0;
    };
    // As a session of the level with the login name and password.
    Access access(int16_t level, const char* login, const char* password, bool with_user = true,
                  int32_t database = kSalesDatabase) {
        // The id 1, the name "Session" and the time 777 are what an administrator without a row
        // gets back as the user record.
        log_in(level, login, "Session", level == 1 ? 1 : 0, 777);
        Access out;
        char name[32] = {};
        // The array is zeroed and at most 31 characters are copied, so the name stays terminated.
        // It is a writable copy because the check may replace it with the row's spelling.
        std::strncpy(name, login, 31);
        const std::string form = stored_form(password, login);
        begin_current();
        out.result = dd::ds_access_database(database, name, form.c_str(), &session_,
                                            with_user ? &out.user : nullptr, &out.privileges);
        // The check writes to the user's row, so a success has to be committed for the count to be
        // seen later.
        if (result_failed(out.result)) {
            rollback_current();
        } else {
            commit_current();
        }
        out.login = name;
        return out;
    }
};

// In the privileges word the top byte is the resource right and the byte below it the DBA right:
// rex gets 0x01000000 and dan 0x01010000. Level 1 gets kAllPrivileges whatever the row or password
// says. ann's abort time of 900 comes back as it is, dan's 0 as 1800.
TEST_F(DatabaseAccess, each_session_gets_its_user_and_command_word) {
    const int32_t ann = user(kSalesDatabase, "ann")->id;
    const int32_t dan = user(kSalesDatabase, "dan")->id;
    struct Case {
        int16_t level;
        const char* login;
        const char* password;
        Result32 result;
        int32_t id;
        const char* name;
        int32_t abort_time;
        uint32_t privileges;
    } cases[] = {
        {1, "nobody", "x", 0, 1, "Session", 777, dd::kAllPrivileges},  // an administrator without a row
        {1, "ann", "wrong", 0, ann, "Ann", 900, dd::kAllPrivileges},    // with one: no password asked
        {0, "ann", "annpw", 0, ann, "Ann", 900, 0},                     // a plain user
        {2, "dan", "danpw", 0, dan, "Dan", 1800, 0x01010000u},          // DBA: DBA and resource bytes
        {0, "rex", "rexpw", 0, 0, "", 0, 0x01000000u},                  // the resource flag
        {0, "gus", "guspw", 0, 0, "", 0, 0x01000000u},                  // a group's resource flag
        {0, "writers", "x", -131994, 0, "", 0, 0},                      // a group
        {0, "nobody", "x", -1901466, 0, "", 0, 0},                      // no row, below level 1
        {2, "ann", "wrong", -77636, 0, "", 0, 0},
        {0, "system", "anything", -77636, 0, "", 0, 0},                 // user 1's row below level 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " at level " + std::to_string(c.level));
        const Access got = access(c.level, c.login, c.password);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.privileges, c.privileges);
        // An id of 0 in the table means that the user record is not compared; that covers the
        // refusals and also rex and gus, who are let in.
        if (c.result != 0 || c.id == 0) continue;
        EXPECT_EQ(got.user.id, c.id);
        EXPECT_STREQ(got.user.name, c.name);
        EXPECT_EQ(got.user.abort_time, c.abort_time);
    }
    // The two kUnknownLogin results differ by 27 * 65536, so their low 16 bits are the same: the
    // secondary code changes only the upper half.
    EXPECT_EQ(make_result(kUnknownLogin, kAccessGroupRow), -131994);
    EXPECT_EQ(make_result(kUnknownLogin, kAccessNoUserRow), -1901466);
    EXPECT_EQ(make_result(kBadPassword, kOpenDatabasesFull), -77636);
}

TEST_F(DatabaseAccess, the_login_name_takes_the_rows_spelling_and_the_access_is_counted) {
    const dd::UserRow before = *user(kSalesDatabase, "ann");
    // The name is typed as ANN and found without regard to case. Passing no user record makes this
    // a check without a write, so the count must not move.
    Access got = access(0, "ANN", "annpw", false);
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.login, "ann");
    EXPECT_EQ(user(kSalesDatabase, "ann")->accesses, before.accesses) << "no user record asked: nothing written";

    got = access(0, "Ann", "annpw");
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(user(kSalesDatabase, "ann")->accesses, before.accesses + 1);
    begin_current();
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, kSysUsers, 3, &error);
    const int32_t id = before.id;
    ASSERT_EQ(dd::find_row(a, 0, &id, &error), 1);
    dd::CatalogueRow row;
    dd::bind_catalogue_row(&row, kSysUsers, dd::table_row_buffer(a));
    EXPECT_FALSE(dd::is_null(&row, dd::kLastAccessColumn)) << "the last access is stamped";
    // The column getter is compared with the raw row, where the count is the 32-bit word at offset
    // 112.
    EXPECT_EQ(dd::get_int(&row, dd::kAccessesColumn), static_cast<int32_t>(load_le32(a->row + 112)));
    dd::exit_table(a);
    commit_current();

    // An administrator without a row counts on user 1's row.
    const int32_t system_accesses = user(kSalesDatabase, "system")->accesses;
    ASSERT_EQ(access(1, "nobody", "x").result, 0);
    EXPECT_EQ(user(kSalesDatabase, "system")->accesses, system_accesses + 1);
}

// Database 55 was not created here. Even level 1, which needs neither a row nor a password, is
// refused, and the privileges stay 0.
TEST_F(DatabaseAccess, a_database_whose_sysusers_cannot_be_opened_refuses_every_level) {
    for (int16_t level : {0, 1, 2}) {
        const Access got = access(level, "ann", "annpw", true, 55);
        EXPECT_TRUE(result_failed(got.result)) << level;
        EXPECT_EQ(got.privileges, 0u) << level;
    }
}

}  // namespace
}  // namespace qx::test

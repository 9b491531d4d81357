// The level a login gets from the Master's SysUsers (ds_get_high_priv), over the
// bootstrapped Master with users made by CREATE USER and rights written by the tests.
#include <gtest/gtest.h>

#include "datadic/ddl/users/logins.h"
#include "datadic/passwords/builtin_password.h"
#include "tests/datadic/allocation_switch.h"
#include "tests/datadic/ddl/ddl_fixture.h"

namespace qx::test {
namespace {

// Logs in against a bootstrapped Master holding "system", an ordinary user alice and carol, whose
// kind is changed to SA. A login hands over a name and a stored form and gets back a level and a
// user record: level 1 for system and an SA, 2 for an ordinary user, 0 when nothing matches. The
// tests rewrite SysUsers rows between logins to show which rows may match at all.
class Logins : public DdlTest {
  protected:
    void SetUp() override {
        DdlTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only, so without this
        // check the users would be created on a Master that did not come up.
        if (HasFatalFailure()) return;
        open("Master", kMasterDatabaseId);
        create_user(kMasterDatabaseId, "alice", "wonder", "Alice", 600);
        create_user(kMasterDatabaseId, "carol", "admin", "Carol", 0);
        change_user(kMasterDatabaseId, "carol", [](dd::CatalogueRow* r) { dd::put_text(r, dd::kKindColumn, "SA"); });
    }
    struct Login {
        Result32 result;
        int16_t level;
        dd::UserRecord user;
    };
    Login login(const char* name, const std::string& form, bool local = true) {
        Login out{};
        // No login yields -1, so a call that leaves the level unset shows up as a wrong level
        // instead of passing for a refusal.
        out.level = -1;
        begin_current();
        out.result = dd::ds_get_high_priv(name, form.c_str(), &out.user, &out.level, local);
        commit_current();
        return out;
    }
    static std::string builtin() {
        char text[kBuiltinPasswordLength + 1];
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a string.
        EXPECT_EQ(mpw(text, sizeof text), 0);
        return text;
    }
};

TEST_F(Logins, each_login_gets_its_level_and_user) {
    const int32_t alice = user(kMasterDatabaseId, "alice")->id;
    const int32_t carol = user(kMasterDatabaseId, "carol")->id;
    // A refused login is no error: the result is 0, and the record holds id 0, the login name as
    // typed and an abort time of 1800. carol's stored abort time of 0 also comes back as 1800,
    // while alice keeps her 600.
    struct Case {
        const char* login;
        std::string form;
        bool local;
        int16_t level;
        int32_t id;
        const char* name;
        int32_t abort_time;
    } cases[] = {
        {"system", stored_form(builtin().c_str(), "system"), true, 1, 1, "System", 1800},
        {"SyStEm", stored_form(builtin().c_str(), "SyStEm"), true, 1, 1, "System", 1800},
        // Over the network nobody can know this run's password: like any wrong one.
        {"system", stored_form(builtin().c_str(), "system"), false, 0, 0, "system", 1800},
        {"system", stored_form("guess", "system"), true, 0, 0, "system", 1800},
        {"carol", stored_form("admin", "carol"), true, 1, carol, "Carol", 1800},  // SA, abort 0
        {"alice", stored_form("wonder", "alice"), false, 2, alice, "Alice", 600},
        {"ALICE", stored_form("wonder", "ALICE"), false, 2, alice, "Alice", 600},
        {"alice", stored_form("wonderland", "alice"), true, 0, 0, "alice", 1800},
        {"nobody", stored_form("x", "nobody"), true, 0, 0, "nobody", 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + (c.local ? " over mem" : " from outside"));
        const Login got = login(c.login, c.form, c.local);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.level, c.level);
        EXPECT_EQ(got.user.id, c.id);
        EXPECT_STREQ(got.user.name, c.name);
        EXPECT_EQ(got.user.abort_time, c.abort_time);
    }
}

TEST_F(Logins, only_an_exact_stored_form_of_a_user_matches) {
    const std::string alice = stored_form("wonder", "alice");
    EXPECT_EQ(login("alice", alice.substr(0, 10)).level, 0) << "a shorter form";
    EXPECT_EQ(login("alice", alice + "x").level, 0) << "a longer form";
    EXPECT_EQ(login("alice", "").level, 0);
    // A row holding a prefix of the given form.
    change_user(kMasterDatabaseId, "alice", [&](dd::CatalogueRow* r) { dd::put_text(r, dd::kPasswordColumn, alice.substr(0, 10).c_str()); });
    // The ten characters in the row equal the start of the given form, so a comparison stopping at
    // the stored length would let alice in.
    EXPECT_EQ(login("alice", alice).level, 0);
    // The group "public", whatever its row holds, and an empty stored password.
    const std::string public_form = stored_form("x", "public");
    change_user(kMasterDatabaseId, "public", [&](dd::CatalogueRow* r) { dd::put_text(r, dd::kPasswordColumn, public_form.c_str()); });
    // The row and the given form are equal here, so the refusal comes from the row being the
    // group's.
    EXPECT_EQ(login("public", public_form).level, 0);
    change_user(kMasterDatabaseId, "public", [&](dd::CatalogueRow* r) { dd::put_text(r, dd::kPasswordColumn, ""); });
    EXPECT_EQ(login("public", "").level, 0);
    // A row of user id 1 under another login name.
    const std::string sys_form = stored_form("pw", "sys2");
    change_user(kMasterDatabaseId, "system", [&](dd::CatalogueRow* r) {
        dd::put_text(r, dd::kLoginNameColumn, "sys2");
        dd::put_text(r, dd::kPasswordColumn, sys_form.c_str());
    });
    // The form matches the renamed row, yet the login gets neither level 1 nor level 2.
    EXPECT_EQ(login("sys2", sys_form).level, 0);
}

TEST_F(Logins, a_sysusers_read_error_is_returned_with_the_sysusers_code) {
    const std::string form = stored_form("wonder", "alice");
    ASSERT_EQ(login("alice", form).level, 2);  // the table is cached now
    AllocationSwitch memory;
    bool read_failed = false;
    // Refuses the first allocation of a login, then the second, and so on, until one refusal
    // carries the SysUsers code. Failures with another secondary code are passed over.
    for (int n = 1; n < 20 && !read_failed; ++n) {
        dd::UserRecord user;
        int16_t level = -1;
        begin_current();
        memory.fail_at(n);
        const Result32 result = dd::ds_get_high_priv("alice", form.c_str(), &user, &level, true);
        // Allocation works again before the rollback, which must not meet the injected failure.
        memory.fail_at(0);
        rollback_current();
        if (result == 0) break;  // past every allocation of the login
        if (result_secondary(result) == kSysUsersError) {
            read_failed = true;
            EXPECT_TRUE(result_failed(result));
            // The level was -1 before the call, so 0 proves that a failed read also takes the
            // level away.
            EXPECT_EQ(level, 0);
        }
    }
    EXPECT_TRUE(read_failed) << "a refused allocation of the scan is a read error of SysUsers";
}

}  // namespace
}  // namespace qx::test

// Rights follow changes: the data server's entries of a database rebuilt after a
// GRANT, REVOKE or membership change, while a remote client's copy and the entries
// with every right stay as they were.
#include <gtest/gtest.h>

#include "datadic/connections/privilege_checks.h"
#include "datadic/ddl/privileges/rights_rebuild.h"
#include "datadic/ddl/privileges/user_open.h"
#include "tests/datadic/ddl/privileges_fixture.h"

namespace qx::test {
namespace {

using dd::kPrivInsert;
using dd::kPrivSelect;

// Checks that a rebuild recomputes the rights held in open database entries from what the
// catalogue says after rights have changed. open_for builds an entry the way a client would get
// one: it opens a connection, asks for the user-open answer, installs that answer as a memory
// dictionary and resolves the entry from it. The tests then change grants or memberships, call
// rebuild in a transaction of its own and ask check what the entry now allows. The connections
// collected in opened_ are closed before the base fixture is torn down.
class RightsRebuild : public PrivilegesTest {
  protected:
    void TearDown() override {
        for (DictionaryConnection* c : opened_) dd::dd_close_connection(c);
        PrivilegesTest::TearDown();
    }
    // The entry of the user on a new connection: a data-server connection working for
    // a client, or a remote client's copy; `command` overrides the header's word.
    dd::OpenDatabaseEntry* open_for(const char* login, int32_t id, bool remote, uint32_t command) {
        DictionaryConnection* c = nullptr;
        EXPECT_EQ(dd::dd_open_connection(&c, remote ? 9 : 0, remote ? "far" : dd::kInternalServerName,
                                         remote ? "zone" : dd::kInternalZoneName, 1, login, 0),
                  0);
        opened_.push_back(c);
        // Set before the dictionary is installed. This mark, and not the login, is what differs
        // between the two entries of bob: the first test expects a rebuild to reach the marked one
        // and pass over the other.
        c->client_rights = !remote;
        begin_current();
        uint8_t* answer = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(dd::dd_user_open_answer(kSalesDatabase, "Sales", login, id, login, command, &answer, &length), 0);
        MemoryDictionary* installed = nullptr;
        EXPECT_EQ(dd::dd_create_memory_DB(c, "Sales", answer, length, &installed), 0);
        // The answer buffer belongs to the caller and can go once the memory dictionary has been
        // built from it.
        dic_memory_free(answer);
        commit_current();
        dd::OpenDatabaseEntry* entry = nullptr;
        EXPECT_EQ(dd::dd_resolve_database(c, &entry, nullptr, kSalesDatabase), 0);
        return entry;
    }
    // Returns how many entries were rebuilt.
    int rebuild() {
        begin_current();
        const int n = dd::dd_rebuild_rights(kSalesDatabase);
        commit_current();
        return n;
    }
    static Result32 check(const dd::OpenDatabaseEntry* e, uint32_t object, uint32_t wanted) {
        return dd::dd_check_access(e, object, 0, &wanted);
    }
    std::vector<DictionaryConnection*> opened_;
};

TEST_F(RightsRebuild, entries_of_client_connections_follow_grants_revokes_and_memberships) {
    const Result32 no_select = make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired);
    dd::OpenDatabaseEntry* bob = open_for("bob", bob_, false, 0);
    dd::OpenDatabaseEntry* far = open_for("bob", bob_, true, 0);
    dd::OpenDatabaseEntry* all = open_for("carl", carl_, false, dd::kAllPrivileges);
    ASSERT_NE(bob, far);
    EXPECT_EQ(check(bob, table_, kPrivSelect), no_select);

    // The four grants reach bob by different ways: directly, through the group staff, as a command
    // right that names no object, and through public.
    ASSERT_EQ(as("system", kStmtGrant, {kPrivSelect, table_, {}, {"bob"}}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivInsert, table_, {}, {"staff"}}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {dd::kResourcePrivilege, 0, {}, {"bob"}}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {dd::kPrivDelete, other_, {}, {"public"}}), 0);
    EXPECT_EQ(rebuild(), 1) << "bob's entry only: not the remote copy, carl's with every right, nor System's";
    // Both bits are asked for in one call, so the direct grant and the one to staff must have been
    // merged.
    EXPECT_EQ(check(bob, table_, kPrivSelect | kPrivInsert), 0);
    EXPECT_EQ(check(bob, other_, dd::kPrivDelete), 0);
    EXPECT_EQ(bob->privileges, dd::kResourcePrivilege);
    EXPECT_EQ(check(far, table_, kPrivSelect), no_select) << "a remote copy keeps its list";
    EXPECT_EQ(all->privileges, dd::kAllPrivileges);
    EXPECT_EQ(dd::privilege_list_of(all).count(), 0u) << "the list it opened with";

    // Each of bob's two rights on the table is taken away at its own source: insert goes with the
    // membership, select with the direct grant. One rebuild has to pick up both.
    ASSERT_EQ(run(group_statement(kStmtRemoveUserFromGroup, kSalesDatabase, "staff", {"bob"})), 0);
    ASSERT_EQ(as("system", kStmtRevoke, {kPrivSelect, table_, {}, {"bob"}}), 0);
    rebuild();
    EXPECT_EQ(check(bob, table_, kPrivSelect), no_select);
    EXPECT_EQ(check(bob, table_, kPrivInsert), make_result(kObjectPrivilegeViolation, kInsertPrivilegeRequired));

    // A dropped user keeps what public has, and no command rights.
    log_in(dd::kLevelAdministrator, "system", "System", 1);
    ASSERT_EQ(run(names_statement(kStmtDropUser, kSalesDatabase, {"bob"})), 0);
    rebuild();
    EXPECT_EQ(bob->privileges, 0u);
    EXPECT_EQ(check(bob, other_, dd::kPrivDelete), 0);
}

TEST_F(RightsRebuild, a_rebuild_that_cannot_read_leaves_no_rights) {
    dd::OpenDatabaseEntry* bob = open_for("bob", bob_, false, dd::kDbaPrivilege);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivSelect, table_, {}, {"bob"}}), 0);
    rebuild();
    // Shows that there is a list to lose, so the null expected below comes from the failed
    // rebuild.
    ASSERT_NE(bob->privilege_list, nullptr);
    // Without memory for the list.
    set_dictionary_allocation_failure(true);
    rebuild();
    // Switched back at once, so that the checks below run with normal allocation.
    set_dictionary_allocation_failure(false);
    EXPECT_EQ(bob->privileges, 0u);
    EXPECT_EQ(bob->privilege_list, nullptr);
    // The grant still stands in the catalogue, yet access is refused: an entry without a list
    // grants nothing instead of keeping its former rights.
    EXPECT_EQ(check(bob, table_, kPrivSelect), make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired));
}

// Tries the codes 0 to 99, so a statement wrongly added to the set fails as surely as one left
// out. Creating a user or a group is not in the set.
TEST(RightsChanges, the_statements_that_change_rights) {
    for (int code = 0; code < 100; ++code) {
        const bool expected = code == kStmtDropUser || code == kStmtAddUserToGroup ||
                              code == kStmtRemoveUserFromGroup || code == kStmtDropGroup || code == kStmtGrant ||
                              code == kStmtRevoke;
        EXPECT_EQ(dd::changes_rights(code), expected) << code;
    }
}

}  // namespace
}  // namespace qx::test

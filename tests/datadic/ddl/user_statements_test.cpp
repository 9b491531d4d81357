// The statements of users and groups (48 to 54) through the dispatch, on the Master
// and on a user database copied from the model, each in a transaction of the current
// process committed or rolled back by its result.
#include <gtest/gtest.h>

#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/memory/dictionary_orders.h"
#include "tests/datadic/ddl/ddl_fixture.h"

namespace qx::test {
namespace {

// Runs the statements that create, alter and drop users and groups and change memberships, each
// under a session whose level and login decide what is allowed. A test sets up rows through the
// fixture, runs a table of refused and accepted cases, and then reads the user rows, the
// memberships and the user counter to see what was written. run_as replaces the current session,
// and later calls of run go on under the one it left, so the order of the cases matters and some
// tests log in again. Many refusals put a valid name before the bad one, to show that a statement
// takes effect as a whole or not at all.
constexpr Result32 kDbaRefusal = make_result(kCommandPrivilegeViolation, kDbaRequired);
constexpr Result32 kSaRefusal = make_result(kCommandPrivilegeViolation, kSaRequired);

class UserStatements : public DdlTest {
  protected:
    void SetUp() override {
        DdlTest::SetUp();
        // A fatal failure in the base class's SetUp only returns from that function, so it has to
        // be asked for here before more is built on it.
        if (HasFatalFailure()) return;
        make_sales();
        open("Sales", kSalesDatabase);
        open("Master", kMasterDatabaseId);
        open("model", kModelDatabaseId);
    }
    // Qualified because this method hides the base class's counter of the same name.
    int32_t counter(int32_t database) { return InstallationTest::counter(database, dd::kUserCounter); }
    // Runs the statement as a session of the level and login.
    Result32 run_as(int16_t level, const char* login, std::vector<uint8_t> s) {
        // The session's user id is given as 0. Statements still record the right creator, as the
        // test with "dora" shows, so the user is found by the login. The session stays in place
        // after the call.
        log_in(level, login, "Session", 0);
        return run(std::move(s));
    }
    // Rows of SysPrivileges (grantor, grantee) and SysColumnPrivs naming ids.
    void add_privilege(int32_t database, int table, int32_t grantor, int32_t grantee) {
        // Writes the row straight through the table accessor, without a GRANT, so any pair of ids
        // can be used and no rights are asked for.
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, table, 5, &error);
        ASSERT_NE(a, nullptr);
        // The row is bound to the accessor's own buffer, so clearing it first keeps leftovers out
        // of the columns that are not set below.
        dd::clear_row(a);
        dd::CatalogueRow row;
        dd::bind_catalogue_row(&row, table, dd::table_row_buffer(a));
        dd::put_text(&row, 1, "Tab");
        dd::put_int(&row, 2, 7);
        // SysColumnPrivs has one more column before the two ids, which moves grantor and grantee
        // from 3 and 4 to 4 and 5. privileges_naming uses the same positions and has to change
        // with these.
        if (table == kSysPrivileges) {
            dd::put_int(&row, 3, grantor);
            dd::put_int(&row, 4, grantee);
        } else {
            dd::put_int(&row, 3, 1);
            dd::put_int(&row, 4, grantor);
            dd::put_int(&row, 5, grantee);
        }
        EXPECT_EQ(dd::new_row(a), 0);
        dd::exit_table(a);
        commit_current();
    }
    int64_t privileges_naming(int32_t database, int32_t id) {
        return rows_naming(database, kSysPrivileges, {3, 4}, id) + rows_naming(database, kSysColumnPrivs, {4, 5}, id);
    }
};

TEST_F(UserStatements, create_user_writes_the_row_and_the_membership_of_public) {
    // The counter holds the last id given out, so the first new user gets the number after it and
    // the second the one after that.
    const int32_t next = counter(kSalesDatabase) + 1;
    ASSERT_EQ(run(user_statement(kStmtCreateUser, kSalesDatabase,
                                 {{"ann", "Ann", "annpw", 900}, {"ThirtyOneCharactersLongLoginNam", "Bea", "", 0}})),
              0);
    const std::optional<dd::UserRow> ann = user(kSalesDatabase, "ann");
    ASSERT_TRUE(ann.has_value());
    EXPECT_EQ(ann->id, next) << "from counter 2";
    EXPECT_STREQ(ann->login_name, "ann");
    EXPECT_STREQ(ann->user_name, "Ann");
    EXPECT_EQ(ann->password_length, kStoredFormLength);
    // The stored form depends on the login as well as the password, so the same password looks
    // different for two users.
    EXPECT_EQ(std::string(ann->password, ann->password_length), stored_form("annpw", "ann"));
    EXPECT_EQ(ann->abort_time, 900);
    EXPECT_EQ(ann->flag_word, 1) << "the creating user's id (the system user's row), not the body's";
    EXPECT_STREQ(ann->kind, "Usr");
    EXPECT_FALSE(ann->resource);
    EXPECT_EQ(ann->accesses, 0);
    // Created in mixed case and found in lower case: logins are looked up without regard to case.
    // With 31 characters the name fills its 32-byte field up to the terminator.
    const std::optional<dd::UserRow> bea = user(kSalesDatabase, "thirtyonecharacterslongloginnam");
    ASSERT_TRUE(bea.has_value());
    EXPECT_EQ(bea->id, next + 1);
    EXPECT_EQ(std::string(bea->password, bea->password_length), stored_form("", "ThirtyOneCharactersLongLoginNam"))
        << "an empty password";
    // The pairs are member first, then group. Both new users must be in public, though the
    // statement does not mention it.
    const auto members = memberships(kSalesDatabase);
    for (int32_t id : {next, next + 1}) {
        EXPECT_NE(std::find(members.begin(), members.end(), std::make_pair(id, dd::kPublicGroupId)), members.end());
    }
    // In the Master a new user is a DBA.
    ASSERT_EQ(run(user_statement(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "pw", 0}})), 0);
    EXPECT_STREQ(user(kMasterDatabaseId, "alice")->kind, "DBA");
    // The password field of the statement is wiped once read.
    EXPECT_EQ(std::vector<uint8_t>(image_.begin() + 48 + 12 + 72, image_.begin() + 48 + 12 + 84),
              std::vector<uint8_t>(12, 0));
}

TEST_F(UserStatements, create_user_refusals_leave_nothing_of_earlier_items) {
    ASSERT_EQ(run(user_statement(kStmtCreateUser, kSalesDatabase, {{"ann", "Ann", "pw"}})), 0);
    ASSERT_EQ(run(names_statement(kStmtCreateGroup, kSalesDatabase, {"staff"})), 0);
    create_user(kSalesDatabase, "dora", "pw", "Dora");
    // No statement here makes a user a DBA outside the Master, so the kind is written into the row
    // directly.
    change_user(kSalesDatabase, "dora", [](dd::CatalogueRow* r) { dd::put_text(r, dd::kKindColumn, "DBA"); });
    const int32_t counter_before = counter(kSalesDatabase);
    const auto members_before = memberships(kSalesDatabase);
    struct Case {
        const char* what;
        int16_t level;
        const char* session;
        int32_t database;
        std::vector<UserItem> items;
        Result32 result;
    } cases[] = {
        {"on the model", 1, "system", kModelDatabaseId, {{"new1", "N"}}, make_result(kUserInModelDatabase)},
        {"a user of that name", 1, "system", kSalesDatabase, {{"new1", "N"}, {"ANN", "N"}}, make_result(kUserExists)},
        {"a group of that name", 1, "system", kSalesDatabase, {{"new1", "N"}, {"staff", "N"}},
         make_result(kGroupExists)},
        {"a user without rights", 0, "ann", kSalesDatabase, {{"new1", "N"}}, kDbaRefusal},
        {"a session unknown here", 2, "nobody", kSalesDatabase, {{"new1", "N"}}, make_result(kUnknownUser)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_as(c.level, c.session, user_statement(kStmtCreateUser, c.database, c.items)), c.result);
        EXPECT_EQ(answer_error(), c.result);
        EXPECT_FALSE(user(kSalesDatabase, "new1").has_value());
        // The counter goes back as well, so a refused statement uses up no ids.
        EXPECT_EQ(counter(kSalesDatabase), counter_before);
        EXPECT_EQ(memberships(kSalesDatabase), members_before);
    }
    // A DBA of the database may; the row's flag word is its id whatever the body says.
    ASSERT_EQ(run_as(0, "dora", user_statement(kStmtCreateUser, kSalesDatabase, {{"eve", "Eve", "pw"}}, 4711)), 0);
    EXPECT_EQ(user(kSalesDatabase, "eve")->flag_word, user(kSalesDatabase, "dora")->id);
    // In the Master only an administrator may.
    create_user(kMasterDatabaseId, "alice", "pw", "Alice");
    // Level 2 is not enough in the Master, even though the session's login has a row there.
    EXPECT_EQ(run_as(2, "alice", user_statement(kStmtCreateUser, kMasterDatabaseId, {{"mallory", "M"}})), kSaRefusal);
}

TEST_F(UserStatements, bodies_that_do_not_lie_inside_the_image_are_refused_and_write_nothing) {
    // The length in the header is set to the new size, so header and image agree with each other.
    // What remains wrong is that the items announced in the body no longer fit into it.
    auto truncated = [](std::vector<uint8_t> s, size_t cut) {
        s.resize(s.size() - cut);
        store_le32(&s[statement_header::kLength], static_cast<uint32_t>(s.size()));
        return s;
    };
    // Overwrites a whole 32-byte name field, which leaves no terminator inside it. A reader that
    // trusts the string would run on into the next field.
    auto unterminated = [](std::vector<uint8_t> s, size_t at) {
        std::memset(&s[at], 'x', 32);
        return s;
    };
    const size_t body = statement_header::kBody;
    // The offsets follow the layout of the bodies: items start 12 bytes in, with the login first
    // and the user name 36 bytes after it, while a group statement has its group name 4 bytes in.
    // Cutting 20 bytes from the two group names damages the second and leaves "g1" whole.
    const std::vector<std::vector<uint8_t>> cases = {
        truncated(user_statement(kStmtCreateUser, kSalesDatabase, {{"new1", "N"}}), 1),
        truncated(user_statement(kStmtCreateUser, kSalesDatabase, {}), 1),
        unterminated(user_statement(kStmtCreateUser, kSalesDatabase, {{"new1", "N"}}), body + 12),
        unterminated(user_statement(kStmtCreateUser, kSalesDatabase, {{"new1", "N"}}), body + 12 + 36),
        user_statement(kStmtCreateUser, kSalesDatabase, {{""}}),
        truncated(names_statement(kStmtCreateGroup, kSalesDatabase, {"g1", "g2"}), 20),
        unterminated(names_statement(kStmtCreateGroup, kSalesDatabase, {"g1"}), body + 12),
        truncated(group_statement(kStmtAddUserToGroup, kSalesDatabase, "public", {"system"}), 1),
        unterminated(group_statement(kStmtAddUserToGroup, kSalesDatabase, "public", {}), body + 4),
        truncated(group_statement(kStmtAddUserToGroup, kSalesDatabase, "public", {}), 1),
    };
    const auto members_before = memberships(kSalesDatabase);
    const int32_t counter_before = counter(kSalesDatabase);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(run(cases[i]), make_result(kQueryStructureBad)) << i;
        EXPECT_EQ(counter(kSalesDatabase), counter_before) << i;
    }
    EXPECT_FALSE(user(kSalesDatabase, "new1").has_value());
    // "g1" was readable in the cut statement, yet it must not have been created before the damage
    // was found.
    EXPECT_FALSE(user(kSalesDatabase, "g1").has_value());
    EXPECT_EQ(memberships(kSalesDatabase), members_before);
}

TEST_F(UserStatements, alter_user_changes_what_the_callers_rights_allow) {
    create_user(kSalesDatabase, "ann", "old", "Ann", 900);
    create_user(kSalesDatabase, "bob", "bobpw", "Bob", 900);
    create_user(kSalesDatabase, "dora", "pw", "Dora");
    change_user(kSalesDatabase, "dora", [](dd::CatalogueRow* r) { dd::put_text(r, dd::kKindColumn, "DBA"); });
    ASSERT_EQ(run(names_statement(kStmtCreateGroup, kSalesDatabase, {"staff"})), 0);
    // The last three flags of an item say which fields to change, in the order user name,
    // password, abort time. A value without its flag is not meant to be written, so the empty
    // strings and zeros in these items change nothing.
    struct Case {
        const char* what;
        int16_t level;
        const char* session;
        UserItem item;
        Result32 result;
    } cases[] = {
        {"an unknown login", 1, "system", {"nobody", "", "x", 0, false, true}, make_result(kUnknownUser)},
        {"a group", 1, "system", {"staff", "", "x", 0, false, true}, make_result(kUnknownUser)},
        {"its own password", 0, "ann", {"ANN", "", "new", 0, false, true}, 0},
        {"its own user name", 0, "ann", {"ann", "Anne", "", 0, true}, kDbaRefusal},
        {"its own abort time", 0, "ann", {"ann", "", "", 60, false, false, true}, kDbaRefusal},
        {"another's password", 0, "ann", {"bob", "", "hacked", 0, false, true}, kDbaRefusal},
        {"user 1 by a DBA", 0, "dora", {"system", "", "x", 0, false, true}, make_result(kSystemUserReadOnly)},
        {"all of another by a DBA", 0, "dora", {"bob", "Robert", "new", 120, true, true, true}, 0},
        {"on the model", 1, "system", {"bob", "", "x", 0, false, true}, make_result(kUserInModelDatabase)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The items do not carry a database, so the one case for the model is picked out by its
        // label. Changing that text sends the case to Sales.
        const int32_t database = std::string(c.what) == "on the model" ? kModelDatabaseId : kSalesDatabase;
        EXPECT_EQ(run_as(c.level, c.session, user_statement(kStmtAlterUser, database, {c.item})), c.result);
    }
    // Read after all the cases: the password is new, while the name and the abort time of 900 from
    // the start show that the refused changes left nothing.
    const dd::UserRow ann = *user(kSalesDatabase, "ann");
    EXPECT_EQ(std::string(ann.password, ann.password_length), stored_form("new", "ann"));
    EXPECT_STREQ(ann.user_name, "Ann");
    EXPECT_EQ(ann.abort_time, 900);
    const dd::UserRow bob = *user(kSalesDatabase, "bob");
    EXPECT_EQ(std::string(bob.password, bob.password_length), stored_form("new", "bob"));
    EXPECT_STREQ(bob.user_name, "Robert");
    EXPECT_EQ(bob.abort_time, 120);
    // A level-1 session may alter user 1.
    EXPECT_EQ(run(user_statement(kStmtAlterUser, kSalesDatabase, {{"system", "", "pw", 0, false, true}})), 0);
}

TEST_F(UserStatements, in_the_master_the_session_follows_only_an_alter_of_its_own_login) {
    create_user(kMasterDatabaseId, "alice", "pw", "Alice", 900);
    create_user(kMasterDatabaseId, "bob", "pw", "Bob", 900);
    // The system session alters bob: its own name and abort time stay.
    ASSERT_EQ(run(user_statement(kStmtAlterUser, kMasterDatabaseId, {{"bob", "Robert", "", 60, true, false, true}})),
              0);
    // The values of the session itself, not of the row: a change to another user's row must not
    // spill over into them.
    EXPECT_EQ(session_text(session_block::kUserName), "System");
    EXPECT_EQ(load_le32(session_.bytes + session_block::kAbortTime), 1800u);
    // An administrator session of alice alters alice.
    log_in(dd::kLevelAdministrator, "alice", "Alice", user(kMasterDatabaseId, "alice")->id, 900);
    // Written "ALICE" while the session says "alice": whether a login is the session's own is
    // decided without regard to case.
    ASSERT_EQ(run(user_statement(kStmtAlterUser, kMasterDatabaseId, {{"ALICE", "Alicia", "", 0, true, false, true}})),
              0);
    EXPECT_EQ(session_text(session_block::kUserName), "Alicia");
    EXPECT_EQ(load_le32(session_.bytes + session_block::kAbortTime), 1800u) << "0 stands for 1800";
}

TEST_F(UserStatements, drop_user_deletes_the_row_its_privileges_and_its_memberships) {
    create_user(kSalesDatabase, "ann", "pw", "Ann");
    create_user(kSalesDatabase, "bob", "pw", "Bob");
    create_user(kSalesDatabase, "dan", "pw", "Dan");
    ASSERT_EQ(run(names_statement(kStmtCreateGroup, kSalesDatabase, {"staff"})), 0);
    ASSERT_EQ(run(group_statement(kStmtAddUserToGroup, kSalesDatabase, "staff", {"ann", "bob"})), 0);
    const int32_t ann = user(kSalesDatabase, "ann")->id;
    const int32_t bob = user(kSalesDatabase, "bob")->id;
    const int32_t dan = user(kSalesDatabase, "dan")->id;
    // Three rows in each of the two tables, and ann is named in two of them, once on either side.
    // That gives the 2 x 2 = 4 counted before the drop.
    for (int table : {kSysPrivileges, kSysColumnPrivs}) {
        add_privilege(kSalesDatabase, table, ann, bob);   // ann as grantor
        add_privilege(kSalesDatabase, table, bob, ann);   // ann as grantee
        add_privilege(kSalesDatabase, table, bob, bob);   // not ann's
    }
    // dan created an object of the dictionary.
    MemoryDictionary* d = dd::get_database(kSalesDatabase);
    ASSERT_NE(d, nullptr);
    const DicAddress table = find_obj_by_ID(d, dic::kKindTable, kSysViews);
    ASSERT_NE(table, 0u);
    // The creator is changed in the memory dictionary alone, with no row written, so the refusal
    // for "dan" shows that ownership is looked up there.
    dic_set_field32(d, table, dic::kObjCreator, static_cast<uint32_t>(dan));
    struct Case {
        const char* what;
        int16_t level;
        const char* session;
        std::vector<const char*> names;
        Result32 result;
    } cases[] = {
        {"an unknown user", 1, "system", {"nobody"}, make_result(kUnknownUser)},
        {"a group", 1, "system", {"staff"}, make_result(kUnknownUser)},
        {"user 1", 1, "system", {"system"}, make_result(kRemoveSelfOrSystem)},
        {"itself", 1, "bob", {"BOB"}, make_result(kRemoveSelfOrSystem)},
        {"an owner of objects", 1, "system", {"dan"}, make_result(kUserOwnsObjects)},
        {"a user without rights", 0, "bob", {"ann"}, kDbaRefusal},
        {"fails at its second name", 1, "system", {"ann", "nobody"}, make_result(kUnknownUser)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_as(c.level, c.session, names_statement(kStmtDropUser, kSalesDatabase, c.names)), c.result);
        EXPECT_TRUE(user(kSalesDatabase, "ann").has_value());
    }
    // The refused drops, including the one that had reached ann, have left her privilege rows
    // alone.
    EXPECT_EQ(privileges_naming(kSalesDatabase, ann), 4);
    // The session is the system one left by the last case. It must not be ann's or bob's, as
    // neither could carry out this drop.
    ASSERT_EQ(run(names_statement(kStmtDropUser, kSalesDatabase, {"Ann"})), 0);
    EXPECT_FALSE(user(kSalesDatabase, "ann").has_value());
    EXPECT_EQ(privileges_naming(kSalesDatabase, ann), 0);
    // Of bob's three rows the two shared with ann are gone. The one left names him in both columns
    // and still counts once.
    EXPECT_EQ(rows_naming(kSalesDatabase, kSysPrivileges, {3, 4}, bob), 1) << "bob's own row stays";
    for (const auto& [member, group] : memberships(kSalesDatabase)) EXPECT_NE(member, ann);
    EXPECT_TRUE(user(kSalesDatabase, "bob").has_value());
}

TEST_F(UserStatements, create_and_drop_group) {
    create_user(kSalesDatabase, "ann", "pw", "Ann");
    // As for users, the 4711 in the body is ignored, and the group's flag word is the id of the
    // user who ran the statement.
    ASSERT_EQ(run(names_statement(kStmtCreateGroup, kSalesDatabase, {"staff"}, 4711)), 0);
    // Copied out before the drop, because the id is still needed to look for leftovers when the
    // row no longer exists.
    const dd::UserRow staff = *user(kSalesDatabase, "staff");
    EXPECT_STREQ(staff.kind, "Grp");
    EXPECT_STREQ(staff.user_name, "System") << "the creating user's user name";
    EXPECT_EQ(staff.flag_word, 1);
    ASSERT_EQ(run(group_statement(kStmtAddUserToGroup, kSalesDatabase, "staff", {"ann"})), 0);
    add_privilege(kSalesDatabase, kSysPrivileges, 1, staff.id);
    add_privilege(kSalesDatabase, kSysColumnPrivs, 1, staff.id);
    struct Case {
        const char* what;
        uint8_t code;
        int32_t database;
        std::vector<const char*> names;
        Result32 result;
    } cases[] = {
        {"create in the Master", kStmtCreateGroup, kMasterDatabaseId, {"g"}, make_result(kGroupInMasterDatabase)},
        {"create over a group", kStmtCreateGroup, kSalesDatabase, {"g", "STAFF"}, make_result(kGroupExists)},
        {"create over a user", kStmtCreateGroup, kSalesDatabase, {"g", "ann"}, make_result(kUserExists)},
        {"drop an unknown one", kStmtDropGroup, kSalesDatabase, {"nothing"}, make_result(kUnknownGroup)},
        {"drop a user", kStmtDropGroup, kSalesDatabase, {"ann"}, make_result(kUnknownGroup)},
        {"drop public", kStmtDropGroup, kSalesDatabase, {"public"}, make_result(kCannotDropPublic)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(names_statement(c.code, c.database, c.names)), c.result);
        EXPECT_FALSE(user(kSalesDatabase, "g").has_value());
    }
    EXPECT_EQ(run_as(0, "ann", names_statement(kStmtCreateGroup, kSalesDatabase, {"g"})), kDbaRefusal);
    // run_as has left ann's session in place, and she has just been refused. Dropping the group
    // needs the system session back.
    log_in(dd::kLevelAdministrator, "system", "System", 1);
    ASSERT_EQ(run(names_statement(kStmtDropGroup, kSalesDatabase, {"staff"})), 0);
    EXPECT_FALSE(user(kSalesDatabase, "staff").has_value());
    EXPECT_EQ(privileges_naming(kSalesDatabase, staff.id), 0);
    // Dropping the group removes the memberships that point at it, but not the members themselves.
    for (const auto& [member, group] : memberships(kSalesDatabase)) EXPECT_NE(group, staff.id);
    EXPECT_TRUE(user(kSalesDatabase, "ann").has_value()) << "members stay";
}

TEST_F(UserStatements, add_and_remove_members) {
    create_user(kSalesDatabase, "ann", "pw", "Ann");
    create_user(kSalesDatabase, "dora", "pw", "Dora");
    change_user(kSalesDatabase, "dora", [](dd::CatalogueRow* r) { dd::put_text(r, dd::kKindColumn, "DBA"); });
    ASSERT_EQ(run(names_statement(kStmtCreateGroup, kSalesDatabase, {"staff", "other"})), 0);
    const int32_t ann = user(kSalesDatabase, "ann")->id;
    const int32_t staff = user(kSalesDatabase, "staff")->id;
    // Reads the memberships anew on each call, so it shows the state after the latest statement.
    auto is_member = [&](int32_t member, int32_t group) {
        const auto rows = memberships(kSalesDatabase);
        return std::find(rows.begin(), rows.end(), std::make_pair(member, group)) != rows.end();
    };
    // The order counts: the sixth case adds ann to "staff", and the seventh relies on it to be
    // refused. In the sixth, "nobody" is skipped without an error and does not keep the name after
    // it from being added.
    struct Case {
        const char* what;
        uint8_t code;
        int32_t database;
        const char* group;
        std::vector<const char*> members;
        Result32 result;
    } cases[] = {
        {"in the Master", kStmtAddUserToGroup, kMasterDatabaseId, "public", {"system"},
         make_result(kGroupInMasterDatabase)},
        {"to an unknown group", kStmtAddUserToGroup, kSalesDatabase, "nothing", {"ann"}, make_result(kUnknownGroup)},
        {"to a user", kStmtAddUserToGroup, kSalesDatabase, "ann", {"ann"}, make_result(kUnknownGroup)},
        {"a DBA", kStmtAddUserToGroup, kSalesDatabase, "staff", {"dora"}, make_result(kOperationNotAllowed)},
        {"a group", kStmtAddUserToGroup, kSalesDatabase, "staff", {"other"}, make_result(kOperationNotAllowed)},
        {"unknown names are passed over", kStmtAddUserToGroup, kSalesDatabase, "staff", {"nobody", "ANN"}, 0},
        {"a member again", kStmtAddUserToGroup, kSalesDatabase, "staff", {"ann"}, make_result(kAlreadyMember)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(group_statement(c.code, c.database, c.group, c.members)), c.result);
    }
    EXPECT_TRUE(is_member(ann, staff));
    EXPECT_EQ(run_as(0, "ann", group_statement(kStmtRemoveUserFromGroup, kSalesDatabase, "staff", {"ann"})),
              kDbaRefusal);
    // Back to the system session, since run_as left ann's in place and she may not remove members,
    // not even herself.
    log_in(dd::kLevelAdministrator, "system", "System", 1);
    // As when adding, an unknown name is passed over and the rest of the list is carried out.
    ASSERT_EQ(run(group_statement(kStmtRemoveUserFromGroup, kSalesDatabase, "staff", {"ann", "nobody"})), 0);
    EXPECT_FALSE(is_member(ann, staff));
    ASSERT_EQ(run(group_statement(kStmtRemoveUserFromGroup, kSalesDatabase, "public", {"ann"})), 0);
    EXPECT_FALSE(is_member(ann, dd::kPublicGroupId)) << "public is a group like any other here";
    // Removing is more lenient than adding: a second removal succeeds and does nothing, while
    // adding a member twice is refused.
    EXPECT_EQ(run(group_statement(kStmtRemoveUserFromGroup, kSalesDatabase, "staff", {"ann"})), 0)
        << "no membership to remove";
}

}  // namespace
}  // namespace qx::test

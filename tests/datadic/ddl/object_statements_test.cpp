// Type texts, SysObjects rows, COMMENT, RENAME and the shared rules of dictionary
// statements, on "Sales" with ann's and bob's objects (object_statements_fixture.h).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/comment_rename.h"
#include "datadic/ddl/objects/dictionary_restore.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/load/dictionary_load.h"
#include "tests/datadic/ddl/object_statements_fixture.h"
#include "tests/datadic/ddl/privileges_fixture.h"
#include "tests/datadic/memory/dictionary_printer.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

TEST(ObjectTypes, the_type_text_and_counter_are_those_of_the_lowest_kind_bit) {
    // The rows with two bits set settle which kind wins: 6 is 4 + 2 and must come out as the View
    // of bit 2, and 0x41 is 64 + 1 and must come out as the Tab of bit 1. Kinds 256 and 512 have a
    // type text but counter 0. Zero, and values whose lowest bit is 1024 or above, give index -1,
    // an empty text and counter 0.
    const struct {
        uint32_t kind;
        int index;
        const char* text;
        int32_t counter;
    } cases[] = {
        {1, 0, "Tab", dd::kTableCounter},     {2, 1, "View", dd::kViewCounter},   {4, 2, "Dom", dd::kDomainCounter},
        {8, 3, "Def", dd::kDefaultCounter},   {16, 4, "Rule", dd::kRuleCounter},  {32, 5, "Key", dd::kKeyCounter},
        {64, 6, "Ind", dd::kIndexCounter},    {128, 7, "Var", dd::kVariableCounter}, {256, 8, "Trig", 0},
        {512, 9, "Proc", 0},                  {0, -1, "", 0},                     {6, 1, "View", dd::kViewCounter},
        {0x41, 0, "Tab", dd::kTableCounter},  {1024, -1, "", 0},                  {0xC00, -1, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(dd::object_type_index(c.kind), c.index);
        EXPECT_STREQ(dd::object_type_text(c.kind), c.text);
        EXPECT_EQ(dd::counter_of_kind(c.kind), c.counter);
    }
}

class SysObjectRows : public ObjectStatementsTest {};

TEST_F(SysObjectRows, ids_come_from_the_kinds_counter_and_the_row_holds_owner_name_creator_and_date) {
    MemoryDictionary* d = dictionary();
    int32_t first = 0, view = 0, second = 0;
    // The three objects are made in one transaction, with the view between the two tables, so a
    // counter shared by both kinds would show as a gap between first and second.
    begin_current();
    ASSERT_EQ(dd::dd_create_sysobject(d, "Tab", dd::kTableCounter, "ann", "t1", ann_, &first), 0);
    ASSERT_EQ(dd::dd_create_sysobject(d, "View", dd::kViewCounter, "ann", "v1", ann_, &view), 0);
    ASSERT_EQ(dd::dd_create_sysobject(d, "Tab", dd::kTableCounter, "ann", "t2", ann_, &second), 0);
    commit_current();
    EXPECT_EQ(second, first + 1) << "a view between takes no table id";
    const ObjectRow t1 = object_row("Tab", first);
    EXPECT_EQ(t1.name, "t1");
    EXPECT_EQ(t1.owner, "ann");
    EXPECT_EQ(t1.creator, ann_);
    EXPECT_TRUE(t1.stamped);
    EXPECT_EQ(object_row("View", view).name, "v1");
    // The type is part of the row's key, so the view's id is looked up here as a table. Should
    // both counters have handed out the same number, that lookup finds t1 itself, which is why the
    // expected name depends on first == view.
    EXPECT_EQ(object_row("Tab", view).name, first == view ? "t1" : "") << "ids are per counter only";

    // Names are cut at 31 characters; a given id goes in as it is.
    begin_current();
    EXPECT_EQ(dd::create_sysobject(kSalesDatabase, "Var", "ann", std::string(40, 'n').c_str(), ann_, 900), 0);
    commit_current();
    EXPECT_EQ(object_row("Var", 900).name, std::string(31, 'n'));

    // Drop: the row goes; a missing row is the ISAM code with the SysObjects code.
    begin_current();
    EXPECT_EQ(dd::dd_drop_sysobject(d, "Tab", first), 0);
    // The second drop runs in the same transaction as the first, so it has to see a deletion that
    // is not yet committed. Its code is kept and examined after the commit, because object_row
    // opens a transaction of its own.
    const Result32 missing = dd::dd_drop_sysobject(d, "Tab", first);
    commit_current();
    EXPECT_EQ(object_row("Tab", first).name, "");
    EXPECT_LT(result_primary(missing), 0);
    EXPECT_EQ(result_secondary(missing), kSysObjectsError);
}

TEST_F(SysObjectRows, a_counter_that_is_missing_inserts_no_row) {
    int32_t id = -1;
    begin_current();
    // No counter 77 exists, so the call has to stop at the counter, before any insert: the second
    // half of the result names SysVariables, not SysObjects. The output id must keep the -1 it was
    // given.
    const Result32 result = dd::dd_create_sysobject(dictionary(), "Tab", 77, "ann", "none", ann_, &id);
    commit_current();
    EXPECT_EQ(result_secondary(result), kSysVariablesError);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(object_row("Tab", 0).name, "");
}


TEST_F(SysObjectRows, grants_die_with_their_object_and_only_theirs) {
    as(Who::System);
    const uint32_t orders = word(dic::kKindTable, kOrders);
    const uint32_t stock = word(dic::kKindTable, kStock);
    // Both tables get a grant on the whole table and one on named columns, in opposite directions
    // between ann and bob. The grants on stock are the control: a drop that matched on too little
    // would take them as well.
    for (const GrantSpec& g : {GrantSpec{dd::kPrivSelect, orders, {}, {"bob"}},
                               GrantSpec{dd::kPrivUpdate, orders, {1, 2}, {"bob"}},
                               GrantSpec{dd::kPrivSelect, stock, {}, {"ann"}},
                               GrantSpec{dd::kPrivUpdate, stock, {1}, {"ann"}}}) {
        ASSERT_EQ(run(grant_statement(kStmtGrant, g)), 0);
    }
    // Counts the rows of a privilege table that name an object, matching on the id taken out of
    // the object word, without the kind bits.
    auto naming = [&](int table, uint32_t object) {
        return rows_naming(kSalesDatabase, table, {2}, static_cast<int32_t>(dic::word_id(object)));
    };
    // Both counts must be above zero before the drop, or the zeros expected after it would prove
    // nothing.
    ASSERT_GT(naming(kSysPrivileges, orders), 0);
    ASSERT_GT(naming(kSysColumnPrivs, orders), 0);
    begin_current();
    EXPECT_EQ(dd::dd_drop_object_grants(kSalesDatabase, orders), 0);
    commit_current();
    EXPECT_EQ(naming(kSysPrivileges, orders), 0);
    EXPECT_EQ(naming(kSysColumnPrivs, orders), 0);
    EXPECT_GT(naming(kSysPrivileges, stock), 0);
    EXPECT_GT(naming(kSysColumnPrivs, stock), 0);
}

class Comments : public ObjectStatementsTest {};

TEST_F(Comments, column_0_goes_to_sysobjects_and_column_n_to_the_sys_columns_row_old_bytes_cleared) {
    as(Who::Ann);
    const uint32_t orders = word(dic::kKindTable, kOrders);
    // The statement goes through as ann because she created the table. Column 0 addresses the
    // object itself, so the remark lands in its SysObjects row, while the next statement's column
    // 2 lands in SysColumns and leaves column 1 without a remark.
    ASSERT_EQ(run(comment_statement(kSalesDatabase, orders, 0, "the orders of every customer")), 0);
    EXPECT_EQ(answer_type(), sa::kResNoData);
    EXPECT_EQ(answer_error(), 0);
    ASSERT_EQ(run(comment_statement(kSalesDatabase, orders, 2, "second column, a long remark")), 0);
    EXPECT_EQ(remark_text(object_row("Tab", kOrders)), "the orders of every customer");
    EXPECT_EQ(remark_text(column_row(kOrders, 2)), "second column, a long remark");
    EXPECT_EQ(remark_text(column_row(kOrders, 1)), "");

    // A shorter text leaves no byte of the old one.
    ASSERT_EQ(run(comment_statement(kSalesDatabase, orders, 0, "short")), 0);
    const ObjectRow row = object_row("Tab", kOrders);
    EXPECT_EQ(remark_text(row), "short");
    // object_row copies the full 120 bytes when the remark column has any, so this size also shows
    // that the row was found with a remark.
    ASSERT_EQ(row.remark.size(), 120u);
    // "short" fills bytes 0 to 4. The remark before it was 28 characters long, so a store that
    // copied the new text without clearing the rest would leave old letters in bytes 5 to 27.
    for (size_t i = 5; i < row.remark.size(); ++i) EXPECT_EQ(row.remark[i], 0) << i;

    // A comment of 120 characters fits; the domain takes one too.
    ASSERT_EQ(run(comment_statement(kSalesDatabase, orders, 1, std::string(120, 'x'))), 0);
    EXPECT_EQ(remark_text(column_row(kOrders, 1)), std::string(120, 'x'));
    ASSERT_EQ(run(comment_statement(kSalesDatabase, word(dic::kKindDomain, kMoney), 0, "cents")), 0);
    EXPECT_EQ(remark_text(object_row("Dom", kMoney)), "cents");
}

TEST_F(Comments, refusals_write_nothing) {
    const uint32_t orders = word(dic::kKindTable, kOrders);
    const uint32_t systables = word(dic::kKindTable, kSysTables);
    // The cases break one rule apiece. With 125 characters the second code is 5, equal to 125 -
    // 120. Text "abc" with length 4 needs 14 + 4 = 18 body bytes where 17 exist. The word kOrders
    // << 12 carries the id but no kind bit. A column number on a domain is refused as an unknown
    // object, while a missing column of a real table is reported with the SysColumns code.
    // Database 99 is not open on the connection.
    const struct {
        const char* name;
        Who who;
        std::vector<uint8_t> statement;
        Result32 expected;
    } cases[] = {
        {"a text over 120", Who::Ann, comment_statement(kSalesDatabase, orders, 0, std::string(125, 'x')),
         make_result(kStatementTextTooLarge, 5)},
        {"a length past the body", Who::Ann, comment_statement(kSalesDatabase, orders, 0, "abc", 4),
         make_result(kQueryStructureBad)},
        {"no kind bits", Who::Ann, comment_statement(kSalesDatabase, kOrders << 12, 0, "x"),
         make_result(kUnknownDatabaseObject)},
        {"an object the dictionary lacks", Who::Ann, comment_statement(kSalesDatabase, word(dic::kKindTable, 77), 0, "x"),
         make_result(kUnknownDatabaseObject)},
        {"a column of a domain", Who::Ann, comment_statement(kSalesDatabase, word(dic::kKindDomain, kMoney), 1, "x"),
         make_result(kUnknownDatabaseObject)},
        {"a column the table lacks", Who::Ann, comment_statement(kSalesDatabase, orders, 9, "x"),
         make_result(kIntegrityColumnNotFound, kSysColumnsError)},
        {"another user's table", Who::Bob, comment_statement(kSalesDatabase, orders, 0, "x"),
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {"a system table by a DBA", Who::Dba, comment_statement(kSalesDatabase, systables, 0, "x"),
         make_result(kSystemOwnedObject)},
        {"a database not open", Who::Ann, comment_statement(99, orders, 0, "x"), make_result(kDatabaseNotOpen)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user is set again for each case, since the session and the entry keep whatever the
        // case before put there.
        as(c.who);
        EXPECT_EQ(run(c.statement), c.expected);
        EXPECT_EQ(answer_type(), sa::kResNoData);
        EXPECT_EQ(answer_error(), c.expected);
        // These checks look at the remarks of orders and its first column after each refusal. They
        // expect empty texts, so no accepted COMMENT on orders may run before this loop has ended;
        // the permitted ones therefore come after it.
        EXPECT_EQ(remark_text(object_row("Tab", kOrders)), "");
        EXPECT_EQ(remark_text(column_row(kOrders, 1)), "");
    }
    // Who may: the creator, a DBA, a level-1 session (also on a system table).
    for (Who who : {Who::Ann, Who::Dba, Who::System}) {
        as(who);
        EXPECT_EQ(run(comment_statement(kSalesDatabase, orders, 0, "ok")), 0);
    }
    // This still runs as the system user, because that was the last turn of the loop above. With
    // Dba last it would be refused with kSystemOwnedObject, as in the case table.
    EXPECT_EQ(run(comment_statement(kSalesDatabase, systables, 0, "the tables")), 0);
    EXPECT_EQ(remark_text(object_row("Tab", kSysTables)), "the tables");
}

class Renames : public ObjectStatementsTest {
  protected:
    // Asks the memory dictionary, where object_row reads the SysObjects table. The tests use both,
    // because a rename has to reach the stored row and the block in memory, and one can be right
    // while the other is stale. An address of 0 means not found.
    bool known(const char* owner, const char* name) { return find_obj_by_name(dictionary(), owner, name) != 0; }
};

TEST_F(Renames, only_the_sysobjects_row_changes_and_the_dictionary_finds_the_new_name) {
    as(Who::Ann);
    ASSERT_EQ(run(rename_statement(kSalesDatabase, word(dic::kKindTable, kOrders), "purchases")), 0);
    EXPECT_EQ(answer_type(), sa::kResNoData);
    EXPECT_EQ(answer_error(), 0);
    EXPECT_EQ(object_row("Tab", kOrders).name, "purchases");
    EXPECT_TRUE(known("ann", "purchases"));
    EXPECT_FALSE(known("ann", "orders"));
    // The column rows are tied to the table by its id 40, which a rename leaves alone, so they
    // need no change.
    EXPECT_EQ(column_row(kOrders, 1).name, "a");

    // A name of 32 characters without its NUL is cut at 31, then stored.
    const std::string longer(32, 'p');
    // The 32 letters fill the name field to its last byte and leave no room for a terminator. The
    // statement is accepted and the 32nd letter is lost, in the stored row and in memory alike. A
    // CREATE head with such a name is refused instead, see SharedRules.
    ASSERT_EQ(run(rename_raw(kSalesDatabase, word(dic::kKindTable, kOrders), longer)), 0);
    EXPECT_EQ(object_row("Tab", kOrders).name, std::string(31, 'p'));
    EXPECT_TRUE(known("ann", std::string(31, 'p').c_str()));

    // A DBA renames another user's object; renaming to its own name is no clash.
    as(Who::Dba);
    // The first call takes the table from its 31 letters back to "orders"; the second asks for the
    // name it already has. The check for a name in use must therefore not count the object being
    // renamed.
    ASSERT_EQ(run(rename_statement(kSalesDatabase, word(dic::kKindTable, kOrders), "orders")), 0);
    ASSERT_EQ(run(rename_statement(kSalesDatabase, word(dic::kKindTable, kOrders), "orders")), 0);
    EXPECT_EQ(object_row("Tab", kOrders).name, "orders");
    EXPECT_TRUE(known("ann", "orders"));
}

TEST_F(Renames, refusals_write_nothing) {
    const uint32_t orders = word(dic::kKindTable, kOrders);
    // Unlike COMMENT, RENAME refuses system objects even to a level-1 session. "money" is a
    // domain, yet it blocks the name for a table, so an owner's names are shared between kinds.
    // The word with kKindView and id 40 fails although a table 40 exists, because the kind has to
    // match too. The short body has 20 bytes where a RENAME has 40: 4 for the database, 4 for the
    // object word and 32 for the name.
    const struct {
        const char* name;
        Who who;
        std::vector<uint8_t> statement;
        Result32 expected;
    } cases[] = {
        {"a system table, even by a level-1 session", Who::System,
         rename_statement(kSalesDatabase, word(dic::kKindTable, kSysTables), "x"), make_result(kOperationNotAllowed)},
        {"a system index by a DBA", Who::Dba, rename_statement(kSalesDatabase, word(dic::kKindIndex, kSysUsers), "x"),
         make_result(kOperationNotAllowed)},
        {"another user's table", Who::Bob, rename_statement(kSalesDatabase, orders, "x"),
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {"a name the owner uses", Who::Ann, rename_statement(kSalesDatabase, orders, "money"),
         make_result(kObjectExists)},
        {"an empty name", Who::Ann, rename_statement(kSalesDatabase, orders, ""), make_result(kQueryStructureBad)},
        {"no kind bits", Who::Ann, rename_statement(kSalesDatabase, kOrders << 12, "x"),
         make_result(kUnknownDatabaseObject)},
        {"an object the dictionary lacks", Who::Ann, rename_statement(kSalesDatabase, word(dic::kKindView, kOrders), "x"),
         make_result(kUnknownDatabaseObject)},
        {"a short body", Who::Ann, statement_image(kStmtRenameObject, 20), make_result(kQueryStructureBad)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        as(c.who);
        EXPECT_EQ(run(c.statement), c.expected);
        EXPECT_EQ(answer_error(), c.expected);
        // Three places are checked after each refusal: the stored row of orders, the stored row of
        // SysTables, which one case tries to rename, and the memory dictionary.
        EXPECT_EQ(object_row("Tab", kOrders).name, "orders");
        EXPECT_EQ(object_row("Tab", kSysTables).name, "SysTables");
        EXPECT_TRUE(known("ann", "orders"));
    }
    // Bob's own table under ann's name for it is no clash: names are per owner.
    as(Who::Bob);
    EXPECT_EQ(run(rename_statement(kSalesDatabase, word(dic::kKindTable, kStock), "orders")), 0);
}

class SharedRules : public ObjectStatementsTest {
  protected:
    // A CREATE head (name 4, owner 36, creator 68) of a body of `body` bytes.
    std::vector<uint8_t> head(const std::string& name, const char* owner, int32_t creator, size_t body = 80) {
        std::vector<uint8_t> s = statement_image(kStmtCreateDomain, body);
        uint8_t* b = &s[statement_header::kBody];
        store_le32(b, kSalesDatabase);
        // The head ends at byte 72: the name takes 4 to 35, the owner 36 to 67 and the creator 68
        // to 71. A shorter body gets the database id alone, since writing the other fields would
        // run past the image. The name is copied raw, so one of 32 characters arrives without a
        // terminator.
        if (body >= 72) {
            std::memcpy(b + 4, name.data(), std::min<size_t>(name.size(), 32));
            put_name(s, statement_header::kBody + 36, owner);
            store_le32(b + 68, static_cast<uint32_t>(creator));
        }
        return s;
    }
    Result32 check(Who who, std::vector<uint8_t>* image, CreateHead* out) {
        as(who);
        // The request keeps a plain pointer into the caller's image, so the vector must outlive
        // the call and not be resized meanwhile. Pointing at the caller's copy also lets the test
        // see what the check writes back into the statement.
        request_.statement = image->data();
        request_.statement_length = static_cast<uint32_t>(image->size());
        dd::DictionaryStatement s;
        const Result32 begun = dd::begin_dictionary_statement(&s, kSalesDatabase);
        // A statement that did not begin has nothing to check, so its code is returned before
        // check_create_head sees it.
        if (begun != 0) return begun;
        return dd::check_create_head(&s, out);
    }
};

TEST_F(SharedRules, the_create_head_is_checked_and_its_owner_and_creator_replaced) {
    // A null owner_after marks a refused case. The "no resource byte" case names bob as owner, and
    // NoRights is logged in as bob, so the missing right is the one rule it breaks. "ANN" is
    // accepted for ann and stays in capitals: the comparison ignores case, but the owner is kept
    // as written. The 32-letter name fails for want of a terminator, the 60-byte body because the
    // head needs 72.
    const struct {
        const char* name;
        Who who;
        std::string object;
        const char* owner;
        size_t body;
        Result32 expected;
        const char* owner_after;
    } cases[] = {
        {"an empty owner is the user's name", Who::Ann, "fresh", "", 80, 0, "ann"},
        {"the user's own name, any case", Who::Ann, "fresh", "ANN", 80, 0, "ANN"},
        {"another owner without DBA", Who::Ann, "fresh", "bob", 80, make_result(kIllegalCreatorName), nullptr},
        {"another owner with DBA", Who::Dba, "fresh", "ann", 80, 0, "ann"},
        {"no resource byte", Who::NoRights, "fresh", "bob", 80,
         make_result(kCommandPrivilegeViolation, kResourceRequired), nullptr},
        {"a level-1 session has every right", Who::System, "fresh", "ann", 80, 0, "ann"},
        {"a name in use", Who::Ann, "orders", "ann", 80, make_result(kObjectExists), nullptr},
        {"an empty name", Who::Ann, "", "ann", 80, make_result(kQueryStructureBad), nullptr},
        {"a name without its NUL", Who::Ann, std::string(32, 'n'), "ann", 80, make_result(kQueryStructureBad), nullptr},
        {"a body shorter than the head", Who::Ann, "fresh", "ann", 60, make_result(kQueryStructureBad), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 999 is put in as the creator in every case, to show that the number sent in the
        // statement has no influence on the result.
        std::vector<uint8_t> image = head(c.object, c.owner, 999, c.body);
        CreateHead out{};
        EXPECT_EQ(check(c.who, &image, &out), c.expected);
        if (c.owner_after == nullptr) continue;
        // The Dba case expects bob's id because as() logs the DBA in as bob, with the DBA right
        // added. The system user has id 1.
        const int32_t current = c.who == Who::Ann ? ann_ : c.who == Who::System ? 1 : bob_;
        EXPECT_EQ(out.creator, current) << "never the body's 999";
        EXPECT_STREQ(out.owner, c.owner_after);
        // The owner and creator must be replaced in the statement image as well as in the
        // CreateHead, at bytes 68 and 36 of the body.
        EXPECT_EQ(load_le32(&image[statement_header::kBody + 68]), static_cast<uint32_t>(current))
            << "the patch reads the same creator";
        EXPECT_STREQ(reinterpret_cast<const char*>(&image[statement_header::kBody + 36]), c.owner_after);
    }
}

TEST_F(SharedRules, system_objects_are_those_below_20_and_below_36_in_the_master) {
    // The ids lie on both sides of each limit: 19 and 20 for Sales, 35 and 36 for the master. Id
    // 35 appears under both databases to show that the higher limit does not apply to Sales. The
    // fixture's own ids, 40 to 42, lie above both limits.
    const struct {
        int32_t database;
        uint32_t id;
        bool system;
    } cases[] = {{kSalesDatabase, 1, true},   {kSalesDatabase, 19, true},        {kSalesDatabase, 20, false},
                 {kSalesDatabase, 35, false}, {kMasterDatabaseId, 35, true},      {kMasterDatabaseId, 36, false}};
    for (const auto& c : cases) EXPECT_EQ(dd::is_system_object(c.database, c.id), c.system) << c.database << " " << c.id;
}

TEST_F(SharedRules, change_rights_follow_creator_dba_and_the_system_owner) {
    const uint32_t orders = word(dic::kKindTable, kOrders);
    const uint32_t systables = word(dic::kKindTable, kSysTables);
    // Bob and NoRights get the same refusal on ann's table, so the resource right does not help to
    // change someone else's object. A system table needs more than the DBA right: the Dba is
    // turned away and the level-1 session is let in. An object word of 0 names nothing and gives
    // the unknown-object code, even to a user with ordinary rights.
    const struct {
        Who who;
        uint32_t object;
        Result32 expected;
    } cases[] = {
        {Who::Ann, orders, 0},
        {Who::Bob, orders, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {Who::NoRights, orders, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {Who::Dba, orders, 0},
        {Who::System, orders, 0},
        {Who::Dba, systables, make_result(kSystemOwnedObject)},
        {Who::System, systables, 0},
        {Who::Ann, 0, make_result(kUnknownDatabaseObject)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.who));
        as(c.who);
        dd::DictionaryStatement s;
        ASSERT_EQ(dd::begin_dictionary_statement(&s, kSalesDatabase), 0);
        DicAddress object = 0;
        EXPECT_EQ(dd::check_change_right(s, c.object, &object), c.expected);
        // The right to create depends on the user and not on the object, so it is asked in each
        // case whatever check_change_right said. NoRights is the one user here whose command word
        // is 0 and whose session is not level 1.
        EXPECT_EQ(dd::check_create_right(s), c.who == Who::NoRights
                                                  ? make_result(kCommandPrivilegeViolation, kResourceRequired)
                                                  : 0);
    }
}

TEST_F(SharedRules, a_create_answers_type_20_with_the_id_and_a_table_its_file_name) {
    ASSERT_TRUE(dd::answer_created(&request_, 4711));
    EXPECT_EQ(answer_type(), sa::kResDd);
    EXPECT_EQ(answer_error(), 0);
    EXPECT_EQ(load_le32(request_.answer + 24), 4711u);
    ASSERT_TRUE(dd::answer_created(&request_, 42, "orders01"));
    // The id takes bytes 24 to 27 and the name starts at 28. Eight letters end at byte 35, so with
    // a length of 40 four bytes follow them. Byte 36 must be zero for the name to end there when
    // it is read as a C string.
    EXPECT_EQ(request_.answer_length, 40u);
    EXPECT_EQ(load_le32(request_.answer + 24), 42u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request_.answer + 28)), "orders01");
    EXPECT_EQ(request_.answer[36], 0);
    EXPECT_EQ(request_.answer[37], 0);
}

// What a failure leaves: the statement's rows roll back and, where the memory
// dictionary had been given the statement, the data server's block is rebuilt from
// the rolled-back tables (as the data server does after the rollback).
class FailureLeavesNothing : public ObjectStatementsTest {
  protected:
    Result32 run_as_server(std::vector<uint8_t> statement) {
        // The flag is cleared first, because one left over from an earlier statement would start a
        // rebuild after a failure that had not touched the memory.
        request_.memory_patched = false;
        const Result32 result = run(std::move(statement));
        if (result_failed(result) && request_.memory_patched) {
            begin_current();
            EXPECT_EQ(dd::dd_restore_dictionary(kSalesDatabase), 0);
            rollback_current();
        }
        return result;
    }
    std::string fresh_load() {
        // Loads a second dictionary from the tables, beside the one in use, and returns its
        // printed contents. Blocks are compared through this text. It has to be taken before the
        // three release calls below, since canonical reads the block they give back.
        MemoryDictionary loaded{};
        begin_current();
        EXPECT_EQ(dd_build_memory_dictionary(&loaded, kSalesDatabase), 0);
        commit_current();
        std::string text = canonical(&loaded, ServerFields::Contents);
        dd_release_system_tables(&loaded);
        dd_free_cseq(&loaded);
        dic_free(&loaded);
        return text;
    }
};

TEST_F(FailureLeavesNothing, a_failing_patch_rolls_the_rename_back_and_the_dictionary_equals_a_fresh_load) {
    as(Who::Ann);
    const std::string before = fresh_load();
    const int32_t version = dd::dd_connection_version(connection_);
    // A long name the patch must allocate for, refused by the failing-allocation switch.
    const std::string name(31, 'r');
    set_dictionary_allocation_failure(true);
    // The steps are written out here because the allocation switch must go off between the failing
    // update and what follows it. Left on, it would also hit the rebuild further down. The
    // statement is kept in image_, a member, since the request holds a bare pointer to it.
    const Result32 result = [&] {
        image_ = rename_statement(kSalesDatabase, word(dic::kKindTable, kOrders), name.c_str());
        request_.statement = image_.data();
        request_.statement_length = static_cast<uint32_t>(image_.size());
        request_.memory_patched = false;
        dd::drop_answer(&request_);
        begin_current();
        const Result32 r = dd::ds_update_isam();
        set_dictionary_allocation_failure(false);
        rollback_current();
        return r;
    }();
    EXPECT_EQ(result_primary(result), kDictionaryNoMemory);
    EXPECT_EQ(answer_error(), result);
    // The flag must be set although the patch failed: once the patch has been started the block
    // can no longer be relied on, and this flag is what tells the server to rebuild it.
    ASSERT_TRUE(request_.memory_patched);
    begin_current();
    EXPECT_EQ(dd::dd_restore_dictionary(kSalesDatabase), 0);
    rollback_current();
    EXPECT_EQ(object_row("Tab", kOrders).name, "orders") << "the row rolled back";
    // The rebuilt block is compared twice: with the state before the statement, and with a load of
    // the tables as they are now. Together they show that neither the memory nor the tables kept
    // part of the rename.
    EXPECT_EQ(canonical(dictionary(), ServerFields::Contents), before);
    EXPECT_EQ(canonical(dictionary(), ServerFields::Contents), fresh_load());
    EXPECT_TRUE(find_obj_by_name(dictionary(), "ann", "orders") != 0);
    EXPECT_GT(dd::dd_connection_version(connection_), version) << "holders of the block see it was rebuilt";

    // The rebuilt block serves the next statement.
    EXPECT_EQ(run_as_server(rename_statement(kSalesDatabase, word(dic::kKindTable, kOrders), "purchases")), 0);
    EXPECT_EQ(canonical(dictionary(), ServerFields::Contents), fresh_load());
}

TEST_F(FailureLeavesNothing, a_refused_statement_leaves_the_block_as_it_was_without_a_rebuild) {
    as(Who::Bob);
    const int32_t version = dd::dd_connection_version(connection_);
    // Bob is refused by the rights check, before the memory dictionary is given the statement. The
    // flag therefore stays off, no rebuild happens and the connection's version does not move.
    EXPECT_EQ(run_as_server(rename_statement(kSalesDatabase, word(dic::kKindTable, kOrders), "mine")),
              make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired));
    EXPECT_FALSE(request_.memory_patched);
    EXPECT_EQ(dd::dd_connection_version(connection_), version);
    EXPECT_EQ(canonical(dictionary(), ServerFields::Contents), fresh_load());
}


// The failure table: RENAME and a stand-in CREATE TABLE (what the tables' executor
// does, written against the shared steps: the head checked, the SysObjects row with a
// counter's id, the SysTables and SysColumns rows, the table's files, the answer)
// with a failure at each write, a failing memory patch and a failing commit (the
// statement succeeds, its transaction is rolled back with the commit's code, as the
// data server does when the commit fails). Afterwards the tables and files are as
// before and the data server's dictionary, which a "mem" client shares, equals a
// fresh load; where the memory had been patched its holders' versions have risen.
class FailureTable : public FailureLeavesNothing {
  protected:
    // The same code is returned at whichever write is told to fail, so a case can compare the
    // whole result with it and not just its primary half.
    static constexpr Result32 kInjected = make_result(kBadRecordHeader, kSysTablesError);
    static constexpr char kStandInFile[] = "ZZFRESH";

    // The stand-in executor; the n-th write (1 the counter and SysObjects row, 2
    // SysTables, 3 SysColumns, 4 the files) fails with kInjected.
    Result32 stand_in(int fail_at) {
        dd::DictionaryStatement s;
        Result32 result =
            dd::begin_dictionary_statement(&s, static_cast<int32_t>(load_le32(request_.statement + statement_header::kBody)));
        CreateHead head{};
        if (result == 0) result = dd::check_create_head(&s, &head);
        if (result != 0) return result;
        // The test for a failure stands before its write, so fail_at n leaves the n - 1 writes
        // before it for the rollback to undo. With 2, the SysObjects row and the raised counter
        // are already there; with 4, all three kinds of row are in but no file exists. With 0 no
        // step is made to fail.
        if (fail_at == 1) return kInjected;
        int32_t id = 0;
        result = dd::dd_create_sysobject(s.dictionary, "Tab", dd::kTableCounter, head.owner, head.name, head.creator, &id);
        if (result != 0) return result;
        if (fail_at == 2) return kInjected;
        result = insert_table_row(kSalesDatabase, id, kStandInFile, 1);
        if (result != 0) return result;
        if (fail_at == 3) return kInjected;
        result = insert_int_column(kSalesDatabase, id, 1, "a");
        if (result != 0) return result;
        if (fail_at == 4) return kInjected;
        FileDescriptorBlock fdb;
        // The files come last, once the id is known and the rows are in. In the cases where the
        // memory patch or the commit fails they have been created by then, and the test still
        // expects the old set of files, so the rollback has to remove them too.
        if (dd::table_descriptor(&fdb, kStandInFile, kSalesDatabase, id, "") != 0) return make_result(kUnknownTable);
        IndexDescription key{0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0};
        result = make_result(dd::isam_create(&fdb, 10, 8, 1, &key, 10, 4087));
        if (result != 0) return result;
        return dd::answer_created(&request_, id, kStandInFile) ? 0 : make_result(kServerNoMemory);
    }
    // Runs the statement as ds_update_isam and the dispatcher do: the operation, the
    // steps after it, then commit (or, with `commit_fails`, the rollback a failed
    // commit leaves), rollback on failure; a rebuild when the memory was patched and
    // nothing committed.
    Result32 dispatch(std::vector<uint8_t> statement, const std::function<Result32()>& operation,
                      bool patch_fails, bool commit_fails) {
        image_ = std::move(statement);
        request_.statement = image_.data();
        request_.statement_length = static_cast<uint32_t>(image_.size());
        request_.memory_patched = false;
        dd::drop_answer(&request_);
        begin_current();
        Result32 result = operation();
        // Allocation fails only around the after-steps, where the memory is patched. Switched on
        // earlier it could stop the operation itself, and left on it would break the rebuild
        // below.
        if (patch_fails) set_dictionary_allocation_failure(true);
        // The operation's result is passed in even when it is an error, and the result that comes
        // back decides between commit and rollback.
        result = dd::dictionary_after_steps(&request_, result);
        set_dictionary_allocation_failure(false);
        // At this point the memory already holds the change and the answer reports success. A
        // failed commit therefore has to replace the answer as well as undo the rows, and the
        // block must be rebuilt.
        if (!result_failed(result) && commit_fails) {
            result = make_result(kTransactionAborted);
            dd::answer_result(&request_, result);  // the commit's error answer
        }
        if (result_failed(result)) {
            // The rollback has to come before the rebuild: dd_restore_dictionary loads from the
            // tables, and would otherwise put the failed statement's rows back into memory.
            rollback_current();
            if (request_.memory_patched) {
                begin_current();
                EXPECT_EQ(dd::dd_restore_dictionary(kSalesDatabase), 0);
                rollback_current();
            }
        } else {
            commit_current();
        }
        return result;
    }
    std::vector<uint8_t> create_fresh() {
        return create_table_statement(kSalesDatabase, "fresh",
                                      {{1, "a", dic::kSourceBuiltIn, make_type_word(kTypeInt, 0, 4), 1, {}}});
    }

    // Every row of the tables a statement here writes, and the counter.
    std::string rows_and_counter() {
        // Appends the raw bytes of each row, so a change in a column the tests do not otherwise
        // read would show too. The table counter goes at the end because a rolled-back create must
        // also give back the id it took.
        std::string text;
        begin_current();
        for (int table : {kSysObjects, kSysTables, kSysColumns}) {
            Result32 error = 0;
            dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, table, 3, &error);
            for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
                text.append(reinterpret_cast<const char*>(dd::table_row_buffer(a)), dd::table_row_size(a));
            }
            dd::exit_table(a);
        }
        text += std::to_string(counter(kSalesDatabase, dd::kTableCounter));
        commit_current();
        return text;
    }

    // A "mem" client of ann with Sales open: it shares the data server's block.
    DictionaryConnection* mem_client() {
        DictionaryConnection* mem = nullptr;
        EXPECT_EQ(dd::dd_open_connection(&mem, 7, dd::kInternalServerName, dd::kInternalZoneName, 1, "ann", 0), kOk);
        // Goes through the steps of a client opening the database: a copy of the dictionary is
        // taken into a buffer of the size asked for, ann's name and id are written into its
        // header, and the result is installed on the new connection. The failure cases then check
        // that this connection ends up with the server's own block.
        std::vector<uint8_t> answer(get_memory_dictionary_size(dictionary(), 0));
        EXPECT_EQ(get_memory_dictionary(dictionary(), nullptr, 0, answer.data(), answer.size()), kOk);
        std::strncpy(reinterpret_cast<char*>(answer.data() + dic::kHeaderUserName), "ann", 31);
        store_le32(answer.data() + dic::kHeaderUserId, static_cast<uint32_t>(ann_));
        MemoryDictionary* installed = nullptr;
        EXPECT_EQ(dd::dd_create_memory_DB(mem, "Sales", answer.data(), static_cast<uint32_t>(answer.size()), &installed),
                  0);
        mems_.push_back(mem);
        return mem;
    }
    static MemoryDictionary* dictionary_of(DictionaryConnection* c) {
        dd::OpenDatabaseEntry* e = nullptr;
        // Returns null when the connection does not have Sales open, where entry() would report a
        // test failure.
        return dd::dd_resolve_database(c, &e, nullptr, kSalesDatabase) == 0 ? dd::entry_dictionary(e) : nullptr;
    }
    void TearDown() override {
        // The clients are closed before the base fixture is taken down, while the block they share
        // still exists.
        for (DictionaryConnection* c : mems_) dd::dd_close_connection(c);
        FailureLeavesNothing::TearDown();
    }
    std::vector<DictionaryConnection*> mems_;
};

TEST_F(FailureTable, every_failure_leaves_tables_files_and_the_dictionary_as_before) {
    DictionaryConnection* mem = mem_client();
    const struct {
        const char* name;
        bool create;       // the stand-in, else RENAME
        int fail_at;
        bool patch_fails;
        bool commit_fails;
        Result32 expected;  // primary code
        bool rebuilt;
    } cases[] = {
        {"rename: the memory patch", false, 0, true, false, make_result(kDictionaryNoMemory), true},
        {"rename: the commit", false, 0, false, true, make_result(kTransactionAborted), true},
        {"stand-in: the counter and SysObjects row", true, 1, false, false, kInjected, false},
        {"stand-in: the SysTables row", true, 2, false, false, kInjected, false},
        {"stand-in: the SysColumns row", true, 3, false, false, kInjected, false},
        {"stand-in: the files", true, 4, false, false, kInjected, false},
        {"stand-in: the memory patch", true, 0, true, false, make_result(kDictionaryNoMemory), true},
        {"stand-in: the commit", true, 0, false, true, make_result(kTransactionAborted), true},
    };
    as(Who::Ann);
    // These baselines are taken once and serve all eight cases. Each case must put everything
    // back, so something left behind by one would also fail the cases after it.
    const std::string rows = rows_and_counter();
    const std::set<std::string> files = files_in("Sales");
    const std::string loaded = fresh_load();
    ASSERT_EQ(canonical(dictionary(), ServerFields::Contents), loaded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t version = dd::dd_connection_version(mem);
        const Result32 result =
            c.create ? dispatch(create_fresh(), [&] { return stand_in(c.fail_at); }, c.patch_fails, c.commit_fails)
                     : dispatch(rename_statement(kSalesDatabase, word(dic::kKindTable, kOrders), std::string(31, 'r').c_str()),
                                [&] {
                                    // dispatch fills image_ before it calls this operation, so the
                                    // lambda reads the statement now being run. The executor gets
                                    // the body and its length without the statement header.
                                    return dd::dd_rename_object(image_.data() + statement_header::kBody,
                                                                image_.size() - statement_header::kBody,
                                                                kStmtRenameObject);
                                },
                                c.patch_fails, c.commit_fails);
        EXPECT_EQ(result_primary(result), result_primary(c.expected));
        // An injected failure must come through with both halves of its code intact, so no later
        // step may overwrite it. For the other cases the primary code is enough.
        if (c.fail_at != 0) {
            EXPECT_EQ(result, c.expected) << "the failing write's own code";
        }
        EXPECT_EQ(answer_type(), server_answer::kResNoData);
        EXPECT_EQ(request_.memory_patched, c.rebuilt);
        EXPECT_TRUE(rows_and_counter() == rows) << "SysObjects, SysTables, SysColumns and the counter as before";
        EXPECT_EQ(files_in("Sales"), files);
        EXPECT_TRUE(canonical(dictionary(), ServerFields::Contents) == loaded) << "the dictionary as a fresh load";
        // The mem client is still on the server's block after a rebuild, without having opened the
        // database again. The version checked below is how it can tell that the contents were
        // replaced.
        EXPECT_EQ(dictionary_of(mem), dictionary()) << "the mem client shares the block";
        if (c.rebuilt) {
            EXPECT_GT(dd::dd_connection_version(mem), version);
        } else {
            EXPECT_EQ(dd::dd_connection_version(mem), version);
        }
    }
    // Without failures both statements leave a dictionary equal to a fresh load.
    EXPECT_EQ(dispatch(create_fresh(), [&] { return stand_in(0); }, false, false), 0);
    EXPECT_EQ(answer_type(), server_answer::kResDd);
    EXPECT_EQ(files_in("Sales").size(), files.size() + 2) << "the table's two files";
    EXPECT_TRUE(canonical(dictionary(), ServerFields::Contents) == fresh_load());
    // The client finds the new table without a call of its own, because the patch was made in the
    // block it shares.
    EXPECT_NE(find_obj_by_name(dictionary_of(mem), "ann", "fresh"), 0u);
}

}  // namespace
}  // namespace qx::test

// GRANT and REVOKE statements as a client lays them out, and the rows and lists they
// leave, on "Sales" (the model's system tables copied, open on the request's
// connection) with the users ann, bob and carl and the group staff (bob a member).
#pragma once

#include <string>
#include <vector>

#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/privileges/object_privileges.h"
#include "datadic/ddl/privileges/privilege_rows.h"
#include "datadic/memory/dictionary_orders.h"
#include "tests/datadic/ddl/ddl_fixture.h"

namespace qx::test {

inline constexpr uint32_t kImageBase = 0x00010000;

struct GrantSpec {
    uint32_t word = 0;
    uint32_t object = 0;           // 0: command privileges
    std::vector<int16_t> columns;
    std::vector<const char*> grantees;
    bool option = false;
    int32_t database = kSalesDatabase;
};

// GRANT (55) or REVOKE (56): the column numbers after the names, referred to from 24.
inline std::vector<uint8_t> grant_statement(uint8_t code, const GrantSpec& g) {
    const size_t names = 32 + 32 * g.grantees.size();
    std::vector<uint8_t> s = statement_image(code, names + 2 * g.columns.size());
    store_le32(&s[statement_header::kRecordedAddress], kImageBase);
    uint8_t* body = &s[statement_header::kBody];
    store_le32(body, static_cast<uint32_t>(g.database));
    store_le32(body + 4, 1);  // the sender's word: never the grantor
    store_le16(body + 8, g.option ? 1 : 0);
    store_le16(body + 10, g.object != 0 ? 1 : 0);
    store_le32(body + 12, g.word);
    store_le32(body + 16, g.object);
    store_le16(body + 20, static_cast<uint16_t>(g.columns.size()));
    store_le32(body + 24, g.columns.empty() ? 0 : kImageBase + static_cast<uint32_t>(statement_header::kBody + names));
    store_le16(body + 28, static_cast<uint16_t>(g.grantees.size()));
    for (size_t i = 0; i < g.grantees.size(); ++i) put_name(s, statement_header::kBody + 32 + 32 * i, g.grantees[i]);
    for (size_t i = 0; i < g.columns.size(); ++i) {
        store_le16(body + names + 2 * i, static_cast<uint16_t>(g.columns[i]));
    }
    return s;
}

class PrivilegesTest : public DdlTest {
  protected:
    void SetUp() override {
        DdlTest::SetUp();
        if (HasFatalFailure()) return;
        make_sales();
        open("Sales", kSalesDatabase);
        open("Master", kMasterDatabaseId);
        for (const char* login : {"ann", "bob", "carl"}) create_user(kSalesDatabase, login, "secret77");
        for (const char* login : {"alice"}) create_user(kMasterDatabaseId, login, "secret77");
        ASSERT_EQ(run(names_statement(kStmtCreateGroup, kSalesDatabase, {"staff"})), 0);
        ASSERT_EQ(run(group_statement(kStmtAddUserToGroup, kSalesDatabase, "staff", {"bob"})), 0);
        ann_ = user(kSalesDatabase, "ann")->id;
        bob_ = user(kSalesDatabase, "bob")->id;
        carl_ = user(kSalesDatabase, "carl")->id;
        staff_ = user(kSalesDatabase, "staff")->id;
        table_ = object("SysTables");
        other_ = object("SysColumns");
    }
    uint32_t object(const char* name) {
        dd::OpenDatabaseEntry* entry = sales();
        uint32_t word = 0;
        EXPECT_EQ(dd::dd_resolve_object(entry, &word, "system", name), 0) << name;
        return word;
    }
    dd::OpenDatabaseEntry* sales() {
        dd::OpenDatabaseEntry* entry = nullptr;
        EXPECT_EQ(dd::dd_resolve_database(connection_, &entry, nullptr, kSalesDatabase), 0);
        return entry;
    }
    // The object's creator in the open dictionary.
    void make_creator(uint32_t word, int32_t id) {
        MemoryDictionary* d = dd::entry_dictionary(sales());
        const DicAddress o = find_obj_by_ID(d, dic::word_kind(word), dic::word_id(word));
        ASSERT_NE(o, 0u);
        dic_set_field32(d, o, dic::kObjCreator, static_cast<uint32_t>(id));
    }
    // Runs the statement as the user (level 0) or as the system session.
    Result32 as(const char* login, uint8_t code, const GrantSpec& g) {
        if (std::string(login) == "system") {
            log_in(dd::kLevelAdministrator, "system", "System", 1);
        } else {
            log_in(dd::kLevelNone, login, login, 0);
        }
        return run(grant_statement(code, g));
    }
    // Every row of the table in key order.
    std::vector<dd::PrivilegeRow> rows(dd::PrivilegeTable kind, int32_t database = kSalesDatabase) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a =
            dd::init_table(database, kind == dd::PrivilegeTable::Object ? kSysPrivileges : kSysColumnPrivs, 3, &error);
        std::vector<dd::PrivilegeRow> found;
        for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
            dd::PrivilegeRow row;
            dd::read_privilege_row(a, kind, &row);
            found.push_back(row);
        }
        dd::exit_table(a);
        commit_current();
        return found;
    }
    // The user's list as OPEN DATABASE builds it.
    std::vector<uint8_t> list_of(const char* login, int32_t id) {
        begin_current();
        dd::PrivilegeTables tables;
        EXPECT_EQ(dd::open_privilege_tables(kSalesDatabase, 3, &tables), 0);
        dd::PrivilegeListBytes list;
        EXPECT_EQ(dd::build_privilege_list(&tables, login, id, &list), 0);
        dd::close_privilege_tables(&tables);
        commit_current();
        std::vector<uint8_t> bytes(list.bytes, list.bytes + list.length);
        dd::free_privilege_list(&list);
        return bytes;
    }

    int32_t ann_ = 0, bob_ = 0, carl_ = 0, staff_ = 0;
    uint32_t table_ = 0, other_ = 0;
};

}  // namespace qx::test

// "Sales" (the model's system tables copied) with the users ann and bob and objects
// written by rows as the executors write them: ann's table "orders" (id 40, columns 1
// "a" and 2 "b") and domain "money" (id 41), bob's table "stock" (id 42); then opened
// on the request's connection. A statement runs as a user: the session block of its
// login and the database's entry as OPEN gives it to that user (id, name, command
// word).
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/memory/dictionary_orders.h"
#include "tests/datadic/catalogue_rows.h"
#include "tests/datadic/ddl/ddl_fixture.h"
#include "tests/datadic/patch_statements.h"

namespace qx::test {

inline constexpr int32_t kOrders = 40;
inline constexpr int32_t kMoney = 41;
inline constexpr int32_t kStock = 42;

// The kinds of user a case runs as.
enum class Who { Ann, Bob, Dba, NoRights, System };

// COMMENT (22): the text's length as given (by default the text's).
inline std::vector<uint8_t> comment_statement(int32_t db, uint32_t word, int16_t column, const std::string& text,
                                              int64_t length = -1) {
    std::vector<uint8_t> s = statement_image(kStmtComment, 14 + text.size());
    uint8_t* body = &s[statement_header::kBody];
    store_le32(body, static_cast<uint32_t>(db));
    store_le32(body + 4, word);
    store_le32(body + 8, static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(text.size()) : length));
    store_le16(body + 12, static_cast<uint16_t>(column));
    std::memcpy(body + 14, text.data(), text.size());
    return s;
}

// RENAME (47) with the 32 bytes of the new name as given (no NUL when 32 long).
inline std::vector<uint8_t> rename_raw(int32_t db, uint32_t word, const std::string& name) {
    std::vector<uint8_t> s = statement_image(kStmtRenameObject, 40);
    uint8_t* body = &s[statement_header::kBody];
    store_le32(body, static_cast<uint32_t>(db));
    store_le32(body + 4, word);
    std::memcpy(body + 8, name.data(), std::min<size_t>(name.size(), 32));
    return s;
}

class ObjectStatementsTest : public DdlTest {
  protected:
    void SetUp() override {
        DdlTest::SetUp();
        if (HasFatalFailure()) return;
        make_sales();
        open("Sales", kSalesDatabase);
        open("Master", kMasterDatabaseId);
        create_user(kSalesDatabase, "ann", "secret77", "ann");
        create_user(kSalesDatabase, "bob", "secret77", "bob");
        ann_ = user(kSalesDatabase, "ann")->id;
        bob_ = user(kSalesDatabase, "bob")->id;
        begin_current();
        ASSERT_EQ(dd::dd_close_database(connection_, kSalesDatabase), 0);
        commit_current();
        write([&] { return insert_user_table(kSalesDatabase, kOrders, "orders", "ann", ann_, {"a", "b"}); });
        write([&] { return insert_int_domain(kSalesDatabase, kMoney, "money", "ann", ann_); });
        write([&] { return insert_user_table(kSalesDatabase, kStock, "stock", "bob", bob_, {"q"}); });
        open("Sales", kSalesDatabase);
    }

    // Rows as the executors write them, in a committed transaction.
    void write(const std::function<Result32()>& rows) {
        begin_current();
        const Result32 result = rows();
        EXPECT_EQ(result, 0);
        if (result == 0) {
            commit_current();
        } else {
            rollback_current();
        }
    }

    dd::OpenDatabaseEntry* entry(int32_t database = kSalesDatabase) {
        dd::OpenDatabaseEntry* e = nullptr;
        EXPECT_EQ(dd::dd_resolve_database(connection_, &e, nullptr, database), 0);
        return e;
    }
    MemoryDictionary* dictionary() { return dd::entry_dictionary(entry()); }
    // Invariant 1 of the shared rules: the session and the entry of the user.
    void as(Who who) {
        dd::OpenDatabaseEntry* e = entry();
        ASSERT_NE(e, nullptr);
        auto set = [&](int16_t level, const char* login, int32_t id, uint32_t command) {
            log_in(level, login, login, level == dd::kLevelAdministrator ? 1 : 0);
            std::memset(e->user_name, 0, sizeof e->user_name);
            std::strncpy(e->user_name, login, sizeof e->user_name - 1);
            e->user_id = id;
            e->privileges = command;
        };
        switch (who) {
            case Who::Ann: set(dd::kLevelNone, "ann", ann_, dd::kResourcePrivilege); break;
            case Who::Bob: set(dd::kLevelNone, "bob", bob_, dd::kResourcePrivilege); break;
            case Who::Dba: set(dd::kLevelNone, "bob", bob_, dd::kDbaPrivilege | dd::kResourcePrivilege); break;
            case Who::NoRights: set(dd::kLevelNone, "bob", bob_, 0); break;
            case Who::System: set(dd::kLevelAdministrator, "system", 1, dd::kAllPrivileges); break;
        }
    }

    // The SysObjects row (name, remark bytes as stored over the column's capacity) of
    // (type, id); empty name when missing.
    struct ObjectRow {
        std::string name;
        std::string owner;
        int32_t creator = 0;
        size_t remark_length = 0;
        std::vector<uint8_t> remark;  // every byte of the remark's 120
        bool stamped = false;
    };
    ObjectRow object_row(const char* type, int32_t id) { return row_of(kSysObjects, type, id, 0); }
    ObjectRow column_row(int32_t table, int16_t column) { return row_of(kSysColumns, "Tab", table, column); }
    ObjectRow row_of(int table, const char* type, int32_t id, int16_t column) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, table, 3, &error);
        ObjectRow found;
        dd::CatalogueRow row;
        dd::bind_catalogue_row(&row, table, dd::table_row_buffer(a));
        for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
            char text[200];
            dd::get_text(&row, 1, text, sizeof text);
            if (std::string(text) != type || dd::get_int(&row, 2) != id) continue;
            if (table == kSysColumns && dd::get_int(&row, 3) != column) continue;
            dd::get_text(&row, 4, text, sizeof text);
            found.name = text;
            const uint8_t* bytes = nullptr;
            dd::get_bytes(&row, 7, &bytes, &found.remark_length);
            if (bytes != nullptr) found.remark.assign(bytes, bytes + 120);
            if (table == kSysObjects) {
                dd::get_text(&row, 3, text, sizeof text);
                found.owner = text;
                found.creator = dd::get_int(&row, 5);
                found.stamped = !dd::is_null(&row, 6);
            }
        }
        dd::exit_table(a);
        commit_current();
        return found;
    }
    static std::string remark_text(const ObjectRow& r) {
        if (r.remark.empty()) return "";
        return std::string(r.remark.begin(), r.remark.begin() + static_cast<long>(std::min<size_t>(r.remark_length, 120)));
    }

    int32_t ann_ = 0;
    int32_t bob_ = 0;
};

}  // namespace qx::test

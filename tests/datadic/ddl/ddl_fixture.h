// The dictionary's statements on a new installation (InstalledTest: the Master and the
// model bootstrapped, the fake current process): a dictionary connection of the data
// server's own kind, the request record the statements read (registered for the whole
// test), a session block the test writes, statement images as a client lays them out,
// and user rows read back by login name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/open_databases.h"
#include "datadic/ddl/ddl_answers.h"
#include "datadic/ddl/ddl_dispatch.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/files/table_files.h"
#include "datadic/hooks/row_access.h"
#include "datadic/memory/object_description.h"
#include "datadic/memory/table_description.h"
#include "datadic/passwords/stored_form.h"
#include "tests/datadic/installation_fixture.h"

namespace qx::test {

inline constexpr int32_t kSalesDatabase = 3;

// One item of CREATE USER or ALTER USER.
struct UserItem {
    const char* login;
    const char* user_name = "";
    const char* password = "";
    int32_t abort_time = 0;
    bool change_name = false;
    bool change_password = false;
    bool change_abort = false;
};

// A statement image of the code with a body of `body` bytes (header length set).
inline std::vector<uint8_t> statement_image(uint8_t code, size_t body) {
    std::vector<uint8_t> s(statement_header::kBody + body);
    store_le32(&s[statement_header::kLength], static_cast<uint32_t>(s.size()));
    s[statement_header::kStatementCode] = code;
    return s;
}

inline void put_name(std::vector<uint8_t>& s, size_t at, const char* name) {
    std::memset(&s[at], 0, 32);
    std::memcpy(&s[at], name, std::min<size_t>(std::strlen(name), 32));
}

// CREATE USER (48) and ALTER USER (49).
inline std::vector<uint8_t> user_statement(uint8_t code, int32_t database, const std::vector<UserItem>& items,
                                           int32_t sender = 99) {
    std::vector<uint8_t> s = statement_image(code, 12 + 84 * items.size());
    uint8_t* body = &s[statement_header::kBody];
    store_le32(body, static_cast<uint32_t>(database));
    store_le32(body + 4, static_cast<uint32_t>(sender));
    store_le16(body + 8, static_cast<uint16_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        const size_t at = statement_header::kBody + 12 + 84 * i;
        const UserItem& item = items[i];
        put_name(s, at, item.login);
        s[at + 32] = item.change_name;
        s[at + 33] = item.change_password;
        s[at + 34] = item.change_abort;
        put_name(s, at + 36, item.user_name);
        store_le32(&s[at + 68], static_cast<uint32_t>(item.abort_time));
        std::memcpy(&s[at + 72], item.password, std::min<size_t>(std::strlen(item.password), 12));
    }
    return s;
}

// DROP USER (50), CREATE GROUP (53), DROP GROUP (54).
inline std::vector<uint8_t> names_statement(uint8_t code, int32_t database, const std::vector<const char*>& names,
                                            int32_t sender = 99) {
    std::vector<uint8_t> s = statement_image(code, 12 + 32 * names.size());
    uint8_t* body = &s[statement_header::kBody];
    store_le32(body, static_cast<uint32_t>(database));
    store_le32(body + 4, static_cast<uint32_t>(sender));
    store_le16(body + 8, static_cast<uint16_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) put_name(s, statement_header::kBody + 12 + 32 * i, names[i]);
    return s;
}

// ADD USER TO GROUP (51), REMOVE USER FROM GROUP (52).
inline std::vector<uint8_t> group_statement(uint8_t code, int32_t database, const char* group,
                                            const std::vector<const char*>& members) {
    std::vector<uint8_t> s = statement_image(code, 40 + 32 * members.size());
    uint8_t* body = &s[statement_header::kBody];
    store_le32(body, static_cast<uint32_t>(database));
    put_name(s, statement_header::kBody + 4, group);
    store_le16(body + 36, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) put_name(s, statement_header::kBody + 40 + 32 * i, members[i]);
    return s;
}

inline std::string stored_form(const char* password, const char* login) {
    char text[64] = {};
    std::strncpy(text, password, sizeof text - 1);
    EXPECT_EQ(_lookup(text, sizeof text, login), 0);
    return text;
}

class DdlTest : public InstalledTest {
  protected:
    void SetUp() override {
        InstalledTest::SetUp();
        if (HasFatalFailure()) return;
        dd::install_dictionary_services();
        dd::install_table_descriptions();
        ASSERT_EQ(dd::dd_open_connection(&connection_, 0, dd::kInternalServerName, dd::kInternalZoneName, 1, "", 0),
                  0);
        request_.dictionary = connection_;
        request_.session = &session_;
        request_.local = true;
        active() = &request_;
        scoped_.emplace(DictionaryRequestServices{[] { return active(); }});
        log_in(dd::kLevelAdministrator, "system", "System", 1);
    }
    void TearDown() override {
        scoped_.reset();
        active() = nullptr;
        dd::drop_answer(&request_);
        if (connection_ != nullptr) dd::dd_close_connection(connection_);
        dd::uninstall_table_descriptions();
        dd::uninstall_dictionary_row_access();
        InstalledTest::TearDown();
    }
    static DictionaryRequest*& active() {
        static DictionaryRequest* request = nullptr;
        return request;
    }

    // The session block as a LOGIN leaves it.
    void log_in(int16_t level, const char* login, const char* user_name, int32_t id, int32_t abort = 1800) {
        namespace sb = session_block;
        session_ = ConnectionSessionBlock{};
        store_le32(session_.bytes + sb::kTransaction, 255);
        store_le16(session_.bytes + sb::kPrivilege, static_cast<uint16_t>(level));
        store_le32(session_.bytes + sb::kUserId, static_cast<uint32_t>(id));
        std::strncpy(reinterpret_cast<char*>(session_.bytes + sb::kUserName), user_name, 31);
        store_le32(session_.bytes + sb::kAbortTime, static_cast<uint32_t>(abort));
        std::strncpy(reinterpret_cast<char*>(session_.bytes + sb::kLoginName), login, 31);
    }
    std::string session_text(size_t offset) {
        return std::string(reinterpret_cast<const char*>(session_.bytes + offset), strnlen(
            reinterpret_cast<const char*>(session_.bytes + offset), 32));
    }

    // Opens the database on the request's dictionary connection, as OPEN DATABASE will.
    void open(const char* name, int32_t database) {
        begin_current();
        ASSERT_EQ(dd::dd_open_database(connection_, name, database), 0) << name;
        commit_current();
    }
    // The database "Sales": the model's system tables copied, opened.
    void make_sales() { copy_model(kSalesDatabase, "Sales"); }

    // Runs the statement through the dispatch in a transaction of the current process,
    // committed on success and rolled back otherwise, as the data server does.
    Result32 run(std::vector<uint8_t> statement) {
        image_ = std::move(statement);
        request_.statement = image_.data();
        request_.statement_length = static_cast<uint32_t>(image_.size());
        dd::drop_answer(&request_);
        begin_current();
        const Result32 result = dd::ds_update_isam();
        if (result_failed(result)) {
            rollback_current();
        } else {
            commit_current();
        }
        return result;
    }
    // The answer's error word and type.
    Result32 answer_error() const {
        return request_.answer != nullptr
                   ? static_cast<Result32>(load_le32(request_.answer + server_answer::kError))
                   : 12345;
    }
    uint8_t answer_type() const { return request_.answer != nullptr ? request_.answer[server_answer::kType] : 0; }

    // The row of the login name in the database, read in a transaction of its own.
    std::optional<dd::UserRow> user(int32_t database, const char* login) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, kSysUsers, 3, &error);
        EXPECT_NE(a, nullptr) << error;
        std::optional<dd::UserRow> found;
        dd::UserRow row;
        Result32 code = 0;
        if (a != nullptr && dd::find_user(a, login, false, &row, &code)) found = row;
        dd::exit_table(a);
        commit_current();
        return found;
    }
    // Every (member, group) of the database, in key order.
    std::vector<std::pair<int32_t, int32_t>> memberships(int32_t database) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, kSysMembers, 3, &error);
        std::vector<std::pair<int32_t, int32_t>> rows;
        for (int found = dd::first_row(a, &error); found == 1; found = dd::next_row(a, &error)) {
            rows.emplace_back(dd::member_of_row(a), dd::group_of_row(a));
        }
        dd::exit_table(a);
        commit_current();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The number of rows of a table of the database that name the id in one of the
    // columns.
    int64_t rows_naming(int32_t database, int table, std::initializer_list<int> columns, int32_t id) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, table, 3, &error);
        dd::CatalogueRow row;
        dd::bind_catalogue_row(&row, table, dd::table_row_buffer(a));
        int64_t n = 0;
        for (int found = dd::first_row(a, &error); found == 1; found = dd::next_row(a, &error)) {
            for (int c : columns) {
                if (dd::get_int(&row, c) == id) {
                    ++n;
                    break;
                }
            }
        }
        dd::exit_table(a);
        commit_current();
        return n;
    }
    // Rewrites the row of the login name in the database.
    void change_user(int32_t database, const char* login, const std::function<void(dd::CatalogueRow*)>& change) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, kSysUsers, 5, &error);
        ASSERT_NE(a, nullptr);
        dd::UserRow found;
        ASSERT_TRUE(dd::find_user(a, login, false, &found, &error)) << login;
        dd::CatalogueRow row;
        dd::bind_catalogue_row(&row, kSysUsers, dd::table_row_buffer(a));
        change(&row);
        EXPECT_EQ(dd::update_row(a), 0);
        dd::exit_table(a);
        commit_current();
    }
    // A user made by CREATE USER as the system session in the database (open on the
    // connection), then the session put back.
    void create_user(int32_t database, const char* login, const char* password, const char* user_name = "Common",
                     int32_t abort_time = 1800) {
        const ConnectionSessionBlock kept = session_;
        log_in(dd::kLevelAdministrator, "system", "System", 1);
        ASSERT_EQ(run(user_statement(kStmtCreateUser, database, {{login, user_name, password, abort_time}})), 0)
            << login;
        session_ = kept;
    }

    DictionaryConnection* connection_ = nullptr;
    DictionaryRequest request_;
    ConnectionSessionBlock session_{};
    std::vector<uint8_t> image_;
    std::optional<ScopedDictionaryRequest> scoped_;
};

}  // namespace qx::test

// A user database on the installed server: "Sales" (id 3), the model's system tables
// copied to a folder of device 1, opened on a client's process with that client's
// user as OPEN DATABASE does (its access checked, the answer composed with its user's
// header and list and installed on the process's dictionary connection); rows of two
// INTEGER columns written through the storage layer, and the check that the data
// server's dictionary equals a fresh load.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_header.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/open_databases.h"
#include "datadic/ddl/privileges/user_open.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/table_description.h"
#include "isam/rows/row_operations.h"
#include "server/connections/connection_info.h"
#include "server/registry/name_registry.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/server/installed_server_fixture.h"
#include "tests/server/two_column_rows.h"
#include "trans/files/location_manager.h"
#include "trans/recovery/recovery.h"

namespace qx::test {

// A user database of the installed server: the model's system tables copied to the
// folder logs/<name> of device 1; `as_statement` is the fixture's as_server_statement.
inline void make_user_database(TempInstall& install, int32_t id, const char* name,
                               Result32 (*as_statement)(const std::function<Result32()>&)) {
    ASSERT_EQ(dsdb_store_id_name(kNameDatabase, id, 0, name), 0);
    ASSERT_EQ(dsdb_store_id_name(kNameDatabaseFolder, id, 0, name), 0);
    ::mkdir(install.path(std::string("logs/") + name).c_str(), 0700);
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        ASSERT_EQ(add_location(id, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic), 0);
    }
    ASSERT_EQ(rm_recover(id, 0), 0);
    ASSERT_EQ(as_statement([id] {
                  for (int t = 1; t <= kModelSystemTables; ++t) {
                      const char* file = catalogue_table(t)->file_name;
                      if (file[0] == '\0') continue;
                      const Result32 code = dd::copy_isam_table(kModelDatabaseId, id, t, file);
                      if (code != 0) return code;
                  }
                  return Result32{0};
              }),
              0);
}

class UserDatabaseTest : public InstalledServerTest {
  protected:
    static constexpr int32_t kSales = 3;

    static ConnectOptions as(const std::string& user, const std::string& password) {
        ConnectOptions o;
        o.user = user;
        o.password = password;
        return o;
    }
    // "Sales": the model's system tables copied to a folder of device 1.
    void make_sales() { make_user_database(install_, kSales, "Sales", as_server_statement); }
    // Opens the database on the client's process as OPEN DATABASE does.
    static void open_as_user(const TestClient& client, const char* name, int32_t database) {
        ServerProcess* process = process_of(client);
        ASSERT_NE(process, nullptr);
        ServerConnectionInfo* info = get_conn_info(static_cast<int32_t>(process->connection), nullptr);
        ASSERT_NE(info, nullptr);
        auto* connection = static_cast<DictionaryConnection*>(process->dictionary_connection);
        ASSERT_EQ(as_server_statement([&] {
                      namespace sb = session_block;
                      char login[sb::kNameSize + 1] = {};
                      std::memcpy(login, info->session.bytes + sb::kLoginName, sb::kNameSize);
                      dd::UserRecord user;
                      uint32_t command = 0;
                      Result32 code = dd::ds_access_database(
                          database, login, reinterpret_cast<const char*>(info->session.bytes + sb::kStoredPassword),
                          &info->session, &user, &command);
                      uint8_t* answer = nullptr;
                      uint32_t length = 0;
                      if (code == 0) {
                          code = dd::dd_user_open_answer(database, name, login, user.id, user.name, command, &answer,
                                                         &length);
                      }
                      MemoryDictionary* installed = nullptr;
                      if (code == 0) code = dd::dd_create_memory_DB(connection, name, answer, length, &installed);
                      dic_memory_free(answer);
                      return code;
                  }),
                  0);
    }
    // GRANT (55) or REVOKE (56) of the word on the object (0: command privileges).
    static std::vector<uint8_t> grant_request(uint8_t code, int32_t database, uint32_t word, uint32_t object,
                                              const char* grantee) {
        return make_request(code, 0, statement_header::kBody + 64, [&](uint8_t* r) {
            uint8_t* body = r + statement_header::kBody;
            store_le32(body, static_cast<uint32_t>(database));
            store_le16(body + 10, object != 0 ? 1 : 0);
            store_le32(body + 12, word);
            store_le32(body + 16, object);
            store_le16(body + 28, 1);
            std::strncpy(reinterpret_cast<char*>(body + 32), grantee, 31);
        });
    }
    // The user id of the login in Sales, read in a statement of its own.
    static int32_t user_id(const char* login) {
        int32_t id = 0;
        EXPECT_EQ(as_server_statement([&] {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_table(kSales, kSysUsers, 3, &error);
                      if (a == nullptr) return error;
                      dd::UserRow row;
                      if (dd::find_user(a, login, false, &row, &error)) id = row.id;
                      dd::exit_table(a);
                      return error;
                  }),
                  0);
        return id;
    }
    // The copy of Sales a fresh OPEN gives a remote client of the login (user id
    // `user`, no command rights): the answer composed for it, installed on a dictionary
    // connection of a far client. Null when it fails.
    static DictionaryConnection* remote_open_copy(const char* client, const char* login, int32_t user) {
        DictionaryConnection* far = nullptr;
        if (dd::dd_open_connection(&far, 9, client, "zone", 1, login, 0) != 0) return nullptr;
        const Result32 code = as_server_statement([&] {
            uint8_t* answer = nullptr;
            uint32_t length = 0;
            Result32 result = dd::dd_user_open_answer(kSales, "Sales", login, user, login, 0, &answer, &length);
            MemoryDictionary* installed = nullptr;
            if (result == 0) result = dd::dd_create_memory_DB(far, "Sales", answer, length, &installed);
            dic_memory_free(answer);
            return result;
        });
        if (code == 0) return far;
        ADD_FAILURE() << "no copy: " << code;
        dd::dd_close_connection(far);
        return nullptr;
    }
    static MemoryDictionary* copy_of(DictionaryConnection* c) {
        dd::OpenDatabaseEntry* entry = nullptr;
        return dd::dd_resolve_database(c, &entry, nullptr, kSales) == 0 ? dd::entry_dictionary(entry) : nullptr;
    }
    // The data server's dictionary of Sales equals a fresh load of its tables.
    static ::testing::AssertionResult loads_equal() {
        std::string patched, loaded;
        const Result32 code = as_server_statement([&] {
            MemoryDictionary* open = dd::find_memory_dd(kSales);
            if (open == nullptr) return make_result(kDatabaseNotOpen);
            patched = canonical(open, ServerFields::Contents);
            MemoryDictionary fresh{};
            const Result32 built = dd_build_memory_dictionary(&fresh, kSales);
            if (built == 0) loaded = canonical(&fresh, ServerFields::Contents);
            dd_release_system_tables(&fresh);
            dd_free_cseq(&fresh);
            dic_free(&fresh);
            return built;
        });
        if (code != 0) return ::testing::AssertionFailure() << "no load: " << code;
        if (patched != loaded) return ::testing::AssertionFailure() << "patched:\n" << patched << "\nloaded:\n" << loaded;
        return ::testing::AssertionSuccess();
    }
    // Where the first two columns (a, b) of a table of Sales lie in its stored rows.
    static Result32 pair_columns(int32_t table, RowColumn* a, RowColumn* b) {
        return pair_columns_of(kSales, table, a, b);
    }
    // Rows (a, b) written into the table's files through the storage layer.
    static void write_rows(int32_t table, const std::vector<std::pair<int32_t, int32_t>>& rows) {
        ASSERT_EQ(as_server_statement([&] {
                      RowColumn a{};
                      RowColumn b{};
                      Result32 code = pair_columns(table, &a, &b);
                      IsamTable* t = nullptr;
                      if (code == 0) code = dd::open_table(&t, kSales, table, 5);
                      if (code != 0) return code;
                      std::vector<uint8_t> row(t->record_length);
                      for (const auto& [first, second] : rows) {
                          std::fill(row.begin(), row.end(), 0);
                          row[a.indicator_offset] = 0;
                          row[b.indicator_offset] = 0;
                          store_le32(&row[a.value_offset], static_cast<uint32_t>(first));
                          store_le32(&row[b.value_offset], static_cast<uint32_t>(second));
                          if (IsNew(t, row.data()) != 1) code = make_result(kBadRecordHeader);
                      }
                      dd::close_table(kSales, table);
                      return code;
                  }),
                  0);
    }
    // A table of Sales of two NOT NULL INTEGER columns a and b with a unique index on a,
    // made by the client; its id, its file name in *file.
    static int32_t make_pair_table(TestClient& client, const char* name, std::string* file) {
        EXPECT_TRUE(client.request(sent(create_table(
            kSales, name,
            {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kInt4, 0}}, false,
            true))));
        EXPECT_EQ(whole_error(client), 0);
        const char* made = reinterpret_cast<const char*>(client.answer.data() + 28);
        file->assign(made, strnlen(made, 10));
        const auto table = static_cast<int32_t>(load_le32(client.answer.data() + 24));
        EXPECT_TRUE(client.request(
            sent(create_index(kSales, (std::string(name) + "_a").c_str(), 1, table, {1}, 1))));
        EXPECT_EQ(whole_error(client), 0);
        return table;
    }
    // A statement image as the client sends it, with a time limit.
    static std::vector<uint8_t> sent(std::vector<uint8_t> image) {
        store_le32(image.data() + statement_header::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        return image;
    }
    // The names of the files of Sales's folder.
    std::vector<std::string> sales_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(install_.path("logs/Sales"))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A table's backup mark in Sales (SysTables key 58), first set to `set` when given.
    static int backup_mark(int32_t table, int set = -1) {
        int mark = -1;
        EXPECT_EQ(as_server_statement([&] {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_systables(kSales, set >= 0 ? 5 : 0, &error);
                      if (a == nullptr) return error;
                      int32_t id = 0;
                      char file[dd::kTableFileNameSize + 1] = {};
                      while (mark < 0 && dd::next_systable(a, &id, file, &error)) {
                          if (id != table) continue;
                          if (set >= 0) {
                              error = dd::lock_row(a);
                              if (error == 0) error = dd::update_systable(a, set);
                          }
                          mark = dd::get_int_col(a, dd::kKeyBackupPending, &error);
                      }
                      dd::exit_systables(a);
                      return error;
                  }),
                  0);
        return mark;
    }
    // The whole 32-bit error of the client's answer.
    static Result32 whole_error(const TestClient& c) {
        return static_cast<Result32>(load_le32(c.answer.data() + server_answer::kError));
    }
};

}  // namespace qx::test

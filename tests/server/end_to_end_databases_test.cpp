// Databases end to end over "mem" and TCP: a Master user creates a database (the
// administrative call made as the client's connection), opens it over TCP, creates a
// user in it who opens it over "mem" and lists it with DESCRIBE DATABASES; OPEN's
// answers, its RESIZE round trip, its refusals (counted as refused LOGINs are), the
// 21st open database, the answer's copy without memory, DROP while clients have the
// database open, CLOSE and dropped connections giving the access counts back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "datadic/access/system_rows.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/open_databases.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/databases/databases.h"
#include "datadic/ddl/databases/open_close.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/memory/dictionary_layout.h"
#include "query/tree/node_constructors.h"
#include "server/connections/connection_info.h"
#include "server/core/server_global.h"
#include "server/processes/process_install.h"
#include "server/processes/process_table.h"
#include "tests/server/installed_server_fixture.h"
#include "trans/files/location_manager.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr int32_t kSales = 3;  // the first database created: Master counter 11
constexpr uint32_t kDbaWord = dd::kDbaPrivilege | dd::kResourcePrivilege;
constexpr int16_t kFileName = 5;  // SysTables.FileName

std::vector<uint8_t> open_request(const char* name, uint32_t buffer) {
    return make_request(kStmtOpenDatabase, 0, 84, [&](uint8_t* r) {
        std::strncpy(reinterpret_cast<char*>(r + request_fields::kOpenDatabaseName), name, 31);
        store_le32(r + request_fields::kOpenBufferSize, buffer);
    });
}

std::vector<uint8_t> resize_request(uint32_t buffer) {
    return make_request(kStmtResizeResult, 0, 84, [&](uint8_t* r) {
        store_le32(r + request_fields::kOpenBufferSize, buffer);
    });
}

std::vector<uint8_t> close_request(int32_t database) {
    return make_request(kStmtCloseDatabase, 0, 52, [&](uint8_t* r) {
        store_le32(r + request_fields::kCloseDatabaseId, static_cast<uint32_t>(database));
    });
}

// DESCRIBE DATABASES, rows of 40 bytes: id at 0, name at 4, access at 37.
std::vector<uint8_t> describe_request() {
    return make_request(kStmtDescribeDatabases, 0, sh::kBody + 26, [](uint8_t* r) {
        uint8_t* body = r + sh::kBody;
        store_le32(body + 4, 40);
        const uint16_t at[3] = {0, 4, 37};
        for (int i = 0; i < 3; ++i) {
            store_le16(body + 8 + 2 * i, static_cast<uint16_t>(i));
            store_le16(body + 14 + 4 * i, at[i]);
            store_le16(body + 16 + 4 * i, at[i]);
        }
    });
}

// One row of that DESCRIBE answer.
std::vector<uint8_t> describe_row(int32_t id, const std::string& name, const char* access) {
    std::vector<uint8_t> row(40);
    store_le32(row.data(), static_cast<uint32_t>(id));
    store_le16(row.data() + 4, static_cast<uint16_t>(name.size()));
    std::memcpy(row.data() + 6, name.data(), name.size());
    std::memcpy(row.data() + 37, access, 3);
    return row;
}

// SELECT FileName FROM Sales.SysTables in one page.
std::vector<uint8_t> select_file_names() {
    return select_request(
        [] {
            ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 1);
            append_project_spec(p, {{0, kFileName}, nullptr});
            return over_table(kSales, kSysTables, &p->header);
        },
        16000);
}

class EndToEndDatabases : public InstalledServerTest {
  protected:
    void SetUp() override {
        InstalledServerTest::SetUp();
        if (HasFatalFailure()) return;
        // The default future locations of new databases, on the root device.
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(0, 0, kFutureStorage, type, 1, 0, kAllocAutomatic), 0);
        }
    }

    static ConnectOptions as(const std::string& user, const std::string& password) {
        ConnectOptions o;
        o.user = user;
        o.password = password;
        o.workstation = "desk-9 pid:12";
        return o;
    }
    // A client logged in over TCP or "mem", the ConnectReply checked.
    TestClient& user_client(bool tcp, const char* login, const char* password, int16_t level) {
        TestClient& c = tcp ? connect_tcp() : connect();
        EXPECT_NE(c.index, 0);
        EXPECT_TRUE(InstalledServerTest::login(c, as(login, password)));
        expect_reply(c, 0, level);
        return c;
    }
    // Runs an administrative operation as the statements will: a server process of its
    // own is the current one, and the request record holds the client's session.
    static Result32 as_client(const TestClient& client, const std::function<Result32()>& work) {
        ServerConnectionInfo* info = get_conn_info(client.server_slot, nullptr);
        if (info == nullptr) return make_result(kBadConnectionId);
        DictionaryRequest request;
        request.session = &info->session;
        request.connection = client.server_slot;
        static DictionaryRequest* active = nullptr;
        active = &request;
        ScopedDictionaryRequest scoped(DictionaryRequestServices{[] { return active; }});
        ServerProcess* process = nullptr;
        const ResultCode made = create_server_process(&process, nullptr, 0);
        if (made != 0) return make_result(made);
        server_global.current_process = process;
        const Result32 result = work();
        server_global.current_process = nullptr;
        kill_server_process(process);
        active = nullptr;
        return result;
    }
    // The user's access count in the database (-1 without a row).
    static int32_t accesses(int32_t database, const char* login) {
        int32_t count = -1;
        EXPECT_EQ(as_server_statement([&]() -> Result32 {
                      Result32 error = 0;
                      dd::SystemTableAccessor* users =
                          dd::init_table(database, kSysUsers, 3, &error);
                      if (users == nullptr) return error;
                      dd::UserRow row;
                      if (dd::find_user(users, login, false, &row, &error)) count = row.accesses;
                      dd::exit_table(users);
                      return Result32{0};
                  }),
                  0);
        return count;
    }
    static bool in_use(int32_t database) { return dd::x_use_database(&database, nullptr) != 0; }
    static Result32 whole_error(const TestClient& c) {
        return static_cast<Result32>(load_le32(c.answer.data() + sa::kError));
    }
    // An answer of type 21 with nothing else: the result, no rows, no dictionary.
    static void expect_refused(const TestClient& c, Result32 result) {
        EXPECT_EQ(whole_error(c), result);
        EXPECT_EQ(c.type(), sa::kResNoData);
        EXPECT_EQ(c.answer_length, sa::kHeaderSize);
    }
    // An OPEN answer: type 6 of the database for the user, the list length as given.
    static void expect_open_answer(const TestClient& c, int32_t database, const char* user_name,
                                   int32_t user_id, uint32_t command, bool with_list) {
        const uint8_t* a = c.answer.data();
        ASSERT_GT(c.answer_length, dic::kRecord + dic::kRecordSize);
        EXPECT_EQ(whole_error(c), 0);
        EXPECT_EQ(c.type(), sa::kResOpenDb);
        EXPECT_EQ(load_le32(a + dic::kHeaderDatabaseId), static_cast<uint32_t>(database));
        char name[33] = {};
        std::memcpy(name, a + dic::kHeaderUserName, 32);
        EXPECT_STREQ(name, user_name);
        EXPECT_EQ(std::strlen(name) + std::count(a + dic::kHeaderUserName + std::strlen(name),
                                                 a + dic::kHeaderUserName + 32, uint8_t{0}),
                  32u)
            << "the name field is zero-filled";
        EXPECT_EQ(load_le32(a + dic::kHeaderAbortTime), 1800u);
        EXPECT_EQ(load_le32(a + dic::kHeaderUserId), static_cast<uint32_t>(user_id));
        EXPECT_EQ(load_le32(a + dic::kHeaderPrivileges), command);
        EXPECT_EQ(load_le32(a + dic::kHeaderPrivilegeLength) != 0, with_list);
    }
    // The answer as a remote client installs it: checked whole, on a connection of its own.
    static Result32 install_as_remote(const TestClient& c, const char* name) {
        DictionaryConnection* remote = nullptr;
        Result32 code = dd::dd_open_connection(&remote, 9, "far", "zone", 1, "client", 0);
        if (code != 0) return code;
        MemoryDictionary* installed = nullptr;
        code = dd::dd_create_memory_DB(remote, name, c.answer.data(), c.answer_length, &installed);
        dd::dd_close_connection(remote);
        return code;
    }
    // "system" over "mem" makes the Master user alice; alice over TCP creates Sales.
    TestClient& alice_with_sales(TestClient& system) {
        EXPECT_TRUE(system.request(
            user_request(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "wonder"}})));
        EXPECT_EQ(system.error(), 0);
        TestClient& alice = user_client(true, "alice", "wonder", 2);
        EXPECT_EQ(
            as_client(alice,
                      [] { return dd::dd_create_database("Sales", nullptr, nullptr, nullptr); }),
            0);
        return alice;
    }
};

TEST_F(EndToEndDatabases,
       a_master_user_creates_a_database_whose_user_opens_it_over_mem_and_drops_wait_for_both) {
    TestClient& system = system_client();
    TestClient& alice = alice_with_sales(system);

    // alice opens over TCP: her buffer is too small, one RESIZE round trip brings it.
    ASSERT_TRUE(alice.request(open_request("Sales", 200)));
    EXPECT_EQ(whole_error(alice), 0);
    ASSERT_EQ(alice.type(), sa::kResResize);
    EXPECT_EQ(alice.answer_length, sa::kCountSize);
    const uint32_t needed = load_le32(alice.answer.data() + sa::kResizeNeeded);
    ASSERT_GT(needed, 200u);
    EXPECT_EQ(accesses(kSales, "alice"), 1) << "counted once, before the RESIZE";
    ASSERT_TRUE(alice.request(resize_request(needed)));
    EXPECT_EQ(alice.answer_length, needed + sh::kReserveSize);
    expect_open_answer(alice, kSales, "Alice", 3, kDbaWord, false);
    EXPECT_EQ(install_as_remote(alice, "Sales"), 0) << "a TCP client installs its checked copy";
    EXPECT_EQ(accesses(kSales, "alice"), 1);

    // alice makes bob a user of Sales over the wire.
    ASSERT_TRUE(alice.request(user_request(kStmtCreateUser, kSales, {{"bob", "Bob", "builder7"}})));
    EXPECT_EQ(whole_error(alice), 0);

    // bob, a user of Sales only, logs in at level 0 and opens it over "mem".
    TestClient& bob = user_client(false, "bob", "builder7", 0);
    ASSERT_TRUE(bob.request(open_request("Sales", 1 << 20)));
    expect_open_answer(bob, kSales, "Bob", 4, 0, true);
    EXPECT_EQ(accesses(kSales, "bob"), 1);
    EXPECT_EQ(accesses(kSales, "alice"), 1);
    // The answer as a "mem" client installs it: the slot's block, shared.
    DictionaryConnection* local = nullptr;
    ASSERT_EQ(dd::dd_open_connection(&local, static_cast<uint32_t>(bob.index),
                                     dd::kInternalServerName, dd::kInternalZoneName, 1, "bob", 0),
              0);
    MemoryDictionary* shared = nullptr;
    EXPECT_EQ(
        dd::dd_create_memory_DB(local, "Sales", bob.answer.data(), bob.answer_length, &shared), 0);
    EXPECT_NE(shared, nullptr);
    EXPECT_EQ(shared, dd::get_database(kSales)) << "the data server's block";
    dd::dd_close_connection(local);
    // His process holds his entry: the privileges refuse what he may not read.
    ASSERT_TRUE(bob.request(select_file_names()));
    EXPECT_EQ(whole_error(bob), make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired));

    // DESCRIBE DATABASES: every database, bob's access in each; nothing counted.
    ASSERT_TRUE(bob.request(describe_request()));
    std::vector<uint8_t> expected(sa::kPageRows);
    expected[sa::kType] = sa::kResPage;
    expected[sa::kSent] = 1;
    expected[sa::kPageLast] = 1;
    store_le16(expected.data() + sa::kPageRowCount, 3);
    store_le32(expected.data() + sa::kPageRowLength, 40);
    for (const auto& row :
         {describe_row(kMasterDatabaseId, "Master", "NA "),
          describe_row(kModelDatabaseId, "Model", "NA "), describe_row(kSales, "Sales", "USR")}) {
        expected.insert(expected.end(), row.begin(), row.end());
    }
    ASSERT_EQ(bob.answer_length, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(bob.answer.begin() + 8, bob.answer.begin() + bob.answer_length),
              std::vector<uint8_t>(expected.begin() + 8, expected.end()));
    EXPECT_EQ(accesses(kSales, "bob"), 1);

    // DROP waits until both have closed.
    const auto drop = [&] {
        return as_client(alice, [] { return dd::dd_drop_database("Sales"); });
    };
    EXPECT_EQ(result_primary(drop()), kDatabaseInUse);
    ASSERT_TRUE(alice.request(close_request(kSales)));
    expect_refused(alice, 0);
    EXPECT_EQ(accesses(kSales, "alice"), 0);
    EXPECT_EQ(result_primary(drop()), kDatabaseInUse) << "bob still has it open";
    ASSERT_TRUE(bob.request(close_request(kSales)));
    expect_refused(bob, 0);
    EXPECT_EQ(accesses(kSales, "bob"), 0);
    EXPECT_FALSE(in_use(kSales));
    EXPECT_EQ(drop(), 0);
    ASSERT_TRUE(alice.request(open_request("Sales", 1 << 20)));
    expect_refused(alice, make_result(kUnknownDatabase));
}

TEST_F(EndToEndDatabases, three_refused_opens_end_the_connection_and_count_nothing) {
    TestClient& system = system_client();
    TestClient& alice = alice_with_sales(system);
    ASSERT_TRUE(alice.request(open_request("Sales", 1 << 20)));
    ASSERT_TRUE(alice.request(user_request(kStmtCreateUser, kSales, {{"bob", "Bob", "builder7"}})));
    ASSERT_EQ(whole_error(alice), 0);

    struct Case {
        const char* what;
        bool tcp;
        const char* login;
        const char* password;
        const char* database;
        Result32 refused;
    };
    ASSERT_TRUE(alice.request(make_request(kStmtCreateGroup, 0, sh::kBody + 44, [](uint8_t* r) {
        store_le32(r + sh::kBody, kSales);
        store_le16(r + sh::kBody + 8, 1);
        std::memcpy(r + sh::kBody + 12, "staff", 5);
    })));
    ASSERT_EQ(whole_error(alice), 0);
    // A wrong password, a login without a row, a group's name.
    const Case cases[] = {
        {"wrong password over mem", false, "bob", "builder8", "Sales", -77636},
        {"no row over TCP", true, "carl", "anything", "Sales", -1901466},
        {"a group over TCP", true, "staff", "anything", "Sales", -131994},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestClient& client = user_client(c.tcp, c.login, c.password, 0);
        const int32_t processes = live_processes();
        for (int refusal = 1; refusal <= 3; ++refusal) {
            ASSERT_TRUE(client.request(open_request(c.database, 1 << 20)))
                << "answered: " << refusal;
            expect_refused(client, c.refused);
        }
        ASSERT_TRUE(serve_until([&] { return live_processes() == processes - 1; }, 100000))
            << "the connection ended";
        EXPECT_EQ(accesses(kSales, "bob"), 0);
    }
    EXPECT_EQ(accesses(kSales, "alice"), 1);
    // The other refusals do not count: an unknown database, four times.
    TestClient& bob = user_client(true, "bob", "builder7", 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(bob.request(open_request("Nowhere", 1 << 20)));
        expect_refused(bob, make_result(kUnknownDatabase));
    }
    ASSERT_TRUE(bob.request(open_request("Sales", 1 << 20)));
    expect_open_answer(bob, kSales, "Bob", 4, 0, true);
}

TEST_F(EndToEndDatabases,
       the_twenty_first_open_database_and_a_copy_without_memory_install_and_count_nothing) {
    TestClient& system = system_client();
    ASSERT_EQ(as_client(system,
                        [] { return dd::dd_create_database("Sales", nullptr, nullptr, nullptr); }),
              0);
    ASSERT_TRUE(system.request(open_request("Sales", 1 << 20)));
    expect_open_answer(system, kSales, "System", 1, dd::kAllPrivileges, false);
    // Users of Sales, each opening it on a connection of its own.
    std::vector<UserEntry> users;
    for (int i = 0; i < 20; ++i) {
        const std::string n = "user" + std::to_string(i);
        users.push_back({n, n, "pw" + std::to_string(i)});
    }
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kSales, users)));
    ASSERT_EQ(whole_error(system), 0);

    // The answer's copy fails: nothing installed, nothing counted; then it works.
    TestClient& first = user_client(false, "user0", "pw0", 0);
    dd::set_open_copy_failure(true);
    ASSERT_TRUE(first.request(open_request("Sales", 1 << 20)));
    dd::set_open_copy_failure(false);
    expect_refused(first, make_result(kServerNoMemory));
    EXPECT_EQ(accesses(kSales, "user0"), 0);
    auto* connection = static_cast<DictionaryConnection*>(process_of(first)->dictionary_connection);
    EXPECT_EQ(connection->database_count, 0);
    const int open_before = dd::dd_connections().open_count;

    int opened = 0;
    for (const UserEntry& u : users) {
        SCOPED_TRACE(u.login);
        TestClient& c = u.login == "user0" ? first
                                           : user_client(u.login.back() % 2 == 0, u.login.c_str(),
                                                         u.password.c_str(), 0);
        ASSERT_TRUE(c.request(open_request("Sales", 1 << 20)));
        if (open_before + opened < dd::kDefaultMaxOpenDatabases) {
            EXPECT_EQ(whole_error(c), 0);
            ++opened;
            EXPECT_EQ(accesses(kSales, u.login.c_str()), 1);
            continue;
        }
        // One past the table of open databases.
        expect_refused(c, dd::kOpenDatabasesExhausted);
        EXPECT_EQ(whole_error(c), -77572);
        EXPECT_EQ(accesses(kSales, u.login.c_str()), 0);
        EXPECT_EQ(static_cast<DictionaryConnection*>(process_of(c)->dictionary_connection)
                      ->database_count,
                  0);
        break;
    }
    EXPECT_EQ(open_before + opened, dd::kDefaultMaxOpenDatabases);
    EXPECT_EQ(dd::dd_connections().open_count, dd::kDefaultMaxOpenDatabases);
}

TEST_F(EndToEndDatabases, a_dropped_connection_logs_out_of_each_database_it_had_open) {
    TestClient& system = system_client();
    TestClient& alice = alice_with_sales(system);
    ASSERT_TRUE(system.request(
        user_request(kStmtCreateUser, kMasterDatabaseId, {{"bob", "Bob", "builder7"}})));
    ASSERT_EQ(whole_error(system), 0);
    ASSERT_TRUE(alice.request(open_request("Sales", 1 << 20)));
    ASSERT_TRUE(alice.request(user_request(kStmtCreateUser, kSales, {{"bob", "Bob", "builder7"}})));
    ASSERT_EQ(whole_error(alice), 0);
    ASSERT_TRUE(alice.request(close_request(kSales)));
    EXPECT_EQ(accesses(kSales, "alice"), 0);

    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "TCP" : "mem");
        TestClient& bob = user_client(tcp, "bob", "builder7", 2);
        // Sales twice and the Master once.
        for (const char* name : {"Sales", "Sales", "Master"}) {
            ASSERT_TRUE(bob.request(open_request(name, 1 << 20)));
            ASSERT_EQ(whole_error(bob), 0) << name;
        }
        EXPECT_EQ(accesses(kSales, "bob"), 2);
        EXPECT_EQ(accesses(kMasterDatabaseId, "bob"), 1);
        const int32_t processes = live_processes();
        if (tcp) {
            ::close(bob.tcp_socket);
            bob.tcp_socket = -1;
        } else {
            ASSERT_EQ(NetClose(bob.index), 0);
        }
        ASSERT_TRUE(serve_until([&] { return live_processes() == processes - 1; }, 100000));
        EXPECT_EQ(accesses(kSales, "bob"), 0);
        EXPECT_EQ(accesses(kMasterDatabaseId, "bob"), 0);
        EXPECT_FALSE(in_use(kSales));
    }
}

}  // namespace
}  // namespace qx::test

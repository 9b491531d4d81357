// OPEN, CLOSE and DESCRIBE DATABASES on the data server's side: the answer's header
// for the user, the access counts an OPEN and a CLOSE leave, and the checks of a
// DESCRIBE body before anything is written.
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>

#include "common/memory/server_memory.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/databases/databases.h"
#include "datadic/ddl/databases/open_close.h"
#include "datadic/memory/dictionary_layout.h"
#include "tests/datadic/ddl/databases_fixture.h"

namespace qx::test {
namespace {

// The id that Sales, created in SetUp, is expected to get. The first test compares it with the id
// in the answer's header, so a change in how many databases come before it shows up there.
constexpr int32_t kSales = 3;
namespace sa = server_answer;

// Each test starts with Sales created under anna's login. The helpers build a statement image,
// hand it to the server through request_ and read the outcome from request_.answer or from the
// user's row.
class OpenCloseTest : public DatabaseAdminTest {
  protected:
    void SetUp() override {
        DatabaseAdminTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before the half-built state is used.
        if (HasFatalFailure()) return;
        anna();
        ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    }
    // Runs the handler on the statement in a transaction of the current process,
    // committed on success.
    Result32 handle(std::vector<uint8_t> statement, Result32 (*handler)()) {
        // request_ holds only a raw pointer to the statement, so the bytes move into a member that
        // outlives the handler call.
        image_ = std::move(statement);
        request_.statement = image_.data();
        request_.statement_length = static_cast<uint32_t>(image_.size());
        // The answer of the previous call goes first; a null answer afterwards therefore means
        // that this handler produced none.
        dd::drop_answer(&request_);
        begin_current();
        const Result32 result = handler();
        // A refused statement is rolled back, so the counts read afterwards show committed changes
        // only.
        if (result != 0) {
            rollback_current();
        } else {
            commit_current();
        }
        return result;
    }
    Result32 open_db(const char* name) {
        std::vector<uint8_t> s = statement_image(kStmtOpenDatabase, 36);
        put_name(s, request_fields::kOpenDatabaseName, name);
        return handle(std::move(s), dd::ds_open_db);
    }
    // The body is just the 4-byte database id, where an OPEN carries the name. This goes through
    // the fixture's run, so no handler is named here.
    Result32 close_db(int32_t database) {
        std::vector<uint8_t> s = statement_image(kStmtCloseDatabase, 4);
        store_le32(&s[statement_header::kBody], static_cast<uint32_t>(database));
        return run(std::move(s));
    }
    int32_t accesses(const char* login) { return accesses_in(kSales, login); }
    // A missing row gives -1 and not 0, so a test expecting a count of 0 also proves that the row
    // exists.
    int32_t accesses_in(int32_t database, const char* login) {
        const std::optional<dd::UserRow> row = user(database, login);
        return row.has_value() ? row->accesses : -1;
    }
    // Reads at an offset from the start of the answer; the caller must first have made sure that
    // there is one.
    uint32_t header_u32(size_t at) { return load_le32(request_.answer + at); }
};

TEST_F(OpenCloseTest, open_answers_the_users_header_and_counts_one_access_which_close_takes_back) {
    ASSERT_EQ(open_db("Sales"), 0);
    ASSERT_NE(request_.answer, nullptr);
    EXPECT_EQ(request_.answer[sa::kType], sa::kResOpenDb);
    EXPECT_EQ(header_u32(dic::kHeaderDatabaseId), static_cast<uint32_t>(kSales));
    EXPECT_STREQ(reinterpret_cast<const char*>(request_.answer + dic::kHeaderUserName), "Anna Berg");
    EXPECT_EQ(header_u32(dic::kHeaderAbortTime), 1800u);
    EXPECT_EQ(header_u32(dic::kHeaderUserId), 3u);
    EXPECT_EQ(header_u32(dic::kHeaderPrivileges), dd::kDbaPrivilege | dd::kResourcePrivilege);
    EXPECT_EQ(header_u32(dic::kHeaderPrivilegeLength), 0u);  // a DBA gets no list
    EXPECT_EQ(accesses("anna"), 1);
    // The open database can't be taken for exclusive use; the same call succeeds once the CLOSE
    // has gone through.
    EXPECT_NE(dd::x_use_database(&kSales, nullptr), 0);

    ASSERT_EQ(close_db(kSales), 0);
    EXPECT_EQ(accesses("anna"), 0);
    EXPECT_EQ(dd::x_use_database(&kSales, nullptr), 0);
    // Not open any more: refused, and the count stays where it is.
    EXPECT_NE(close_db(kSales), 0);
    EXPECT_EQ(accesses("anna"), 0);
}

TEST_F(OpenCloseTest, a_refused_open_counts_nothing_and_installs_nothing) {
    struct Case {
        const char* database;
        const char* password;
        ResultCode expected;
    };
    // Each case fails for a different reason: no such database, a wrong password for a user who
    // has a row, and an existing database in which anna has no row.
    const Case cases[] = {
        {"Nowhere", "secret", kUnknownDatabase},
        {"Sales", "wrong", kBadPassword},
        {"Model", "secret", kUnknownLogin},
    };
    for (const Case& c : cases) {
        anna(c.password);
        EXPECT_EQ(result_primary(open_db(c.database)), c.expected) << c.database;
        // The count read here is the one in Sales, whichever database the case names.
        EXPECT_EQ(accesses("anna"), 0) << c.database;
        // Looks the database up by name with a null id. A result of 0 means only that nobody has
        // it open: it is expected for Nowhere too, which doesn't exist.
        EXPECT_EQ(dd::x_use_database(nullptr, c.database), 0) << c.database;
    }
}

TEST_F(OpenCloseTest, log_out_never_goes_below_zero_and_level_one_without_a_row_counts_row_one) {
    begin_current();
    // Called directly, with no OPEN before it, so the count is already 0 and has to stay there.
    EXPECT_EQ(dd::user_log_out(kSales, &session_), 0);
    commit_current();
    EXPECT_EQ(accesses("anna"), 0);

    // Sales has no row for root, so the OPEN and the CLOSE must both land on the row of system,
    // and anna's stays untouched.
    log_in(dd::kLevelAdministrator, "root", "Root", 1);
    ASSERT_EQ(open_db("Sales"), 0);
    EXPECT_EQ(accesses("system"), 1);
    ASSERT_EQ(close_db(kSales), 0);
    EXPECT_EQ(accesses("system"), 0);
    EXPECT_EQ(accesses("anna"), 0);
}

// A generated sequence of OPENs (right and wrong passwords, databases the user has no
// row in), CLOSEs and dropped connections by four clients: after every step each
// user's access count is the number of its opens not yet closed, and at the end every
// count is back where it started. QX_SEED repeats a sequence.
TEST_F(OpenCloseTest, every_access_count_is_back_after_any_sequence_of_opens_closes_and_drops) {
    open("Sales", kSales);
    create_user(kSales, "bob", "builder7", "Bob");
    create_user(kSales, "carl", "carpet", "Carl");
    ASSERT_EQ(dd::dd_close_database(connection_, kSales), 0);
    // One simulated client with its own connection and session. An entry in opened exists only
    // while its count is above zero.
    struct Client {
        Client(const char* l, const char* p, int16_t v) : login(l), password(p), level(v) {}
        const char* login;
        const char* password;
        int16_t level;
        DictionaryConnection* connection = nullptr;
        ConnectionSessionBlock session{};
        std::map<int32_t, int> opened;  // database -> opens not yet closed
    };
    std::vector<Client> clients = {
        {"anna", "secret", dd::kLevelMasterUser},
        {"bob", "builder7", dd::kLevelNone},
        {"carl", "carpet", dd::kLevelNone},
        {"system", "", dd::kLevelAdministrator},
    };
    // Builds the login in the shared session_ and copies it to the client last, after the stored
    // password is in place. The stored form depends on password and login together. The client's
    // expected opens start again from nothing.
    const auto connect = [&](Client& c) {
        ASSERT_EQ(dd::dd_open_connection(&c.connection, 0, dd::kInternalServerName,
                                         dd::kInternalZoneName, 1, "", 0),
                  0);
        log_in(c.level, c.login, c.login, 0);
        std::memcpy(session_.bytes + session_block::kStoredPassword,
                    stored_form(c.password, c.login).c_str(), 11);
        c.session = session_;
        c.opened.clear();
    };
    for (Client& c : clients) connect(c);
    const std::pair<int32_t, const char*> databases[] = {{kSales, "Sales"},
                                                         {kModelDatabaseId, "Model"}};
    // Whose row an OPEN counts: the login's, or row 1 for level 1 without one.
    const auto counted = [&](const Client& c, int32_t database) -> const char* {
        // Null means that an OPEN must be refused: bob has a row in Sales but none in Model.
        if (user(database, c.login).has_value()) return c.login;
        return c.level == dd::kLevelAdministrator ? "system" : nullptr;
    };
    // The counts before the sequence, keyed by database and row. Later checks are relative to
    // them, so they needn't be zero.
    std::map<std::pair<int32_t, std::string>, int32_t> start;
    for (const auto& [database, name] : databases) {
        for (const Client& c : clients) {
            if (const char* who = counted(c, database))
                start[{database, who}] = accesses_in(database, who);
        }
    }
    // Adds up the opens of every client counted on the same row. If anna opens Sales twice and
    // closes it once, her row must stand at its starting count plus 1.
    const auto expect_counts = [&](const std::string& step) {
        for (const auto& [key, initial] : start) {
            int32_t open = 0;
            for (const Client& c : clients) {
                const char* who = counted(c, key.first);
                if (who != nullptr && key.second == who && c.opened.count(key.first))
                    open += c.opened.at(key.first);
            }
            ASSERT_EQ(accesses_in(key.first, key.second.c_str()), initial + open)
                << key.second << " after " << step;
        }
    };

    const char* env = std::getenv("QX_SEED");
    // Without QX_SEED each run takes the same default sequence. Text that isn't a number is read
    // by strtoul as seed 0.
    const uint32_t seed =
        env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 20261214u;
    std::cout << "access-count sequence seed " << seed << " (QX_SEED)\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The standard fixes the output of mt19937, and the draws below use plain remainders and no
    // library distribution, so a seed gives the same steps with any standard library.
    std::mt19937 random(seed);
    for (int step = 0; step < 60; ++step) {
        Client& c = clients[random() % clients.size()];
        const auto& [database, name] = databases[random() % 2];
        // The handlers find the client through request_, so both pointers must be switched before
        // any statement of this step.
        request_.dictionary = c.connection;
        request_.session = &c.session;
        std::string what = std::string(c.login) + " ";
        switch (random() % 5) {
            case 0:
            case 1: {  // OPEN with its password
                what += std::string("opens ") + name;
                const Result32 result = open_db(name);
                const bool expected = counted(c, database) != nullptr;
                ASSERT_EQ(result == 0, expected) << what << ": " << result;
                if (result == 0) ++c.opened[database];
                break;
            }
            case 2: {  // OPEN with a wrong password: only level 1 passes
                what += std::string("opens with a wrong password ") + name;
                // The wrong password goes into a copy, so the client's own session stays good for
                // later steps.
                ConnectionSessionBlock wrong = c.session;
                std::memcpy(wrong.bytes + session_block::kStoredPassword,
                            stored_form("nope", c.login).c_str(), 11);
                request_.session = &wrong;
                const Result32 result = open_db(name);
                // wrong ends with this case, so request_ must not keep pointing to it.
                request_.session = &c.session;
                const bool expected =
                    c.level == dd::kLevelAdministrator && counted(c, database) != nullptr;
                ASSERT_EQ(result == 0, expected) << what << ": " << result;
                if (result == 0) ++c.opened[database];
                break;
            }
            case 3: {  // CLOSE: refused unless open on the connection
                what += std::string("closes ") + name;
                // count is tested first because operator[] alone would insert an entry of 0 for a
                // database that isn't open.
                const bool open = c.opened.count(database) && c.opened[database] > 0;
                const Result32 result = close_db(database);
                ASSERT_EQ(result == 0, open) << what << ": " << result;
                // Opens nest: after two OPENs the first CLOSE leaves 1, and only the second
                // removes the entry.
                if (open && --c.opened[database] == 0) c.opened.erase(database);
                break;
            }
            default: {  // the connection drops
                what += "drops";
                begin_current();
                // One call has to take back all opens of the connection, repeated ones included.
                // It changes user rows, so it runs in a transaction, and it comes before the
                // connection itself is closed.
                EXPECT_EQ(dd::ds_close_all_dbs(c.connection, &c.session), 0) << what;
                commit_current();
                EXPECT_EQ(c.connection->database_count, 0) << what;
                dd::dd_close_connection(c.connection);
                connect(c);
                break;
            }
        }
        expect_counts(what);
        // A fatal assertion inside a lambda leaves only the lambda, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
    for (Client& c : clients) {
        request_.dictionary = c.connection;
        request_.session = &c.session;
        begin_current();
        EXPECT_EQ(dd::ds_close_all_dbs(c.connection, &c.session), 0);
        commit_current();
        dd::dd_close_connection(c.connection);
        c.opened.clear();
    }
    // The clients and their connections are finished, so request_ goes back to the fixture's own
    // objects.
    request_.dictionary = connection_;
    request_.session = &session_;
    expect_counts("every connection dropped");
    EXPECT_EQ(dd::x_use_database(&kSales, nullptr), 0);
}

// DESCRIBE DATABASES: row size at 4, column numbers of id, name, access at 8, 10, 12,
// then per result column a data offset and a second offset.
std::vector<uint8_t> describe(uint32_t row_size, std::array<int16_t, 3> columns,
                              std::vector<std::pair<uint16_t, uint16_t>> offsets) {
    // The fixed part takes 14 bytes and each result column 4 more, so three columns make a body of
    // 26.
    std::vector<uint8_t> s = statement_image(kStmtDescribeDatabases, 14 + 4 * offsets.size());
    uint8_t* body = &s[statement_header::kBody];
    store_le32(body + 4, row_size);
    // A column number of -1, stored as 0xFFFF, marks a column that isn't asked for.
    for (int i = 0; i < 3; ++i) store_le16(body + 8 + 2 * i, static_cast<uint16_t>(columns[i]));
    for (size_t i = 0; i < offsets.size(); ++i) {
        store_le16(body + 14 + 4 * i, offsets[i].first);
        store_le16(body + 16 + 4 * i, offsets[i].second);
    }
    return s;
}

TEST_F(OpenCloseTest, describe_lists_every_database_with_the_sessions_access) {
    // The pairs fill a 44-byte row: null byte 0, id at 1 to 4, null byte 5, name length at 6 and
    // 7, name from 8, null byte 39, access from 40.
    const std::vector<std::pair<uint16_t, uint16_t>> offsets{{1, 0}, {6, 5}, {40, 39}};
    ASSERT_EQ(handle(describe(44, {0, 1, 2}, offsets), dd::ds_describe_databases), 0);
    const uint8_t* a = request_.answer;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[sa::kType], sa::kResPage);
    EXPECT_EQ(a[21], 1);
    EXPECT_EQ(a[32], 1);
    EXPECT_EQ(a[33], 0);
    const uint16_t rows = load_le16(a + 34);
    EXPECT_EQ(load_le32(a + 36), 44u);
    // The rows follow a 40-byte start without gaps; three rows would make 172 bytes.
    EXPECT_EQ(request_.answer_length, 40u + rows * 44u);
    std::map<std::string, std::pair<int32_t, std::string>> seen;
    for (uint16_t r = 0; r < rows; ++r) {
        const uint8_t* row = a + 40 + 44 * r;
        const uint16_t n = load_le16(row + 6);
        // A name of 31 characters ends at byte 38, just before the null byte of the access column.
        ASSERT_LE(n, 31);
        seen[std::string(reinterpret_cast<const char*>(row + 8), n)] = {
            static_cast<int32_t>(load_le32(row + 1)), std::string(reinterpret_cast<const char*>(row + 40), 3)};
        EXPECT_EQ(row[0], 0);  // null bytes and gaps zero
    }
    EXPECT_EQ(seen["Sales"], std::make_pair(kSales, std::string("DBA")));
    // The access text is padded with blanks to three characters.
    EXPECT_EQ(seen["Model"].second, "NA ");
    EXPECT_EQ(accesses("anna"), 0);  // listing counts nothing
}

TEST_F(OpenCloseTest, a_describe_body_that_fails_its_checks_writes_nothing) {
    struct Case {
        const char* what;
        uint32_t row_size;
        std::array<int16_t, 3> columns;
        std::vector<std::pair<uint16_t, uint16_t>> offsets;
    };
    // The size cases miss by little: an id at 5 ends at 9 in a row of 8; a name at 8 needs 2
    // length bytes and 31 characters, so 41 of 40; a null byte at 40 lies just behind byte 39, the
    // last. In the last case access is result column 2, but only the pair for column 0 is there.
    const Case cases[] = {
        {"row size 0", 0, {0, -1, -1}, {{0, 0}}},
        {"row size over 4096", 4097, {0, -1, -1}, {{0, 0}}},
        {"column twice", 64, {0, 0, -1}, {{0, 1}}},
        {"column number 3", 64, {3, -1, -1}, {{0, 1}}},
        {"column number -2", 64, {-2, -1, -1}, {{0, 1}}},
        {"id past the row", 8, {0, -1, -1}, {{5, 0}}},
        {"name past the row", 40, {-1, 0, -1}, {{8, 0}}},
        {"null byte past the row", 40, {0, -1, -1}, {{0, 40}}},
        {"offsets missing", 64, {-1, -1, 2}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handle(describe(c.row_size, c.columns, c.offsets), dd::ds_describe_databases),
                  make_result(kQueryStructureBad))
            << c.what;
        EXPECT_EQ(request_.answer, nullptr) << c.what;
    }
}

}  // namespace
}  // namespace qx::test

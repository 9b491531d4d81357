// LOGIN on the data server: the ConnectReply and the session block it leaves, the
// password fields of the request, the server flags, the gate and re-logins, and which
// of the packet's password fields is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "datadic/access/accessor.h"
#include "datadic/connections/connection_records.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/passwords/builtin_password.h"
#include "datadic/passwords/stored_form.h"
#include "query/process/query_server_services.h"
#include "server/core/server_global.h"
#include "server/sessions/console_sessions.h"
#include "server/core/service_report.h"
#include "tests/server/installed_server_fixture.h"
#include "values/unicode/charset_map.h"

namespace qx::test {
namespace {

namespace sb = session_block;
namespace sa = server_answer;

// Drives LOGIN requests from test clients against an installed server and checks each attempt from
// several sides: the reply the client gets, the session block in the connection's info, and the
// dictionary connection of the serving process. Set-up creates the Master users alice and bob
// through the system client, and the tests then log in as them or as the system user. Packets are
// built from ConnectOptions, sometimes altered byte by byte, and sent on one connection or
// several. A hook that runs as an answer arrives looks at the server's own copy of the request to
// see whether its password fields were cleared.
class LoginRequest : public InstalledServerTest {
  protected:
    void SetUp() override {
        InstalledServerTest::SetUp();
        // A fatal assertion in the base set-up only returns from that function, so without this
        // check the user request would run against a server that did not start.
        if (HasFatalFailure()) return;
        TestClient& system = system_client();
        // The two passwords differ in length on purpose: alice's six characters fit the short
        // password field of a LOGIN, bob's twelve do not. The 600 given for alice comes back later
        // as the abort time of her session.
        ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kMasterDatabaseId,
                                                {{"alice", "Alice", "wonder", 600}, {"bob", "Bob", "twelvecharsx", 0}})));
        ASSERT_EQ(system.error(), 0);
        EXPECT_EQ(system.type(), sa::kResNoData);
        EXPECT_EQ(system.answer_length, sa::kHeaderSize);
    }
    static ConnectOptions as(const char* user, const char* password) {
        ConnectOptions o;
        o.user = user;
        o.password = password;
        return o;
    }
    // The Master's row of the login name.
    dd::UserRow master_user(const char* login) {
        dd::UserRow row;
        EXPECT_EQ(as_server_statement([&]() -> Result32 {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysUsers, 3, &error);
                      if (a == nullptr) return error;
                      // An absent user is reported through the return value, not through error, so
                      // it is turned into kUnknownUser below and fails the outer expectation. That
                      // expectation is not fatal: the caller then goes on with a row that was not
                      // filled. The accessor is given back before either outcome is returned.
                      const bool found = dd::find_user(a, login, false, &row, &error);
                      dd::exit_table(a);
                      return found ? error : make_result(kUnknownUser);
                  }),
                  0);
        return row;
    }
    static ServerConnectionInfo* info_of(const TestClient& c) { return get_conn_info(c.server_slot, nullptr); }
    // The server's statement area of the client as its answer arrives: the request
    // still there, its password fields zero.
    static void watch_password_fields(TestClient& c, bool* wiped) {
        // The flag is lowered first, so every early return below counts as not wiped and a true
        // left by an earlier answer cannot pass for this one. The hook keeps a reference to the
        // client and the pointer to the flag, so both must live as long as it is installed.
        c.on_answer = [&c, wiped] {
            *wiped = false;
            ServerProcess* p = process_of(c);
            if (p == nullptr) return;
            const uint8_t* r = process_request(p);
            const uint32_t length = load_le32(r + statement_header::kLength);
            // The offsets below are read only in a LOGIN image of at least 240 bytes, so bytes 92
            // to 103 and the field at the end lie inside it.
            if (r[statement_header::kStatementCode] != kStmtLogin || length < 240) return;
            // The long field has no fixed offset; it is counted back from the length in the
            // header. With a field of 32 bytes, an image of 300 bytes has it at 268.
            const uint8_t* long_field = r + length - kLongPasswordField;
            *wiped = std::all_of(r + 92, r + 104, [](uint8_t b) { return b == 0; }) &&
                     std::all_of(long_field, long_field + kLongPasswordField, [](uint8_t b) { return b == 0; });
        };
    }
};

TEST_F(LoginRequest, the_reply_and_the_session_block_of_a_login_byte_by_byte) {
    TestClient& client = connect();
    // The pointer is taken before the LOGIN and read again after it, so the test also relies on
    // the login changing this object in place instead of putting another one in the process.
    const auto* dictionary = static_cast<const DictionaryConnection*>(process_of(client)->dictionary_connection);
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary->privilege_level, 0) << "nobody before a LOGIN";
    EXPECT_STREQ(dictionary->user_name, "");
    ConnectOptions o = as("alice", "wonder");
    o.workstation = "desk-7 pid:42";
    o.application = "ledger";
    o.information = "night run";
    o.options = "\\q1";
    const std::vector<uint8_t> packet = connect_packet(o);
    // Cleared just before the request, so a bit found afterwards was raised by this login and not
    // by the set-up.
    server_global.service_flags = 0;
    bool wiped = false;
    watch_password_fields(client, &wiped);
    ASSERT_TRUE(client.request(packet));
    expect_reply(client, 0, 2);
    EXPECT_NE(server_global.service_flags & kServerFlagUsersChanged, 0u) << "a user logged in";
    EXPECT_TRUE(wiped) << "both password fields wiped once read";

    // The user's number is chosen by the server when the user is created, so the expected value is
    // read from the Master's row instead of being written here.
    const dd::UserRow alice = master_user("alice");
    const uint8_t* s = info_of(client)->session.bytes;
    EXPECT_EQ(load_le32(s + sb::kTransaction), 255u);
    EXPECT_EQ(load_le16(s + sb::kPrivilege), 2);
    EXPECT_EQ(static_cast<int32_t>(load_le32(s + sb::kUserId)), alice.id);
    EXPECT_EQ(reply_text(s, sb::kUserName), "Alice");
    EXPECT_EQ(load_le32(s + sb::kAbortTime), 600u);
    // The time cannot be known beforehand; the reply and the session must carry the same eight
    // bytes.
    EXPECT_EQ(std::memcmp(s + sb::kLoginTime, client.answer.data() + connect_reply::kLoginTime, 8), 0);
    // The session keeps a stretch of the request unchanged, so one index serves both sides.
    // Positions 44 to 55 are not compared, since the password bytes that were sent are not
    // expected to reappear in the session.
    for (size_t i = 0; i < sb::kPacketBytes; ++i) {
        if (i >= 44 && i < 56) continue;  // the password field
        EXPECT_EQ(s[sb::kPacket + i], packet[sb::kPacketFrom + i]) << "packet byte " << sb::kPacketFrom + i;
    }
    EXPECT_EQ(reply_text(s, sb::kLoginName), "alice");
    EXPECT_EQ(load_le32(s + sb::kClientVersion), 0x4039u);
    EXPECT_EQ(reply_text(s, sb::kWorkstation), "desk-7 pid:42");
    EXPECT_EQ(reply_text(s, sb::kApplication), "ledger");
    EXPECT_EQ(reply_text(s, sb::kZone), "");
    EXPECT_EQ(reply_text(s, sb::kInformation), "night run");
    // The buffer is input and output at once: it goes in holding the plain password and comes out
    // holding the stored form, made with the login name. It therefore needs the full size of the
    // stored form, not just room for the text.
    char form[kStoredFormSize] = "wonder";
    ASSERT_EQ(_lookup(form, sizeof form, "alice"), 0);
    // Both strings are built with an explicit length, so a zero byte within the form does not cut
    // the comparison short.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + sb::kStoredPassword), kStoredFormSize),
              std::string(form, kStoredFormSize));
    // The size is given so that the search covers the whole block and does not end at its first
    // zero byte.
    const std::string block(reinterpret_cast<const char*>(s), sb::kSize);
    EXPECT_EQ(block.find("wonder"), std::string::npos) << "no password text";
    EXPECT_EQ(info_of(client)->logged_in, 1);
    // The process's dictionary connection is now the login's.
    EXPECT_EQ(dictionary->privilege_level, 2);
    EXPECT_STREQ(dictionary->user_name, "alice");

    // The query layer's user and number are the session's.
    server_global.current_process = process_of(client);
    char name[32] = {};
    // These two calls take no connection; they answer for the current process, which is why it is
    // set to this client's just before and set back to null afterwards.
    login_name(name, sizeof name);
    EXPECT_STREQ(name, "alice");
    EXPECT_EQ(user_number(), alice.id);
    server_global.current_process = nullptr;

    // The system user raises no flag; a client without character set gets 128 bytes;
    // the brand of an old client is the old one.
    TestClient& other = connect();
    ConnectOptions system = as("system", builtin_password().c_str());
    system.charset = false;
    system.client_version = 0x3008;
    // Alice's login left the bit set, so it has to be cleared again before its absence can mean
    // anything.
    server_global.service_flags = 0;
    ASSERT_TRUE(other.request(connect_packet(system)));
    EXPECT_EQ(server_global.service_flags & kServerFlagUsersChanged, 0u);
    // The reply that names a character set is 192 bytes long in the test below; the 64 bytes
    // missing here are the length of that name field.
    EXPECT_EQ(other.answer_length, 128u);
    EXPECT_EQ(reply_level(other), 1);
    EXPECT_EQ(reply_text(other.answer.data(), connect_reply::kBrand), "VeskSQL");
    // The boundary lies between these two versions: 0x3008 still gets the old brand, 0x3009 gets
    // the current one. The second LOGIN goes over the same connection.
    system.client_version = 0x3009;
    ASSERT_TRUE(other.request(connect_packet(system)));
    EXPECT_EQ(reply_text(other.answer.data(), connect_reply::kBrand), my_brand());
}

// The installation's "unicode" folder holds the small mapping files of the test data.
class LoginCharset : public LoginRequest {
  protected:
    void before_open() override {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        fs::create_directories(folder);
        // The copy merges into the folder made above. No overwrite option is given, so a mapping
        // file already there under the same name would make it throw.
        fs::copy(fs::path(QX_TEST_DATA_DIR) / "unicode", folder, fs::copy_options::recursive);
        LoginRequest::before_open();
    }
};

TEST_F(LoginCharset, the_reply_names_the_servers_character_set_when_it_has_one) {
    CharsetMap* map = nullptr;
    ASSERT_EQ(Uni_Open_Charset("iso-8859-1", &map), 0);
    CharsetMap* kept = server_global.conversion.charset;
    server_global.conversion.charset = map;
    TestClient& client = connect();
    // The outcome is only noted here and asserted further down. The server's former map must be
    // back, and this one closed, before an assertion can leave the test, or the global would go on
    // pointing to the test's map.
    const bool answered = login(client, as("alice", "wonder"));
    server_global.conversion.charset = kept;
    Uni_Close_Charset(map);
    ASSERT_TRUE(answered);
    EXPECT_EQ(client.answer_length, 192u);
    EXPECT_EQ(reply_text(client.answer.data(), connect_reply::kCharset, 64), "8859-1.TXT") << "its map's name";
}

TEST_F(LoginRequest, refused_unknown_and_wrong_logins_leave_level_0_and_the_login_name) {
    TestClient& client = connect();
    bool wiped = false;
    watch_password_fields(client, &wiped);
    // The rows show two kinds of failure. A denied administrator login answers with an error and
    // leaves the connection not logged in, while an unknown user or a wrong password answers 0 and
    // counts as logged in, but at level 0.
    struct Case {
        const char* user;
        const char* password;
        bool administrator;
        Result32 result;
        int16_t level;
        int logged_in;
    } cases[] = {
        {"alice", "wonder", true, make_result(kAdminLoginDenied), 0, 0},  // a Master user, not SA
        {"nobody", "x", false, 0, 0, 1},
        {"alice", "wrong", false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        ConnectOptions o = as(c.user, c.password);
        o.administrator = c.administrator;
        ASSERT_TRUE(client.request(connect_packet(o)));
        expect_reply(client, c.result, c.level);
        EXPECT_TRUE(wiped) << "on every path";
        const uint8_t* s = info_of(client)->session.bytes;
        EXPECT_EQ(load_le16(s + sb::kPrivilege), 0);
        EXPECT_EQ(load_le32(s + sb::kUserId), 0u) << "no user's number";
        EXPECT_EQ(reply_text(s, sb::kUserName), c.user) << "the login name as given";
        // Alice's own abort time is 600, so 1800 in the row with her wrong password shows that
        // nothing of her user row reaches the session.
        EXPECT_EQ(load_le32(s + sb::kAbortTime), 1800u);
        EXPECT_EQ(info_of(client)->logged_in, c.logged_in);
        const auto* dictionary = static_cast<const DictionaryConnection*>(process_of(client)->dictionary_connection);
        EXPECT_EQ(dictionary->privilege_level, 0);
        EXPECT_STREQ(dictionary->user_name, c.logged_in ? c.user : "") << "nobody's after a refusal";
    }
}

TEST_F(LoginRequest, a_new_identity_never_inherits_open_databases_or_a_user_transaction) {
    TestClient& client = connect();
    ASSERT_TRUE(login(client, as("alice", "wonder")));
    ASSERT_EQ(client.error(), 0);
    // A copy, not a pointer, because the later requests act on the block inside the connection's
    // info.
    const ConnectionSessionBlock before = info_of(client)->session;
    // A user transaction.
    ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48)));
    ASSERT_EQ(client.error(), 0);
    bool wiped = false;
    watch_password_fields(client, &wiped);
    ASSERT_TRUE(client.request(connect_packet(as("system", builtin_password().c_str()))));
    EXPECT_EQ(client.error(), kOperationNotAllowed);
    EXPECT_EQ(client.answer_length, sa::kHeaderSize);
    EXPECT_TRUE(wiped) << "refused before it was read";
    client.on_answer = nullptr;
    ConnectionSessionBlock now = info_of(client)->session;
    // The first four bytes are left out while the transaction is open; after the ROLLBACK the
    // comparison below covers the whole block.
    EXPECT_EQ(std::memcmp(now.bytes + 4, before.bytes + 4, sb::kSize - 4), 0) << "the session unchanged";
    EXPECT_EQ(info_of(client)->logged_in, 1);
    // The transaction has to end first, so that the open database alone can cause the next
    // refusal.
    ASSERT_TRUE(client.request(make_request(kStmtRollback, 0, 48)));
    // A database open on the connection.
    open_database(client, "Master", kMasterDatabaseId);
    ASSERT_TRUE(client.request(connect_packet(as("system", builtin_password().c_str()))));
    EXPECT_EQ(client.error(), kOperationNotAllowed);
    now = info_of(client)->session;
    EXPECT_EQ(std::memcmp(now.bytes, before.bytes, sb::kSize), 0);

    // Without either a LOGIN replaces the session.
    TestClient& fresh = connect();
    // The first client still has Master open, so the replacement is shown on a new connection.
    ASSERT_TRUE(login(fresh, as("alice", "wonder")));
    ASSERT_TRUE(login(fresh, as("bob", "twelvecharsx")));
    EXPECT_EQ(fresh.error(), 0);
    EXPECT_EQ(reply_text(info_of(fresh)->session.bytes, sb::kUserName), "Bob");
}

TEST_F(LoginRequest, the_long_field_is_read_only_when_it_lies_inside_the_image_and_holds_a_block) {
    TestClient& client = connect();
    // bob's twelve characters fit only the 32-byte field (8 in the 12-byte one).
    ASSERT_TRUE(login(client, as("bob", "twelvecharsx")));
    EXPECT_EQ(reply_level(client), 2);
    // Without the long field only "twelvech" reaches the server. The LOGIN is still answered, but
    // the password does not match and the level is 0.
    ConnectOptions short_only = as("bob", "twelvecharsx");
    short_only.long_field = false;
    ASSERT_TRUE(login(client, short_only));
    EXPECT_EQ(reply_level(client), 0) << "cut to eight characters";
    short_only.password = "wonder";
    short_only.user = "alice";
    ASSERT_TRUE(login(client, short_only));
    EXPECT_EQ(reply_level(client), 2) << "the 12-byte field alone";

    // An option string without its NUL inside the image: the trailing bytes are no field.
    std::vector<uint8_t> unterminated = connect_packet(as("alice", "wonder"));
    const size_t options = 236;
    // From the option string at byte 236 to the end there is now no NUL, and the long field is
    // overwritten as well. Bytes 92 to 103 keep alice's password, which is what the LOGIN must
    // fall back on.
    std::fill(unterminated.begin() + options, unterminated.end(), 'o');
    ASSERT_TRUE(client.request(unterminated));
    EXPECT_EQ(reply_level(client), 2) << "the 12-byte field";
    // A field that is no scrambled block: the 12-byte field is read.
    std::vector<uint8_t> plain_long = connect_packet(as("alice", "wonder"));
    // Here the length and the option string stay intact, so the field is found where it belongs
    // and only its content rules it out.
    std::fill(plain_long.end() - 32, plain_long.end(), 0);
    ASSERT_TRUE(client.request(plain_long));
    EXPECT_EQ(reply_level(client), 2);
}

// The console's system and background sessions log in with the built-in password.
TEST(SystemSecret, is_this_runs_built_in_password) {
    // One byte more than the password and zeroed, so the text is terminated for the comparison.
    char password[kBuiltinPasswordLength + 1] = {};
    ASSERT_EQ(mpw(password, sizeof password), 0);
    EXPECT_STREQ(system_secret(), password);
}

}  // namespace
}  // namespace qx::test

// Sessions: the process table, the runtime's start and stop, the clone and its
// initialise file, the control files and connecting.
#include <unistd.h>

#include <string>

#include "common/hooks/console_sink.h"
#include "common/settings/setting_items.h"
#include "dal/process/clone.h"
#include "dal/symbols/symbol_directory.h"
#include "tests/dal/session_fixture.h"

namespace qx::test {
namespace {

// Opens and kills sessions, then compares the runtime's globals with what each step must leave
// behind: the process table and its counters, proc_clone, global_session, the console text and the
// calls to open a connection. The first creation builds the clone and starts the runtime, and
// killing the last session takes both down again, so the order of writing control files, opening
// and killing decides the results. Slots of open sessions are collected in sessions, which lets a
// test kill them together. Callbacks registered here store what they see in static fields, which
// SetUp clears before each test.
class SessionTableTest : public SessionTest {
  protected:
    // A user's session on the local server name, which opens no connection.
    int32_t user(const char* name) { return open(name, "QuarlindeHost"); }
};

// SYSTEM is opened first and gets slot 19, the last of a table of 20, while the ordinary users
// fill it from 0. Once the 20 are taken, the next session gets slot 20 and the table becomes 20 +
// 4 = 24.
TEST_F(SessionTableTest, system_takes_the_highest_slot_and_the_table_grows_by_four) {
    const int32_t system = user("SYSTEM");
    EXPECT_EQ(system, 19);
    EXPECT_EQ(maximum_processes, 20);
    EXPECT_EQ(user("u"), 0);
    EXPECT_TRUE(client_started());
    // Two sessions are open already, so i runs from 2 to 19: 18 more make 20 and leave no slot
    // free.
    for (int i = 2; i < 20; ++i) user("u");
    EXPECT_EQ(maximum_processes, 20);
    EXPECT_EQ(user("u"), 20) << "the 21st session";
    EXPECT_EQ(maximum_processes, 24);
    EXPECT_EQ(high_max_procs, 24);
    // The loop walks a copy, so its iterators stay valid even if kill changes sessions.
    for (int32_t slot : std::vector<int32_t>(sessions)) kill(slot);
    EXPECT_EQ(qx::process, nullptr) << "the table goes with the last session";
    EXPECT_EQ(maximum_processes, 0);
    EXPECT_FALSE(client_started());
    // maximum_processes is 0 by now, yet 22 and 30 still give different errors. That agrees with
    // high_max_procs, which reached 24: 22 lies below it and is merely unused, 30 lies beyond it.
    EXPECT_EQ(cl_valid_process(22), kBadSessionId);
    EXPECT_EQ(cl_valid_process(30), kSessionOutOfRange);
    EXPECT_EQ(cl_valid_process(-1), kSessionOutOfRange);
}

// The second round must find nothing left of the first: slots start at 0 again, a new clone exists
// and text still runs. The checks after both kills show that the last one removed the clone and
// the access count returned to 0.
TEST_F(SessionTableTest, a_second_round_starts_the_runtime_again) {
    for (int round = 0; round < 2; ++round) {
        const int32_t a = open();
        const int32_t b = open();
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 1);
        EXPECT_NE(proc_clone.process, nullptr);
        EXPECT_EQ(run(b, "PRINT 2 + 3;"), std::vector<OutValue>{text_value("5", 1)});
        kill(a);
        kill(b);
        EXPECT_EQ(proc_clone.process, nullptr);
        EXPECT_EQ(global_access_count, 0u);
    }
}

TEST_F(SessionTableTest, information_of_a_session_without_connection) {
    const int32_t slot = open();
    // Starting with "x" means the empty string checked after cl_user_name must have been written
    // by the call.
    char text[32] = "x";
    EXPECT_EQ(cl_version(), 16441);
    EXPECT_EQ(cl_user_name(slot, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(cl_host_name(slot, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    // The slot after the only session is inside the table but unused, hence kBadSessionId and not
    // kSessionOutOfRange.
    EXPECT_EQ(cl_user_name(slot + 1, text, sizeof text), kBadSessionId);
    uint32_t ticks = 0;
    EXPECT_EQ(cl_create_time(slot, &ticks), 0);
    EXPECT_EQ(ticks, at(slot)->creation_time);
}

// ---- The clone ---------------------------------------------------------------

class CloneTest : public SessionTest {
  protected:
    // Write the file before the first session opens, because the clone gets its replay text from
    // it when it is built.
    void initialize_file(const std::string& text) {
        write_private("home/quarlinde.setup/scripts/initialize.dal", text);
    }
    std::string global_g(int32_t slot) {
        Symbol* g = vm::find_global_symbol(at(slot)->globals, "g");
        if (g == nullptr || g->value == nullptr) return "<none>";
        return std::to_string(load_value<int32_t>(literal_value(g->value)));
    }
};

TEST_F(CloneTest, without_an_initialize_file_there_is_no_replay_text) {
    open();
    ASSERT_NE(proc_clone.process, nullptr);
    EXPECT_EQ(proc_clone.replay_text, nullptr);
}

// Declarations and print controls reach both sessions, but the text printed by the file reaches
// only the one whose creation built the clone.
TEST_F(CloneTest, the_initialize_file_gives_each_session_its_globals_and_the_first_its_output) {
    initialize_file("INTEGER g = 5; PRINT 'init'; PRINTCTL 3 = 3;");
    const int32_t first = open();
    const int32_t second = open();
    ASSERT_NE(proc_clone.replay_text, nullptr);
    EXPECT_EQ(read_queue(at(first)), std::vector<OutValue>{text_value("init", 1)});
    EXPECT_TRUE(read_queue(at(second)).empty());
    EXPECT_EQ(global_g(first), "5");
    EXPECT_EQ(global_g(second), "5");
    // Changing g after both sessions exist tells a copy from a shared symbol: the first must show
    // 6 while the second still shows 5.
    run(first, "g = 6;");
    EXPECT_EQ(global_g(first), "6");
    EXPECT_EQ(global_g(second), "5") << "each session has its own g";
    EXPECT_EQ(at(second)->print_controls[3].kind, kPrintAsIs) << "print controls are copied";
}

// The error of the file becomes the result of cl_create, and since no session is left, the runtime
// stops as well. A half-built clone left behind would keep the corrected file from giving g = 7.
TEST_F(CloneTest, a_failing_initialize_file_fails_the_creation_and_the_next_starts_again) {
    initialize_file("INTEGER g = 1 / 0;");
    int32_t slot = -1;
    EXPECT_EQ(cl_create(&slot, "", nullptr, "", "", nullptr), kDivideByZero);
    EXPECT_EQ(global_session.error, kDivideByZero);
    EXPECT_EQ(proc_clone.process, nullptr);
    EXPECT_EQ(processes_in_use, 0);
    EXPECT_FALSE(client_started());
    initialize_file("INTEGER g = 7;");
    const int32_t again = open();
    EXPECT_EQ(global_g(again), "7");
}

// ---- Control files -------------------------------------------------------------

class ControlFileTest : public SessionTest {
  protected:
    // Static because the sink's lambdas capture nothing and so cannot reach a fixture object. It
    // outlives a test, which is why SetUp clears it.
    static inline std::string console;
    void SetUp() override {
        SessionTest::SetUp();
        console.clear();
        ConsoleSinkServices sink;
        sink.print_string = [](const char* text) { console += text; };
        sink.print_format = [](const char* format, va_list args) {
            // vsnprintf cuts a longer message at 1023 characters and still ends it with a zero.
            char line[1024];
            std::vsnprintf(line, sizeof line, format, args);
            console += line;
        };
        register_console_sink(sink);
        numbers[kItemProtocolLogLevel.id] = 2;
        numbers[kItemProtocolDisplayLevel.id] = 2;
    }
    void TearDown() override {
        unregister_console_sink();
        SessionTest::TearDown();
    }
    // What the startup file printed in a new session.
    std::vector<OutValue> startup_output() { return read_queue(at(open())); }
};

TEST_F(ControlFileTest, a_missing_startup_file_runs_nothing) {
    EXPECT_TRUE(startup_output().empty());
}

// Files in the working folder and in the search root are ignored; only the one under home runs.
// The second startup_output opens another session, and its output shows that the startup file runs
// for later sessions too, unlike the output of the initialise file.
TEST_F(ControlFileTest, the_startup_file_runs_only_from_the_setup_folders_of_the_home) {
    write_private("startup.dal", "PRINT 'working folder';");
    write_private("quarlinde.setup/scripts/startup.dal", "PRINT 'search root';");
    EXPECT_TRUE(startup_output().empty());
    write_private("home/quarlinde.setup/scripts/startup.dal", "PRINT 'home';");
    EXPECT_EQ(startup_output(), std::vector<OutValue>{text_value("home", 1)});
}

TEST_F(ControlFileTest, a_startup_file_others_may_write_is_not_run_and_logged) {
    write_private("home/quarlinde.setup/scripts/startup.dal", "PRINT 'home';", 0666);
    EXPECT_TRUE(startup_output().empty());
    EXPECT_NE(console.find("startup.dal"), std::string::npos) << console;
    EXPECT_NE(console.find("writable"), std::string::npos) << console;
}

TEST_F(ControlFileTest, a_startup_file_of_another_user_is_not_run) {
    // chown to another user needs root, so the test is skipped for other users instead of failing.
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    write_private("home/quarlinde.setup/scripts/startup.dal", "PRINT 'home';");
    ASSERT_EQ(::chown(install_.path("home/quarlinde.setup/scripts/startup.dal").c_str(), 4321, 4321), 0);
    EXPECT_TRUE(startup_output().empty());
    EXPECT_NE(console.find("owned by another user"), std::string::npos) << console;
}

// Creation returns with the program still in progress: PRINT 1 has filled the queue and PRINT 2
// has not delivered anything yet.
TEST_F(ControlFileTest, the_startup_file_runs_until_it_blocks) {
    write_private("home/quarlinde.setup/scripts/startup.dal", "PRINT 1; PRINT 2;");
    const int32_t slot = open();
    DalProcess* p = at(slot);
    EXPECT_EQ(p->state, kProcessRunning) << "stopped at the first output";
    EXPECT_EQ(read_queue(p), std::vector<OutValue>{text_value("1", 1)});
}

// ---- Connecting ------------------------------------------------------------------

class ConnectTest : public SessionTest {
  protected:
    static inline int opens = 0;
    static inline std::string seen_options;
    void SetUp() override {
        SessionTest::SetUp();
        opens = 0;
        seen_options.clear();
    }
    void register_client() {
        DalClientServices client;
        client.open_connection = [](const char*, const char*, const char*, const char* options,
                                    int16_t*) -> int16_t {
            ++opens;
            seen_options = options != nullptr ? options : "<none>";
            return 0;
        };
        register_dal_client_services(client);
    }
    // The servers' lines of connect.def, where communications finds their details.
    void connect_def(const std::string& lines) { install_.write_file("setup/connect.def", lines); }
    int16_t create(const char* user, const char* password, const char* options, const char* server,
                   int16_t* error_class = nullptr) {
        int32_t slot = -1;
        const int16_t code = cl_create(&slot, user, password, options, server, error_class);
        // Only a successful creation is recorded, so sessions.back() is a live session and later
        // kills do not touch a slot that was released.
        if (code == 0) sessions.push_back(slot);
        return code;
    }
};

TEST_F(ConnectTest, no_user_and_no_server_connect_nothing) {
    register_client();
    EXPECT_EQ(create(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(create("", "", "", ""), 0);
    EXPECT_EQ(opens, 0);
}

// The same empty user is refused with the first line of connect.def and accepted with the second,
// although no client is registered in either case. The file is rewritten between the creations, so
// the second one has to see the new line.
TEST_F(ConnectTest, a_server_that_names_a_database_needs_a_user) {
    connect_def("far:tcp:\\dbsales\n");
    int16_t error_class = 0;
    EXPECT_EQ(create("", nullptr, "", "far", &error_class), kUserNameRequired);
    EXPECT_EQ(error_class, kErrorClassClient);
    EXPECT_EQ(global_session.error, kUserNameRequired);
    EXPECT_EQ(global_session.error_class, kErrorClassClient);
    EXPECT_EQ(processes_in_use, 0) << "the slot is released";
    connect_def("far:mem:\\pmem\n");
    EXPECT_EQ(create("", nullptr, "", "far"), 0);
}

// register_client is deliberately not called. The failed creation was the only one, so the slot
// and the clone must both be gone.
TEST_F(ConnectTest, a_user_without_a_client_has_no_connection) {
    int32_t slot = -1;
    EXPECT_EQ(cl_create(&slot, "u", "pw", "", "", nullptr), kNoOpenConnection);
    EXPECT_EQ(global_session.error, kNoOpenConnection);
    EXPECT_EQ(processes_in_use, 0);
    EXPECT_EQ(proc_clone.process, nullptr);
}

TEST_F(ConnectTest, the_local_server_name_opens_nothing_and_the_password_is_kept) {
    EXPECT_EQ(create("u", "a-password-longer-than-thirty-one-characters", "", "quarlindehost"), 0);
    // The stored password is cut to its first 31 characters, and the session is still created
    // without an error.
    EXPECT_STREQ(at(sessions.back())->password, "a-password-longer-than-thirty-o");
    EXPECT_EQ(create("", "secret", "", ""), 0);
    EXPECT_STREQ(at(sessions.back())->password, "") << "kept only with a user name";
    EXPECT_EQ(std::string(global_session.item1).find("secret"), std::string::npos);
}

// With 0x100 set, the options passed to cl_create are used and also written to
// kItemStoredConnection. With 0x200 set, the text of kItemGivenConnection replaces them, so
// "\ytwo" arrives although "\xone" was passed.
TEST_F(ConnectTest, options_are_stored_in_218_or_taken_from_219) {
    register_client();
    numbers[kItemDalGlobalSettings.id] = 7 | 0x100;
    EXPECT_EQ(create("u", nullptr, "\\xone", "srv"), 0);
    EXPECT_EQ(texts[kItemStoredConnection.id], "\\xone");
    EXPECT_EQ(seen_options, "\\xone");
    for (int32_t slot : std::vector<int32_t>(sessions)) kill(slot);
    numbers[kItemDalGlobalSettings.id] = 7 | 0x200;
    texts[kItemGivenConnection.id] = "\\ytwo";
    EXPECT_EQ(create("u", nullptr, "\\xone", "srv"), 0);
    EXPECT_EQ(seen_options, "\\ytwo");
}

}  // namespace
}  // namespace qx::test

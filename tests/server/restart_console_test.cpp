// qxds on an installation laid out by tools/make-installation (the build's unicode
// folder linked in), through a pty as `make run` starts it: the first start restarts
// cold to Online, the next ones warm with the same restart id, and "halt" ends each
// with status 0, typed at the server's own console or at a qxcon attached to a server
// started with "-b"; a start after a kill -9 recovers warm. Rows committed at the
// console are there after either restart, rolled-back and uncommitted ones are not.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/program_fixture.h"
#include "tests/support/child_process.h"

namespace qx::test {
namespace {

constexpr int kRestartLimitMs = 180000;  // a sanitized cold start makes two databases

class RestartConsole : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // The script lays out bin/ and the environment file itself.
        ::unlink((bin_ + "/qxcon").c_str());
        ::unlink((bin_ + "/tikm").c_str());
        ::unlink(install_.path("home/quarlinde.setup/qxds.env").c_str());
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
        ASSERT_EQ(make_installation(), 0);
        EXPECT_EQ(item(300), install_.home() + "/master");
        EXPECT_EQ(item(407), "YES");
        EXPECT_EQ(item(190), "") << "the system session opens its connection";
        write_env_item(302, server_name_);  // a name of this test's own, as ProgramTest's
    }
    // tools/make-installation <build> <home>: its exit status.
    int make_installation() {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/bash", "bash", QX_MAKE_INSTALLATION, QX_BUILD_DIR, install_.home().c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    // qxds as `make run` starts it: in the foreground, working in the installation.
    void start_foreground(PtyProcess& p, const std::vector<std::string>& environment = {}) {
        ASSERT_TRUE(p.start({bin_ + "/qxds", "-d", "-r", install_.home()}, install_.home(), environment));
    }
    void wait_online(PtyProcess& p) {
        ASSERT_TRUE(p.wait_for(" Server recovery successful. The transaction manager is active.", kRestartLimitMs))
            << p.output();
        ASSERT_TRUE(p.wait_for("STATUS: Online.", 30000)) << p.output();
    }
    // The log files of the master folder, where the first databases' Log location
    // puts them.
    std::set<std::string> logs() {
        std::set<std::string> names;
        DIR* folder = ::opendir(install_.path("home/master").c_str());
        if (folder == nullptr) return names;
        while (const dirent* e = ::readdir(folder)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".LOG") == 0) names.insert(name);
        }
        ::closedir(folder);
        return names;
    }
    // Every online log of restart id 1 ("A" then the restart id's letter "A").
    void expect_logs_of_the_first_restart(const char* when) {
        const std::set<std::string> found = logs();
        EXPECT_EQ(found.count("AA000001.LOG"), 1u) << when;
        for (const std::string& name : found) EXPECT_EQ(name.rfind("AA", 0), 0u) << when << ": " << name;
    }
    // Starts the server with the system password "console-test-7", waits until it is
    // Online and logs in at its console as "system"; the session's first prompt is shown.
    void start_logged_in(PtyProcess& server) {
        start_foreground(server, {"QUARLINDE_SYSTEM_PASSWORD=console-test-7"});
        wait_online(server);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server.wait_for(" 1: Login: ", 30000)) << server.output();
        server.type("system\r");
        ASSERT_TRUE(server.wait_for(" Password: ")) << server.output();
        server.type("console-test-7\r");
        ASSERT_TRUE(server.wait_for(" 1:      : Connected.\n", 30000)) << server.output();
        ASSERT_TRUE(server.wait_for(" 1:     1> ")) << server.output();
    }
    pid_t server_pid() {
        const std::string text = install_.read_file("home/.DS.pid");
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }
    void expect_ended_in_order(const char* when) {
        EXPECT_EQ(item(321), "0") << when;
        EXPECT_FALSE(install_.exists("home/.DS.pid")) << when;
        // The Admin gateway (tolv) ends itself within 2 seconds once the server's "adm"
        // service is gone; its record goes with it.
        int32_t left = services();
        for (int i = 0; i < 500 && left > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = services();
        }
        EXPECT_LE(left, 0) << when << ": no ServiceRecord or console rings are left";
    }
};

TEST_F(RestartConsole, first_start_is_cold_later_ones_warm_and_halt_ends_each_with_status_zero) {
    PtyProcess cold;
    start_foreground(cold);
    ASSERT_TRUE(cold.wait_for(" SERVER NEWLY INSTALLED, cold start in progress...", 60000)) << cold.output();
    wait_online(cold);
    if (HasFatalFailure()) return;
    EXPECT_EQ(item(407), "NO");
    expect_logs_of_the_first_restart("cold");
    EXPECT_EQ(logs().count("TEMP.LOG"), 0u);
    cold.type("halt\r");
    EXPECT_EQ(cold.wait_exit(60000), 0) << cold.output();
    expect_ended_in_order("cold");

    PtyProcess warm;
    start_foreground(warm);
    ASSERT_TRUE(warm.wait_for(" Server recovery in progress...", 60000)) << warm.output();
    wait_online(warm);
    if (HasFatalFailure()) return;
    EXPECT_EQ(warm.output().find("SERVER NEWLY INSTALLED"), std::string::npos) << warm.output();
    expect_logs_of_the_first_restart("warm");
    warm.type("halt\r");
    EXPECT_EQ(warm.wait_exit(60000), 0) << warm.output();
    expect_ended_in_order("warm");

    // In the background, "halt" typed at an attached qxcon.
    PtyProcess background;
    ASSERT_TRUE(background.start({bin_ + "/qxds", "-b", "-r", install_.home()}, install_.home()));
    EXPECT_EQ(background.wait_exit(kRestartLimitMs), 0) << background.output();
    const pid_t server = server_pid();
    ASSERT_GT(server, 0);
    PtyProcess console;
    ASSERT_TRUE(console.start({bin_ + "/qxcon", server_name_}, install_.home()));
    ASSERT_TRUE(console.wait_for("STATUS: Online.", kRestartLimitMs)) << console.output();
    EXPECT_NE(console.output().find(" Server recovery in progress..."), std::string::npos) << console.output();
    console.type("halt\r");
    EXPECT_EQ(console.wait_exit(60000), 0) << console.output();
    for (int i = 0; i < 1500 && !process_ended(server); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(process_ended(server)) << "the server ended";
    expect_ended_in_order("background");
    expect_logs_of_the_first_restart("background");
    const std::string log = install_.read_file("home/quarlinde.setup/qxds.log");
    EXPECT_NE(log.find(" Quarlinde 4.0.39, Server Shutdown.\n"), std::string::npos) << log;
}

// The restart file of a halted installation cut to half (records the log shows lost):
// the start refuses and names the restart file, not a log file, and "-b" waits for the
// start's end and exits 1 with its error (an undamaged one exits 0 once Online, above).
TEST_F(RestartConsole, a_background_start_ending_in_error_exits_1_and_names_the_restart_file) {
    PtyProcess cold;
    start_foreground(cold);
    wait_online(cold);
    if (HasFatalFailure()) return;
    cold.type("halt\r");
    ASSERT_EQ(cold.wait_exit(60000), 0) << cold.output();

    std::string restart = install_.read_file("home/master/RESTART.SQL");
    restart.resize(restart.size() / 2);
    install_.write_file("home/master/RESTART.SQL", restart);
    PtyProcess damaged;
    ASSERT_TRUE(damaged.start({bin_ + "/qxds", "-b", "-r", install_.home()}, install_.home()));
    EXPECT_EQ(damaged.wait_exit(kRestartLimitMs), 1) << damaged.output();
    EXPECT_NE(damaged.output().find("STATUS: Error."), std::string::npos) << damaged.output();
    EXPECT_NE(damaged.output().find("The restart file is corrupted or empty"), std::string::npos) << damaged.output();
    EXPECT_EQ(damaged.output().find("on a log file"), std::string::npos) << damaged.output();
    const std::string log = install_.read_file("home/quarlinde.setup/qxds.log");
    EXPECT_NE(log.find("Restart file RESTART.SQL lacks records: log file AA000001.LOG"), std::string::npos) << log;
    // The server stays in its error standby, for a console to halt it: ended here.
    const pid_t server = server_pid();
    EXPECT_GT(server, 0) << "the server waits in its error standby";
    if (server > 0 && ::kill(server, SIGKILL) == 0) {
        for (int i = 0; i < 1500 && !process_ended(server); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A server killed while Online leaves its pid file, its service record and item 321;
// the next start meets them, recovers from the restart file and the log, and comes
// Online with the same restart id.
TEST_F(RestartConsole, a_start_after_a_kill_recovers_warm_to_online) {
    PtyProcess cold;
    start_foreground(cold);
    wait_online(cold);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::kill(cold.pid(), SIGKILL), 0);
    EXPECT_EQ(cold.wait_exit(60000), 128 + SIGKILL);
    EXPECT_TRUE(install_.exists("home/.DS.pid")) << "the dead server's pid file";
    EXPECT_NE(item(321), "0");

    PtyProcess again;
    start_foreground(again);
    ASSERT_TRUE(again.wait_for(" Server recovery in progress...", 60000)) << again.output();
    wait_online(again);
    if (HasFatalFailure()) return;
    EXPECT_EQ(again.output().find("SERVER NEWLY INSTALLED"), std::string::npos) << again.output();
    EXPECT_EQ(item(407), "NO");
    expect_logs_of_the_first_restart("after the kill");
    again.type("halt\r");
    EXPECT_EQ(again.wait_exit(60000), 0) << again.output();
    expect_ended_in_order("after the kill");
}

// The install script of the first start creates d1 .. d6, printing "created n" after
// each answer; the server is killed once "created 3" is shown. The next start (item
// 407 still "YES", the restart file kept) restarts warm and runs the install script
// again, now with "recover database dn;" for each printed n: each is there.
TEST_F(RestartConsole, a_first_start_killed_inside_its_install_script_keeps_every_answered_database) {
    std::string create;
    for (int n = 1; n <= 6; ++n) {
        create += "create database d" + std::to_string(n) + ";\nprint 'created " + std::to_string(n) + "';\n";
    }
    install_.write_file("home/setup/install.dal", create);
    PtyProcess first;
    start_foreground(first);
    ASSERT_TRUE(first.wait_for("created 3", kRestartLimitMs)) << first.output();
    const pid_t server = server_pid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    first.wait_exit(60000);
    std::vector<int> printed;
    for (int n = 1; n <= 6; ++n) {
        if (first.output().find("created " + std::to_string(n)) != std::string::npos) printed.push_back(n);
    }
    EXPECT_EQ(item(407), "YES");
    EXPECT_TRUE(install_.exists("home/master/RESTART.SQL"));
    EXPECT_TRUE(install_.exists("home/.DS.pid")) << "the dead server's pid file";
    EXPECT_NE(item(321), "0");

    std::string recover;
    for (int n : printed) {
        recover += "recover database d" + std::to_string(n) + ";\nprint 'present " + std::to_string(n) + "';\n";
    }
    install_.write_file("home/setup/install.dal", recover);
    PtyProcess again;
    start_foreground(again);
    // Still a new installation to the start-up; the restart itself goes on warm from the
    // kept restart file, or the databases would be unknown to a new Master.
    ASSERT_TRUE(again.wait_for(" SERVER NEWLY INSTALLED, cold start in progress...", 60000)) << again.output();
    wait_online(again);
    if (HasFatalFailure()) return;
    expect_logs_of_the_first_restart("after the killed install script");
    for (int n : printed) {
        EXPECT_NE(again.output().find("present " + std::to_string(n)), std::string::npos) << n << "\n" << again.output();
    }
    EXPECT_EQ(again.output().find("Execution of install script failed"), std::string::npos) << again.output();
    EXPECT_EQ(item(407), "NO");
    again.type("halt\r");
    EXPECT_EQ(again.wait_exit(60000), 0) << again.output();
    expect_ended_in_order("after the killed install script");
}

// An administrator logs in at the console as "system" with the password the server's
// environment gives it, opens the Master and runs a SELECT with PRINTALL: its rows are
// printed on the console.
TEST_F(RestartConsole, a_select_typed_at_the_console_prints_its_rows) {
    PtyProcess server;
    start_logged_in(server);
    if (HasFatalFailure()) return;
    const size_t typed = server.output().size();
    server.type("open database Master alias m; use database m;\r");
    ASSERT_TRUE(server.wait_for(" 1:     2> ")) << server.output();
    server.type("select Name from SysObjects order by Name; printall;\r");
    ASSERT_TRUE(server.wait_for(" 1:     3> ")) << server.output();
    server.type("go\r");
    ASSERT_TRUE(server.wait_for(" 1:      : Done OK.\n", 60000)) << server.output();
    // Names of the Master's tables that were not typed: only the rows print them.
    const std::string shown = server.output().substr(typed);
    // Each row is a line of the session's output.
    std::vector<size_t> at;
    for (const char* name : {"SysTables", "SysUsers", "SysViews"}) {
        at.push_back(shown.find(std::string(" 1:      > ") + name + "\n"));
        EXPECT_NE(at.back(), std::string::npos) << name << "\n" << shown;
    }
    EXPECT_TRUE(at[0] < at[1] && at[1] < at[2]) << "in the order asked\n" << shown;
    server.type("halt\r");
    EXPECT_EQ(server.wait_exit(60000), 0) << server.output();
    expect_ended_in_order("after the SELECT");
}

// Rows typed at the console: what a transaction committed is there after an orderly
// restart and after a kill; what was rolled back, and what a transaction had not
// committed when the server was killed, is not.
TEST_F(RestartConsole, committed_rows_outlive_restarts_and_others_do_not) {
    // Types one batch; true once the line it prints ("mark") is shown.
    const auto batch = [](PtyProcess& server, const std::string& text, const std::string& mark) {
        server.type(text + "\r");
        server.type("go\r");
        return server.wait_for(" 1:      > " + mark + "\n", 60000);
    };
    // The rows of the table as the console prints them after the batch's "go".
    const auto rows = [&](PtyProcess& server, const std::string& mark) {
        const size_t typed = server.output().size();
        if (!batch(server, "open database Keep alias k; use database k; select a from kept order by a; printall; print '" +
                               mark + "';",
                   mark))
            return std::string("(no answer)");
        std::string shown;
        const std::string output = server.output();
        const std::string go = " 1:      > go\n";
        const size_t from = output.find(go, typed);
        if (from == std::string::npos) return std::string("(no go)");
        for (size_t at = output.find(" 1:      > ", from + go.size()); at != std::string::npos;
             at = output.find(" 1:      > ", at + 1)) {
            const size_t end = output.find('\n', at);
            shown += output.substr(at + 11, end - at - 11) + ";";
        }
        return shown;
    };

    PtyProcess first;
    start_logged_in(first);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(batch(first,
                      "create database Keep; open database Keep alias k; use database k; create table kept (a integer); "
                      "insert into kept values (1); begin; insert into kept values (2); update kept set a = 12 where a = 2; "
                      "commit; begin; insert into kept values (3); delete from kept where a = 1; rollback; print 'made';",
                      "made"))
        << first.output();
    first.type("halt\r");
    EXPECT_EQ(first.wait_exit(60000), 0) << first.output();

    PtyProcess second;
    start_logged_in(second);
    if (HasFatalFailure()) return;
    EXPECT_EQ(rows(second, "after the halt"), "1;12;after the halt;") << second.output();
    ASSERT_TRUE(batch(second, "begin; insert into kept values (4); update kept set a = 10 where a = 1; print 'pending';",
                      "pending"))
        << second.output();
    ASSERT_EQ(::kill(second.pid(), SIGKILL), 0);
    EXPECT_EQ(second.wait_exit(60000), 128 + SIGKILL);

    PtyProcess third;
    start_logged_in(third);
    if (HasFatalFailure()) return;
    EXPECT_NE(third.output().find(" Server recovery in progress..."), std::string::npos) << third.output();
    EXPECT_EQ(rows(third, "after the kill"), "1;12;after the kill;") << third.output();
    third.type("halt\r");
    EXPECT_EQ(third.wait_exit(60000), 0) << third.output();
}

// Objects made by the data-definition statements at the console are described, read and
// ordered the same after a restart, whose dictionary is loaded from their rows.
TEST_F(RestartConsole, defined_objects_are_described_the_same_after_a_restart) {
    // Types one batch; the lines the session printed after its "go", up to the mark.
    const auto batch = [](PtyProcess& server, const std::string& text, const std::string& mark) {
        const size_t typed = server.output().size();
        server.type(text + " print '" + mark + "';\r");
        server.type("go\r");
        if (!server.wait_for(" 1:      > " + mark + "\n", 60000)) return std::string("(no answer)");
        const std::string output = server.output();
        const std::string go = " 1:      > go\n";
        const size_t from = output.find(go, typed);
        if (from == std::string::npos) return std::string("(no go)");
        std::string shown;
        for (size_t at = output.find(" 1:      > ", from + go.size()); at != std::string::npos;
             at = output.find(" 1:      > ", at + 1)) {
            const size_t end = output.find('\n', at);
            shown += output.substr(at + 11, end - at - 11) + ";";
        }
        return shown;
    };
    const std::string show =
        "open database Defs alias d; use database d;"
        "QXCTL 1 = 4; describe tables into t; for each t print t->name;"
        "describe columns tq into c; for each c print c->name, c->type, c->len, c->nullsok;"
        "describe columns vq into v; for each v print v->name, v->type;"
        "select n, a, b from tq order by a, n; printall;"
        "select n from tq where a = 'B'; printall;"
        "select x, y from vq order by x; printall;"
        "select n from tu order by u, n; printall;";

    PtyProcess first;
    start_logged_in(first);
    if (HasFatalFailure()) return;
    const std::string made = batch(first,
                                   "create database Defs; open database Defs alias d; use database d;"
                                   "create domain ci char(4) order as case insensitive;"
                                   "create table tq (n integer, a ci, b varchar(8));"
                                   "create index iq on table tq (a);"
                                   "create view vq (x, y) as select n, a from tq where n > 1;"
                                   "create default dq on tq.b as 'none';"
                                   "create rule rq on table tq as n > 0;"
                                   "insert into tq (n, a) values (1, 'b'); insert into tq (n, a) values (2, 'A');"
                                   "insert into tq (n, a) values (3, 'a'); comment on table tq is 'kept';"
                                   "create domain cu unicode(8) order as case insensitive;"
                                   "create table tu (n integer, u cu); insert into tu values (1, 'b');"
                                   "insert into tu values (2, 'A'); insert into tu values (3, 'a');"
                                   "close database d;",
                                   "made");
    ASSERT_EQ(made, "made;") << first.output();
    const std::string before = batch(first, show, "shown");
    EXPECT_NE(before.find(";tq;tu;vq;n 3 4 $TRUE;a 9 4 $TRUE;b 12 8 $TRUE;x 3;y 9;2 A    none;3 a    none;1 b    none;1;2 A;3 a;"
                          "2;3;1;"),
              std::string::npos)
        << before;
    first.type("halt\r");
    EXPECT_EQ(first.wait_exit(60000), 0) << first.output();

    PtyProcess second;
    start_logged_in(second);
    if (HasFatalFailure()) return;
    EXPECT_EQ(batch(second, show, "shown"), before) << second.output();
    second.type("insert into tq (n, a) values (-1, 'c');\r");
    second.type("go\r");
    EXPECT_TRUE(second.wait_for(" 1: ERROR> #-12060 ", 60000)) << "the rule holds: " << second.output();
    second.type("halt\r");
    EXPECT_EQ(second.wait_exit(60000), 0) << second.output();
}

// The install script of a new installation makes d1, backs it up and takes a
// checkpoint; the server goes Online, and the backup's folder is there after a halt
// and after the next start. A new installation has no backup location of its own: the
// script names one.
TEST_F(RestartConsole, an_install_script_backs_up_its_database_and_the_backup_outlives_restarts) {
    ::mkdir(install_.path("home/backups").c_str(), 0700);
    install_.write_file("home/setup/install.dal", "create database d1;\nbackup database d1 in location '" +
                                                      install_.path("home/backups/") +
                                                      "';\nserver checkpoint;\nprint 'installed';\n");
    auto backup_folders = [&] {
        std::vector<std::string> found;
        const std::string home = install_.home();
        for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
            const std::string name = e.path().filename().string();
            if (e.is_directory() && name.size() > 4 && name.compare(name.size() - 4, 4, ".bup") == 0) {
                found.push_back(e.path().string().substr(home.size()));
            }
        }
        return found;
    };
    PtyProcess first;
    start_foreground(first);
    ASSERT_TRUE(first.wait_for("installed", kRestartLimitMs)) << first.output();
    wait_online(first);
    if (HasFatalFailure()) return;
    EXPECT_EQ(first.output().find("ERROR>"), std::string::npos) << first.output();
    first.type("halt\r");
    EXPECT_EQ(first.wait_exit(60000), 0) << first.output();
    const std::vector<std::string> made = backup_folders();
    ASSERT_EQ(made, std::vector<std::string>{"/backups/d1.bup"}) << "d1's backup folder";

    PtyProcess again;
    start_foreground(again);
    wait_online(again);
    if (HasFatalFailure()) return;
    EXPECT_EQ(backup_folders(), made);
    again.type("halt\r");
    EXPECT_EQ(again.wait_exit(60000), 0) << again.output();
    EXPECT_EQ(backup_folders(), made);
}

// qxds killed (SIGKILL at a crash point armed through its environment) inside CREATE
// DATABASE before its commit, inside a second BACKUP DATABASE once its Master rows are
// written, and inside RESTORE DATABASE once it has deleted a set; each next start
// recovers warm to Online and runs the install script again (item 407 is still
// "YES"). Nothing committed is lost: the killed CREATE's name can be created again,
// only the whole backup is registered, and a RESTORE then gives every committed row.
TEST_F(RestartConsole, a_server_killed_inside_create_backup_and_restore_comes_online_with_nothing_lost) {
    ::mkdir(install_.path("home/backups").c_str(), 0700);
    const std::string backup = "backup database d1 in location '" + install_.path("home/backups/") + "';\n";
    const std::string insert = "open database d1 alias d; use database d; insert into kept values (%);\nclose database d;\n";
    const auto row = [&](int n) {
        std::string text = insert;
        text.replace(text.find('%'), 1, std::to_string(n));
        return text;
    };
    struct Start {
        std::string script;
        const char* crash_at;  // null: the start runs to Online
        const char* shown;     // printed before the crash point
        const char* not_shown;
    };
    const Start starts[] = {
        {"create database d1;\nopen database d1 alias d; use database d; create table kept (a integer);\nclose database d;\n" +
             row(1) + row(2) + "print 'filled';\ncreate database d2;\nprint 'created d2';\n",
         "datadic.create_database.before_commit:2", "filled", "created d2"},
        {"recover database d1;\ncreate database d2;\nprint 'created d2';\n" + backup + "print 'backed up';\n" + row(3) +
             backup + "print 'backed up again';\n",
         "bup.after_rows:2", "backed up", "backed up again"},
        {"recover database d1;\nrecover database d2;\nrestore database d1;\nprint 'restored';\n",
         "restore.after_set_delete:3", nullptr, "restored"},
        {"recover database d1;\nrecover database d2;\nrestore database d1;\nprint 'restored';\n"
         "open database d1 alias d; use database d; select a from kept order by a; printall;\nclose database d;\n"
         "open database Master alias m; use database m; select BackupNo from SysBackups; printall;\nclose database m;\n"
         "print 'checked';\n",
         nullptr, "checked", nullptr},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.crash_at != nullptr ? start.crash_at : "the last start");
        install_.write_file("home/setup/install.dal", start.script);
        PtyProcess server;
        std::vector<std::string> environment;
        if (start.crash_at != nullptr) environment.push_back(std::string("QX_CRASH_AT=") + start.crash_at);
        start_foreground(server, environment);
        if (start.crash_at != nullptr) {
            EXPECT_EQ(server.wait_exit(kRestartLimitMs), 128 + SIGKILL) << server.output();
            EXPECT_EQ(item(407), "YES");
        } else {
            wait_online(server);
            if (HasFatalFailure()) return;
            EXPECT_EQ(item(407), "NO");
        }
        const std::string output = server.output();
        if (start.shown != nullptr) {
            EXPECT_NE(output.find(start.shown), std::string::npos) << output;
        }
        if (start.not_shown != nullptr) {
            EXPECT_EQ(output.find(start.not_shown), std::string::npos) << output;
        }
        EXPECT_EQ(output.find("ERROR>"), std::string::npos) << output;
        EXPECT_EQ(output.find("Execution of install script failed"), std::string::npos) << output;
        if (start.crash_at == nullptr) {
            // Every committed row, the third replayed from the log; one backup, the first.
            EXPECT_NE(output.find(" 0:      > restored\n 0:      > 1\n 0:      > 2\n 0:      > 3\n 0:      > 1\n"
                                  " 0:      > checked\n"),
                      std::string::npos)
                << output;
            server.type("halt\r");
            EXPECT_EQ(server.wait_exit(60000), 0) << server.output();
            expect_ended_in_order("after the kills");
        }
    }
    expect_logs_of_the_first_restart("after the kills");
}

}  // namespace
}  // namespace qx::test

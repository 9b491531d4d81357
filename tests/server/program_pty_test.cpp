// The program on a pseudo-terminal: the real qxds in a temporary installation, and the
// program's entry with scripted tables (front_end_host) for the front end and qxcon.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/base/app_type.h"
#include "common/memory/system_heap.h"
#include "comms/brands/brand_table.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "tests/server/control_fixture.h"
#include "tests/server/program_fixture.h"
#include "tests/support/pty_driver.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ProgramTest, HelpAndVersionExitOneWithoutPublishing) {
    PtyProcess help;
    start(help, QX_QXDS_PROGRAM, {"-h"});
    EXPECT_EQ(help.wait_exit(), 1);
    EXPECT_NE(help.output().find("qxds [-b] [-v] [-r <runtime directory>] [-h]\n\n"
                                 "The following are valid command line options:\n"),
              std::string::npos)
        << help.output();
    PtyProcess version;
    start(version, QX_QXDS_PROGRAM, {"-v"});
    EXPECT_EQ(version.wait_exit(), 1);
    EXPECT_NE(version.output().find("Data Server\nVersion: 4.0.39\n"), std::string::npos);
    EXPECT_FALSE(install_.exists("home/procs"));
}

// The data server opens and the system session connects to it over the SQL client (no
// item 190 here); its "server restart;" fails without a master folder, so the server
// waits in standby after the error until "halt", which ends it with status 1 and
// undoes everything.
TEST_F(ProgramTest, AForegroundStartWhoseRestartFailsWaitsInStandbyAndHaltLeavesNothing) {
    PtyProcess p;
    start(p, QX_QXDS_PROGRAM, {"-d"});
    ASSERT_TRUE(p.wait_for("   STATUS: Error.\n", 30000)) << p.output();
    ASSERT_TRUE(p.wait_for(" 0:     1> ")) << p.output();
    p.type("halt\r");
    EXPECT_EQ(p.wait_exit(20000), 1);
    std::string out = p.output();
    EXPECT_NE(out.find("Quarlinde Data Server 4.0.39"), std::string::npos) << out;
    EXPECT_NE(out.find(" Server startup in progress..."), std::string::npos);
    EXPECT_NE(out.find(" 0:      : Creating server and communications subsystem..."), std::string::npos);
    EXPECT_NE(out.find(" 0:      : Server subsystem OK.\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0:      : System session connecting...\n 0:      : Connected.\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0:      : Server recovery in progress...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    ERROR: Server recovery failed. "), std::string::npos) << out;
    EXPECT_NE(out.find(" 0:      : Deleting server and communications subsystem.\n"), std::string::npos);
    EXPECT_FALSE(install_.exists("home/bin/.DS.pid"));
    EXPECT_EQ(item(321), "0");
    EXPECT_LE(services(), 0);
    // No session before the control layer starts, then the system session at work.
    EXPECT_EQ(p.raw_output().rfind("--:      > ", 0), 0u) << p.raw_output();
    EXPECT_NE(p.raw_output().find(" 0:  Busy> "), std::string::npos);
}

// The file functions inside the server: the system session's console writes a file,
// reads it back mapped onto a blob, lists its folder and removes it.
TEST_F(ProgramTest, FileFunctionsRunInTheSystemSessionsConsole) {
    PtyProcess p;
    start(p, QX_QXDS_PROGRAM, {"-d"});
    ASSERT_TRUE(p.wait_for(" 0:     1> ", 30000)) << p.output();
    const std::string folder = install_.path("console_files");
    p.type("$mkdir('" + folder + "'); $writefile('" + folder + "/c.txt', 'from the console');\r");
    p.type("GENERIC c = $listdir('" + folder + "'); FETCH FIRST OF c;\r");
    p.type("PRINT 'read:', (VARCHAR) $readfile('" + folder + "/c.txt'), $rows(c), c->name;\r");
    p.type("$delete('" + folder + "/c.txt'); $rmdir('" + folder + "'); PRINT 'gone:', $fileexists('" + folder +
           "');\rgo\r");
    ASSERT_TRUE(p.wait_for("gone: $FALSE", 20000)) << p.output();
    EXPECT_NE(p.output().find("read: from the console 1 c.txt"), std::string::npos) << p.output();
    p.type("halt\r");
    EXPECT_EQ(p.wait_exit(20000), 1);
}

// qxcon, the server's child, shows its lines and carries "halt"; it ends with the
// server's status.
TEST_F(ProgramTest, DefaultStartShowsTheServerLinesThroughQxcon) {
    PtyProcess p;
    start(p, QX_QXDS_PROGRAM, {});
    ASSERT_TRUE(p.wait_for("   STATUS: Error.\n", 30000)) << p.output();
    ASSERT_TRUE(p.wait_for(" 0:     1> ")) << p.output();
    p.type("halt\r");
    EXPECT_EQ(p.wait_exit(20000), 1);
    std::string out = p.output();
    EXPECT_NE(out.find("Quarlinde Data Server 4.0.39"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: Server recovery failed. "), std::string::npos) << out;
    EXPECT_LE(services(), 0);
    EXPECT_FALSE(install_.exists("home/bin/.DS.pid"));
}

TEST_F(ProgramTest, DefaultStartWithoutQxconReportsTheFailedExec) {
    ::unlink((bin_ + "/qxcon").c_str());
    PtyProcess p;
    start(p, QX_QXDS_PROGRAM, {});
    EXPECT_EQ(p.wait_exit(15000), 1);
    std::string out = p.output();
    EXPECT_NE(out.find("background execlp: No such file or directory"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to start the Quarlinde console (qxcon)"), std::string::npos);
    // The forked server serves on without a console: Ctrl-C's signal shuts it down.
    pid_t server = 0;
    for (int i = 0; i < 500 && (server = pid_file()) <= 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GT(server, 0) << "the server's pid file";
    ASSERT_EQ(::kill(server, SIGINT), 0);
    for (int i = 0; i < 1500 && !process_ended(server); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_ended(server)) << "the server ended";
}

TEST_F(ProgramTest, WithoutTickerTheClusterMemoryCannotStart) {
    ::unlink((bin_ + "/tikm").c_str());
    PtyProcess p;
    start(p, QX_QXDS_PROGRAM, {"-d"});
    EXPECT_EQ(p.wait_exit(15000), 1);
    EXPECT_NE(p.output().find("Could not initialize cluster memory"), std::string::npos)
        << p.output();
    EXPECT_EQ(services(), -1);  // nothing left: no space
}

// The front end with scripted tables, in the foreground.
TEST_F(ProgramTest, FrontEndPromptsLoginHistoryRunAndHalt) {
    PtyProcess p;
    start(p, QX_HOST_PROGRAM, {"-d"});
    ASSERT_TRUE(p.wait_for("   STATUS: Online.\n")) << p.output();
    // No "tolv" in the installation: the launcher answers ENOENT at once.
    EXPECT_NE(p.output().find(" 0:      : Admin server not started: 2\n"), std::string::npos);
    ASSERT_TRUE(p.wait_for(" 1: Login: ")) << p.output();
    p.type("ann\r");
    ASSERT_TRUE(p.wait_for(" Password: "));
    p.type("pw\r");
    ASSERT_TRUE(p.wait_for(" Password: **")) << p.output();
    ASSERT_TRUE(p.wait_for(" 1:      : Connected.\n")) << p.output();
    ASSERT_TRUE(p.wait_for(" 1:     1> "));
    // Ctrl-P on an empty history shows an empty line.
    p.type("\x10");
    p.type("print 'a';\r");
    ASSERT_TRUE(p.wait_for(" 1:     2> "));
    p.type("typed\x10");
    ASSERT_TRUE(p.wait_for(" 1:     2> print 'a';")) << p.output();
    p.type("\x0e");
    ASSERT_TRUE(p.wait_for(" 1:     2> typed")) << p.output();
    p.type("\x15go\r");  // the kill key empties the line
    ASSERT_TRUE(p.wait_for(" 1:      > print 'a';\n")) << p.output();
    ASSERT_TRUE(p.wait_for(" 1:      : Done OK.\n"));
    p.type("forever;\x07");  // Ctrl-G: enter and run
    ASSERT_TRUE(p.wait_for(" 1:  Busy> ")) << p.output();
    p.type("\x02");  // Ctrl-B
    ASSERT_TRUE(p.wait_for(" 1:      : Interrupted!\n")) << p.output();
    p.type("halt\r");
    ASSERT_TRUE(p.wait_for("   STATUS: Standby.\n")) << p.output();
    ASSERT_TRUE(p.wait_for("   STATUS: Synced.\n"));
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(item(321), "0");
}

TEST_F(ProgramTest, InterruptDuringTheStartShutsDownInOrder) {
    PtyProcess p;
    start(p, QX_HOST_PROGRAM, {"-d"}, {"QX_TEST_SLOW_START=1"});
    ASSERT_TRUE(p.wait_for("Creating server and communications subsystem...")) << p.output();
    p.type("\x03");
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
    std::string out = p.output();
    EXPECT_NE(out.find(" 0:      : De-initializing server environment.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   STATUS: Synced.\n"), std::string::npos);
    EXPECT_EQ(out.find("ERROR"), std::string::npos);
    EXPECT_EQ(out.find("STATUS: Online."), std::string::npos);
}

// "-b": the parent waits for the published name and the shared-memory protocol.
TEST_F(ProgramTest, BackgroundStartTimesOutThenSucceedsOnThePublication) {
    PtyProcess p;
    start(p, QX_HOST_PROGRAM, {"-b"}, {"QX_TEST_BACKGROUND_POLLS=20", "QX_TEST_UNPUBLISHED=1"});
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_NE(p.output().find("Timeout while waiting for the background server to publish itself"),
              std::string::npos)
        << p.output();
    // The server serves on; end it in order.
    pid_t server = 0;
    for (int i = 0; i < 100 && (server = pid_file()) == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GT(server, 0);
    EXPECT_EQ(::kill(server, 0), 0);
    ::kill(server, SIGINT);
    for (int i = 0; i < 300 && !process_ended(server); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_ended(server));

    // A shared-memory publication of the server's name and brand ends the wait at once.
    sql_what_am_i = kAppSharedMemoryManager;
    ASSERT_EQ(init_shared_resources(system_malloc, system_free, 1), 0);
    char published[64];
    brand_publish_name(published, sizeof published, "Quarlinde");
    ServiceError error{};
    int32_t shm = add_service(0, server_name_.c_str(), published, 4, &error);
    ASSERT_NE(shm, 0);
    PtyProcess q;
    start(q, QX_HOST_PROGRAM, {"-b"}, {"QX_TEST_BACKGROUND_POLLS=100", "QX_TEST_UNPUBLISHED=1"});
    EXPECT_EQ(q.wait_exit(), 0) << q.output();
    remove_service(shm);
    deinit_shared_resources();
    for (int i = 0; i < 100 && (server = pid_file()) == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GT(server, 0);
    ::kill(server, SIGINT);
    for (int i = 0; i < 300 && !process_ended(server); ++i) std::this_thread::sleep_for(20ms);
}

// qxcon in front of a server of a default start.
TEST_F(ProgramTest, QxconCarriesKeysHandsOverRunsTheEditorAndEndsWithTheServer) {
    install_.write_file("fakebin/vi", "#!/bin/sh\necho $$ > " + install_.path("vi.pid") + "\ncp \"$1\" " +
                                          install_.path("edited.txt") + "\n");
    ::chmod(install_.path("fakebin/vi").c_str(), 0700);
    std::string path = "PATH=" + install_.path("fakebin") + ":" + std::getenv("PATH");
    PtyProcess first;
    start(first, QX_HOST_PROGRAM, {}, {path});
    ASSERT_TRUE(first.wait_for(" 1: Login: ", 20000)) << first.output();
    first.type("ann\r");
    ASSERT_TRUE(first.wait_for(" Password: ")) << first.output();
    first.type("pw\r");
    ASSERT_TRUE(first.wait_for(" 1:     1> ")) << first.output();
    first.type("print 'x';\r");
    ASSERT_TRUE(first.wait_for(" 1:     2> "));
    first.type("\x07");  // run: the command log is complete
    ASSERT_TRUE(first.wait_for(" 1:      : Done OK.\n")) << first.output();
    first.type("vi\r");
    for (int i = 0; i < 200 && !install_.exists("edited.txt"); ++i) std::this_thread::sleep_for(20ms);
    // The line typed and the empty line of Ctrl-G.
    EXPECT_EQ(install_.read_file("edited.txt"), "print 'x';\n\n");
    // Ctrl-R ends this console; the server serves on. (Typed while "vi" still holds
    // the terminal in canonical mode it would be the reprint key: wait until the
    // editor is gone and the console has taken the terminal back.)
    const pid_t editor = static_cast<pid_t>(std::stol("0" + install_.read_file("vi.pid")));
    for (int i = 0; i < 500 && editor > 0 && !process_ended(editor); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    first.type("\x12");
    EXPECT_EQ(first.wait_exit(), 0);
    pid_t server = pid_file();
    ASSERT_GT(server, 0);
    EXPECT_EQ(::kill(server, 0), 0);

    PtyProcess second;
    ASSERT_TRUE(second.start({bin_ + "/qxcon", server_name_}, install_.root()));
    ASSERT_TRUE(second.wait_for("Quarlinde Data Server 4.0.39")) << second.output();
    PtyProcess third;
    ASSERT_TRUE(third.start({bin_ + "/qxcon", server_name_}, install_.root()));
    ASSERT_TRUE(second.wait_for("Releasing the console to another process.")) << second.output();
    EXPECT_EQ(second.wait_exit(), 0);
    ASSERT_TRUE(third.wait_for("Quarlinde Data Server 4.0.39")) << third.output();
    third.type("\r#halt\r");
    ASSERT_TRUE(third.wait_for("   STATUS: Synced.\n")) << third.output();
    EXPECT_EQ(third.wait_exit(), 0);
    for (int i = 0; i < 300 && !process_ended(server); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_ended(server));
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

TEST_F(ProgramTest, SecondServerOfTheSameNameEndsAtStepFiveWhileTheFirstServesOn) {
    PtyProcess first;
    start(first, QX_HOST_PROGRAM, {"-d"});
    ASSERT_TRUE(first.wait_for("   STATUS: Online.\n")) << first.output();
    EXPECT_EQ(item(321), "1");
    PtyProcess second;
    start(second, QX_HOST_PROGRAM, {"-d"});
    EXPECT_EQ(second.wait_exit(15000), 1);
    EXPECT_NE(second.output().find("    ERROR: Server already running.\n"), std::string::npos)
        << second.output();
    EXPECT_EQ(item(321), "1");
    first.type("halt\r");
    ASSERT_TRUE(first.wait_for("   STATUS: Synced.\n")) << first.output();
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(item(321), "0");
}

}  // namespace
}  // namespace qx::test

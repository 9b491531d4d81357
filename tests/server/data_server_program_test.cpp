// The real qxds on the default installation, through a pty: the start reaches its
// data server, the system session runs its first program, the cold start's recovery
// fails (the restart is built later) and the server waits in standby after an error,
// where the console words and DAL that needs no database work, until "halt".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/server/control_fixture.h"
#include "tests/server/program_fixture.h"
#include "tests/support/pty_driver.h"

namespace qx::test {
namespace {

class DefaultInstallation : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ::mkdir(install_.path("home/master").c_str(), 0700);
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
        write_env_item(300, install_.path("home/master"));
        write_env_item(407, "YES");
        write_env_item(190, server_name_);
        // A configured heap: 2 MB at start, grown by 64 KB blocks.
        write_env_item(309, "2097152");
        write_env_item(311, "65536");
        write_env_item(312, "100");
    }
    // Starts qxds in the foreground as `make run` does, working in the installation, and
    // waits for standby after the failed recovery.
    void start_to_standby(PtyProcess& p) {
        start(p, QX_QXDS_PROGRAM, {"-d", "-r", install_.home()});
        ASSERT_TRUE(p.wait_for(" 0:      > Quarlinde 4.0.39 (#4039;Unix;L-E;Linux) system session active.\n",
                               30000))
            << p.output();
        ASSERT_TRUE(p.wait_for("   STATUS: Standby.\n")) << p.output();
        ASSERT_TRUE(p.wait_for(" 0:      : SERVER NEWLY INSTALLED, cold start in progress...\n"));
        // The system user has no connection to a database yet.
        ASSERT_TRUE(p.wait_for(" 0: ERROR> #-12152 : \"[API]\"@client line 1: No open connection available.\n",
                               20000))
            << p.output();
        ASSERT_TRUE(p.wait_for("   STATUS: Error.\n", 20000)) << p.output();
        ASSERT_TRUE(p.wait_for(" 0:     1> ")) << p.output();
    }
    std::string protocol_log() { return install_.read_file("home/quarlinde.setup/qxds.log"); }
};

TEST_F(DefaultInstallation, StartsItsDataServerServesTheConsoleInStandbyAndHalts) {
    PtyProcess p;
    start_to_standby(p);
    const std::string started = p.output();
    EXPECT_NE(started.find(" 0:      : Server subsystem OK.\n"), std::string::npos) << started;
    EXPECT_NE(started.find(" 0:      : Connected.\n"), std::string::npos);

    p.type("#memory\r");
    ASSERT_TRUE(p.wait_for("Initial memory block size.............  2097152 (2048 K)\n")) << p.output();
    ASSERT_TRUE(p.wait_for("Virtual cache memory in use..........."));
    p.type("#timeslice 20000\r");
    ASSERT_TRUE(p.wait_for("New Time slice: 10000 ms.\n")) << p.output();
    p.type("ticks\r");
    ASSERT_TRUE(p.wait_for(" 0:      : Ticks: ")) << p.output();
    p.type("print 1+1;\r");
    p.type("go\r");
    ASSERT_TRUE(p.wait_for(" 0:      > 2\n")) << p.output();
    p.type("halt\r");
    EXPECT_EQ(p.wait_exit(20000), 1) << p.output();
    EXPECT_NE(p.output().find("    ERROR: Server recovery failed. -12152 : No open connection available.\n"),
              std::string::npos)
        << p.output();
    EXPECT_EQ(item(306).rfind("10.0", 0), 0u) << item(306);
    EXPECT_EQ(item(321), "0");
    EXPECT_FALSE(install_.exists("home/.DS.pid"));
    EXPECT_LE(services(), 0) << "no ServiceRecord or console rings are left";
    const std::string log = protocol_log();
    EXPECT_NE(log.find(" Quarlinde 4.0.39, Server Startup.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Quarlinde 4.0.39, Server Shutdown.\n"), std::string::npos) << log;
}

TEST_F(DefaultInstallation, AServerKilledInStandbyDoesNotStopTheNextStart) {
    PtyProcess first;
    start_to_standby(first);
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.wait_exit(), 128 + SIGKILL);
    EXPECT_EQ(item(321), "1") << "left set by the killed server";
    PtyProcess second;
    start_to_standby(second);
    second.type("halt\r");
    EXPECT_EQ(second.wait_exit(20000), 1) << second.output();
    EXPECT_EQ(item(321), "0");
}

}  // namespace
}  // namespace qx::test

// The start-up and shut-down machines over the data server and a scripted client layer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/container/qxfs_mount.h"
#include "common/files/file_switch.h"
#include "common/hooks/settings_access.h"
#include "common/process/ticker_start.h"
#include "common/settings/environment_file.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "server/control/control_state.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/core/server_settings.h"
#include "server/sessions/console_sessions.h"
#include "server/startup/control_machine.h"
#include "tests/common/child_process.h"
#include "tests/server/control_fixture.h"

namespace qx::test {
namespace {

using StartupTest = ControlTest;

// Keeps the state announcements, plain and error alike, in the order they came and drops the rest,
// so a test can count them and look at them by index.
std::vector<Msg> states_of(const std::vector<Msg>& messages) {
    std::vector<Msg> out;
    for (const Msg& m : messages) {
        if (m.code == kMsgState || m.code == kMsgStateError) out.push_back(m);
    }
    return out;
}

// Two things together make the start a cold one with a script: item 407 holds "YES" and
// setup/install.dal exists. The warm start below has the same script but another value in 407 and
// runs neither.
TEST_F(StartupTest, ColdStartWithInstallScriptGoesOnlineThroughEveryUndoLevel) {
    write_items({{407, "YES"}});
    install_.write_file("setup/install.dal", "print 'installed';\n");
    auto seen = run_to_state(kStateOnline);
    ASSERT_EQ(control_server.internal_state, kStateOnline);
    EXPECT_EQ(state_trace, (std::vector<int32_t>{1, 4, 6}));
    // The undo level rises with the steps but leaves numbers out, here 2, 5, 7, 10 and others. On
    // the way down after a failure those numbers are visited too, so the two directions can't be
    // compared level for level.
    EXPECT_EQ(undo_trace, (std::vector<int32_t>{0, 1, 3, 4, 6, 8, 9, 11, 19, 21, 25, 26}));
    auto states = states_of(seen);
    // Standby is announced on the way up, before online, and both carry the start-up as their
    // origin. A standby that comes from leaving online carries kOriginShutdown instead.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].value, kServerStandby);
    EXPECT_EQ(states[0].origin, kOriginStartup);
    EXPECT_EQ(states[1].value, kServerOnline);
    EXPECT_EQ(states[1].origin, kOriginStartup);
    EXPECT_TRUE(has_text(seen, kMsgComment, "SERVER NEWLY INSTALLED, cold start in progress..."));
    std::string sent;
    for (const auto& call : client.calls) sent += call + "\n";
    EXPECT_NE(sent.find("server restart cold;"), std::string::npos);
    EXPECT_NE(sent.find("execute file './setup/install.dal';"), std::string::npos);
    // The cold start resets its own request, so the next start is a warm one and does not run the
    // install script again.
    EXPECT_EQ(read_item(407), "NO");
    EXPECT_EQ(std::string(ServerName()), "qxds");
}

TEST_F(StartupTest, WarmStartLeavesOutInstallScriptAndColdStartItem) {
    // A value other than "YES" does not ask for a cold start, although the script is there. The
    // last check shows that such a value is also left as it was, not set to "NO".
    write_items({{407, "SOMETHING"}});
    install_.write_file("setup/install.dal", "print 'installed';\n");
    auto seen = run_to_state(kStateOnline);
    ASSERT_EQ(control_server.internal_state, kStateOnline);
    EXPECT_TRUE(has_text(seen, kMsgComment, "Server recovery in progress..."));
    for (const auto& call : client.calls) {
        EXPECT_EQ(call.find("execute file"), std::string::npos) << call;
        EXPECT_EQ(call.find("restart cold"), std::string::npos) << call;
    }
    EXPECT_EQ(read_item(407), "SOMETHING");
}

// A failure at each failing step of state 1 ends in state 0 through every level
// from the undo level reached down to 0.
struct StepFailure {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Highest undo level the trace may show. It is not the step's number: a failure at step 11 has
    // reached level 6, one at step 22 level 9.
    int32_t undo_reached;
    // Only the beginning of the announced text; what the server adds after it is not compared.
    const char* text;
    // Runs before the machine is driven. It is a plain function pointer, so the lambdas of the
    // table cannot capture and get the scripted client and the fixture as arguments.
    void (*arrange)(ScriptedClient&, ControlTest&);
};

class StartupFailureTest : public ControlTest, public ::testing::WithParamInterface<StepFailure> {};

// The server's environment file, relative to the installation's root.
std::string env_file_relative(ControlTest& t) {
    namespace fs = std::filesystem;
    // Searches the whole installation instead of fixing the folder here. The file must exist at
    // the time of the call, so callers that remove or cover it ask for the path first.
    for (const auto& entry : fs::recursive_directory_iterator(t.installation().root())) {
        if (entry.path().filename() == "qxds.env") {
            return fs::relative(entry.path(), t.installation().root()).string();
        }
    }
    // ASSERT macros return without a value and cannot be used in a function that returns a string.
    // The failure is recorded and the bare file name returned so that the caller can go on.
    ADD_FAILURE() << "no qxds.env under " << t.installation().root();
    return "qxds.env";
}

// Arranges one fault, runs the machine until it is down and checks three things: the last
// announcement is an error with the expected text, the levels were undone without a gap, and the
// final state is kStateDown.
TEST_P(StartupFailureTest, EndsInStateZeroThroughTheLevelsReached) {
    GetParam().arrange(client, *this);
    auto seen = run_to_end();
    auto states = states_of(seen);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().code, kMsgStateError);
    EXPECT_EQ(states.back().value, kServerSynced);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(states.back().text.rfind(GetParam().text, 0), 0u) << states.back().text;
    // Must stop the test here: with an empty trace the iterator below would be the end iterator,
    // and reading it is undefined.
    ASSERT_GE(undo_trace.size(), 2u);
    // The highest level reached, then every level down to 0.
    auto top = std::max_element(undo_trace.begin(), undo_trace.end());
    EXPECT_EQ(*top, GetParam().undo_reached);
    // From the first occurrence of the highest level to the end of the trace. For undo_reached 3
    // it has to be exactly 3, 2, 1, 0, so a skipped or repeated level fails.
    std::vector<int32_t> down(top, undo_trace.end());
    std::vector<int32_t> expected;
    for (int32_t l = GetParam().undo_reached; l >= 0; --l) expected.push_back(l);
    EXPECT_EQ(down, expected);
    EXPECT_EQ(control_server.internal_state, kStateDown);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartupFailureTest,
    ::testing::Values(
        StepFailure{"step2_mount", 1, "mount_qxfs_file_system() failed",
                    [](ScriptedClient&, ControlTest& t) {
                        // A plain file named "db" is taken for a container and has to mount. A
                        // folder of that name is not mounted and does not stop the start.
                        t.installation().write_file("db", "not a container");
                    }},
        StepFailure{"step5_name", 3, "Server name not found in environment.",
                    [](ScriptedClient&, ControlTest& t) {
                        // Item 321 is "1" while a server is up and "0" after it shut down. This
                        // case starts with it at "1", the next one without touching it; the empty
                        // name in item 302 ends both with the same text and level.
                        t.write_items({{321, "1"}});
                        t.write_items({{302, ""}});
                    }},
        StepFailure{"step6_name", 3, "Server name not found in environment.",
                    [](ScriptedClient&, ControlTest& t) {
                        t.write_items({{302, ""}});
                    }},
        StepFailure{"step3_environment", 1, "Unable to initialize server environment.",
                    [](ScriptedClient&, ControlTest& t) {
                        // A folder where the file belongs: it can be neither opened
                        // nor made.
                        std::string file = t.installation().path(env_file_relative(t));
                        // The path is looked up before the file goes, since the search finds it by
                        // its name on disk, and mkdir fails while the file is still there. An
                        // ASSERT in this lambda leaves only the lambda, not the test.
                        ASSERT_EQ(::unlink(file.c_str()), 0);
                        ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
                    }},
        StepFailure{"step9_server", 4, "Invalid server subsystem. -12788",
                    [](ScriptedClient&, ControlTest&) {
                        // The system heap cannot give the data server its block.
                        ControlTest::refuse_blocks_from(1 << 20);
                    }},
        StepFailure{"step9_server_with_secondary", 4,
                    "Invalid server subsystem. -12788 (-12071) : ",
                    [](ScriptedClient&, ControlTest&) {
                        // Its communications cannot add their external transports.
                        ControlTest::fail_external_transports(make_result(-12788, -12071));
                    }},
        StepFailure{"step11_timer", 6, "Unable to initialise the timer.",
                    [](ScriptedClient&, ControlTest&) {
                        // A ticker start that returns a value other than 0 counts as failed.
                        register_ticker_start({[]() -> int16_t { return 1; }});
                    }},
        StepFailure{"step16_client", 8, "Unable to access client subsystem.",
                    [](ScriptedClient& c, ControlTest&) { c.con_info = -1; }},
        StepFailure{"step18_login", 8, "Unable to open system session.",
                    [](ScriptedClient& c, ControlTest&) {
                        c.init_result = -1;
                        c.error_code = -12152;
                    }},
        StepFailure{"step19_submit", 9, "Error submitting program to system session.",
                    [](ScriptedClient& c, ControlTest&) {
                        // The same program text as in step22_check, but refused when it is sent.
                        // There it is accepted and fails when it runs, which gives another step
                        // and another message at the same undo level.
                        c.fail_send_containing = "system session active";
                    }},
        StepFailure{"step20_run", 9, "Error starting system session execution.",
                    [](ScriptedClient& c, ControlTest&) {
                        c.exec_result = -1;
                        c.error_code = -12152;
                    }},
        StepFailure{"step22_check", 9, "Error during system session execution. -12152",
                    [](ScriptedClient& c, ControlTest&) {
                        c.fail_run_containing = "system session active";
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, RecoveryFailureEndsInStandbyAfterErrorThroughLevelsNineteenToTen) {
    client.fail_run_containing = "server restart";
    // The recovery fails: the transaction manager keeps its crash error.
    auto seen = run_until([&] { return control_server.start_step >= 26; });
    ServerFigures::set_crash_error(-12691);
    // Messages are taken off as the machine runs, so those of the second leg are added to the
    // first. Otherwise the standby announcement could be missing from the two that are expected.
    for (const Msg& m : run_to_state(kStateStandbyError)) seen.push_back(m);
    ASSERT_EQ(control_server.internal_state, kStateStandbyError);
    auto states = states_of(seen);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].code, kMsgStateError);
    EXPECT_EQ(states[1].value, kServerError);
    EXPECT_EQ(states[1].text.rfind("Server recovery failed. -12152", 0), 0u) << states[1].text;
    // If level 19 was never reached, the range is empty and the comparison fails. After a failed
    // recovery the levels 16 to 12 are run as well; the ordinary ways from 19 to standby go from
    // 17 straight to 11. Both stop at 9, the level of standby.
    auto top = std::find(undo_trace.begin(), undo_trace.end(), 19);
    std::vector<int32_t> down(top, undo_trace.end());
    EXPECT_EQ(down, (std::vector<int32_t>{19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9}));
    // The database error report ran in the system session.
    std::string sent;
    for (const auto& call : client.calls) sent += call + "\n";
    EXPECT_NE(sent.find("server down error into $cursor;"), std::string::npos);
    EXPECT_EQ(SessionStatus(0), kSessionIdle);  // logged in for the administrator
}

// A failing install script leads to plain standby, not to standby after an error, and leaves the
// machine at kResumeStep with the undo level at 9. From there the started flag of the transaction
// manager is enough to go online.
TEST_F(StartupTest, InstallScriptFailureEndsInStandbyAndResumesAtStepThirtyOnManagerStart) {
    write_items({{407, "YES"}});
    install_.write_file("setup/install.dal", "x");
    client.fail_run_containing = "execute file";
    auto seen = run_to_state(kStateStandby);
    ASSERT_EQ(control_server.internal_state, kStateStandby);
    EXPECT_EQ(control_server.start_step, kResumeStep);
    auto top = std::find(undo_trace.begin(), undo_trace.end(), 21);
    std::vector<int32_t> down(top, undo_trace.end());
    // Levels 16 to 12 are left out here, unlike after a failed recovery.
    EXPECT_EQ(down, (std::vector<int32_t>{21, 20, 19, 18, 17, 11, 10, 9}));
    // The transaction manager starts again: the start-up resumes and goes online.
    client.fail_run_containing.clear();
    set_server_flags(kServerFlagTmStarted);
    seen = run_to_state(kStateOnline);
    ASSERT_EQ(control_server.internal_state, kStateOnline);
    EXPECT_TRUE(has_text(seen, kMsgComment,
                         "Server recovery successful. The transaction manager is active."));
}

TEST_F(StartupTest, ManagerStoppingWhileOnlineGoesToStandbyAndBackOnlineAtStepThirtyEight) {
    run_to_state(kStateOnline);
    ASSERT_EQ(control_server.internal_state, kStateOnline);
    // Forgets the levels of the start, which also contain 19, so that the search below finds the
    // 19 of the way down.
    undo_trace.clear();
    set_server_flags(kServerFlagTmStopped);
    auto seen = run_to_state(kStateStandby);
    ASSERT_EQ(control_server.internal_state, kStateStandby);
    EXPECT_EQ(std::vector<int32_t>(std::find(undo_trace.begin(), undo_trace.end(), 19),
                                   undo_trace.end()),
              (std::vector<int32_t>{19, 18, 17, 11, 10, 9}));
    auto states = states_of(seen);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].value, kServerStandby);
    // Nobody asked for a shut-down, yet this standby has the shut-down origin, because it is
    // reached from online and not from a start.
    EXPECT_EQ(states[0].origin, kOriginShutdown);
    set_server_flags(kServerFlagTmStarted);
    seen = run_to_state(kStateOnline);
    ASSERT_EQ(control_server.internal_state, kStateOnline);
    // Coming back online resumes after the recovery steps, so the recovery message of a full start
    // must not appear again.
    EXPECT_FALSE(has_text(seen, kMsgComment, "Server recovery in progress..."));
}

// Flags raised in the data server are acted on when the control machine is next driven: the rename
// shows up in ServerName after some polls, and the shutdown flag has the same effect as a call of
// control_shutdown.
TEST_F(StartupTest, FlagsOfTheDataServerShutDownAndRename) {
    MessageFilter(kFilterServerName);
    run_to_state(kStateOnline);
    ASSERT_EQ(set_server_name("renamed", 7), 0);  // raises the renamed flag
    // The new name is not visible at once after set_server_name, so the machine is driven until it
    // is.
    auto seen = run_until([&] { return std::string(ServerName()) == "renamed"; }, 50);
    EXPECT_TRUE(has_text(seen, kMsgServerName, "renamed"));
    set_server_flags(kServerFlagShutdownDue);
    seen = run_to_end();
    auto states = states_of(seen);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].value, kServerStandby);
    EXPECT_EQ(states[1].code, kMsgState);
    EXPECT_EQ(states[1].value, kServerSynced);
    EXPECT_EQ(states[1].origin, kOriginShutdown);
    EXPECT_FALSE(Check_Server()) << "the data server is closed";
}

// A client still connected over "mem": dropping it is work, so level 22 drops again
// at the next poll until a pass finds nothing more to do.
TEST_F(StartupTest, ShutdownWaitsAtLevelTwentyTwoWhileDroppingTheClientsIsWork) {
    run_to_state(kStateOnline);
    int32_t connection = 0;
    // Static, because the callback below captures nothing and can still reach it. It is set to 0
    // again on the next line since the initializer runs only once per process, even if the test is
    // repeated.
    static int opened = 0;
    opened = 0;
    // A result of 0 means only that the open was begun. The outcome comes through the callback as
    // 1 or -1, and both end the wait below, so a refused connection fails the ASSERT instead of
    // hanging on.
    ASSERT_EQ(NetOpen(
                  &connection, "mem", "qxds", nullptr,
                  [](int32_t, void*, Result32 status, void*, uint32_t) {
                      opened = status == 0 ? 1 : -1;
                      return 0;
                  },
                  nullptr),
              0);
    run_until([] { return opened != 0; });
    ASSERT_EQ(opened, 1);
    control_shutdown(kOriginShutdown);
    // Counts the times the condition is evaluated at level 22. A level that finished in one pass
    // would be seen there at most once, so two or more show that it was repeated.
    int polls_at_22 = 0;
    run_until([&] {
        if (control_server.undo_level == 22) ++polls_at_22;
        return control_server.internal_state == kStateDown;
    });
    EXPECT_EQ(control_server.internal_state, kStateDown);
    EXPECT_GE(polls_at_22, 2) << "level 22 waited for the drop";
    // The client's side of the connection outlives the server: its entry is still there, marked
    // broken, and the client has to close it itself.
    ASSERT_NE(net_connection(connection), nullptr);
    EXPECT_EQ(net_connection(connection)->state, kNetBroken) << "the client was dropped";
    NetClose(connection);
}

// Shut-down from each state: final state, value announced last, levels run.
struct ShutdownCase {
    const char* name;
    int32_t from_state;
    int32_t final_state;
    int32_t last_value;
    // Begins with the undo level at the moment the shut-down is asked for, since the test restarts
    // the trace with that level.
    std::vector<int32_t> levels;
};

// Levels from `top` down to 0, leaving out those in (skip_from, skip_to).
std::vector<int32_t> levels_down(int32_t top, int32_t skip_from = -1, int32_t skip_to = -1) {
    std::vector<int32_t> out;
    for (int32_t l = top; l >= 0; --l) {
        if (l < skip_from && l > skip_to) continue;
        out.push_back(l);
    }
    return out;
}

class ShutdownFromStateTest : public ControlTest, public ::testing::WithParamInterface<ShutdownCase> {};

// Drives the machine into the state of the case, restarts the trace, asks for the shut-down and
// compares the final state, the last value announced and the levels run. The switch has no
// default; a state it does not bring about is caught by the ASSERT after it.
TEST_P(ShutdownFromStateTest, EndsInTheStateOfTheTable) {
    const ShutdownCase& c = GetParam();
    // Bring the machine to the state first.
    switch (c.from_state) {
        case kStateStarting:
            run_until([&] { return control_server.start_step == 12; });
            break;
        case kStateStandby:
            // Standby without an error is reached through a failing install script, which needs
            // the cold start item and the file as well.
            client.fail_run_containing = "execute file";
            write_items({{407, "YES"}});
            install_.write_file("setup/install.dal", "x");
            run_to_state(kStateStandby);
            break;
        case kStateGoingOnline:
            run_until([&] { return control_server.start_step == 27; });
            break;
        case kStateOnline:
            run_to_state(kStateOnline);
            break;
        case kStateStandbyError:
            client.fail_run_containing = "server restart";
            run_to_state(kStateStandbyError);
            break;
        // First into standby after a failed recovery, then on towards online. The scripted failure
        // is cleared before the flag is set, so that it cannot stop the resumed start, and the
        // machine is caught at step 32, before it gets online.
        case kStateGoingOnlineError:
            client.fail_run_containing = "server restart";
            run_to_state(kStateStandbyError);
            client.fail_run_containing.clear();
            set_server_flags(kServerFlagTmStarted);
            run_until([&] { return control_server.start_step == 32; });
            break;
        // This state lies on the way from the failed recovery to standby, so the run must stop as
        // soon as it is seen; running to standby would pass it.
        case kStateLeavingOnlineError:
            client.fail_run_containing = "server restart";
            run_until([&] { return control_server.internal_state == kStateLeavingOnlineError; });
            break;
        case kStateStartingError:
            // Down after an error (8), then started again.
            client.fail_run_containing = "server restart";
            run_to_state(kStateStandbyError);
            control_shutdown(kOriginShutdown);
            run_to_end();
            ASSERT_EQ(control_server.internal_state, kStateDownError);
            client.fail_run_containing.clear();
            control_command(kCommandStart, 0, nullptr);
            run_until([&] { return control_server.start_step == 12; });
            break;
    }
    ASSERT_EQ(control_server.internal_state, c.from_state);
    // The trace then starts with the current level, as the lists of the table do: 26 for online, 9
    // for standby.
    undo_trace = {control_server.undo_level};
    control_shutdown(kOriginShutdown);
    auto seen = run_to_end();
    auto states = states_of(seen);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().value, c.last_value);
    EXPECT_EQ(control_server.internal_state, c.final_state);
    EXPECT_EQ(control_server.undo_level, 0);
    EXPECT_EQ(undo_trace, c.levels);
    EXPECT_FALSE(Check_Server()) << "the data server is closed";
}

// The four states without an error end in kStateDown with kServerSynced, the four with one in
// kStateDownError with kServerAborted. An earlier error therefore stays visible to the end, even
// in a new start. Shut-downs that begin above level 17 leave out 16 to 12.
INSTANTIATE_TEST_SUITE_P(
    States, ShutdownFromStateTest,
    ::testing::Values(
        ShutdownCase{"starting", kStateStarting, kStateDown, kServerSynced, levels_down(8)},
        ShutdownCase{"standby", kStateStandby, kStateDown, kServerSynced, levels_down(9)},
        ShutdownCase{"going_online", kStateGoingOnline, kStateDown, kServerSynced,
                     levels_down(19, 17, 11)},
        ShutdownCase{"online", kStateOnline, kStateDown, kServerSynced, levels_down(26, 17, 11)},
        ShutdownCase{"starting_error", kStateStartingError, kStateDownError, kServerAborted,
                     levels_down(8)},
        ShutdownCase{"standby_error", kStateStandbyError, kStateDownError, kServerAborted,
                     levels_down(9)},
        ShutdownCase{"going_online_error", kStateGoingOnlineError, kStateDownError,
                     kServerAborted, levels_down(21, 17, 11)},
        ShutdownCase{"leaving_online_error", kStateLeavingOnlineError, kStateDownError,
                     kServerAborted, levels_down(19, 17, 11)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, PlainFileDbIsMountedAsAContainerAndUnmountedAtTheEnd) {
    ASSERT_EQ(create_qxfs_file_system("db", 16, 0, 0, 128), 0);
    run_to_state(kStateOnline);
    ASSERT_EQ(control_server.internal_state, kStateOnline);
    EXPECT_TRUE(control_server.db_mounted);
    FileSystemInfo info[2];
    // Room for two entries, so that an unexpected second mount would show in the count.
    ASSERT_EQ(file_system_info(info, 2), 1);
    EXPECT_STREQ(info[0].container_path, "db");
    control_shutdown(kOriginShutdown);
    run_to_end();
    EXPECT_FALSE(control_server.db_mounted);
    EXPECT_EQ(file_system_info(info, 2), 0);
}

TEST_F(StartupTest, PlainFileDbIsMountedAndUnmountedFolderLeftAlone) {
    install_.write_file("db/keep", "x");  // a folder "db"
    run_to_state(kStateOnline);
    // A folder named "db" is used as it is: nothing is mounted, and the shut-down must not touch
    // its files.
    EXPECT_FALSE(control_server.db_mounted);
    control_shutdown(kOriginShutdown);
    run_to_end();
    EXPECT_TRUE(install_.exists("db/keep"));
}

TEST_F(StartupTest, ItemLeftByAKilledServerDoesNotStopTheNextStart) {
    // The value a server leaves when it ends without shutting down. The start goes on in spite of
    // it, the item stays "1" while the server is up, and an orderly shut-down sets it to "0".
    write_items({{321, "1"}});
    run_to_state(kStateOnline);
    EXPECT_EQ(control_server.internal_state, kStateOnline);
    EXPECT_EQ(read_item(321), "1");
    control_shutdown(kOriginShutdown);
    run_to_end();
    EXPECT_EQ(read_item(321), "0");
}

TEST_F(StartupTest, HaltDuringRecoveryShutsDownFromTheLevelReached) {
    run_until([&] { return control_server.start_step == 27; });
    // Scripted before step 28 starts the recovery, so that the session is still running when the
    // halt arrives.
    client.states = {-6, -6, -6, -6, -6, -6, -6, -6, -6, -6};
    // The step number alone is not enough; the halt has to meet a session that is running.
    run_until([&] { return control_server.start_step == 28 && system_running(); });
    ASSERT_TRUE(system_running());
    control_command(kCommandInput, 0, "halt\n");
    auto seen = run_to_end();
    auto states = states_of(seen);
    ASSERT_FALSE(states.empty());
    // A halt in the middle of the recovery counts as an orderly end: synced and down, not aborted.
    EXPECT_EQ(states.back().value, kServerSynced);
    EXPECT_EQ(control_server.internal_state, kStateDown);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Takes the place of the numeric write in the settings access and fails each time without touching
// the file.
int32_t read_only_write(int16_t, int32_t) {
    return make_result(-12672, 30);  // cannot write: the file is on a read-only device
}

// The file lies on a read-only bind mount: the write fails with EROFS in the host
// driver, under the file API and the environment file.
TEST_F(StartupTest, EnvironmentFileOnAReadOnlyMountGivesAWarningAndTheServerGoesOnline) {
    std::string folder = std::filesystem::path(install_.path(env_file_relative(*this)))
                             .parent_path()
                             .string();
    // The body reports by number: 1 the server did not get online, 2 the warning is missing, 3 it
    // did not go down again, 0 all was well.
    int status = run_on_read_only_folder(folder.c_str(), [&] {
        auto seen = run_to_state(kStateOnline);
        if (control_server.internal_state != kStateOnline) return 1;
        if (!has_text(seen, kMsgComment, "WARNING: Server environment file is on READ-ONLY device")) {
            return 2;
        }
        control_shutdown(kOriginShutdown);
        seen = run_to_end();
        return control_server.internal_state == kStateDown ? 0 : 3;
    });
    // Checked before the result is compared, since a host that forbids the mount says nothing
    // about the server.
    if (status == kNoReadOnlyMount) GTEST_SKIP() << "no read-only bind mount allowed here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_item(321), "");  // never written
}

TEST_F(StartupTest, EnvironmentFileOnAReadOnlyDeviceGivesAWarningAndTheStartGoesOn) {
    // Only the third entry is replaced; both reads and the text write stay the real ones. No mount
    // is needed, so this covers the warning also where the test above is skipped.
    register_settings_access({IDGetValue, IDGetEnv, read_only_write, IDPutEnv});
    auto seen = run_to_state(kStateOnline);
    EXPECT_EQ(control_server.internal_state, kStateOnline);
    EXPECT_TRUE(has_text(seen, kMsgComment, "WARNING: Server environment file is on READ-ONLY device"));
}

}  // namespace
}  // namespace qx::test

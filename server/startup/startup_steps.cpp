// The start-up machine: one step per call; the start step advances unless the step
// failed (startup_error sets it) or waits.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/base/app_type.h"
#include "common/base/program_kind.h"
#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/process/launcher.h"
#include "common/process/ticker_start.h"
#include "comms/adm/adm_protocol.h"
#include "comms/services/services.h"
#include "server/control/control_state.h"
#include "server/control/printers.h"
#include "server/core/server_life.h"
#include "server/core/service_report.h"
#include "server/entry/command_log.h"
#include "server/entry/host_folders.h"
#include "server/entry/service_start.h"
#include "server/hooks/builtin_library.h"
#include "server/hooks/client_layer.h"
#include "server/sessions/console_sessions.h"
#include "server/startup/control_machine.h"
#include "server/startup/server_environment.h"

namespace qx {

// Printed by the first step, before the protocol log settings have been read.
inline constexpr const char* kBanner = "Quarlinde Data Server 4.0.39";
// Step 16 treats this code from CLConInfo as the healthy answer; every other value, 0 included,
// stops the start.
inline constexpr int32_t kClientNoSession = -8;

namespace {

bool read_server_name(char* name, size_t size) {
    return setting_text(kItemServerName, name, size);
}

// Submits, runs, waits for and checks a program of the system session: steps
// base, base + 1, base + 2, base + 3. false while it waits or after an error.
enum class Phase { kSubmit, kRun, kWait, kCheck };

// Works on session 0 throughout. `program` is read only by kSubmit and `check_text` only by
// kCheck, so the other phases pass null for them. The phases must run in enumerator order, each
// from its own start step, because a single call never blocks until the program ends.
bool system_program(Phase phase, const char* program, const char* check_text) {
    switch (phase) {
        case Phase::kSubmit: {
            Result32 r = session_input(0, program);
            if (r != 0) {
                startup_error("Error submitting program to system session", r);
                return false;
            }
            return true;
        }
        case Phase::kRun: {
            Result32 r = session_run(0, nullptr);
            if (r != 0) {
                startup_error("Error starting system session execution", r);
                return false;
            }
            return true;
        }
        case Phase::kWait:
            // Returns false without calling startup_error, so the start step stays put and the
            // next do_startup call polls again. Once the session is idle the answer is true, and
            // the check step can read its result.
            return !system_running();
        case Phase::kCheck: {
            // A successful session_run says only that execution started; errors of the program
            // itself are picked up here, after the wait.
            Result32 r = session_error(0);
            if (r != 0) {
                startup_error(check_text, r);
                return false;
            }
            return true;
        }
    }
    return true;
}

// Each step is one call of do_startup; it answers whether the start step advances
// (false after an error, which startup_error reports, or while it waits).

// 0
bool announce_banner(ControlState&) {
    // Provisional logging under the default name, so that steps 0 to 3 have a log setup before
    // step 4 applies the configured one.
    set_logging_stat(kDefaultLogName, kLogWarning);
    set_display_level(kLogWarning);
    PrintFormat("%s\n", kBanner);
    sql_what_am_i = kAppDataServer;
    return true;
}

// 1
bool open_startup(ControlState& c) {
    PrintFormat("%s Server startup in progress...\n\n", GetNow());
    create_system_session();
    // undo_level rises as the steps complete, here to 1 and finally to kOnlineUndoLevel. A step
    // that can fail sets it after its last check, so an error leaves the value of the last
    // completed stage: if step 3 fails, it is still 1.
    c.undo_level = 1;
    return true;
}

// 2
bool mount_database_container(ControlState& c) {
    system_comment("Initializing server environment...");
    if (int r = mount_db_container(&c.db_mounted); r != 0) {
        startup_error("mount_qxfs_file_system() failed", r);
        return false;
    }
    return true;
}

// 3
bool init_environment(ControlState& c) {
    // Judged with result_failed rather than against 0, and the code itself is not passed on:
    // startup_error gets 0.
    if (result_failed(ds_init_environment(3, 0))) {
        startup_error("Unable to initialize server environment", 0);
        return false;
    }
    c.undo_level = 3;
    return true;
}

// 4
bool open_protocol_log(ControlState& c) {
    char log_name[kLogNameMax + 1];
    // A missing log file setting is no error: the name falls back to kDefaultLogName. The two
    // levels below likewise fall back to 2, so this step cannot stop the start.
    if (!setting_text(kItemProtocolLogFile, log_name, sizeof log_name)) {
        std::snprintf(log_name, sizeof log_name, "%s", kDefaultLogName);
    }
    set_logging_stat(log_name, static_cast<LogLevel>(setting_value(kItemProtocolLogLevel, 2)));
    set_display_level(static_cast<LogLevel>(setting_value(kItemProtocolDisplayLevel, 2)));
    LogNow(kLogError);
    LogFormat(kLogError, " Quarlinde %s, Server Startup.\n", kVersion);
    c.idle_passes = 10;
    return true;
}

// 5: item 312 says a server runs; a live one of this name and brand refuses the start.
bool refuse_running_server(ControlState&) {
    // With the item at 0 or absent the step passes without needing a server name or looking for a
    // running server.
    if (setting_value(kItemServerRunning, 0) == 0) return true;
    char name[50];
    if (!read_server_name(name, sizeof name)) {
        startup_error("Server name not found in environment", 0);
        return false;
    }
    read_my_brand();
    // The stored mark alone does not refuse the start. If the item is still 1 but server_running
    // finds no server of this name and brand, start-up goes on and the next step stores the 1
    // again.
    if (server_running(name, my_brand())) {
        startup_error("Server already running", 0);
        return false;
    }
    return true;
}

// 6: the service record names the server; item 312 marks it running.
bool mark_server_running(ControlState& c) {
    char name[50];
    if (!read_server_name(name, sizeof name)) {
        startup_error("Server name not found in environment", 0);
        return false;
    }
    read_my_brand();
    // A service id of 0 skips the record entirely. set_service_info reports failure with 0, the
    // reverse of the Result32 calls around it, which use 0 for success.
    if (service_id() != 0 && set_service_info(service_id(), name, my_brand(), kServerServiceType,
                                              kNoServicePid, kNoServiceQueue) == 0) {
        startup_error("Server could set service information in shared memory", 0);
        return false;
    }
    Result32 r = store_setting_value(kItemServerRunning, 1);
    if (r != 0) {
        // A read-only device is tolerated whether the code arrives as the primary or the secondary
        // part of the result. The item then keeps its old value, the start continues with a
        // warning, and undo_level still becomes 4. Every other write error stops the start.
        if (result_secondary(r) == kFileReadOnly || result_primary(r) == kFileReadOnly) {
            system_comment("WARNING: Server environment file is on READ-ONLY device");
        } else {
            startup_error("Unable to write server environment", r);
            return false;
        }
    }
    c.undo_level = 4;
    return true;
}

// 7
bool report_environment(ControlState&) {
    system_comment("Environment OK.");
    return true;
}

// 8
bool announce_server_creation(ControlState&) {
    system_comment("Creating server and communications subsystem...");
    return true;
}

// 9
bool create_data_server(ControlState& c) {
    char name[50];
    int32_t cold = 0;
    // init_server also decides between cold and normal start. The flag kept in c.cold_start steers
    // the later steps: the recovery message, the restart program, the install script and the
    // update of item 407.
    Result32 r = init_server(name, &cold);
    if (r != 0) {
        startup_error("Invalid server subsystem", r);
        return false;
    }
    c.cold_start = cold;
    c.undo_level = 6;
    return true;
}

// 10: the administration gateway, started when it does not answer at once.
bool start_admin_server(ControlState& c) {
    // The gateway is optional: each path of this step returns true, so a failed launch costs only
    // a message.
    if (ping_gateway(1, "adm", 0, admin_brand()) == 0) {
        system_comment("Admin server running...");
        c.admin_started = 1;
        return true;
    }
    int16_t r = run_program("tolv", 1);
    if (r == 0) {
        system_comment("Starting Admin server...");
        // Set as soon as the launch succeeds, which does not prove that the gateway answers; the
        // next step pings it again, with 10 instead of 1 as the first argument.
        c.admin_started = 1;
    } else {
        char text[64];
        // The text fits with room to spare: 26 fixed characters, at most 6 for an int16_t such as
        // -32768, and the terminator make 33 of the 64 bytes.
        std::snprintf(text, sizeof text, "Admin server not started: %d", r);
        system_comment(text);
    }
    return true;
}

// 11: the gateway's web address, the command log and the interval timer.
bool report_admin_and_start_timer(ControlState& c) {
    if (c.admin_started != 0) {
        // None of the gateway branches can fail the step; they differ only in the message shown.
        // Only the timer below can stop the start here.
        if (ping_gateway(10, "adm", 0, admin_brand()) != 0) {
            system_comment("Admin server not responding.");
        } else {
            char name[50];
            char buffer[256];
            int32_t port = 0;
            if (!read_server_name(name, sizeof name)) name[0] = '\0';
            // A nonzero answer means a port was obtained, and the address is built from it; 0
            // leads to the Web server message instead.
            if (GetHTTPPort(name, buffer, &port) != 0) {
                char address[64];
                admin_address(address, sizeof address, port);
                system_comment(address);
            } else {
                system_comment("Administration requires a Web server");
            }
        }
    }
    vi_init();
    // init_timer signals failure with 0. In that case undo_level stays at 6, because 8 is set only
    // once the timer exists.
    if (init_timer() == 0) {
        startup_error("Unable to initialise the timer", 0);
        return false;
    }
    c.undo_level = 8;
    return true;
}

// 12
bool report_server_subsystem(ControlState&) {
    system_comment("Server subsystem OK.");
    return true;
}

// 13
bool show_server_name(ControlState&) {
    char name[50];
    // An unreadable name is shown as empty rather than stopping the start; step 6 has already
    // insisted on a readable one.
    if (!read_server_name(name, sizeof name)) name[0] = '\0';
    say_system();
    sayf("Server name: %s\n", name);
    say_done();
    return true;
}

// 14
bool take_server_name(ControlState&) {
    char name[50];
    if (!read_server_name(name, sizeof name)) name[0] = '\0';
    new_server_name(name);
    return true;
}

// 15
bool announce_client_check(ControlState&) {
    system_comment("Checking client subsystem...");
    return true;
}

// 16: the call-level API answers that no DAL session exists yet.
bool check_client_subsystem(ControlState& c) {
    int32_t version = 0;
    // The same call fills in `version`, which is stored only when the expected code came back and
    // is printed by the next step.
    if (CLConInfo(0, &version) != kClientNoSession) {
        startup_error("Unable to access client subsystem", 0);
        return false;
    }
    c.client_version = version;
    return true;
}

// 17
bool report_client_version(ControlState& c) {
    say_system();
    // The cast through uint32_t keeps the hex output to 32 bits: a version of -1 prints as
    // ffffffff even where long has 64 bits.
    sayf("Client subsystem OK (version = %lx).\n",
         static_cast<unsigned long>(static_cast<uint32_t>(c.client_version)));
    say_done();
    return true;
}

// 18
bool open_system_sessions(ControlState& c) {
    Result32 r = open_system_session();
    if (r != 0) {
        startup_error("Unable to open system session", r);
        return false;
    }
    // The background session depends on a message filter bit and is opened only after the system
    // session has opened without error.
    if ((c.message_filter & kFilterBackground) != 0) open_background_session();
    c.undo_level = 9;
    return true;
}

// 19 to 22: the system session's first program.
bool submit_greeting(ControlState&) {
    return system_program(Phase::kSubmit, "print $version, 'system session active.';", nullptr);
}
// Shared by steps 20 and 27, as wait_for_program is by steps 21 and 28. Neither needs a text of
// its own; only the submit and check steps differ between the greeting and the restart.
bool run_program_step(ControlState&) {
    return system_program(Phase::kRun, nullptr, nullptr);
}
bool wait_for_program(ControlState&) {
    return system_program(Phase::kWait, nullptr, nullptr);
}
bool check_greeting(ControlState&) {
    return system_program(Phase::kCheck, nullptr, "Error during system session execution");
}

// 23
bool go_online(ControlState& c) {
    // If the internal state is no longer kStateStarting, the error variant is entered and
    // do_state_change gets false. Both branches then request kServerOnline and let the start
    // continue.
    if (c.internal_state == kStateStarting) {
        set_internal_state(kStateGoingOnline);
        do_state_change(true);
    } else {
        set_internal_state(kStateGoingOnlineError);
        do_state_change(false);
    }
    new_next_state_and_origin(kServerOnline, kOriginStartup);
    c.undo_level = 11;
    return true;
}

// 24
bool report_registered_errors(ControlState& c) {
    if ((c.message_filter & kFilterErrors) != 0) send_short_message(kMsgErrorRegistered, 0, 0);
    return true;
}

// 25
bool announce_recovery(ControlState& c) {
    system_comment(c.cold_start != 0 ? "SERVER NEWLY INSTALLED, cold start in progress..."
                                     : "Server recovery in progress...");
    // Raised before the restart is submitted, so an error in steps 26 to 29 finds 19; 21 follows
    // only after the restart has been checked.
    c.undo_level = 19;
    return true;
}

// 26 to 29: the server restart (cold on a new installation).
bool submit_restart(ControlState& c) {
    return system_program(Phase::kSubmit,
                          c.cold_start != 0 ? "server restart cold;" : "server restart;", nullptr);
}
bool check_restart(ControlState&) {
    return system_program(Phase::kCheck, nullptr, "Server recovery failed");
}

// 30
bool report_recovery(ControlState& c) {
    // This step must keep the index kResumeStep, which a static_assert below the table enforces.
    system_comment("Server recovery successful. The transaction manager is active.");
    c.undo_level = 21;
    return true;
}

// 31 to 34: the install script of a cold start, when the installation has one.
bool runs_install_script(const ControlState& c) {
    // install_script is determined by step 31, so this test is meaningful only from step 32 on.
    // All four script steps must agree on it, or a session could be run without a submitted
    // program.
    return c.cold_start != 0 && c.install_script != 0;
}
bool submit_install_script(ControlState& c) {
    // Returning true with nothing submitted lets steps 32 to 34 pass straight through as well, one
    // call each.
    if (c.cold_start == 0) return true;
    c.install_script = install_script_exists(c.install_path, sizeof c.install_path) ? 1 : 0;
    if (c.install_script == 0) return true;
    // The fixed part of the program is 16 characters, 14 before the path and 2 after it, so 32
    // extra bytes also cover the terminator. The length check below refuses a cut-off text rather
    // than submitting half a statement.
    char text[sizeof c.install_path + 32];
    int n = std::snprintf(text, sizeof text, "execute file '%s';", c.install_path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        startup_error("Error submitting program to system session", make_result(kPathTooLong));
        return false;
    }
    return system_program(Phase::kSubmit, text, nullptr);
}
bool run_install_script(ControlState& c) {
    // Having no script counts as done: the || returns true without touching the session. The next
    // two steps use the same pattern.
    return !runs_install_script(c) || system_program(Phase::kRun, nullptr, nullptr);
}
bool wait_for_install_script(ControlState& c) {
    return !runs_install_script(c) || system_program(Phase::kWait, nullptr, nullptr);
}
bool check_install_script(ControlState& c) {
    return !runs_install_script(c) ||
           system_program(Phase::kCheck, nullptr, "Execution of install script failed");
}

// 35: a cold start happens once: item 407 becomes "NO".
bool clear_cold_start(ControlState& c) {
    if (c.cold_start == 0) return true;
    // Written only after the restart and the install script have passed their checks, so a failure
    // in either leaves item 407 unchanged.
    Result32 r = put_setting_text(kItemColdStart, "NO");
    if (r != 0) {
        startup_error("Cannot write cold start environment variable", r);
        return false;
    }
    return true;
}

// 36: item 407 reads back "NO"; twenty service passes settle the server.
bool confirm_cold_start_cleared(ControlState& c) {
    if (c.cold_start != 0) {
        char value[8];
        Result32 r = read_setting_text(kItemColdStart, value, sizeof value);
        // The order of the tests matters: `value` is compared only when the read succeeded. If the
        // read worked but the text differs, startup_error receives a code of 0.
        if (r != 0 || std::strcmp(value, "NO") != 0) {
            startup_error("Cannot read cold start environment variable", r);
            return false;
        }
    }
    // These passes run on every start, not just a cold one, and undo_level becomes 25 only after
    // the last of them.
    for (int i = 0; i < 20; ++i) service_server();
    c.undo_level = 25;
    return true;
}

// 37
bool announce_startup_done(ControlState& c) {
    if ((c.message_filter & kFilterUsers) != 0) send_short_message(kMsgUsers, 0, 0);
    if ((c.message_filter & kFilterStartupDone) != 0) send_short_message(kMsgStartupDone, 0, 0);
    return true;
}

// 38
bool end_system_session(ControlState&) {
    // Ends the session created in step 1 and opened in step 18; by now the greeting, restart and
    // script programs have all been checked.
    delete_system_session();
    return true;
}

// 39: online; the start step stays at kOnlineStep.
bool enter_online(ControlState& c) {
    set_internal_state(kStateOnline);
    do_state_change(true);
    c.undo_level = kOnlineUndoLevel;
    // Returning false keeps do_startup from adding one, so the start step remains exactly the
    // value set here, 38.
    c.start_step = kOnlineStep;
    return false;
}

using StartupStep = bool (*)(ControlState& c);

// The position in this table is the start step number, so order is behaviour. Each submit must be
// followed directly by its run, wait and check, and inserting or removing an entry shifts all
// later numbers, including those behind kResumeStep and kOnlineStep.
constexpr StartupStep kStartupSteps[] = {
    announce_banner,               // 0
    open_startup,                  // 1
    mount_database_container,      // 2
    init_environment,              // 3
    open_protocol_log,             // 4
    refuse_running_server,         // 5
    mark_server_running,           // 6
    report_environment,            // 7
    announce_server_creation,      // 8
    create_data_server,            // 9
    start_admin_server,            // 10
    report_admin_and_start_timer,  // 11
    report_server_subsystem,       // 12
    show_server_name,              // 13
    take_server_name,              // 14
    announce_client_check,         // 15
    check_client_subsystem,        // 16
    report_client_version,         // 17
    open_system_sessions,          // 18
    submit_greeting,               // 19
    run_program_step,              // 20
    wait_for_program,              // 21
    check_greeting,                // 22
    go_online,                     // 23
    report_registered_errors,      // 24
    announce_recovery,             // 25
    submit_restart,                // 26
    run_program_step,              // 27
    wait_for_program,              // 28
    check_restart,                 // 29
    report_recovery,               // 30
    submit_install_script,         // 31
    run_install_script,            // 32
    wait_for_install_script,       // 33
    check_install_script,          // 34
    clear_cold_start,              // 35
    confirm_cold_start_cleared,    // 36
    announce_startup_done,         // 37
    end_system_session,            // 38
    enter_online,                  // 39
};
constexpr int32_t kStartupStepCount = static_cast<int32_t>(std::size(kStartupSteps));
// These checks stop the build when the table changes length, when report_recovery leaves the
// resume position, or when kOnlineStep is no longer 38.
static_assert(kStartupStepCount == 40);
static_assert(kStartupSteps[kResumeStep] == report_recovery && kOnlineStep == 38);

}  // namespace

// A step number outside 0 to 39 does nothing. For example, step 21 returns false while the
// greeting runs, so start_step stays 21 and control goes back to the caller; when the session is
// idle it returns true and the next call runs step 22.
void do_startup() {
    ControlState& c = control_server;
    const int32_t step = c.start_step;
    if (step < 0 || step >= kStartupStepCount) return;
    if (kStartupSteps[step](c)) ++c.start_step;
}

}  // namespace qx

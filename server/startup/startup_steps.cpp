// The start-up machine: one step per call; the start step advances unless the step
// failed (startup_error sets it) or waits.
#include <cstdio>
#include <cstring>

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

inline constexpr const char* kBanner = "Quarlinde Data Server 4.0.39";
inline constexpr int32_t kClientNoSession = -8;

namespace {

bool read_server_name(char* name, size_t size) {
    return setting_text(kItemServerName, name, size);
}

// Submits, runs, waits for and checks a program of the system session: steps
// base, base + 1, base + 2, base + 3. false while it waits or after an error.
enum class Phase { kSubmit, kRun, kWait, kCheck };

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
            return !system_running();
        case Phase::kCheck: {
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

}  // namespace

void do_startup() {
    ControlState& c = control_server;
    int32_t step = c.start_step;
    bool advance = true;
    char name[50];
    switch (step) {
        case 0:
            set_logging_stat(kDefaultLogName, kLogWarning);
            set_display_level(kLogWarning);
            PrintFormat("%s\n", kBanner);
            sql_what_am_i = kAppDataServer;
            break;
        case 1:
            PrintFormat("%s Server startup in progress...\n\n", GetNow());
            create_system_session();
            c.undo_level = 1;
            break;
        case 2:
            system_comment("Initializing server environment...");
            if (int r = mount_db_container(&c.db_mounted); r != 0) {
                startup_error("mount_qxfs_file_system() failed", r);
                advance = false;
            }
            break;
        case 3:
            if (result_failed(ds_init_environment(3, 0))) {
                startup_error("Unable to initialize server environment", 0);
                advance = false;
                break;
            }
            c.undo_level = 3;
            break;
        case 4: {
            char log_name[kLogNameMax + 1];
            if (!setting_text(kItemProtocolLogFile, log_name, sizeof log_name)) {
                std::snprintf(log_name, sizeof log_name, "%s", kDefaultLogName);
            }
            set_logging_stat(log_name,
                             static_cast<LogLevel>(setting_value(kItemProtocolLogLevel, 2)));
            set_display_level(static_cast<LogLevel>(setting_value(kItemProtocolDisplayLevel, 2)));
            LogNow(kLogError);
            LogFormat(kLogError, " Quarlinde %s, Server Startup.\n", kVersion);
            c.idle_passes = 10;
            break;
        }
        case 5:
            if (setting_value(kItemServerRunning, 0) != 0) {
                if (!read_server_name(name, sizeof name)) {
                    startup_error("Server name not found in environment", 0);
                    advance = false;
                    break;
                }
                read_my_brand();
                if (server_running(name, my_brand())) {
                    startup_error("Server already running", 0);
                    advance = false;
                }
            }
            break;
        case 6: {
            if (!read_server_name(name, sizeof name)) {
                startup_error("Server name not found in environment", 0);
                advance = false;
                break;
            }
            read_my_brand();
            if (service_id() != 0 && set_service_info(service_id(), name, my_brand(),
                                                      kServerServiceType, kNoServicePid,
                                                      kNoServiceQueue) == 0) {
                startup_error("Server could set service information in shared memory", 0);
                advance = false;
                break;
            }
            Result32 r = store_setting_value(kItemServerRunning, 1);
            if (r != 0) {
                if (result_secondary(r) == kFileReadOnly || result_primary(r) == kFileReadOnly) {
                    system_comment("WARNING: Server environment file is on READ-ONLY device");
                } else {
                    startup_error("Unable to write server environment", r);
                    advance = false;
                    break;
                }
            }
            c.undo_level = 4;
            break;
        }
        case 7:
            system_comment("Environment OK.");
            break;
        case 8:
            system_comment("Creating server and communications subsystem...");
            break;
        case 9: {
            int32_t cold = 0;
            Result32 r = init_server(name, &cold);
            if (r != 0) {
                startup_error("Invalid server subsystem", r);
                advance = false;
                break;
            }
            c.cold_start = cold;
            c.undo_level = 6;
            break;
        }
        case 10:
            if (ping_gateway(1, "adm", 0, admin_brand()) == 0) {
                system_comment("Admin server running...");
                c.admin_started = 1;
            } else {
                int16_t r = run_program("tolv", 1);
                if (r == 0) {
                    system_comment("Starting Admin server...");
                    c.admin_started = 1;
                } else {
                    char text[64];
                    std::snprintf(text, sizeof text, "Admin server not started: %d", r);
                    system_comment(text);
                }
            }
            break;
        case 11:
            if (c.admin_started != 0) {
                if (ping_gateway(10, "adm", 0, admin_brand()) !=
                    0) {
                    system_comment("Admin server not responding.");
                } else {
                    char buffer[256];
                    int32_t port = 0;
                    if (!read_server_name(name, sizeof name)) name[0] = '\0';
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
            if (init_timer() == 0) {
                startup_error("Unable to initialise the timer", 0);
                advance = false;
                break;
            }
            c.undo_level = 8;
            break;
        case 12:
            system_comment("Server subsystem OK.");
            break;
        case 13:
            if (!read_server_name(name, sizeof name)) name[0] = '\0';
            say_system();
            sayf("Server name: %s\n", name);
            say_done();
            break;
        case 14:
            if (!read_server_name(name, sizeof name)) name[0] = '\0';
            new_server_name(name);
            break;
        case 15:
            system_comment("Checking client subsystem...");
            break;
        case 16: {
            int32_t version = 0;
            if (CLConInfo(0, &version) != kClientNoSession) {
                startup_error("Unable to access client subsystem", 0);
                advance = false;
                break;
            }
            c.client_version = version;
            break;
        }
        case 17:
            say_system();
            sayf("Client subsystem OK (version = %lx).\n",
                 static_cast<unsigned long>(static_cast<uint32_t>(c.client_version)));
            say_done();
            break;
        case 18: {
            Result32 r = open_system_session();
            if (r != 0) {
                startup_error("Unable to open system session", r);
                advance = false;
                break;
            }
            if ((c.message_filter & kFilterBackground) != 0) open_background_session();
            c.undo_level = 9;
            break;
        }
        case 19:
            advance = system_program(Phase::kSubmit, "print $version, 'system session active.';",
                                     nullptr);
            break;
        case 20:
            advance = system_program(Phase::kRun, nullptr, nullptr);
            break;
        case 21:
            advance = system_program(Phase::kWait, nullptr, nullptr);
            break;
        case 22:
            advance = system_program(Phase::kCheck, nullptr, "Error during system session execution");
            break;
        case 23:
            if (c.internal_state == kStateStarting) {
                set_internal_state(kStateGoingOnline);
                do_state_change(true);
            } else {
                set_internal_state(kStateGoingOnlineError);
                do_state_change(false);
            }
            new_next_state_and_origin(kServerOnline, kOriginStartup);
            c.undo_level = 11;
            break;
        case 24:
            if ((c.message_filter & kFilterErrors) != 0) send_short_message(kMsgErrorRegistered, 0, 0);
            break;
        case 25:
            system_comment(c.cold_start != 0 ? "SERVER NEWLY INSTALLED, cold start in progress..."
                                             : "Server recovery in progress...");
            c.undo_level = 19;
            break;
        case 26:
            advance = system_program(
                Phase::kSubmit, c.cold_start != 0 ? "server restart cold;" : "server restart;",
                nullptr);
            break;
        case 27:
            advance = system_program(Phase::kRun, nullptr, nullptr);
            break;
        case 28:
            advance = system_program(Phase::kWait, nullptr, nullptr);
            break;
        case 29:
            advance = system_program(Phase::kCheck, nullptr, "Server recovery failed");
            break;
        case 30:
            system_comment("Server recovery successful. The transaction manager is active.");
            c.undo_level = 21;
            break;
        case 31:
            if (c.cold_start != 0) {
                c.install_script = install_script_exists(c.install_path, sizeof c.install_path) ? 1 : 0;
                if (c.install_script != 0) {
                    char text[sizeof c.install_path + 32];
                    int n = std::snprintf(text, sizeof text, "execute file '%s';", c.install_path);
                    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
                        startup_error("Error submitting program to system session",
                                      make_result(kPathTooLong));
                        advance = false;
                        break;
                    }
                    advance = system_program(Phase::kSubmit, text, nullptr);
                }
            }
            break;
        case 32:
            if (c.cold_start != 0 && c.install_script != 0) {
                advance = system_program(Phase::kRun, nullptr, nullptr);
            }
            break;
        case 33:
            if (c.cold_start != 0 && c.install_script != 0) {
                advance = system_program(Phase::kWait, nullptr, nullptr);
            }
            break;
        case 34:
            if (c.cold_start != 0 && c.install_script != 0) {
                advance = system_program(Phase::kCheck, nullptr, "Execution of install script failed");
            }
            break;
        case 35:
            if (c.cold_start != 0) {
                Result32 r = put_setting_text(kItemColdStart, "NO");
                if (r != 0) {
                    startup_error("Cannot write cold start environment variable", r);
                    advance = false;
                }
            }
            break;
        case 36:
            if (c.cold_start != 0) {
                char value[8];
                Result32 r = read_setting_text(kItemColdStart, value, sizeof value);
                if (r != 0 || std::strcmp(value, "NO") != 0) {
                    startup_error("Cannot read cold start environment variable", r);
                    advance = false;
                    break;
                }
            }
            for (int i = 0; i < 20; ++i) service_server();
            c.undo_level = 25;
            break;
        case 37:
            if ((c.message_filter & kFilterUsers) != 0) send_short_message(kMsgUsers, 0, 0);
            if ((c.message_filter & kFilterStartupDone) != 0) {
                send_short_message(kMsgStartupDone, 0, 0);
            }
            break;
        case 38:
            delete_system_session();
            break;
        case 39:
            set_internal_state(kStateOnline);
            do_state_change(true);
            c.undo_level = kOnlineUndoLevel;
            advance = false;  // the start step stays at 38
            c.start_step = kOnlineStep;
            break;
        default:
            advance = false;
            break;
    }
    if (advance) ++c.start_step;
}

}  // namespace qx

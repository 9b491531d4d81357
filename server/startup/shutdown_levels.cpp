// The shut-down machine: one undo level per call, from the level start-up reached
// down to 0; a level that waits or jumps returns early.
#include "common/base/program_kind.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/process/ticker_start.h"
#include "server/control/control_state.h"
#include "server/core/server_life.h"
#include "server/core/server_probe.h"
#include "server/core/service_report.h"
#include "server/entry/command_log.h"
#include "server/entry/host_folders.h"
#include "server/sessions/console_sessions.h"
#include "server/startup/control_machine.h"
#include "server/startup/server_environment.h"

namespace qx {
namespace {

// Reports that the online part has been undone. Leaving online stops here: with the state at
// standby, control_service turns to service_server, and undo_level is left at 9 for a later
// shut-down.
void announce_level_10() {
    ControlState& c = control_server;
    switch (c.internal_state) {
        case kStateLeavingOnline:
            set_internal_state(kStateStandby);
            do_state_change(true);
            break;
        case kStateAbandoning:
            do_state_change(true);
            break;
        case kStateShuttingDown:
            // Keeps the origin and any error text for the second report at level 0, and the next
            // line sets the state that report will carry.
            do_state_change(false);
            new_next_state(kServerSynced);
            break;
        case kStateShuttingDownError:
            do_state_change(false);
            new_next_state(kServerAborted);
            break;
        case kStateLeavingOnlineError:
            set_internal_state(kStateStandbyError);
            do_state_change(false);
            break;
        default:
            break;
    }
}

}  // namespace

// A level without a case, such as 7, just steps down. Failures go to shutdown_error, which records
// them without holding the level. Coming from level 17, levels 16 to 12 run only after a bad
// result there and print the down error through the system session.
void do_shutdown() {
    ControlState& c = control_server;
    int32_t level = c.undo_level;
    bool step_down = true;
    int32_t words[kProbeWords] = {};
    switch (level) {
        case 25:
            create_system_session();
            break;
        case 24:
            close_system_session();
            break;
        case 23:
            system_comment("Shutting down server communications...");
            break;
        case 22:
            // While words[0] is 0 this level repeats, with a service pass each time so that the
            // data server keeps working in between. Level 20 waits the same way.
            Probe_Server(kProbeDropRemote, words);
            if (words[0] != 0) {
                system_comment("Done.");
            } else {
                service_server();
                step_down = false;
            }
            break;
        case 21:
            system_comment("Server sync and checkpoint in progress...");
            break;
        case 20:
            Probe_Server(kProbeStopTm, words);
            if (words[0] == 0) {
                service_server();
                step_down = false;
            }
            break;
        case 19:
            create_system_session();
            break;
        case 18:
            system_comment("The transaction manager is inactive.");
            break;
        case 17:
            Probe_Server(kProbeTmState, words);
            if (words[1] == 0) {
                system_comment("Sync/checkpoint OK.");
                // Jumps over the error report of levels 16 to 12. step_down must be false here, or
                // the decrement below would turn 11 into 10 and skip the login at level 11.
                c.undo_level = 11;
                step_down = false;
            } else {
                // Goes on to level 16. The null text leaves just "." in front of the code, unless
                // an earlier error text is kept.
                shutdown_error(nullptr, words[1]);
            }
            break;
        case 16: {
            Result32 r = open_system_session();
            if (r != 0) shutdown_error("Unable to open system session", r);
            break;
        }
        case 15: {
            Result32 r = server_down_error(0);
            if (r != 0) shutdown_error("Error submitting program to system session", r);
            break;
        }
        case 14: {
            Result32 r = session_run(0, nullptr);
            if (r != 0) shutdown_error("Error starting system session execution", r);
            break;
        }
        case 13:
            // Polls once per call, so the control layer isn't blocked while the program runs.
            if (system_running()) step_down = false;
            break;
        case 12: {
            Result32 r = session_error(0);
            if (r != 0) shutdown_error("Error checking database status", r);
            break;
        }
        case 11:
            // Only a return to standby needs the system session logged in again; a full shut-down
            // logs it out at level 9 anyway.
            if (c.internal_state == kStateLeavingOnline ||
                c.internal_state == kStateLeavingOnlineError) {
                Result32 r = open_system_session();
                if (r != 0) shutdown_error("Unable to open system session", r);
            }
            break;
        case 10:
            announce_level_10();
            break;
        case 9:
            close_system_session();
            close_background_session();
            break;
        case 8:
            exit_timer();
            vi_deinit();
            break;
        case 6:
            system_comment("Deleting server and communications subsystem.");
            break;
        case 5:
            exit_server();
            break;
        case 4:
            // Comes before level 2, where ds_exit_environment may close the environment file.
            put_setting_value(kItemServerRunning, 0);
            break;
        case 3:
            system_comment("De-initializing server environment.");
            if (c.db_mounted) {
                unmount_db_container();
                c.db_mounted = false;
            }
            break;
        case 2:
            LogNow(kLogError);
            LogFormat(kLogError, " Quarlinde %s, Server Shutdown.\n", kVersion);
            ds_exit_environment();
            break;
        case 1:
            // Left until nearly the end because system_comment at levels 6 and 3 needs a session
            // in slot 0.
            delete_system_session();
            break;
        case 0:
            if (c.internal_state == kStateAbandoning || c.internal_state == kStateShuttingDown) {
                // Only Abandoning and ShuttingDown end in Down, with next state and error text
                // cleared after the report. Other states end in DownError and keep both. Either
                // way control_service has no case left to run.
                set_internal_state(kStateDown);
                do_state_change(true);
            } else {
                set_internal_state(kStateDownError);
                do_state_change(false);
            }
            step_down = false;
            break;
        default:
            break;
    }
    if (step_down && c.undo_level > 0) --c.undo_level;
}

}  // namespace qx

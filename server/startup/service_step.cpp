// The service step: one data-server pass and the periodic routines, the load
// figures, the service flags, and the decision whether to sleep.
#include "common/process/ticks_and_wait.h"
#include "server/control/control_state.h"
#include "server/core/idle_functions.h"
#include "server/core/server_probe.h"
#include "server/core/server_settings.h"
#include "server/core/service_pass.h"
#include "server/core/service_report.h"
#include "server/core/service_routines.h"
#include "server/startup/control_machine.h"
#include "trans/log/group_commit.h"

namespace qx {
namespace {

constexpr uint32_t kFirstIdleSleep = 8000;
constexpr uint32_t kIdleSleep = 30000;
constexpr uint32_t kNotOnlineSleep = 10;
constexpr int32_t kNotOnlineActivity = 100;
// A wait for a commit's sync: the sync's end wakes it sooner.
constexpr uint32_t kSyncSleep = 1000;

void (*sleeper)(uint32_t) = go_to_sleep;

void load_figures(const ServiceReport& report) {
    ControlState& c = control_server;
    c.busy_now += report.busy_ticks;
    uint32_t now = get_ticks();
    if (static_cast<int32_t>(now - c.next_second) < 0) return;
    ++c.seconds;
    c.next_second = now + 1000;
    c.busy_last = c.busy_now;
    c.elapsed_last = now - c.last_second;
    c.last_second = now;
    c.busy_now = 0;
    if ((c.message_filter & kFilterActivity) != 0) {
        int32_t percent = c.elapsed_last != 0
                              ? static_cast<int32_t>(uint64_t{c.busy_last} * 100 / c.elapsed_last)
                              : 0;
        send_short_message(kMsgActivity, 0, percent);
    }
    if ((c.seconds & 1) != 0) {
        c.memory_usage = static_cast<int32_t>(report.heap_used);
        if ((c.message_filter & kFilterMemory) != 0) {
            send_short_message(kMsgMemory, 0, c.memory_usage);
        }
    }
    if (c.seconds % 4 == 0 && (c.message_filter & kFilterCache) != 0) {
        int32_t words[kProbeWords] = {};
        Probe_Server(kProbeCacheCounts, words);
        auto hits = static_cast<uint32_t>(words[0]);
        auto misses = static_cast<uint32_t>(words[1]);
        if (hits != 0 || misses != 0) {
            int slot = c.ring_next;
            c.sum_hits += hits - c.ring_hits[slot];
            c.sum_misses += misses - c.ring_misses[slot];
            c.ring_hits[slot] = hits;
            c.ring_misses[slot] = misses;
            c.ring_next = (slot + 1) % kCacheRing;
        }
        uint64_t total = uint64_t{c.sum_hits} + c.sum_misses;
        c.cache_ratio = total != 0 ? static_cast<int32_t>(uint64_t{c.sum_hits} * 100 / total) : 0;
        send_short_message(kMsgCacheRatio, 0, c.cache_ratio);
    }
}

void service_flags(uint32_t flags) {
    ControlState& c = control_server;
    if ((flags & kServerFlagTmStopped) != 0) {
        switch (c.internal_state) {
            case kStateGoingOnline:
                set_internal_state(kStateLeavingOnline);
                reset_next_state(kServerStandby, kOriginStartup);
                c.undo_level = 19;
                break;
            case kStateOnline:
                set_internal_state(kStateLeavingOnline);
                reset_next_state(kServerStandby, kOriginShutdown);
                c.undo_level = 19;
                break;
            case kStateGoingOnlineError:
                set_internal_state(kStateLeavingOnlineError);
                reset_next_state(kServerError, kOriginStartup);
                c.undo_level = 19;
                break;
            default:
                break;
        }
    }
    if ((flags & kServerFlagTmStarted) != 0 &&
        (c.internal_state == kStateStandby || c.internal_state == kStateStandbyError)) {
        control_startup();
    }
    if ((flags & kServerFlagShutdownDue) != 0) control_shutdown(kOriginShutdown);
    if ((flags & kServerFlagRenamed) != 0) new_server_name(data_server_name());
    if ((flags & kServerFlagErrorRegistered) != 0 && (c.message_filter & kFilterErrors) != 0) {
        send_short_message(kMsgErrorRegistered, 0, 0);
    }
    if ((flags & kServerFlagUsersChanged) != 0) {
        c.user_count = 0;
        if ((c.message_filter & kFilterUsers) != 0) send_short_message(kMsgUsers, 0, 0);
    }
}

// The step serves online: the start-up machine has run to its end.
bool serving_online(const ControlState& c) {
    return c.start_step == kOnlineStep && c.undo_level == kOnlineUndoLevel;
}

}  // namespace

void set_service_sleep(void (*sleep)(uint32_t)) {
    sleeper = sleep != nullptr ? sleep : go_to_sleep;
}

void start_load_figures() {
    ControlState& c = control_server;
    c.last_second = get_ticks();
    c.next_second = c.last_second + 1000;
}

void service_server() {
    ControlState& c = control_server;
    // Online, an idle pass leaves a running log sync to the step, which then waits in
    // the process's wait (below): no pass of the step waits for the disk.
    const bool online = serving_online(c);
    ServiceReport report{};
    int32_t work = Service_Server(&report, online ? kWaitEndsSync : 0);
    work += call_service_routines(0);
    load_figures(report);
    service_flags(report.flags);

    if (!serving_online(c) || work != 0) {
        c.input_activity = c.idle_passes;
        c.idle_phase = 0;
        // Standby would never sleep and burn a core: an idle pass there waits a little,
        // and any input ends the wait at once.
        if (work == 0 && (c.internal_state == kStateStandby ||
                          c.internal_state == kStateStandbyError)) {
            sleeper(kNotOnlineSleep);
        }
        return;
    }
    if (c.input_activity != 0) {
        // The idle passes after work catch the next requests without a wait, but none
        // spins on a commit's sync: the step waits at once, and the sync's end (or a
        // request) ends the wait.
        if (online && commits_wait_for_sync()) {
            sleeper(kSyncSleep);
            return;
        }
        --c.input_activity;
        return;
    }
    uint32_t sleep = 0;
    if (c.idle_phase == 0) {
        sleep = kFirstIdleSleep;
        c.idle_phase = 1;
    } else if (ServiceDoIdle() == 0) {
        sleep = kIdleSleep;
    }
    if (sleep == 0) return;
    if (c.internal_state != kStateOnline) {
        sleep = kNotOnlineSleep;
        c.input_activity = kNotOnlineActivity;
    }
    if (call_service_routines(sleep) == 0) sleeper(sleep);
}

}  // namespace qx

/*
 * Decides which transports the process offers and fills their modules; for tcp it also manages the
 * helper process kuv. When item 233 is set, tcp calls go to GEN, and publishing also launches a
 * relay child whose state lives in one RelayChild shared by the start, watch and stop functions.
 * The relay is supervised from tcp_PollService, so its end is noticed and a new one started while
 * the caller keeps polling. Connecting may launch a further kuv in access mode, which that shared
 * state does not track.
 */
#include "comms/setup/protocol_setup.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"
#include "common/time/clock_source.h"
#include "comms/gen/gen_protocol.h"
#include "comms/generic/module_list.h"
#include "comms/hooks/net_brand.h"
#include "comms/protocol/protocol_names.h"
#include "comms/setup/com_object_launch.h"
#include "comms/setup/ipc_adapters.h"
#include "comms/tcp/tcp_api.h"

namespace qx {

namespace {

// Channels a process of its own serves at most before the transport asks to fork.
constexpr int32_t kChannelsPerProcess = 65535;

int32_t cut16(int32_t result) {
    return static_cast<int16_t>(result);
}

// The relay that carries the published "tcp" service while item 233 is set: kuv in
// publish mode, a child of this process, looked at once a second and started again
// when it has ended. The child's process descriptor in the process's wait ends an
// idle wait when the child ends, so the new relay does not wait for the next pass;
// one that ended within a second of its start is started again a second after it
// (a timer in the wait).
constexpr uint32_t kRelayLookMs = 1000;
constexpr uint32_t kRelayLogMs = 5000;
constexpr int64_t kRelayQuitMs = 5000;

// While published is set, pid 0 means that a start is due or put off. The name and brand are
// copies because a restart needs them after the publishing call has returned.
struct RelayChild {
    pid_t pid = 0;  // 0 while none runs
    int watch = -1;  // the child's process descriptor, in the wait's read set
    int retry = -1;  // the timer of a start put off, in the wait's read set
    bool published = false;
    char name[kGenNameMax + 1] = {};
    char brand[kBrandMax + 1] = {};
    uint32_t last_look = 0;
    uint32_t started = 0;
    uint32_t last_log = 0;
    bool logged = false;
};

RelayChild relay;

// The descriptor leaves the wait set before it is closed; otherwise the set could go on watching a
// number that the system has given to another file.
void forget_descriptor(int* descriptor) {
    if (*descriptor < 0) return;
    clear_wakeup(*descriptor, 1, 0);
    ::close(*descriptor);
    *descriptor = -1;
}

// Whether the last wait found the descriptor readable: the relay ended, the timer ran.
bool signalled(int descriptor) {
    if (descriptor < 0) return false;
    WaitReadiness readiness{};
    return wait_readiness(wait_readiness_serial(), descriptor, &readiness) != 0 &&
           (readiness.found & (POLLIN | POLLHUP)) != 0;
}

// Arms a one-shot timer, created on first use, whose expiry ends an idle wait and lets watch_relay
// see it through signalled.
void put_off_start(uint32_t milliseconds) {
    if (relay.retry < 0) {
        relay.retry = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (relay.retry < 0) return;  // the next look starts it
        set_wakeup(relay.retry, 1, 0);
    }
    struct itimerspec when {};
    when.it_value.tv_sec = milliseconds / 1000;
    // 700 ms gives 0 s and 700000001 ns. The extra nanosecond keeps the time from being zero,
    // which would disarm the timer instead of firing it.
    when.it_value.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L + 1;
    ::timerfd_settime(relay.retry, 0, &when, nullptr);
}

// Both descriptors of the previous run go first: an expired timer stays readable until it is read
// or closed and would go on waking later waits.
int32_t launch_relay() {
    forget_descriptor(&relay.watch);
    forget_descriptor(&relay.retry);
    pid_t pid = 0;
    int32_t status = cut16(start_com_object("tcp", relay.name, relay.brand, &pid, 1));
    // The pid is written right after the fork, so a failed start may leave one here; it is kept on
    // success alone.
    relay.pid = status == 0 ? pid : 0;
    // Taken on failure too, so watch_relay spaces out failed starts like short-lived ones.
    relay.started = get_ticks();
    if (relay.pid != 0) {
        relay.watch = static_cast<int>(::syscall(SYS_pidfd_open, relay.pid, 0));
        if (relay.watch >= 0) set_wakeup(relay.watch, 1, 0);
    }
    return status;
}

int32_t start_relay(const char* name, const char* brand) {
    max_strcpy(sizeof relay.name, relay.name, name != nullptr ? name : "");
    max_strcpy(sizeof relay.brand, relay.brand, brand);
    relay.published = true;
    relay.last_look = get_ticks();
    relay.logged = false;
    int32_t status = launch_relay();
    // A failed first start ends the supervision and is reported to the caller; a failed restart in
    // watch_relay leaves published set and is tried again.
    if (status != 0) relay.published = false;
    return status;
}

// Whether the child has ended (reaped here, or by the process's wait before).
bool relay_ended(pid_t pid) {
    for (;;) {
        pid_t result = ::waitpid(pid, nullptr, WNOHANG);
        if (result == pid) return true;
        if (result == 0) return false;
        if (errno == EINTR) continue;
        return errno == ECHILD;
    }
}

void watch_relay() {
    if (!relay.published) return;
    uint32_t now = get_ticks();
    const bool woken = signalled(relay.watch) || signalled(relay.retry);
    // The unsigned difference stays right when the tick counter wraps: from 4294967000 to 704 is
    // 1000 ms, so a look is due.
    if (!woken && now - relay.last_look < kRelayLookMs) return;
    relay.last_look = now;
    // With pid 0 there is no child to ask about, so a put-off or failed start goes straight on to
    // the restart.
    if (relay.pid != 0 && !relay_ended(relay.pid)) return;
    relay.pid = 0;
    forget_descriptor(&relay.watch);  // ended: it stays readable
    // A relay started at 10000 and found ended at 10300 is put off by 700 ms; once that time has
    // passed, this test no longer holds and the restart follows.
    if (now - relay.started < kRelayLookMs) {
        put_off_start(kRelayLookMs - (now - relay.started));
        return;
    }
    if (!relay.logged || now - relay.last_log >= kRelayLogMs) {
        LogFormat(kLogError, "(%s),The communications process of \"%s\" ended; starting it again\n",
                  GetNow(), relay.name);
        relay.last_log = now;
        relay.logged = true;
    }
    launch_relay();
}

// Works on a copy of the pid with the shared state already cleared, so no later look restarts the
// relay. The call blocks while the child ends, about 5 seconds before it turns to SIGKILL.
void stop_relay() {
    relay.published = false;
    pid_t pid = relay.pid;
    relay.pid = 0;
    forget_descriptor(&relay.watch);
    forget_descriptor(&relay.retry);
    if (pid == 0) return;
    ::kill(pid, SIGINT);
    // The launcher's rule: 5 seconds to end in order, then SIGKILL.
    const uint32_t start = get_ticks();
    while (!relay_ended(pid)) {
        if (get_ticks() - start >= kRelayQuitMs) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        struct timespec step = {0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
}

void name_tcp(ProtocolModule* module) {
    max_strcpy(sizeof module->name, module->name, "tcp");
    module->number = protocol_number("tcp");
    module->reserved = nullptr;
    module->Lookup = nullptr;
}

}  // namespace

int32_t add_own_transports(char* name) {
    int32_t status = add_tcp_module(name);
    if (status != 0) return status;
    ProtocolModule* module = add_protocol(&status);
    if (module == nullptr) return status;
    add_ipc_protocol(module);
    return kOk;
}

int32_t add_tcp_module(char*) {
    if (setting_value(kItemUseTcp, 1) == 0) return kOk;
    bool forwarded = setting_value(kItemUseTcpKuv, 0) != 0;
    // The transport of this process is started before its module is added, so no module is left in
    // the list when that start fails.
    if (!forwarded) {
        int32_t status = TCP_Initialize(kChannelsPerProcess, nullptr);
        if (status != 0) return status;
    }
    Result32 status = kOk;
    ProtocolModule* module = add_protocol(&status);
    if (module == nullptr) return status;
    if (forwarded) {
        add_tcp_protocol(module);
    } else {
        add_local_tcp_protocol(module);
    }
    return kOk;
}

int32_t remove_own_transport(ProtocolModule* module) {
    remove_protocol(module);
    // The setting is read again rather than remembered, so it must still hold the value under
    // which the module was added.
    int32_t forwarded = setting_value(kItemUseTcpKuv, 0);
    if (forwarded == 0) TCP_DeInit();
    return forwarded;
}

void add_tcp_protocol(ProtocolModule* module) {
    name_tcp(module);
    module->PublishService = tcp_PublishService;
    module->TerminateService = tcp_TerminateService;
    module->PollService = tcp_PollService;
    module->AccessService = tcp_AccessService;
    module->TerminateChannel = tcp_TerminateChannel;
    module->SendData = tcp_SendData;
    module->ReceiveData = tcp_ReceiveData;
    module->IdentifyService = nullptr;
}

void add_local_tcp_protocol(ProtocolModule* module) {
    name_tcp(module);
    module->PublishService = TCP_PublishService;
    module->TerminateService = TCP_TerminateService;
    module->PollService = TCP_PollService;
    module->AccessService = TCP_AccessService;
    module->TerminateChannel = TCP_TerminateChannel;
    module->SendData = TCP_SendData;
    module->ReceiveData = TCP_ReceiveData;
    module->IdentifyService = TCP_IdentifyService;
}

int32_t tcp_PublishService(CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept) {
    if (name != nullptr && std::strlen(name) > static_cast<size_t>(kGenNameMax)) {
        return kPublishedNameTooLong;
    }
    // The GEN service comes first and is withdrawn again if the relay fails to start, so the
    // caller gets both or neither.
    int32_t status = cut16(GEN_PublishService(kGenIndexKuv, user, name, brand, accept));
    if (status != 0) return status;
    status = start_relay(name, brand != nullptr ? brand : "");
    if (status != 0) {
        GEN_TerminateService(kGenIndexKuv);
        return status;
    }
    return kOk;
}

int32_t tcp_TerminateService() {
    stop_relay();
    GEN_TerminateService(kGenIndexKuv);
    return kOk;
}

// The count is taken before the relay is looked at, so a restart does not alter the result, though
// the call can then last as long as a launch.
int32_t tcp_PollService() {
    int32_t count = GEN_PollService(0);
    watch_relay();
    return cut16(count);
}

int32_t tcp_AccessService(uint32_t* channel, const char* server_name, const char* options) {
    if (options == nullptr) options = "";
    if ((server_name != nullptr && std::strlen(server_name) > static_cast<size_t>(kGenNameMax)) ||
        std::strlen(options) > static_cast<size_t>(kGenOptionsMax)) {
        return kPublishedNameTooLong;
    }
    int32_t status = cut16(GEN_AccessService(kGenIndexKuv, channel, server_name, options));
    if (status != kNotPublishedOnProtocol) return status;
    // No relay serves that name yet: start one in access mode and try once more.
    char brand[kBrandMax + 1] = {};
    status = get_brand(options, brand, sizeof brand);
    if (status != 0) return status;
    pid_t pid = 0;
    // The pid goes no further than this call: tcp_relay_pid, watch_relay and stop_relay deal with
    // the publish-mode relay alone.
    status = cut16(start_com_object("tcp", server_name, brand, &pid, 0));
    if (status != 0) {
        LogFormat(kLogError, "(%s),The communications process for \"%s\" did not start: %d\n",
                  GetNow(), server_name != nullptr ? server_name : "", status);
        return kNotPublishedOnProtocol;
    }
    return cut16(GEN_AccessService(kGenIndexKuv, channel, server_name, options));
}

// The channel calls take no protocol index, so the ipc adapters serve here as they stand,
// including the skipping of a reserve in the two calls below.
int32_t tcp_TerminateChannel(uint32_t channel) {
    return IPC_TerminateChannel(channel);
}

int32_t tcp_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags) {
    return IPC_SendData(channel, user, buffer, length, completion, flags);
}

int32_t tcp_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags) {
    return IPC_ReceiveData(channel, user, buffer, length, completion, flags);
}

pid_t tcp_relay_pid() {
    return relay.pid;
}

int32_t get_brand(const char* options, char* brand, size_t size) {
    // One character more than the limit fits besides the terminator, so a brand of 33 characters
    // is refused instead of being cut to 32.
    char named[kBrandMax + 2] = {};
    if (parse_conn_str(options, 'b', 0, sizeof named, named) != 0) {
        if (std::strlen(named) > kBrandMax) return kBadConnectionOptions;
        max_strcpy(static_cast<int64_t>(size), brand, named);
        return kOk;
    }
    max_strcpy(static_cast<int64_t>(size), brand, net_my_brand());
    return kOk;
}

}  // namespace qx

// Set-up, the poll loop and the orderly end of the relay.
#include <cstdlib>
#include <cstring>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/memory/system_heap.h"
#include "common/process/ticks_and_wait.h"
#include "common/time/clock_source.h"
#include "comms/brands/brand_table.h"
#include "comms/gen/gen_protocol.h"
#include "comms/protocol/protocol_names.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/tcp/tcp_api.h"
#include "kuv/bridge/bridge.h"
#include "kuv/bridge/relay_end.h"
#include "kuv/startup/program_state.h"
#include "kuv/startup/trace.h"

namespace qx::kuv {

namespace {

constexpr uint32_t kLongestSleepMs = 10000;
// Serves both as the least time between two looks at the server and as the publish-mode sleep, so
// an idle relay wakes when the next look is due.
constexpr uint32_t kServerLookMs = 1000;

// Set by request_end and never cleared; the loop acts on it only once `records` is empty as well,
// so remaining connections hold the end back.
volatile sig_atomic_t end_requested = 0;
bool server_seen = false;
uint32_t last_server_look = 0;

void fill_transport() {
    transport.publish = TCP_PublishService;
    transport.terminate = TCP_TerminateService;
    transport.connect = TCP_AccessService;
    transport.drop = TCP_TerminateChannel;
    transport.poll = TCP_PollService;
    transport.send = TCP_SendData;
    transport.receive = TCP_ReceiveData;
    transport.transfer = TCP_TransferData;
}

// Whether a live process publishes the service this relay serves (index 2, its
// name and brand).
bool server_published() {
    char published[kPublishedBrandSize];
    brand_publish_name(published, sizeof published, server_brand);
    // `error` is there for the call and is not read: a lookup that yields 0 counts as unpublished,
    // whatever the cause.
    ServiceError error{};
    return get_service_id(0, service_name, published, kGenIndexKuv, &error) != 0;
}

// A publish-mode relay ends in order once the data server it relays to is gone, so
// that it holds no TCP port against the server's next start.
void look_at_server() {
    if (publish_service == 0) return;
    uint32_t now = get_ticks();
    // The unsigned difference stays right when the tick counter wraps: from 4294967000 to 704 it
    // gives 1000. Until the server has been seen once, there is no such spacing, and its absence
    // ends nothing, so the relay can be up before it.
    if (server_seen && now - last_server_look < kServerLookMs) return;
    last_server_look = now;
    if (server_published()) {
        server_seen = true;
    } else if (server_seen) {
        LogFormat(kLogError, "(%s),KUV: the service \"%s\" is no longer published; ending\n",
                  GetNow(), service_name);
        shutdown = 1;
    }
}

}  // namespace

void request_end() {
    end_requested = 1;
}

int32_t init_protocol(int32_t protocol) {
    int32_t status = init_shared_resources(system_malloc, system_free, 1);
    if (status != 0) return status;
    if (protocol != 2) return kProtocolNotAvailable;
    if (std::strlen(service_name) > static_cast<size_t>(kGenNameMax)) return kPublishedNameTooLong;
    fill_transport();
    if (publish_service != 0) {
        i_am_published = 1;
        status = TCP_Initialize(kChannelsPerProcess, fork_me);
        if (status == 0) status = transport.publish(0, service_name, server_brand, prot_access_cb);
        // Narrowed because kuv_main passes the status on as a signed 16-bit word.
        return static_cast<int16_t>(status);
    }
    return static_cast<int16_t>(
        GEN_PublishService(kGenIndexKuv, 0, service_name, server_brand, gen_access_cb));
}

void process_transactions() {
    // Credit decides when to sleep: a pass costs 1 and earns what the two polls return. An idle
    // pass takes 1 to 0 and the loop sleeps; a pass with n = 3 and m = 2 raises 1 to 5, so five
    // idle passes go by before the sleep.
    int32_t credit = 1;
    while (shutdown == 0) {
        int32_t n = GEN_PollService(0);
        gen_poll_cnt += n;
        credit += n - 1;
        int32_t m = transport.poll();
        tcp_poll_cnt += m;
        credit += m;
        empty_drop_queue();
        // Comes after empty_drop_queue, so drops queued during the polls are carried out before
        // the process can exit here, which bypasses quit().
        if (end_requested != 0 && records == nullptr) end_in_order();
        carry_out_trace_request();
        look_at_server();
        if (credit <= 0) {
            // A publish-mode relay looks at its data server once a second.
            go_to_sleep(publish_service != 0 ? kServerLookMs : kLongestSleepMs);
            ++sleep_cnt;
            credit = 1;
        }
    }
    GEN_PollService(0);
    quit();
}

void quit() {
    // The head is read anew each turn: the loop ends only because queue_drop takes the record off
    // `records`.
    for (BridgeRecord* record = records; record != nullptr; record = records) queue_drop(record);
    empty_drop_queue();
    end_in_order();
}

void end_in_order() {
    if (publish_service != 0) {
        // After a fork the parent has i_am_published at 0 and must leave the listener alone, since
        // the child serves it now.
        if (i_am_published) transport.terminate();
    } else {
        GEN_TerminateService(kGenIndexKuv);
    }
#ifdef QX_TEST_HOOKS
    LogFormat(kLogError, "KUV relay counts: shared %lld, private %lld, relayed %lld\n",
              static_cast<long long>(relay_counts.shared_runs),
              static_cast<long long>(relay_counts.private_buffers),
              static_cast<long long>(relay_counts.relayed));
#endif
    TCP_DeInit();
    deinit_shared_resources();
    std::exit(0);
}

}  // namespace qx::kuv

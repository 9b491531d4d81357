// Opening a channel to a published service, and ending a channel.
#include <cstdlib>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"
#include "comms/engines/engines.h"
#include "comms/gen/connect_request_layout.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/protocol/protocol_names.h"
#include "comms/queues/message_queues.h"
#include "comms/services/services.h"

namespace qx::gen {

namespace {

// Connects this process to a published service by handing a 208-byte request block to the
// service's or an engine's message queue and polling until the answer appears in gen_process.
// GEN_AccessService picks the target, creates the channel record and owns the environment
// reference, while send_and_wait does one exchange and reports how it ended. An attempt that fails
// marks its engine with a signal, and the loop goes on to another engine unless the caller named
// one. GEN_TerminateChannel sends the end message before it releases anything, because giving up
// the last reference takes the queue and the pool away.
constexpr uint32_t kRetrySleepMs = 100;

// Signals of a failed connect attempt, assigned to the chosen engine.
constexpr int32_t kServerDead = 11;
// 11 stands for a failure at the very first send or its wake-up, 12 for the same failure after the
// send had to be repeated.
constexpr int32_t kServerDeadOnRetry = 12;
constexpr int32_t kSendTimedOut = 13;
constexpr int32_t kReplyTimedOut = 14;
constexpr int32_t kRefused = 15;

int my_pid() {
    return static_cast<int>(gen_process.my_pid);
}

// The difference is unsigned, so with 32-bit ticks a counter that wraps still measures correctly:
// start 4294967000 and now 704 give 1000 ticks.
bool waited_too_long(uint32_t start) {
    return get_ticks() - start > kConnectWaitTicks;
}

// Option e g: an explicit engine number (up to 9 digits), 0 when none.
int32_t explicit_engine(const char* options) {
    // Nine digits and the NUL fill the array, so the largest number, 999999999, still fits an
    // int32_t. Text that does not start with a number becomes 0 and counts as no engine named.
    char text[10] = {};
    if (parse_conn_str(options, 'e', 'g', sizeof text, text) == 0) return 0;
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

void fill_request(int32_t block, int32_t index, const char* name, const char* options) {
    uint8_t* request = block2pointer(block);
    // Clearing the whole block supplies the NULs behind both texts, since the copies below bring
    // none. A 40-character name fills bytes 5 to 44 and byte 45 stays 0.
    std::memset(request, 0, kRequestSize);
    store_le32(request + kRequestQueue, static_cast<uint32_t>(gen_process.my_msg_q));
    request[kRequestIndex] = static_cast<uint8_t>(index);
    size_t name_length = strnlen(name, kRequestNameSize - 1);
    std::memcpy(request + kRequestName, name, name_length);
    size_t options_length = strnlen(options, kRequestOptionsSize - 1);  // cut at 160
    std::memcpy(request + kRequestOptions, options, options_length);
}

// Signal 0 means the server accepted. The text is a log format that takes the time and the pid,
// and code is what GEN_AccessService returns if it does not try another engine; only a refusal
// replaces the default, with the server's own result.
struct Attempt {
    int32_t signal = 0;       // 11..15 when it failed
    const char* text = nullptr;
    int32_t code = kConnectFailed;
};

// Steps 10 to 12 of a connect: send the request, wait for the reply.
Attempt send_and_wait(SlotReference channel, int32_t target_queue, int32_t block,
                      uint32_t start, bool* handed) {
    Attempt attempt;
    GenProcessState& g = gen_process;
    IpcChannel* record = find_channel(channel);
    int16_t sent = send_msg(target_queue, static_cast<int32_t>(channel), kKindConnect, block,
                            kRequestSize);
    *handed = sent == 0;
    // A negative result is final and a positive one is worth repeating. Once the send returned 0
    // the block belongs to the receiver, even if the wake-up then fails, and handed tells the
    // caller not to free it.
    if (sent < 0 || (sent == 0 && !wake_peer(record))) {
        attempt.signal = kServerDead;
        attempt.text = "(%s),Connection attempt failed, server is dead.,  my pid = %d\n";
        return attempt;
    }
    // The wait runs from the caller's start, so time already spent waiting for a block shortens
    // it.
    while (sent > 0 && !waited_too_long(start)) {
        go_to_sleep(kRetrySleepMs);
        sent = send_msg(target_queue, static_cast<int32_t>(channel), kKindConnect, block,
                        kRequestSize);
        *handed = sent == 0;
        if (sent < 0 || (sent == 0 && !wake_peer(record))) {
            attempt.signal = kServerDeadOnRetry;
            attempt.text = "(%s),Connection attempt failed, server is dead.,  my pid = %d\n";
            return attempt;
        }
    }
    if (sent > 0) {
        attempt.signal = kSendTimedOut;
        attempt.text = "(%s),Connection attempt timed out waiting send request.,  my pid = %d\n";
        return attempt;
    }
    // Counted from here: a callback that drops the channel meanwhile counts it out.
    record->opened = 1;
    // From here drop_record takes the channel out of access_cnt again, so the failure paths below
    // need no count of their own.
    ++g.access_cnt;
    // The bound equals waited_too_long: 300000 elapsed ticks still poll, 300001 do not. Callbacks
    // run inside the poll and may delete the channel, so record must not be used after this loop
    // begins.
    while (!g.connection_reply && get_ticks() - start < kConnectWaitTicks + 1) {
        GEN_PollService(0.1f);
    }
    if (!g.connection_reply) {
        attempt.signal = kReplyTimedOut;
        attempt.text = "(%s),Connection attempt timed out waiting for reply.,  my pid = %d\n";
        return attempt;
    }
    if (g.connection_result != 0) {
        attempt.signal = kRefused;
        attempt.text = "(%s),Connection attempt refused by server.,  my pid = %d\n";
        attempt.code = g.connection_result;
    }
    return attempt;
}

}  // namespace

}  // namespace qx::gen

namespace qx {

using namespace gen;

// Each round of the loop makes a fresh channel, block and time limit for one target. A round ends
// in success, in a return through give_up, or in another round after a chosen engine failed.
int32_t GEN_AccessService(int32_t index, uint32_t* channel, const char* name, const char* options) {
    GenProcessState& g = gen_process;
    if (options == nullptr) options = "";
    LogFormat(kLogDebug,
              "(%s),GEN_AccessService prot %d, service %s, ConnectionString %s,  my pid = %d\n",
              now_text(), index, name != nullptr ? name : "", options, my_pid());
    // Inside a poll every nested poll returns at once: the reply could never be seen.
    if (g.poll_lock) return kConnectFailed;
    char service_name[kPublishedNameMax + 1];
    char published[kPublishedBrandSize];
    ResultCode parsed = ParseServiceInfo(options, name, nullptr, service_name, sizeof service_name,
                                         published, sizeof published);
    // A plain return is right here because no environment reference has been taken yet; after the
    // set-up below every failure has to go through give_up.
    if (parsed != 0) return parsed;
    const int32_t named_engine = explicit_engine(options);

    // Only the first opened channel takes a reference. With access_cnt at 1 or more the
    // environment is already held and must not be counted again.
    if (g.access_cnt == 0 && !init_environment(0)) return kNotPublishedOnProtocol;
    // The opened channels hold one reference while there are any; a failed attempt
    // gives it back when no channel holds it.
    auto give_up = [&](int32_t code) {
        // A failed attempt has been dropped by now, so a count of 0 means no opened channel is
        // left to hold the reference. With another channel open it must stay.
        if (g.access_cnt == 0) de_init_environment();
        return code;
    };
    ServiceError error{};
    int32_t service_id = get_service_id(0, service_name, published, index, &error);
    if (service_id == 0) return give_up(kNotPublishedOnProtocol);

    for (;;) {
        int32_t engine = named_engine;
        if (engine == 0) {
            ResultCode chosen = get_inactive_engine(service_id, &engine);
            if (chosen != 0) return give_up(chosen);
        } else if (get_engine_signal(engine) != 0) {
            // A named engine is not replaced by another one, so a signal left by an earlier
            // failure refuses the connect until it is cleared.
            return give_up(kConnectFailed);
        }
        // The queue is the engine's when one was named or chosen, else the service's own. Both
        // lookups fall back to -1 on failure, which one test below turns into not published.
        int32_t target = -1;
        if (engine != 0) {
            pid_t pid = 0;
            if (get_engine_info(engine, &pid, &target) == 0) target = -1;
        } else if (get_service_info(service_id, nullptr, nullptr, nullptr, nullptr, &target,
                                    &error) == 0) {
            target = -1;
        }
        if (target == -1) return give_up(kNotPublishedOnProtocol);

        SlotReference reference = add_prot(0, target, index);
        if (reference == 0) return give_up(kOutOfMemory);
        find_channel(reference)->peer_engine = engine;
        *channel = reference;
        // One start covers the waits for the block, the send and the reply: if the block took
        // 200000 ticks, about 100000 remain for the other two.
        const uint32_t start = get_ticks();

        int32_t block;
        while ((block = shm_malloc(kRequestSize)) == kNoBlock) {
            if (waited_too_long(start)) {
                LogFormat(kLogWarning,
                          "(%s),Connection attempt timed out waiting for resources.,  my pid = %d\n",
                          now_text(), my_pid());
                // The channel is not counted as opened yet, so dropping it leaves access_cnt alone
                // and give_up decides about the environment.
                drop_channel(reference, false);
                return give_up(kConnectFailed);
            }
            go_to_sleep(kRetrySleepMs);
        }
        fill_request(block, index, service_name, options);
        // Both fields are shared by all attempts of the process. A reply left from an earlier
        // round would end the wait at once with the wrong result.
        g.connection_reply = 0;
        g.connection_result = 0;

        bool handed = false;
        Attempt attempt = send_and_wait(reference, target, block, start, &handed);
        if (attempt.signal == 0) {
            IpcChannel* record = find_channel(reference);
            if (record == nullptr) return give_up(kConnectionLost);
            // Despite its name, connection_pid carries the peer's channel reference, which every
            // later message to the peer is addressed with.
            record->peer_ref = static_cast<SlotReference>(g.connection_pid);
            LogFormat(kLogDebug, "(%s),Connection attempt succeeded, my Q ID = %d,  my pid = %d\n",
                      now_text(), g.my_msg_q, my_pid());
            return 0;
        }
        // A block the queue took is the receiver's to free; freeing it here as well would release
        // a run that may be in use.
        if (!handed) shm_free(static_cast<int16_t>(block), kRequestSize);
        drop_channel(reference, false);  // counted out when it was counted
        LogFormat(kLogWarning, attempt.text, now_text(), my_pid());
        if (engine != 0) {
            set_engine_signal(engine, attempt.signal, 1);
            // The signal keeps the failed engine out of the next choice.
            if (named_engine == 0) continue;
        }
        return give_up(attempt.code);
    }
}

int32_t GEN_TerminateChannel(uint32_t channel) {
    GenProcessState& g = gen_process;
    LogFormat(kLogDebug, "(%s),Terminating channel, my pid = %d\n", now_text(),
              static_cast<int>(g.my_pid));
    // Queued sends go first, so that none of them is tried again after the end message.
    delete_queued_prot(channel);
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) return kBadProtocolId;
    // Sent while the queue and the wake-up connection still exist, since channel_closed below may
    // tear both down.
    send_msg(record->peer_queue, static_cast<int32_t>(record->peer_ref), kKindEnd, kNoBlock, 0);
    wake_peer(record);
    if (record->waiting_block != kNoBlock) {
        shm_free(record->waiting_block, static_cast<int32_t>(record->length));
        // The mark keeps delete_record from freeing the same run a second time.
        record->waiting_block = kNoBlock;
    }
    record->transfer_completion = nullptr;
    record->completion = nullptr;
    record->oob_in_completion = nullptr;
    record->oob_out_completion = nullptr;
    const bool opened = record->opened != 0;
    if (opened) {
        // Counted out now, whether the record goes now or when the peer answers.
        channel_closed(record);
        record = find_channel(channel);  // the environment may have gone with it
        if (record == nullptr) return 0;
    } else if (g.server > 0 && g.my_engine_no != 0) {
        // Only accepted channels reach this, and they count as a connection of this engine; opened
        // ones were counted in access_cnt instead.
        update_engine_connections(g.my_engine_no, -1);
    }
    // If the peer has already gone, nothing more will come and the record can go now. Otherwise it
    // stays listed, with its completions cleared.
    if (record->termination != kOpen) {
        delete_record(record);
    } else {
        record->termination = kEndedHere;
    }
    return 0;
}

}  // namespace qx

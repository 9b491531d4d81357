// GEN_PollService: the messages of this process's queue, the liveness check of its
// channels, and the checks every peer message passes before a block is read.
#include <cstdint>
#include <cstdio>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/memory/system_heap.h"
#include "common/process/start_waits.h"
#include "common/process/ticks_and_wait.h"
#include "comms/engines/engines.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/pool/block_pool_layout.h"
#include "comms/queues/message_queues.h"
#include "comms/wakeup/connections.h"

namespace qx::gen {

namespace {

// The references of every channel now listed, newest first; the caller frees the
// array. Callbacks may end channels while a walk over them runs.
SlotReference* snapshot(int32_t* count) {
    *count = 0;
    // The list is walked twice, first to size the array and then to fill it; no callback runs in
    // between, so both walks see the same records.
    for (IpcChannel* r = gen_process.records; r != nullptr; r = r->next) ++*count;
    if (*count == 0) return nullptr;
    auto* refs = static_cast<SlotReference*>(
        system_malloc(static_cast<size_t>(*count) * sizeof(SlotReference)));
    // A failed allocation looks like an empty list: the callers' loops run zero times and that
    // round is skipped.
    if (refs == nullptr) {
        *count = 0;
        return nullptr;
    }
    int32_t i = 0;
    for (IpcChannel* r = gen_process.records; r != nullptr; r = r->next) refs[i++] = r->own_ref;
    return refs;
}

// The result is either a literal or the caller's buffer, so the buffer must outlive the use of the
// text.
const char* read_error_text(int16_t code, char* buffer, size_t size) {
    if (code == kQueuePurged) {
        return "The message Q of the process was purged. Process not responding fast enough.";
    }
    if (code == -1) return "Could not lock resources.";
    std::snprintf(buffer, size, "%d", code);
    return buffer;
}

// A queue read failed: every channel learns of it once.
void fail_all_channels() {
    int32_t count = 0;
    SlotReference* refs = snapshot(&count);
    for (int32_t i = 0; i < count; ++i) {
        // Looked up afresh on each turn, because an earlier report may have ended this channel as
        // well.
        IpcChannel* record = find_channel(refs[i]);
        if (record == nullptr) continue;
        if (record->termination != kOpen) {
            forget_record(record);
        } else if (record->peer_ref != 0) {
            // An open channel without a peer reference is passed over; it gets neither a report
            // nor a removal.
            report_error(refs[i], kConnectionLost);
        }
    }
    system_free(refs);
}

// A message of a kind that carries no data, or an unknown kind, lets go of its block.
void drop_block(int32_t block, int32_t size) {
    free_run(block, size);
}

void handle(int32_t value, int32_t kind, int32_t block, int32_t size) {
    GenProcessState& g = gen_process;
    switch (kind) {
        case kKindConnect: accept_request(value, block, size); break;
        case kKindReply:
            drop_block(block, size);
            // In a reply the size field carries the result code and the value field the pid. The
            // flag is set last, once both are stored.
            g.connection_result = static_cast<int16_t>(size);
            g.connection_pid = value;
            g.connection_reply = 1;
            break;
        case kKindOutOfBand: out_of_band_arrived(value, block, size); break;
        case kKindData:
        case kKindPiece: data_arrived(value, kind, block, size); break;
        case kKindEnd:
            drop_block(block, size);
            end_arrived(value);
            break;
        case kKindWakeUp: drop_block(block, size); break;
        case kKindAlive:
            drop_block(block, size);
            alive_arrived(value);
            break;
        default:
            drop_block(block, size);
            std::fprintf(stderr, "\n!!!!!!!!!!Unknown callback type %d\n\n", kind);
            break;
    }
}

}  // namespace

// Tells whether a run named by a peer message may be read. An empty run passes whatever its block
// number.
bool run_inside_pool(int32_t block, int32_t size) {
    if (size < 0) return false;
    if (size == 0) return true;  // nothing is read
    if (block < 0 || block > pool::kBlockCount - 1) return false;
    // Rounds up to whole blocks, in 64 bits so a huge size cannot overflow. For example,
    // kBlockSize + 1 bytes starting at block kBlockCount - 1 need 2 blocks, end at kBlockCount + 1
    // and are refused.
    int64_t blocks = (int64_t{size} + pool::kBlockSize - 1) / pool::kBlockSize;
    return block + blocks <= pool::kBlockCount;
}

// A block number outside the pool never reaches shm_free, whose argument is narrowed to 16 bits,
// but the held mark is still checked.
void free_run(int32_t block, int32_t size) {
    if (block >= 0 && block < pool::kBlockCount) {
        shm_free(static_cast<int16_t>(block), size);
    }
    block_disposed(block);
}

// Clears the leak mark without freeing anything. Also called alone when a block passes to a record
// or to a caller that keeps it.
void block_disposed(int32_t block) {
    if (gen_process.held_block == block) gen_process.held_block = kNoBlock;
}

void end_arrived(int32_t value) {
    auto channel = static_cast<SlotReference>(value);
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) return;
    LogFormat(kLogDebug, "(%s),Connection termination message recieved, Msq_Q_Id: %d \n",
              now_text(), record->peer_queue);
    // This side had ended the channel already, so the peer's message completes the shutdown and
    // nobody needs a report.
    if (record->termination == kEndedHere) {
        delete_record(record);
        return;
    }
    // Marked before the report, so a receive tried from a callback is refused with
    // kConnectionLost.
    record->termination = kPeerGone;
    report_error(channel, kConnectionLost);
}

void alive_arrived(int32_t value) {
    IpcChannel* record = find_channel(static_cast<SlotReference>(value));
    if (record != nullptr) record->idle_count = 0;
}

void check_channels() {
    int32_t count = 0;
    SlotReference* refs = snapshot(&count);
    for (int32_t i = 0; i < count; ++i) {
        IpcChannel* record = find_channel(refs[i]);
        if (record == nullptr || record->termination == kPeerGone) continue;
        // The count is zeroed by arriving messages and raised by each check. After a message the
        // first check only moves it from 0 to 1; the second finds 1 and tests the peer.
        if (record->idle_count != 0) {
            if (record->termination == kEndedHere) {
                LogFormat(kLogWarning,
                          "(%s), Partial disconnect detected pid: %d, freeing resouces now.\n",
                          now_text(), static_cast<int>(record->peer_pid));
                record->termination = kPeerGone;
                delete_record(record);
                continue;
            }
            if (ping_connection(record->peer_wakeup) == 0) {
                LogFormat(kLogDebug, "(%s), Dead process detected pid: %d, closing channel.\n",
                          now_text(), static_cast<int>(record->peer_pid));
                record->termination = kPeerGone;
                report_error(refs[i], kConnectionLost);
            }
        }
        // The report above may have removed the record, so the old pointer cannot be used for the
        // count.
        record = find_channel(refs[i]);
        // Stops at UINT8_MAX, since wrapping to 0 would make a long silent channel look fresh.
        if (record != nullptr && record->idle_count < UINT8_MAX) ++record->idle_count;
    }
    system_free(refs);
}

}  // namespace qx::gen

namespace qx {

using namespace gen;

int32_t GEN_PollService(float seconds) {
    GenProcessState& g = gen_process;
    // A callback that polls again gets 1 at once and the queue is left to the outer poll. Each
    // later exit must clear the lock, or polling would stop for good.
    if (g.poll_lock) return 1;
    g.poll_lock = 1;
    int32_t count = 0;
    next_lookup();
    if (environment_held()) {
        if (g.my_engine_no != 0) engine_alive(g.my_engine_no);
        uint32_t now = get_ticks();
        // Past the check time, or far before it (the counter wrapped).
        if (now > g.check_time || g.check_time - now > kCheckInterval) {
            // Counted from this poll, so intervals missed between polls are not made up by extra
            // checks.
            g.check_time = now + test_shortened_ms(kCheckIntervalVariable, kCheckInterval);
            check_channels();
        }
    }
    // Asked again because reports from the channel check can end the last channel, and the queue
    // with it.
    if (environment_held()) {
        process_queued_rec();
        for (;;) {
            if (g.held_block != kNoBlock) {
                LogFormat(kLogError,
                          "(%s),Possible shared memory leak detected in gipcprot, my pid = %d\n",
                          now_text(), static_cast<int>(g.my_pid));
                // Reset after logging, so one block left unreleased is reported once and not on
                // every further message.
                g.held_block = kNoBlock;
            }
            int32_t value = 0;
            int32_t kind = 0;
            int32_t block = kNoBlock;
            int32_t size = 0;
            // With no send waiting, nothing runs between the receive and the handling
            // of the message: its data may go into a posted receive under the queue's
            // locks, which then free its blocks at once.
            const bool copying = g.rec_queue == nullptr;
            int16_t status = rcv_msg_copy(g.my_msg_q, &value, &kind, &block, &size,
                                          copying ? copy_into_posted : nullptr);
            if (status == 0) {
                process_queued_rec();
                break;
            }
            if (status != kMessageTaken && status != kMessageCopied) {
                char code[16];
                LogFormat(kLogError,
                          "(%s),Error while reading from shared memory: %s, my pid = %d\n",
                          now_text(), read_error_text(status, code, sizeof code),
                          static_cast<int>(g.my_pid));
                // A purged queue ends only this poll's reading; other read errors are passed on to
                // the channels.
                if (status != kQueuePurged) fail_all_channels();
                process_queued_rec();
                break;
            }
            // Wake-ups and alive messages are not counted, so a poll that saw nothing else still
            // sleeps below.
            if (kind != kKindWakeUp && kind != kKindAlive) ++count;
            if (block >= 0 && block < pool::kBlockCount) g.held_block = static_cast<int16_t>(block);
            process_queued_rec();
            if (status == kMessageCopied) {
                copied_data_arrived(value, size);
            } else {
                handle(value, kind, block, size);
            }
            if (!environment_held()) {
                // A completion ended the last service or channel: the queue is gone.
                g.poll_lock = 0;
                return count;
            }
            // Stops after a reply, because a second one handled in the same poll would overwrite
            // the stored result and pid.
            if (kind == kKindReply) {
                process_queued_rec();
                break;
            }
        }
    }
    // Sleeps only when nothing was counted; 0.25 seconds becomes 250. The queue is not read again
    // afterwards, so a message that ends the sleep is left to the next poll.
    if (seconds > 0 && count == 0) go_to_sleep(static_cast<uint32_t>(seconds * 1000.0f));
    g.poll_lock = 0;
    return count;
}

}  // namespace qx

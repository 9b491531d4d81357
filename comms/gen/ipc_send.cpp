// Sending: GEN_SendData, send_transaction and the sends waiting to be tried again.
//
// A send that cannot finish at once (no blocks free, the peer's queue full, a message
// that goes in pieces) waits in `rec_queue` and is tried again at the start of every
// poll and after each message received, in the order queued.
#include <cstring>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "comms/engines/engines.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queues.h"
#include "comms/wakeup/connections.h"

namespace qx::gen {

namespace {

// Holds the serial given to the newest entry. add_queued_rec raises it before use, so the first
// entry gets 1, and 0 can stand for "nothing tried yet" in process_queued_rec. Entries are
// appended at the tail, so serials rise along the list.
uint32_t next_serial = 0;

// Finds an entry by its number because a pointer kept across send_transaction may be stale: a
// completion run there can lead to calls that free queue entries. Null means the entry has already
// gone.
QueuedTransaction* find_serial(uint32_t serial) {
    for (QueuedTransaction* t = gen_process.rec_queue; t != nullptr; t = t->next) {
        if (t->serial == serial) return t;
    }
    return nullptr;
}

// The engine a client connected to has withdrawn its service.
bool peer_engine_gone(const IpcChannel* record) {
    return record->peer_engine != 0 && (get_engine_signal(record->peer_engine) & 2) != 0;
}

// Takes the completion of the operation of that kind off and calls it.
void finish(SlotReference channel, IpcChannel* record, bool out_of_band, int32_t length,
            int32_t status) {
    // The completion and its user value are copied and the field cleared before the call, so a
    // callback that starts the next send can fill the same fields, and one operation is not
    // reported twice. The callers return straight after this function without touching the record,
    // since the callback may have dropped it.
    ProtocolCompletion completion;
    CallerValue user;
    if (out_of_band) {
        completion = record->oob_out_completion;
        user = record->oob_out_user;
        record->oob_out_completion = nullptr;
    } else {
        completion = record->completion;
        user = record->user;
        record->completion = nullptr;
    }
    if (completion != nullptr) completion(channel, user, length, status);
}

}  // namespace

// Nonzero means the peer was woken; send_transaction takes 0 as a sign that the receiver is gone.
int wake_peer(const IpcChannel* record) {
    return wakeup_connection(record->peer_wakeup);
}

// The result tells the queue what to do with the entry: 1 means finished, whether sent, failed or
// no longer wanted, and 0 means keep it and try again. Progress lives in the record, so a retry
// starts from the buffer and length left there.
int send_transaction(SlotReference channel, int32_t kind) {
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) return 1;
    if (kind == kKindEnd) {
        // The end message carries no block and its result is ignored. Since 1 is returned even
        // when the queue is full, it is not tried again.
        send_msg(record->peer_queue, static_cast<int32_t>(record->peer_ref), kKindEnd, kNoBlock, 0);
        wake_peer(record);
        return 1;
    }
    if (kind != kKindOutOfBand && kind != kKindData) return 1;
    const bool out_of_band = kind == kKindOutOfBand;
    // A failed channel sends nothing more: its pending operation has been told.
    if ((out_of_band ? record->oob_out_state : record->state) != kSending) return 1;
    uint8_t* buffer = out_of_band ? record->oob_out_buffer : record->buffer;
    const auto length = static_cast<int32_t>(out_of_band ? record->oob_out_length : record->length);

    int32_t block = kNoBlock;
    int32_t piece = length;
    int32_t message_kind = kind;
    bool taken = false;  // blocks taken here (not the caller's own run)
    // This value doubles as "not sent yet": if the short copy below is skipped or finds no room,
    // the two later tests on it lead into the general path.
    int16_t sent = kQueueNoRoom;
    // A buffer that already lies in the pool is left out here, because its blocks can be passed on
    // without a copy.
    if (length > 0 && length <= kCopySendLimit && pointer2block(buffer) == kNoBlock) {
        // A short message: its run, the copy and the message in one taking of the locks.
        if (peer_engine_gone(record)) {
            finish(channel, record, out_of_band, 0, kConnectionLost);
            return 1;
        }
        sent = send_msg_copy(record->peer_queue, static_cast<int32_t>(record->peer_ref), kind, buffer, length);
    }
    if (sent == kQueueNoRoom && length > 0) {
        // A pool buffer travels in its own blocks, and taken stays false so that a failed send
        // does not free the caller's run. Any other buffer is copied into a run allocated here.
        block = pointer2block(buffer);
        if (block == kNoBlock) {
            int32_t got = 0;
            block = shm_malloc(length, &got);
            if (block == kNoBlock) return 0;
            taken = true;
            // The pool may grant a shorter run than asked for. In-band data then goes out as a
            // piece of that size, and the rest follows on later tries.
            if (got < length) {
                if (out_of_band) {
                    // Out-of-band records go only whole.
                    shm_free(static_cast<int16_t>(block), got);
                    return 0;
                }
                piece = got;
                message_kind = kKindPiece;
            }
            std::memcpy(block2pointer(block), buffer, static_cast<size_t>(piece));
        }
    }
    // An empty message arrives here directly, with kNoBlock and a piece of 0.
    if (sent == kQueueNoRoom) {
        if (peer_engine_gone(record)) {
            if (taken) shm_free(static_cast<int16_t>(block), piece);
            finish(channel, record, out_of_band, 0, kConnectionLost);
            return 1;
        }
        sent = send_msg(record->peer_queue, static_cast<int32_t>(record->peer_ref), message_kind, block, piece);
    }
    // The wake-up is tried only when the queue call gave no negative code. A message that was
    // queued but whose peer cannot be woken falls through to the end and is reported as
    // kConnectionLost.
    int woken = sent >= 0 && wake_peer(record);
    if (sent == 0 && woken) {
        if (message_kind == kKindPiece) {
            // The record moves on only after the piece is queued and the peer woken. With 10000
            // bytes and a run of 4096, the buffer advances by 4096, 5904 bytes remain, and the 0
            // returned keeps the entry queued for them. The state stays kSending, which the next
            // try requires.
            record->buffer += piece;
            record->length -= static_cast<uint32_t>(piece);
            return 0;
        }
        // The state goes idle before the completion runs, so the callback may start the next send
        // at once without being refused as overlapping.
        if (out_of_band) {
            record->oob_out_state = kIdle;
        } else {
            record->state = kIdle;
        }
        // In-band sends report whole_length because length has shrunk with each piece: in the
        // example above it would be 5904 at the end, not 10000.
        int32_t whole = out_of_band ? static_cast<int32_t>(record->oob_out_length)
                                    : static_cast<int32_t>(record->whole_length);
        finish(channel, record, out_of_band, whole, 0);
        return 1;
    }
    if (sent == kQueueFull && woken) {
        // A full queue with a live receiver is only a delay. The copy is given back and the record
        // is unchanged, so the next try takes blocks again and sends the same bytes.
        if (taken) shm_free(static_cast<int16_t>(block), piece);
        return 0;
    }
    // A message in the queue owns its blocks even when its receiver is gone: only
    // blocks that never left are freed here.
    if (taken && sent != 0) shm_free(static_cast<int16_t>(block), piece);
    // A negative queue code is passed on as the status; any other outcome that reaches this point
    // becomes kConnectionLost.
    finish(channel, record, out_of_band, 0, sent < 0 ? sent : kConnectionLost);
    return 1;
}

void add_queued_rec(SlotReference channel, int32_t kind) {
    LogFormat(kLogDebug, "(%s),Message being queued, my pid = %d\n", now_text(),
              static_cast<int>(gen_process.my_pid));
    auto* t = static_cast<QueuedTransaction*>(my_calloc(1, sizeof(QueuedTransaction)));
    // Without an entry the send could never be retried, so the whole channel is failed and its
    // pending operation told through report_error.
    if (t == nullptr) {
        report_error(channel, kOutOfMemory);
        return;
    }
    t->serial = ++next_serial;
    t->channel = channel;
    t->kind = kind;
    GenProcessState& g = gen_process;
    // Appending at the tail keeps the order of sending. The zeroed allocation leaves next null, as
    // the last entry needs.
    t->previous = g.rec_queue_tail;
    if (g.rec_queue_tail != nullptr) {
        g.rec_queue_tail->next = t;
    } else {
        g.rec_queue = t;
    }
    g.rec_queue_tail = t;
}

// Unlinks and frees one entry. A missing neighbour means the entry was the head or tail, so the
// matching end of the list is moved instead; the pointer is invalid afterwards.
void delete_queued_rec(QueuedTransaction* transaction) {
    GenProcessState& g = gen_process;
    if (transaction->previous != nullptr) {
        transaction->previous->next = transaction->next;
    } else {
        g.rec_queue = transaction->next;
    }
    if (transaction->next != nullptr) {
        transaction->next->previous = transaction->previous;
    } else {
        g.rec_queue_tail = transaction->previous;
    }
    my_free(transaction);
}

void delete_queued_prot(SlotReference channel) {
    QueuedTransaction* t = gen_process.rec_queue;
    while (t != nullptr) {
        // The successor is read first because the entry may be freed on the next line.
        QueuedTransaction* next = t->next;
        if (t->channel == channel) delete_queued_rec(t);
        t = next;
    }
}

void process_queued_rec() {
    // Each transaction queued when the pass began is tried once, in order; those
    // queued by a completion meanwhile wait for the next pass.
    uint32_t last = next_serial;
    uint32_t done_up_to = 0;
    for (;;) {
        // The search restarts from the head each time, since the completion of the last send may
        // have removed any entry, including the next one. With serials 5, 6 and 7 queued, last is
        // 7; if 5 must wait, done_up_to becomes 5 and 6 is tried next, while a new 8 is passed
        // over.
        QueuedTransaction* t = gen_process.rec_queue;
        while (t != nullptr &&
               (t->serial <= done_up_to || t->serial > last)) {
            t = t->next;
        }
        if (t == nullptr) return;
        uint32_t serial = t->serial;
        done_up_to = serial;
        if (send_transaction(t->channel, t->kind)) {
            // The saved serial is used here, not t, which may have been freed during the send.
            QueuedTransaction* still = find_serial(serial);
            if (still != nullptr) delete_queued_rec(still);
        }
    }
}

int32_t process_queued_prot(SlotReference channel) {
    int32_t waiting = 0;
    for (QueuedTransaction* t = gen_process.rec_queue; t != nullptr; t = t->next) {
        if (t->channel == channel) ++waiting;
    }
    return waiting;
}

// Fails the channel in all directions and tells at most one completion: the transfer's in transfer
// mode, otherwise the first pending of in-band, out-of-band send and out-of-band receive. A
// channel with any side already failed is left as it is.
void report_error(SlotReference channel, int32_t code) {
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) return;
    if (record->state == kFailed || record->oob_in_state == kFailed ||
        record->oob_out_state == kFailed) {
        return;
    }
    ProtocolCompletion completion = nullptr;
    CallerValue user = 0;
    if (record->transfer_mode) {
        completion = record->transfer_completion;
        user = record->transfer_user;
        record->transfer_completion = nullptr;
    } else if (record->state == kSending || record->state == kPosted) {
        completion = record->completion;
        user = record->user;
        record->completion = nullptr;
    } else if (record->oob_out_state == kSending) {
        completion = record->oob_out_completion;
        user = record->oob_out_user;
        record->oob_out_completion = nullptr;
    } else if (record->oob_in_state == kPosted) {
        completion = record->oob_in_completion;
        user = record->oob_in_user;
        record->oob_in_completion = nullptr;
    }
    // The states are set and the queued sends removed before the callback runs. A send started
    // from the callback is thus refused with kConnectionLost, and the record is not used after the
    // call.
    record->state = kFailed;
    record->oob_in_state = kFailed;
    record->oob_out_state = kFailed;
    delete_queued_prot(channel);
    if (completion != nullptr) completion(channel, user, 0, code);
}

}  // namespace qx

namespace qx {

using namespace gen;

// A return of 0 means the send was accepted, not that it is done: the outcome comes through the
// completion, which may run before this function returns.
int32_t GEN_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t out_of_band) {
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) return kBadProtocolId;
    const int pid = static_cast<int>(gen_process.my_pid);
    if (record->state == kFailed) {
        LogFormat(kLogDebug, "(%s),Send data connection in error state, MSG_Q_ID: %d, my pid = %d\n",
                  now_text(), record->peer_queue, pid);
        return kConnectionLost;
    }
    if (record->termination != kOpen) {
        LogFormat(kLogDebug,
                  "(%s),Send data connection already terminated, MSG_Q_ID: %d, my pid = %d\n",
                  now_text(), record->peer_queue, pid);
        return kConnectionLost;
    }
    if (record->peer_engine != 0 && (get_engine_signal(record->peer_engine) & 2) != 0) {
        return kConnectionLost;
    }
    // A null buffer is allowed only with length 0.
    if (length < 0 || (length > 0 && buffer == nullptr)) return kBadMessageBuffer;
    int32_t kind;
    if (out_of_band & kFlagOutOfBand) {
        if (record->oob_out_state == kSending) {
            LogFormat(kLogDebug,
                      "(%s),Send out of band data over lapping sends, MSG_Q_ID: %d, my pid = %d\n",
                      now_text(), record->peer_queue, pid);
            record->state = kFailed;
            return kBadProtocolState;
        }
        record->oob_out_length = static_cast<uint32_t>(length);
        record->oob_out_user = user;
        // Only the pointer is kept, so the caller's buffer must stay valid and unchanged until the
        // completion, as later tries read from it.
        record->oob_out_buffer = static_cast<uint8_t*>(buffer);
        record->oob_out_completion = completion;
        record->oob_out_state = kSending;
        kind = kKindOutOfBand;
    } else {
        // In-band work is one operation at a time in either direction, so a posted receive also
        // rules out a send.
        if (record->state == kSending || record->state == kPosted || record->state == kWaiting) {
            LogFormat(kLogDebug, "(%s),Send data in incorrect state, MSG_Q_ID: %d, my pid = %d\n",
                      now_text(), record->peer_queue, pid);
            record->state = kFailed;
            return kBadProtocolState;
        }
        record->length = static_cast<uint32_t>(length);
        record->whole_length = static_cast<uint32_t>(length);
        record->user = user;
        record->buffer = static_cast<uint8_t*>(buffer);
        record->completion = completion;
        record->state = kSending;
        kind = kKindData;
    }
    if (!send_transaction(channel, kind)) add_queued_rec(channel, kind);
    return 0;
}

}  // namespace qx

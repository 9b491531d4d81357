// Receiving: posted receives, the transfer mode, and the data and out-of-band messages
// the poll hands over.
#include <cstring>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "comms/engines/engines.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"

namespace qx::gen {

namespace {

int my_pid() {
    return static_cast<int>(gen_process.my_pid);
}

// Takes the in-band completion off and calls it.
void complete_in_band(SlotReference channel, IpcChannel* record, int32_t length, int32_t status) {
    // Taken off the record before the call, so it runs once and may post a new receive whose
    // completion is not wiped out. The callback may also end the channel, so callers must not
    // touch the record afterwards.
    ProtocolCompletion completion = record->completion;
    record->completion = nullptr;
    if (completion != nullptr) completion(channel, record->user, length, status);
}

// Gives the gathered message to the transfer mode's allocation callback, or the block.
void transfer_message(SlotReference channel, IpcChannel* record, int32_t block, int32_t length) {
    // Offers the message memory to the allocation callback, whose answer decides ownership: the
    // same pointer means the callback's side keeps it, another pointer gets a copy, and null
    // refuses the message.
    uint8_t* source;
    bool gathered = record->gathering != 0;
    if (gathered) {
        // From here this function owns the buffer and must free it or hand it over, even if the
        // callback ends the channel.
        source = record->gather;  // the channel gives it up
        record->gather = nullptr;
        record->gathered = 0;
    } else if (length == 0) {
        // An empty message is still offered, with a null source; the callback has to return a
        // non-null pointer to accept it.
        source = nullptr;
    } else {
        source = block2pointer(block);
        if (source == nullptr) {
            LogFormat(kLogError,
                      "(%s),IBD_DATA message received with bad block(3)! Msq_Q_Id: %d, my pid = "
                      "%d, block = %d, size = %d\n",
                      now_text(), record->peer_queue, my_pid(), block, length);
            // Nothing readable can be offered, so the completion is taken off and told of the
            // error with length 0. The channel state stays as it was.
            free_run(block, length);
            ProtocolCompletion completion = record->transfer_completion;
            record->transfer_completion = nullptr;
            if (completion != nullptr) {
                completion(channel, record->transfer_user, 0, kBadSharedMemoryBlock);
            }
            return;
        }
    }
    void* target = record->allocate != nullptr
                       ? record->allocate(record->transfer_user, source, length, 0)
                       : nullptr;
    // The allocation callback may have ended the channel. The memory must still be settled below,
    // so a missing record does not return at once.
    record = find_channel(channel);
    if (target == nullptr) {
        if (record != nullptr) {
            LogFormat(kLogWarning, "(%s),Transfer malloc failed, Msq_Q_Id: %d, my pid = %d\n",
                      now_text(), record->peer_queue, my_pid());
        }
        // Gathered bytes came from my_realloc and go back through my_free, while a block returns
        // to the shared pool.
        if (gathered) {
            my_free(source);
        } else {
            free_run(block, length);
        }
        if (record == nullptr) return;
        // A refusal ends the use of the channel: later messages are dropped, and new receives or
        // transfers get kConnectionLost.
        record->state = kFailed;
        ProtocolCompletion completion = record->transfer_completion;
        record->transfer_completion = nullptr;
        if (completion != nullptr) completion(channel, record->transfer_user, 0, kNoResources);
        return;
    }
    if (target != source) {
        // The callback supplied its own memory, so the bytes are copied before the source is
        // released.
        if (length > 0) std::memcpy(target, source, static_cast<size_t>(length));
        if (gathered) {
            my_free(source);
        } else {
            free_run(block, length);
        }
    } else if (!gathered) {
        // Only the held mark is cleared; without that the next message in the poll would log this
        // block as a leak.
        block_disposed(block);  // the caller holds the block now
    }
    if (record == nullptr) return;
    // Cleared only now, so the next message starts a new gathering or goes by its block.
    record->gathering = 0;
    // Unlike an in-band completion this one stays on the record after a success and serves the
    // following messages too.
    if (record->transfer_completion != nullptr) {
        record->transfer_completion(channel, record->transfer_user, length, 0);
    }
}

}  // namespace

void out_of_band_arrived(int32_t value, int32_t block, int32_t size) {
    auto channel = static_cast<SlotReference>(value);
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) {
        free_run(block, size);
        return;
    }
    // Any message for the channel shows that the peer is alive, even one that is dropped below.
    record->idle_count = 0;
    if (record->termination != kOpen || record->state == kFailed ||
        record->oob_in_state != kPosted) {
        free_run(block, size);  // nobody takes it: dropped
        return;
    }
    // A record that does not fit is not cut: its block is released and the completion hears of it
    // with length 0. With a capacity of 16, a record of 17 bytes ends here.
    if (record->oob_in_capacity < static_cast<uint32_t>(size)) {
        free_run(block, size);
        ProtocolCompletion completion = record->oob_in_completion;
        record->oob_in_completion = nullptr;
        if (completion != nullptr) {
            completion(channel, record->oob_in_user, 0, kReceiveBufferTooSmall);
        }
        return;
    }
    uint8_t* source = size > 0 ? block2pointer(block) : nullptr;
    // The numbers come from the peer, so the whole run must lie inside the pool before the copy
    // uses the pointer.
    if (size > 0 && (!run_inside_pool(block, size) || source == nullptr)) {
        LogFormat(kLogError,
                  "(%s),OOBD_DATA message received with bad block! Msq_Q_Id: %d, my pid = %d\n",
                  now_text(), record->peer_queue, my_pid());
        // The completion is kept, so the next usable record can still answer the posted receive.
        free_run(block, size);
        return;
    }
    if (size > 0) std::memcpy(record->oob_in_buffer, source, static_cast<size_t>(size));
    free_run(block, size);
    // The receive stays posted without a completion: later records overwrite the
    // buffer unreported until a receive is posted again.
    ProtocolCompletion completion = record->oob_in_completion;
    // Taken off before the call, so the callback can post the next out-of-band receive without
    // losing its completion.
    record->oob_in_completion = nullptr;
    if (completion != nullptr) completion(channel, record->oob_in_user, size, 0);
}

namespace {

// Whether data_arrived puts a whole message of `size` bytes straight into the posted
// receive of the channel's record (a run inside the pool given).
bool goes_to_posted(const IpcChannel* record, int32_t kind, int32_t size) {
    // These conditions must stay in step with data_arrived, since copied_data_arrived checks none
    // of them again. With 100 bytes posted, a message of 100 passes; one of 101 is left to
    // data_arrived, which reports the buffer as too small.
    return record != nullptr && kind == kKindData && record->termination == kOpen &&
           record->state == kPosted && !record->transfer_mode && !record->gathering && size > 0 &&
           static_cast<uint32_t>(size) <= record->length;
}

}  // namespace

// Called from inside the queue read, so it copies and does nothing more; the state change and the
// completion wait for copied_data_arrived. False leaves the message to the ordinary path.
bool copy_into_posted(int32_t value, int32_t kind, const uint8_t* data, int32_t size) {
    IpcChannel* record = find_channel(static_cast<SlotReference>(value));
    if (!goes_to_posted(record, kind, size)) return false;
    std::memcpy(record->buffer, data, static_cast<size_t>(size));
    return true;
}

void copied_data_arrived(int32_t value, int32_t size) {
    auto channel = static_cast<SlotReference>(value);
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) return;
    record->idle_count = 0;
    // Idle before the completion runs, so the callback can post the next receive from within.
    record->state = kIdle;
    complete_in_band(channel, record, size, 0);
}

// Takes a message or one piece of it. Pieces are gathered until a kKindData message closes them;
// the result then goes to the transfer callback, to the posted buffer, or waits on the record.
void data_arrived(int32_t value, int32_t kind, int32_t block, int32_t size) {
    auto channel = static_cast<SlotReference>(value);
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) {
        free_run(block, size);
        return;
    }
    record->idle_count = 0;
    if (record->termination != kOpen || record->state == kFailed) {
        free_run(block, size);
        return;
    }
    // Worked out early but acted on later, so that a wrong channel state is reported ahead of a
    // bad block.
    const bool bad_block = !run_inside_pool(block, size);
    // A relay in transfer mode sends while it receives; any other channel takes data
    // only while idle or with a receive posted.
    if (!record->transfer_mode && (record->state == kSending || record->state == kWaiting)) {
        if (record->state == kWaiting) {
            LogFormat(kLogError,
                      "(%s),Data was received that would overwrite previously received data?, "
                      "Msq_Q_Id: %d, my pid = %d\n",
                      now_text(), record->peer_queue, my_pid());
        } else {
            LogFormat(kLogError,
                      "(%s),Data was received while connection was in an incorrect state?, "
                      "Msq_Q_Id: %d, my pid = %d\n",
                      now_text(), record->peer_queue, my_pid());
        }
        // Released before the report, because the report may end the channel and the block would
        // then have no owner.
        free_run(block, size);
        report_error(channel, kBadProtocolState);
        return;
    }
    int32_t length = size;
    // While gathering, a kKindData message is the last part and not a message of its own, so it is
    // appended too.
    if (kind == kKindPiece || record->gathering) {
        if (!record->gathering) {
            record->gathering = 1;
            record->gathered = 0;
        }
        if (bad_block) {
            LogFormat(kLogError,
                      "(%s),IBD_DATA message received with bad block(2)! Msq_Q_Id: %d, my pid = "
                      "%d, block = %d, size = %d\n",
                      now_text(), record->peer_queue, my_pid(), block, size);
            free_run(block, size);
            report_error(channel, kBadSharedMemoryBlock);
            return;
        }
        // Added in 64 bits: 2,147,483,000 gathered bytes plus 1,000 more would not fit in 32.
        const int64_t total = int64_t{record->gathered} + size;
        // With a receive posted the pieces go straight into its buffer. For 100 posted bytes,
        // pieces of 60 and 30 land at offsets 0 and 60; another 20 would make 110 and is refused.
        if (record->state == kPosted) {
            if (total > record->length) {
                LogFormat(kLogWarning,
                          "(%s),Receive buffer is too small, data size %d buffer size %d, "
                          "Msq_Q_Id: %d, my pid = %d\n",
                          now_text(), static_cast<int>(total), static_cast<int>(record->length),
                          record->peer_queue, my_pid());
                free_run(block, size);
                report_error(channel, kReceiveBufferTooSmall);
                return;
            }
            if (size > 0) {
                std::memcpy(record->buffer + record->gathered, block2pointer(block),
                            static_cast<size_t>(size));
            }
        } else {
            // With no receive posted the bytes collect in a private buffer that grows by each
            // piece. A total above INT32_MAX is treated like a failed allocation, since the count
            // is kept in 32 bits.
            void* grown = total > INT32_MAX ? nullptr
                                            : my_realloc(record->gather, static_cast<size_t>(total));
            // A null result for a total of 0 is no failure, because there is nothing to store.
            if (grown == nullptr && total > 0) {
                free_run(block, size);
                report_error(channel, kOutOfMemory);
                return;
            }
            // Stored only after success; on failure the record keeps its old pointer.
            record->gather = static_cast<uint8_t*>(grown);
            if (size > 0) {
                std::memcpy(record->gather + record->gathered, block2pointer(block),
                            static_cast<size_t>(size));
            }
        }
        record->gathered = static_cast<int32_t>(total);
        // The bytes are copied by now, so the blocks go back at once. The sender needs them for
        // its next piece.
        free_run(block, size);
        if (kind == kKindPiece) {
            // The sender waits for these blocks to send its next piece: nothing else
            // would end its wait.
            wake_peer(record);
            return;
        }
        // The whole message now lies in the posted buffer or the gather buffer. Its blocks are
        // already released, so no later step may name them.
        length = record->gathered;
        block = kNoBlock;
    } else if (bad_block) {
        LogFormat(kLogError,
                  "(%s),IBD_DATA message received with bad block(%d)! Msq_Q_Id: %d, my pid = %d, "
                  "block = %d, size = %d\n",
                  now_text(), record->transfer_mode ? 3 : 1, record->peer_queue, my_pid(), block,
                  size);
        free_run(block, size);
        report_error(channel, kBadSharedMemoryBlock);
        return;
    }

    // Checked before the posted and idle cases, because a channel in transfer mode may be in the
    // sending or waiting state here.
    if (record->transfer_mode) {
        transfer_message(channel, record, block, length);
        return;
    }
    if (record->state == kPosted) {
        if (record->gathering) {
            record->gathering = 0;  // the pieces are in the buffer already
            record->gathered = 0;
        } else {
            // While a receive is posted, the record's length is the capacity of the caller's
            // buffer.
            if (static_cast<uint32_t>(length) > record->length) {
                LogFormat(kLogWarning,
                          "(%s),Receive buffer is too small, data size %d buffer size %d, "
                          "Msq_Q_Id: %d, my pid = %d\n",
                          now_text(), length, static_cast<int>(record->length), record->peer_queue,
                          my_pid());
                free_run(block, size);
                report_error(channel, kReceiveBufferTooSmall);
                return;
            }
            if (length > 0) {
                std::memcpy(record->buffer, block2pointer(block), static_cast<size_t>(length));
            }
            free_run(block, size);
        }
        // The state changes before the completion, which may post again or end the channel; the
        // record is not used after it.
        record->state = kIdle;
        complete_in_band(channel, record, length, 0);
        return;
    }
    // Idle: the message waits for the next receive.
    LogFormat(kLogDebug, "(%s),Received data being queued, Msq_Q_Id: %d, my pid = %d\n", now_text(),
              record->peer_queue, my_pid());
    record->state = kWaiting;
    // The field changes meaning here: in the waiting state it holds the size of the message, not a
    // buffer's capacity.
    record->length = static_cast<uint32_t>(length);
    // A single message stays in its shared block until someone receives it. A gathered or empty
    // one has no block to keep.
    record->waiting_block = static_cast<int16_t>(record->gathering ? kNoBlock : block);
    if (!record->gathering && length == 0) record->waiting_block = kNoBlock;
    // The record owns the block from now on, so the poll must not count it as leaked.
    if (record->waiting_block != kNoBlock) block_disposed(block);
}

}  // namespace qx::gen

namespace qx {

using namespace gen;

// Posts a receive, or serves it at once when a message already waits; the completion then runs
// before this call returns. Out-of-band receives use fields of their own and leave the in-band
// state alone.
int32_t GEN_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t capacity,
                        ProtocolCompletion completion, int32_t out_of_band) {
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) return kBadProtocolId;
    const int pid = static_cast<int>(gen_process.my_pid);
    if (record->termination != kOpen) {
        LogFormat(kLogDebug,
                  "(%s),Receive data connection already terminated, MSG_Q_ID: %d, my pid = %d\n",
                  now_text(), record->peer_queue, pid);
        return kConnectionLost;
    }
    if (record->state == kFailed) {
        LogFormat(kLogDebug,
                  "(%s),Receive data connection in error state, MSG_Q_ID: %d, my pid = %d\n",
                  now_text(), record->peer_queue, pid);
        return kConnectionLost;
    }
    if (record->peer_engine != 0 && (get_engine_signal(record->peer_engine) & 2) != 0) {
        return kConnectionLost;
    }
    // A null buffer is accepted only with capacity 0.
    if (capacity < 0 || (capacity > 0 && buffer == nullptr)) return kBadMessageBuffer;
    if (out_of_band & kFlagOutOfBand) {
        if (record->oob_in_state != kIdle) {
            LogFormat(kLogWarning,
                      "(%s),Receive out of band data ERR_OPERATION_CANCELED, MSG_Q_ID: %d, my pid "
                      "= %d\n",
                      now_text(), record->peer_queue, pid);
            // The state stays posted after a record was delivered, but the completion is null by
            // then. Only a receive still unanswered is therefore told of the cancelling.
            ProtocolCompletion cancelled = record->oob_in_completion;
            record->oob_in_completion = nullptr;
            if (cancelled != nullptr) {
                cancelled(channel, record->oob_in_user, 0, kOperationCanceled);
                // The cancelled callback may have ended the channel, so the record is looked up
                // again before the new receive is stored.
                record = find_channel(channel);
                if (record == nullptr) return kConnectionLost;
            }
        }
        record->oob_in_capacity = static_cast<uint32_t>(capacity);
        record->oob_in_user = user;
        record->oob_in_buffer = static_cast<uint8_t*>(buffer);
        record->oob_in_completion = completion;
        record->oob_in_state = kPosted;
        return 0;
    }
    if (record->state == kSending || record->transfer_mode) {
        LogFormat(kLogError, "(%s),Receive data in incorrect state, MSG_Q_ID: %d, my pid = %d\n",
                  now_text(), record->peer_queue, pid);
        // Calling in the wrong state costs the channel: it is marked failed, and later receives
        // return kConnectionLost.
        record->state = kFailed;
        return kBadProtocolState;
    }
    // Gathered bytes may be a complete waiting message or the start of one still arriving. Both
    // are moved into the caller's buffer here; the state check below tells them apart.
    if (record->gathering) {
        if (static_cast<uint32_t>(record->gathered) > static_cast<uint32_t>(capacity)) {
            LogFormat(kLogError,
                      "(%s),Receive data: receive buffer is too small, data size %d buffer size "
                      "%d, MSG_Q_ID: %d, my pid = %d\n",
                      now_text(), record->gathered, capacity, record->peer_queue, pid);
            my_free(record->gather);
            record->gather = nullptr;
            record->state = kFailed;
            return kReceiveBufferTooSmall;
        }
        if (record->gathered > 0) {
            std::memcpy(buffer, record->gather, static_cast<size_t>(record->gathered));
        }
        // The count and the gathering flag remain, so if the message is unfinished the next piece
        // continues in the caller's buffer right after these bytes.
        my_free(record->gather);
        record->gather = nullptr;
    }
    // No complete message is waiting, so the receive is only recorded, and a later poll fills the
    // buffer and calls the completion.
    if (record->state != kWaiting) {
        record->length = static_cast<uint32_t>(capacity);
        record->user = user;
        record->buffer = static_cast<uint8_t*>(buffer);
        record->completion = completion;
        record->state = kPosted;
        return 0;
    }
    int32_t length = static_cast<int32_t>(record->length);
    // The bytes were copied above, so only the bookkeeping is left to clear.
    if (record->gathering) {
        length = record->gathered;
        record->gathering = 0;
        record->gathered = 0;
    } else if (record->waiting_block != kNoBlock) {
        uint8_t* source = block2pointer(record->waiting_block);
        if (source == nullptr) {
            LogFormat(kLogError,
                      "(%s),Receive data: Data received with a bad block id!, MSG_Q_ID: %d, my pid "
                      "= %d\n",
                      now_text(), record->peer_queue, pid);
            record->state = kFailed;
            return kBadSharedMemoryBlock;
        }
        if (length > capacity) {
            LogFormat(kLogError,
                      "(%s),Receive data: receive buffer is too small, data size %d buffer size "
                      "%d, MSG_Q_ID: %d, my pid = %d\n",
                      now_text(), length, capacity, record->peer_queue, pid);
            // The message is given up together with the channel; its block is released here
            // because the record lets go of it.
            shm_free(record->waiting_block, length);
            record->waiting_block = kNoBlock;
            record->state = kFailed;
            return kReceiveBufferTooSmall;
        }
        std::memcpy(buffer, source, static_cast<size_t>(length));
        shm_free(record->waiting_block, length);
        record->waiting_block = kNoBlock;
    }
    // Idle first, then the completion, which can post the next receive. Nothing on the record is
    // read after it.
    record->state = kIdle;
    if (completion != nullptr) completion(channel, user, length, 0);
    return 0;
}

// Puts the channel into transfer mode, where each arriving message is offered to the allocation
// callback. GEN_ReceiveData refuses in-band receives from then on. A message already waiting is
// delivered first.
int32_t GEN_TransferData(uint32_t channel, CallerValue user, GenAllocate allocate,
                         ProtocolCompletion completion) {
    IpcChannel* record = find_channel(channel);
    if (record == nullptr) return kBadProtocolId;
    const int pid = static_cast<int>(gen_process.my_pid);
    if (record->termination != kOpen) {
        LogFormat(kLogDebug,
                  "(%s),Transfer data connection already terminated, MSG_Q_ID: %d, my pid = %d\n",
                  now_text(), record->peer_queue, pid);
        return kConnectionLost;
    }
    if (record->state == kFailed) {
        LogFormat(kLogDebug,
                  "(%s),Transfer data connection in error state, MSG_Q_ID: %d, my pid = %d\n",
                  now_text(), record->peer_queue, pid);
        return kConnectionLost;
    }
    if (record->state == kPosted) {
        LogFormat(kLogDebug,
                  "(%s),Transfer data connection is in receive state, MSG_Q_ID: %d, my pid = %d\n",
                  now_text(), record->peer_queue, pid);
        // A posted receive and transfer mode exclude each other, so the attempt fails the channel.
        record->state = kFailed;
        return kBadProtocolState;
    }
    record->transfer_mode = 1;
    if (record->state == kWaiting) {
        auto length = static_cast<int32_t>(record->length);
        uint8_t* source;
        bool gathered = record->gathering != 0;
        if (gathered) {
            // The gather buffer is offered like a block: taking it moves it to the caller.
            source = record->gather;
            length = record->gathered;
        } else if (record->waiting_block == kNoBlock) {
            source = nullptr;  // an empty message
        } else {
            source = block2pointer(record->waiting_block);
            if (source == nullptr) {
                LogFormat(kLogError,
                          "(%s),Transfer data: Data received with a bad block id!, MSG_Q_ID: %d, my "
                          "pid = %d\n",
                          now_text(), record->peer_queue, pid);
                record->state = kFailed;
                return kBadSharedMemoryBlock;
            }
        }
        // A null callback counts as a refusal, here and for later messages, and a refusal fails
        // the channel.
        void* target = allocate != nullptr ? allocate(user, source, length, 0) : nullptr;
        // The callback may have ended the channel, so the old record pointer is dropped before its
        // result is used.
        record = find_channel(channel);
        if (record == nullptr) return kConnectionLost;
        if (target == nullptr) {
            LogFormat(kLogError, "(%s),Transfer data: pmalloc failed!, MSG_Q_ID: %d, my pid = %d\n",
                      now_text(), record->peer_queue, pid);
            record->state = kFailed;
            return kNoResources;
        }
        // An equal pointer means the callback's side took the memory itself, so it is neither
        // copied nor freed here.
        if (target != source && length > 0) {
            std::memcpy(target, source, static_cast<size_t>(length));
            if (gathered) {
                my_free(record->gather);
            } else {
                shm_free(record->waiting_block, length);
            }
        }
        if (gathered) {
            // The pointer is cleared in both cases: the buffer was either released above or now
            // belongs to the caller.
            record->gather = nullptr;
            record->gathered = 0;
            record->gathering = 0;
        }
        record->waiting_block = kNoBlock;
        record->state = kIdle;
        if (completion != nullptr) {
            completion(channel, user, length, 0);
            record = find_channel(channel);
            // The waiting message was delivered, so the call succeeds even though its completion
            // ended the channel.
            if (record == nullptr) return 0;
        }
    }
    // Kept for the messages that data_arrived passes on later; the waiting one was served from the
    // arguments.
    record->transfer_user = user;
    record->allocate = allocate;
    record->transfer_completion = completion;
    return 0;
}

}  // namespace qx

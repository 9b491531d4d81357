// Message queues: one per process that speaks the shared-memory protocol. A message
// is a 12-byte record (value, kind, first block, size) appended to the receiver's
// queue; the data travels in blocks of the shared block pool that the message names.
//
// Queue states: free slot -> owned (allocate_msg_q) -> free (free_msg_q, or the owner's
// death noticed by a clean-up). A queue's stamp tells how long it has waited unread
// (queue_deadlines.h); every receive clears it.
//
// Rules:
// 1. Every change of the area holds semaphore 0. Holders of blocks that messages
//    carry move with the message (sender's pid, 0 while queued, receiver's pid) under
//    semaphore 1: send_msg (with blocks) and rcv_msg take 0 and 1 in one call.
// 2. A queue id is slot × 65536 + the sequence counter: an id of a freed and reused
//    slot no longer equals its slot's id and is refused.
// 3. A receiver reads its queue's head and stamp without the semaphore (to find an
//    empty queue cheaply); everything else it decides again under the semaphore.
// 4. Queues of dead owners are freed, with their messages and blocks, by every
//    clean-up. With a minimum response time T > 0 a non-empty queue gets a deadline
//    stamp; an overdue queue is purged by clean_up mode 1 when a message names blocks
//    (the pool runs short), by mode 2 in any case (records run out), never by mode 0
//    (allocating a queue). A purged queue reports -5 once, at its next receive that
//    finds messages.
// 5. A process that has sent a message looks at its own queue's head (rule 3) before
//    its next wait, for a bounded while: an answer that comes meanwhile is taken
//    without the wait and the wake-up ending it (look_for_answer). Looks that keep
//    finding nothing pause for a number of sends.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// rcv_msg: one message taken; rcv_msg_copy: one message taken and its data copied.
inline constexpr int16_t kMessageTaken = 1;
inline constexpr int16_t kMessageCopied = 2;

// Allocates a queue for this process (the first call takes a reference to the
// space and lays the area out when it is new); frees the queues of dead owners
// first. 0 with the id, kQueueFailed when all 1024 are taken, or the error of the
// space or the lock.
int16_t allocate_msg_q(int32_t* queue_id);
// Frees one of this process's queues, its messages and their blocks; the last one of
// the process gives the space reference back. Refusals are logged (level 1).
void free_msg_q(int32_t queue_id);

// Appends a message to a queue: 0, kQueueFull (no message record, even after clean-up
// mode 2), kQueueNotConnected (bad id or a free slot), kQueueNotInitialised (no queue
// area in this process), kQueueFailed (lock). A block outside 0..254 means none.
int16_t send_msg(int32_t queue_id, int32_t value, int32_t kind, int32_t first_block, int32_t bytes);
// Copies the bytes into a new run of blocks and appends a message naming it, the
// allocation, the copy and the message under one taking of semaphores 0 and 1: 0;
// kQueueNoRoom when no whole run of blocks or no message record is free at once (nothing
// was taken: the caller goes the long way, shm_malloc and send_msg, which clean up);
// kQueueNotConnected, kQueueNotInitialised, kQueueFailed as send_msg. Bytes 1 to
// kCopySendLimit.
int16_t send_msg_copy(int32_t queue_id, int32_t value, int32_t kind, const void* data,
                      int32_t bytes);
inline constexpr int32_t kCopySendLimit = 8192;
inline constexpr int16_t kQueueNoRoom = 2;

// Takes the first message of this process's queue: kMessageTaken, 0 when empty (the
// outputs stay at -1, 255, -1, -1), kQueuePurged (once, after a purge),
// kQueueNotConnected (bad id, or the queue of another process), kQueueNotInitialised,
// kQueueFailed.
int16_t rcv_msg(int32_t queue_id, int32_t* value, int32_t* kind, int32_t* first_block,
                int32_t* bytes);

// rcv_msg that offers a taken message's data (a run inside the pool, at most
// kCopySendLimit bytes) to `copy` while semaphores 0 and 1 are still held: when `copy`
// takes the bytes (true), the run is freed in the same taking of the locks, *first_block
// is 255 (*bytes stays the message's size) and the result kMessageCopied. `copy` only
// copies: it takes no lock and calls nothing that may.
using MessageCopy = bool (*)(int32_t value, int32_t kind, const uint8_t* data, int32_t bytes);
int16_t rcv_msg_copy(int32_t queue_id, int32_t* value, int32_t* kind, int32_t* first_block,
                     int32_t* bytes, MessageCopy copy);

// The owner of a queue, 0 for a bad id or no area (logged).
pid_t get_q_pid(int32_t queue_id);
// After a fork: makes this process the owner of a queue in use. 1/0 (logged).
int new_q_pid(int32_t queue_id);

// clean_up(1) under semaphore 0: 1 when it changed anything; 0 without a queue area.
int check_queues();

// Rule 5, the wait's look (wait_look.point): when this process has sent a message since
// its last look, reads the head of its queue (the last one it allocated or took over)
// until a message waits, at most kAnswerLookMicroseconds; true when one waits. The
// peer's wake-up byte stays for the process's wait to drain. After kLookMisses looks in
// a row that found nothing, the next kLookRest sends are not looked after.
bool look_for_answer();
inline constexpr uint32_t kAnswerLookMicroseconds = 50;
inline constexpr uint8_t kLookMisses = 4;
inline constexpr uint8_t kLookRest = 32;
// Registers look_for_answer as the wait's look (while the space is attached).
void install_answer_look();
void uninstall_answer_look();

}  // namespace qx

// The GEN protocol's records in this process: the channels (IpcChannel, list
// `records`, newest first), the sends waiting to be tried again (`rec_queue`, in the
// order queued), the publication of each index, the running lookup and the process's
// own state. Internal to comms/gen.
//
// In-band state of a channel:
//
//   4 idle --GEN_SendData--> 0 sending --whole message queued--> 4 (completion)
//   4 idle --GEN_ReceiveData--> 1 posted --message arrives--> 4 (completion)
//   4 idle --message arrives--> 2 waiting --GEN_ReceiveData / TransferData--> 4
//   0, 1, 2 --forbidden operation or report_error--> 5 failed (final)
//
// Invariants:
// 1. A channel is reached by its reference again after every callback: completions
//    may end channels, post operations or give the environment up.
// 2. A failure after a channel is set up is reported once, to one completion
//    (report_error), and leaves all three states at 5.
// 3. A block that a message brought is freed, kept as the channel's waiting block, or
//    handed to the caller before the next message is taken (else a leak is logged).
// 4. The environment (space, pool, wake-up pipe, queue) exists while a service is
//    published, a channel opened with GEN_AccessService is open, or a lookup step
//    runs; channels exist only inside it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "comms/gen/gen_protocol.h"
#include "common/memory/slot_references.h"

namespace qx::gen {

// Message kinds.
inline constexpr int32_t kKindConnect = 1;
inline constexpr int32_t kKindReply = 2;
inline constexpr int32_t kKindOutOfBand = 3;
inline constexpr int32_t kKindData = 4;
inline constexpr int32_t kKindEnd = 5;
inline constexpr int32_t kKindWakeUp = 6;
inline constexpr int32_t kKindAlive = 7;
inline constexpr int32_t kKindPiece = 8;

// Operation states.
inline constexpr int32_t kSending = 0;
inline constexpr int32_t kPosted = 1;
inline constexpr int32_t kWaiting = 2;
inline constexpr int32_t kIdle = 4;
inline constexpr int32_t kFailed = 5;

// Termination marks.
inline constexpr int32_t kOpen = 0;
inline constexpr int32_t kEndedHere = 1;
inline constexpr int32_t kPeerGone = 2;

inline constexpr int16_t kNoBlock = 255;
// Ticks a connect waits for blocks, the send and the reply; between liveness checks.
inline constexpr uint32_t kConnectWaitTicks = 300000;
inline constexpr uint32_t kCheckInterval = 30000;
// Test builds take a shorter interval from this variable (read at each check).
inline constexpr const char* kCheckIntervalVariable = "QX_GEN_CHECK_MS";

struct IpcChannel {
    int32_t peer_queue;
    int peer_wakeup;      // wake-up connection to the peer's process
    pid_t peer_pid;       // the peer's process (for the liveness lines)
    int32_t peer_engine;  // the engine a client connected to, 0 for none
    uint8_t index;
    int32_t transfer_mode;
    uint8_t idle_count;   // liveness checks since the last message
    int32_t opened;       // opened here with GEN_AccessService (counted in access_cnt)
    CallerValue transfer_user;
    GenAllocate allocate;
    ProtocolCompletion transfer_completion;
    SlotReference own_ref;
    SlotReference peer_ref;  // value of every message sent; 0 until the reply
    // In-band operation.
    int32_t state;
    CallerValue user;
    uint32_t length;       // still to send, capacity posted, or length waiting
    uint32_t whole_length; // the caller's length of a send
    ProtocolCompletion completion;
    int16_t waiting_block;
    uint8_t* buffer;
    int32_t gathering;
    uint8_t* gather;       // heap buffer of pieces while no receive is posted
    int32_t gathered;
    // Out-of-band receive and send.
    int32_t oob_in_state;
    CallerValue oob_in_user;
    uint32_t oob_in_capacity;
    ProtocolCompletion oob_in_completion;
    uint8_t* oob_in_buffer;
    int32_t oob_out_state;
    CallerValue oob_out_user;
    uint32_t oob_out_length;
    ProtocolCompletion oob_out_completion;
    uint8_t* oob_out_buffer;
    int32_t termination;
    // The connect request of an accepted channel (GEN_ChannelRequest); empty for one
    // opened here.
    char request_name[kGenNameMax + 1];
    char request_options[kGenOptionsMax + 1];
    IpcChannel* next;
    IpcChannel* previous;
};

struct QueuedTransaction {
    SlotReference channel;
    int32_t kind;     // 3 out-of-band, 4 in-band
    uint32_t serial;  // names it across callbacks (a freed address may come back)
    QueuedTransaction* next;
    QueuedTransaction* previous;
};

struct PublishRecord {
    CallerValue user;
    AcceptCallback accept;
    int32_t service_id;  // 0 when none (and for an engine)
    int32_t published;
};

inline constexpr int kLookupNameSize = 44;
inline constexpr int kLookupBrandSize = 35;

struct LookupRecord {
    int32_t next_slot;  // 0 when no lookup runs
    uint8_t index;
    char name[kLookupNameSize];
    char brand[kLookupBrandSize];
    int32_t unmatchable;  // a filter was too long: nothing passes
    uint32_t start;
    uint32_t duration;    // ticks, 0 for no limit
    CallerValue user;
    LookupReport report;
};

struct GenProcessState {
    int32_t my_msg_q = -1;
    pid_t my_pid = 0;
    int32_t my_engine_no = 0;
    int16_t init_env_cnt = 0;
    int32_t server = 0;       // services published
    int16_t access_cnt = 0;   // channels opened with GEN_AccessService, still open
    uint8_t connection_reply = 0;
    int16_t connection_result = 0;
    int32_t connection_pid = 0;
    int32_t poll_lock = 0;
    uint32_t check_time = 0;
    IpcChannel* records = nullptr;
    QueuedTransaction* rec_queue = nullptr;
    QueuedTransaction* rec_queue_tail = nullptr;
    PublishRecord publish_rec[kGenIndexes] = {};
    LookupRecord lookup = {};
    int16_t held_block = kNoBlock;  // invariant 3: the block of the message in hand
};

extern GenProcessState gen_process;

// The environment (invariant 4).
int init_environment(int create);
void de_init_environment();
// Holders of the environment: the published services and the opened channels each
// hold one reference while there are any.
bool environment_held();

// Channel records.
SlotReference add_prot(SlotReference peer_ref, int32_t peer_queue, int32_t index);
void delete_prot(SlotReference channel);
void delete_record(IpcChannel* record);
int check_protptr(const IpcChannel* record);
// The listed channel of a reference, else null.
IpcChannel* find_channel(SlotReference channel);
// Drops a channel without an end message: queued sends dropped, completions cleared,
// mark 1, deleted. With forget_block its waiting block is not freed (a fork's child).
void drop_channel(SlotReference channel, bool forget_block);
void drop_record(IpcChannel* record, bool forget_block);
// An opened channel goes: access_cnt − 1, and the last gives its reference back.
void channel_closed(IpcChannel* record);
// Deletes a record; an opened one is counted out as channel_closed does.
void forget_record(IpcChannel* record);

// Failing a channel (invariant 2).
void report_error(SlotReference channel, int32_t code);

// Sends.
int send_transaction(SlotReference channel, int32_t kind);
void add_queued_rec(SlotReference channel, int32_t kind);
void delete_queued_rec(QueuedTransaction* transaction);
void delete_queued_prot(SlotReference channel);
void process_queued_rec();
int32_t process_queued_prot(SlotReference channel);
// Wakes the channel's peer; 1 when woken.
int wake_peer(const IpcChannel* record);

// Messages taken by the poll.
void accept_request(int32_t value, int32_t block, int32_t size);
void out_of_band_arrived(int32_t value, int32_t block, int32_t size);
void data_arrived(int32_t value, int32_t kind, int32_t block, int32_t size);
// The copy the queue offers while it holds its locks: the data of a whole in-band
// message into the receive its channel has posted, exactly where data_arrived would
// put it; true when copied (the queue then frees the run). Only copies.
bool copy_into_posted(int32_t value, int32_t kind, const uint8_t* data, int32_t size);
// data_arrived for a message that copy_into_posted took: the receive completes.
void copied_data_arrived(int32_t value, int32_t size);
void end_arrived(int32_t value);
void alive_arrived(int32_t value);
void check_channels();

// Whether a peer's block and size name a run inside the pool.
bool run_inside_pool(int32_t block, int32_t size);
// Frees a run as far as shm_free accepts it, and lets go of the block in hand.
void free_run(int32_t block, int32_t size);
// The block in hand has been kept or handed on.
void block_disposed(int32_t block);

// Lookups.
void next_lookup();
void kill_lookup();

// The server heap (sql_malloc ...), also given to the resource space.
void* my_malloc(size_t size);
void my_free(void* memory);
void* my_calloc(size_t count, size_t size);
void* my_realloc(void* memory, size_t size);
// Seconds of the wall clock (unused by the protocol itself).
int32_t gettime();

// The log lines' time heading.
const char* now_text();

}  // namespace qx::gen

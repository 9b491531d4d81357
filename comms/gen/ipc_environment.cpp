// The environment of the GEN protocol in this process, and its channel records.
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/engines/engines.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queues.h"
#include "comms/space/resource_space.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"

namespace qx::gen {

// Holds the process's GEN state and governs the lifetime of the environment and of the channel
// records inside it. init_environment and de_init_environment count references, and only the first
// and the last do real work. Records are linked in by add_prot, looked up through find_channel,
// which checks a reference before anyone uses the pointer, and unlinked by delete_record. The
// three ways to let an opened channel go differ in one point: drop_record only lowers access_cnt,
// while channel_closed and forget_record also give the environment back at 0.
GenProcessState gen_process;

int32_t gettime() {
    return static_cast<int32_t>(std::time(nullptr));
}

const char* now_text() {
    return GetNow();
}

// The steps build on each other, and a failing one undoes those before it in reverse order. The
// state is filled in only after the last step, so a failure leaves init_env_cnt at 0 and the next
// call starts afresh.
int init_environment(int create) {
    GenProcessState& g = gen_process;
    if (g.init_env_cnt > 0) {
        ++g.init_env_cnt;
        return 1;
    }
    // Every call of init_shared_resources counts a reference, a failing one too.
    if (init_shared_resources(my_malloc, my_free, create) != 0) {
        deinit_shared_resources();
        return 0;
    }
    if (attach_shmemman() != 0) {
        deinit_shared_resources();
        return 0;
    }
    if (publish_process() != 0) {
        detach_shmemman();
        deinit_shared_resources();
        return 0;
    }
    int32_t queue = -1;
    if (allocate_msg_q(&queue) != 0) {
        unpublish_process();
        detach_shmemman();
        deinit_shared_resources();
        return 0;
    }
    g.my_msg_q = queue;
    g.my_pid = get_my_pid();
    g.my_engine_no = get_my_engine_no();
    g.init_env_cnt = 1;
    return 1;
}

void de_init_environment() {
    GenProcessState& g = gen_process;
    // A surplus call is ignored and cannot drive the count below 0.
    if (g.init_env_cnt <= 0) return;
    // Channels and queued sends go before the queue, the wake-up pipe and the pool, because
    // deleting a record still disconnects its peer and frees its waiting block.
    if (--g.init_env_cnt > 0) return;
    while (g.records != nullptr) drop_record(g.records, false);
    while (g.rec_queue != nullptr) delete_queued_rec(g.rec_queue);
    g.access_cnt = 0;
    if (g.my_msg_q != -1) free_msg_q(g.my_msg_q);
    g.my_msg_q = -1;
    unpublish_process();
    detach_shmemman();
    // The reference init_shared_resources took: without it every set-up would leave
    // one behind and the process would never detach.
    deinit_shared_resources();
}

bool environment_held() {
    return gen_process.server > 0 || gen_process.access_cnt > 0;
}

SlotReference add_prot(SlotReference peer_ref, int32_t peer_queue, int32_t index) {
    auto* record = static_cast<IpcChannel*>(my_calloc(1, sizeof(IpcChannel)));
    if (record == nullptr) return 0;
    SlotReference reference = alloc_slot_for_ptr(record);
    if (reference == 0) {
        my_free(record);
        return 0;
    }
    int connection = 0;
    pid_t owner = get_q_pid(peer_queue);
    // Nothing is linked yet, so a queue without an owner or a failed connection only costs the
    // slot and the memory. The caller sees 0 for every kind of failure.
    if (owner == 0 || connect_process(owner, &connection) != 1) {
        free_slot(reference);
        my_free(record);
        return 0;
    }
    record->peer_ref = peer_ref;
    record->index = static_cast<uint8_t>(index);
    record->own_ref = reference;
    record->peer_queue = peer_queue;
    record->peer_wakeup = connection;
    record->peer_pid = owner;
    record->waiting_block = kNoBlock;
    record->state = kIdle;
    record->oob_in_state = kIdle;
    record->oob_out_state = kIdle;
    GenProcessState& g = gen_process;
    // The zeroed record already has a null previous, which marks it as the head of the list.
    record->next = g.records;
    if (g.records != nullptr) g.records->previous = record;
    g.records = record;
    return reference;
}

void delete_prot(SlotReference channel) {
    IpcChannel* record = find_channel(channel);
    if (record != nullptr) delete_record(record);
}

void delete_record(IpcChannel* record) {
    disconnect_process(record->peer_wakeup);
    free_slot(record->own_ref);
    // For a waiting message, length is the size of its run, so it must not change while
    // waiting_block is set.
    if (record->waiting_block != kNoBlock) {
        shm_free(record->waiting_block, static_cast<int32_t>(record->length));
    }
    GenProcessState& g = gen_process;
    if (record->previous != nullptr) {
        record->previous->next = record->next;
    } else {
        g.records = record->next;
    }
    if (record->next != nullptr) record->next->previous = record->previous;
    my_free(record->gather);
    // Nothing can be read from the record afterwards, so callers copy what they need before they
    // call this.
    std::memset(record, 0xFF, sizeof *record);
    my_free(record);
}

// Compares addresses only and never reads through the argument, so it may be given a pointer whose
// record has been freed.
int check_protptr(const IpcChannel* record) {
    for (const IpcChannel* r = gen_process.records; r != nullptr; r = r->next) {
        if (r == record) return 1;
    }
    LogFormat(kLogDebug, "(%s),Invalid Protocol record found, my pid = %d\n", now_text(),
              static_cast<int>(gen_process.my_pid));
    return 0;
}

IpcChannel* find_channel(SlotReference channel) {
    if (channel == 0) return nullptr;
    auto* record = static_cast<IpcChannel*>(get_ptr_for_slot(channel));
    if (record == nullptr || !check_protptr(record)) return nullptr;
    // A listed address may belong to a newer record than the one the reference was made for;
    // comparing own_ref rejects that case.
    return record->own_ref == channel ? record : nullptr;
}

void drop_channel(SlotReference channel, bool forget_block) {
    IpcChannel* record = find_channel(channel);
    if (record != nullptr) drop_record(record, forget_block);
}

void drop_record(IpcChannel* record, bool forget_block) {
    delete_queued_prot(record->own_ref);
    record->transfer_completion = nullptr;
    record->completion = nullptr;
    record->oob_in_completion = nullptr;
    record->oob_out_completion = nullptr;
    record->termination = kEndedHere;
    if (forget_block) record->waiting_block = kNoBlock;
    // The environment is not given back here even at 0: de_init_environment calls this in its own
    // loop, and GEN_AccessService releases the reference itself after a failed attempt.
    if (record->opened && gen_process.access_cnt > 0) --gen_process.access_cnt;
    record->opened = 0;
    delete_record(record);
}

void forget_record(IpcChannel* record) {
    // Read before the deletion, which overwrites the record. The deletion in turn comes before the
    // release, while the pool is still attached.
    const bool opened = record->opened != 0;
    record->opened = 0;
    delete_record(record);
    GenProcessState& g = gen_process;
    if (opened && g.access_cnt > 0 && --g.access_cnt == 0) de_init_environment();
}

void channel_closed(IpcChannel* record) {
    if (!record->opened) return;
    // Cleared before the count drops, because a teardown runs drop_record on this same record and
    // would count it out twice. With access_cnt at 2 only the count changes; at 1 the reference
    // goes, and the record may be gone on return.
    record->opened = 0;
    GenProcessState& g = gen_process;
    if (g.access_cnt > 0 && --g.access_cnt == 0) de_init_environment();
}

}  // namespace qx::gen

// Reading and writing the fields of one engine; the sleeping mark around the wait.
#include <cstring>

#include "common/process/ticks_and_wait.h"
#include "comms/engines/engine_access.h"
#include "comms/engines/engines.h"

namespace qx {

using namespace engine;

namespace {

int32_t read_field(const char* function, int32_t number, size_t offset, int32_t neutral = 0) {
    // An invalid engine gives the neutral value, which a caller cannot tell from a field that
    // really holds it.
    return with_engine(function, number, neutral,
                       [offset](uint8_t* record) { return get(record, offset); });
}

// Own engine only: field := value, round-robin stamp := 0.
void set_my_field(const char* function, size_t offset, int32_t value) {
    // A process without an engine number stops here, before with_engine would log a bad engine id.
    int32_t number = get_my_engine_no();
    if (number == 0) return;
    with_engine(function, number, 0, [offset, value](uint8_t* record) {
        put(record, offset, value);
        // get_inactive_engine skips an engine whose stamp is above its limit before comparing any
        // load. With a limit of 7, a stamp of 9 is passed over, while 0 lets the newly reported
        // value count.
        put(record, kRoundRobin, 0);
        return 0;
    });
}

}  // namespace

int get_engine_port(int32_t number, int32_t* port) {
    return with_engine("get_engine_port", number, 0, [port](uint8_t* record) {
        // A null port is allowed; the result then only tells whether the engine is valid.
        if (port != nullptr) *port = get(record, kPort);
        return 1;
    });
}

int set_engine_port(int32_t number, int32_t port) {
    return with_engine("set_engine_port", number, 0, [port](uint8_t* record) {
        put(record, kPort, port);
        return 1;
    });
}

int get_engine_info(int32_t number, pid_t* pid, int32_t* queue_id) {
    return with_engine("get_engine_info", number, 0, [pid, queue_id](uint8_t* record) {
        // Both fields are read under one hold of semaphore 5, so they belong to the same state of
        // the record.
        if (pid != nullptr) *pid = get(record, kEnginePid);
        if (queue_id != nullptr) *queue_id = get(record, kQueueId);
        return 1;
    });
}

int set_engine_info(int32_t number, const pid_t* pid, const int32_t* queue_id) {
    return with_engine("set_engine_info", number, 0, [pid, queue_id](uint8_t* record) {
        // A null pointer leaves its field as it is. Storing pid 0 makes valid() refuse the record,
        // so later calls for this engine get their neutral results.
        if (pid != nullptr) put(record, kEnginePid, *pid);
        if (queue_id != nullptr) put(record, kQueueId, *queue_id);
        return 1;
    });
}

int32_t get_engine_connections(int32_t number) {
    return read_field("get_engine_connections", number, kConnections);
}
int32_t get_engine_activity(int32_t number) {
    return read_field("get_engine_activity", number, kActivity);
}
int32_t get_engine_queue_size(int32_t number) {
    return read_field("get_engine_queue_size", number, kQueueSize);
}
int32_t get_engine_keep_alive(int32_t number) {
    return read_field("get_engine_keep_alive", number, kAliveTick);
}
pid_t get_engine_pid(int32_t number) {
    // 0 can only mean that no valid engine was reached, because valid() requires a non-zero pid.
    return read_field("get_engine_pid", number, kEnginePid);
}
pid_t get_engine_parent_pid(int32_t number) {
    return read_field("get_engine_parent_pid", number, kOwnerPid);
}
int32_t get_engine_start_time(int32_t number) {
    return read_field("get_engine_start_time", number, kStartTime);
}
int32_t get_engine_signal(int32_t number) {
    // Here the neutral value is -1, since 0 is the ordinary state of an engine without signal
    // bits.
    return read_field("get_engine_signal", number, kSignal, -1);
}

int is_engine_sleeping(int32_t number) {
    return with_engine("is_engine_sleeping", number, 0,
                       [](uint8_t* record) { return record[kSleeping] != 0 ? 1 : 0; });
}

uint8_t* get_engine_stats(int32_t number) {
    // The result points into the shared record, not to a copy, and semaphore 5 is already released
    // when the caller receives it.
    return with_engine("get_engine_stats", number, static_cast<uint8_t*>(nullptr),
                       [](uint8_t* record) { return record + kStats; });
}

void update_engine_connections(int32_t number, int32_t delta) {
    with_engine("update_engine_connections", number, 0, [delta](uint8_t* record) {
        // Only the low 8 bits of delta count, as a signed number: 255 means -1, so 3 connections
        // become 2. The sum is formed in 64 bits, and a negative one is stored as 0.
        int64_t connections = int64_t{get(record, kConnections)} + static_cast<int8_t>(delta);
        put(record, kConnections, connections < 0 ? 0 : static_cast<int32_t>(connections));
        return 0;
    });
}

void set_my_engine_activity(int32_t value) {
    set_my_field("set_my_engine_activity", kActivity, value);
}

void set_my_engine_queue_size(int32_t value) {
    set_my_field("set_my_engine_queue_size", kQueueSize, value);
}

void engine_alive(int32_t number) {
    with_engine("engine_alive", number, 0, [](uint8_t* record) {
        put(record, kAliveTick, static_cast<int32_t>(get_ticks()));
        return 0;
    });
}

int set_engine_signal(int32_t number, int32_t bits, int assign) {
    pid_t pid = with_engine("set_engine_signal", number, 0, [bits, assign](uint8_t* record) {
        // With 12 stored and bits 2, adding gives 14 and assigning gives 2.
        put(record, kSignal, assign ? bits : (get(record, kSignal) | bits));
        return static_cast<pid_t>(get(record, kEnginePid));
    });
    // The process is pinged after semaphore 5 is released. The bits stay stored even when it is
    // dead and the result is 0.
    return pid != 0 && ping_process(pid) != 0 ? 1 : 0;
}

void set_my_engine_sleep(int sleeping) {
    int32_t number = get_my_engine_no();
    if (number == 0) return;  // rule 3: no semaphore, no line
    with_engine("set_my_engine_sleep", number, 0, [sleeping](uint8_t* record) {
        // Only falling asleep resets the stamp; waking keeps it. The tick is renewed both times,
        // so during sleep it marks the start, from which get_engine_info_list works out the
        // seconds asleep.
        if (sleeping) put(record, kRoundRobin, 0);
        put(record, kAliveTick, static_cast<int32_t>(get_ticks()));
        record[kSleeping] = sleeping ? 1 : 0;
        return 0;
    });
}

void install_engine_sleep_hooks() {
    SleepHooksServices hooks;
    // The hooks look up the engine number on every call, so they can be installed before the
    // process has one; while it is 0 they do nothing.
    hooks.before_sleep = [] { set_my_engine_sleep(1); };
    hooks.after_sleep = [] { set_my_engine_sleep(0); };
    register_sleep_hooks(hooks);
}

void uninstall_engine_sleep_hooks() {
    unregister_sleep_hooks();
}

}  // namespace qx

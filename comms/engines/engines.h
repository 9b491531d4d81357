// Engines: serving processes of a published service, each with an EngineRecord in the
// resource space (engine numbers 1 to 1024) that its clients choose from.
//
// Engine record: free -> in use (add_engine) -> not in use (remove_engine; the engine
// pid stays until the record is reused after that process has died).
//
// Rules:
// 1. Every operation holds semaphore 5; those that read or change the service's record
//    (its engine list, its round-robin counter) take semaphore 3 inside it.
// 2. An operation on an engine number first needs the attached space, then a valid
//    number: 1..1024, the record in use and its engine pid set. Otherwise it logs
//    "(time), <function>() Failed, resource space not initialized" (level 1; 2 for
//    remove_engine) or "(time), <function>() Failed, Bad engine id: n" (level 2; 1 for
//    get_engine_info_list and get_inactive_engine) and returns its neutral result.
// 3. The sleeping mark is set around the process's wait (the runtime's sleep hooks) for
//    an engine only: a process that is not an engine takes no semaphore for it.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// A new engine of a published service: its record filled (owner = the service's
// publisher, engine pid, queue id, service id, in use, start time), counted and listed
// with the service. 0 with the number; kInternalError (no space, lock, unknown service,
// no record even after sweeping those of dead engines not in use) or
// kEngineLimitExceeded (128 for the service, or 1024 on the host).
ResultCode add_engine(int32_t service_id, pid_t pid, int32_t queue_id, int32_t* number);
// Releases an engine of a service: not in use, counted out, removed from the service's
// list (later numbers move up).
void remove_engine(int32_t service_id, int32_t number);

// The record's engine pid := this process; the number is remembered as this
// process's engine number (also on failure). 1/0.
int set_my_engine_no(int32_t number);
// This process's engine number, 0 when it is not an engine.
int32_t get_my_engine_no();

// The service's engine numbers, at most max copied; the service's engine count (0).
int32_t get_engine_list(int32_t service_id, uint16_t* numbers, int32_t max);
// One 64-byte entry per engine of the service, in list order, at most max (layout in
// engine_layout.h; seconds asleep only while asleep). The entries written; 0 when a
// listed number is bad.
int32_t get_engine_info_list(int32_t service_id, uint8_t* entries, int32_t max);
// Chooses an engine for a new client: 0 with the number (0 when none qualifies), or
// kInternalError / the lock's code. See engine_choice.cpp for the order.
ResultCode get_inactive_engine(int32_t service_id, int32_t* number);

// Fields of an engine; the neutral result (0, -1 for the signal) for a bad number.
int get_engine_port(int32_t number, int32_t* port);
int set_engine_port(int32_t number, int32_t port);
// Engine pid and queue id; the setter writes those given (non-null).
int get_engine_info(int32_t number, pid_t* pid, int32_t* queue_id);
int set_engine_info(int32_t number, const pid_t* pid, const int32_t* queue_id);
int32_t get_engine_connections(int32_t number);
int32_t get_engine_activity(int32_t number);
int32_t get_engine_queue_size(int32_t number);
int32_t get_engine_keep_alive(int32_t number);
pid_t get_engine_pid(int32_t number);
pid_t get_engine_parent_pid(int32_t number);
int32_t get_engine_start_time(int32_t number);
int32_t get_engine_signal(int32_t number);
int is_engine_sleeping(int32_t number);
// The 32-byte statistics area, null for a bad number.
uint8_t* get_engine_stats(int32_t number);

// connections += delta taken as a signed byte, never below 0.
void update_engine_connections(int32_t number, int32_t delta);
// Own engine only: the field := value, its round-robin stamp := 0.
void set_my_engine_activity(int32_t value);
void set_my_engine_queue_size(int32_t value);
// Last-alive tick := get_ticks().
void engine_alive(int32_t number);
// assign: signal := bits; else signal |= bits. Whether the engine's process lives.
int set_engine_signal(int32_t number, int32_t bits, int assign);
// Own engine only: falling asleep resets the round-robin stamp; last-alive tick := now;
// sleeping := the flag. Nothing at all for a process that is not an engine.
void set_my_engine_sleep(int sleeping);

// Registers set_my_engine_sleep around the runtime's wait (rule 3).
void install_engine_sleep_hooks();
void uninstall_engine_sleep_hooks();

}  // namespace qx

// The shared-memory resource space: creating, attaching and removing it, references,
// the semaphores and the addresses other parts of the family use.
//
// States of this process:
//
//   not attached --init_shared_resources--> attached --last reference dropped--> not attached
//        ^  (every call counts a reference,              |
//        |   a failing one too)                          v
//        +--------------------------- free_resource_space: detach; remove segment
//                                     and set when no other process is attached
//
// Codes: 0, 2 (nothing there and creating not allowed), -1 (the ticker could not be
// started), kInternalError (the space is not attached), or an errno (EACCES for a
// space of another user, EINVAL for one that fails its checks).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "comms/space/space_settings.h"

namespace qx {

inline constexpr int16_t kNothingThere = 2;

// Attaches the space (creating it when `may_create` and it does not exist), then sets
// up the wake-up pipes in its folder. Every call adds a reference. A data server
// (every program kind but the ticker, 6) also makes sure one ticker runs.
int16_t init_shared_resources(SpaceAllocate allocate, SpaceRelease release, int may_create);
// Drops a reference; the last one detaches and ends the wake-up pipes.
void deinit_shared_resources();

// Creates or attaches the space of the settings; 0 with semaphore 2 released.
int16_t get_resource_space(const SpaceSettings& settings, int may_create);
// Detaches; removes segment and set when this was the last process attached.
void free_resource_space();

// which 0: the message queue area, 1: the shared block pool. Adds a reference;
// kInternalError when not attached.
int16_t get_shared_space(int which, void** address);
// Drops a reference; the last one detaches.
void free_shared_space();

// References this process holds (init_shared_resources and get_shared_space calls
// not yet dropped).
int32_t shared_resource_references();

// Processes attached to the segment; 0 when not attached.
int num_connected_to_shared_resources();

// Semaphore n (0..5) of the space: 0, EINVAL for another n (no call made),
// kInternalError when not attached, or the errno of semop.
int16_t lock_resource(int n);
int16_t unlock_resource(int n);
// Semaphores n and m (n != m) taken, or given back, in one call: the pair is taken
// only when both are free, so holding neither while it waits keeps any lock order.
int16_t lock_resource_pair(int n, int m);
int16_t unlock_resource_pair(int n, int m);

// The tick counter (offset 32) and the ticker's pid (36); nulls when not attached.
void get_ticker_info(int32_t** counter, int32_t** ticker_pid);

// The attached base, null when not attached.
uint8_t* shared_space_base();
// Counts the attaches of this process: state derived from an attachment (the block
// pool's and the queue area's addresses) is stale once the number has moved on.
int32_t shared_space_generation();
// The key and the semaphore set of the attached space (0 / -1 when not attached).
key_t shared_space_key();
int shared_space_semaphores();

}  // namespace qx

// Thin wrappers of the System V calls behind the resource space.
//
// Segments and semaphore sets are made 0600: the space holds console rings and
// records that no other user may read or change. The set is made with IPC_PRIVATE;
// the segment's header names it. Failures are printed with perror, as the family's
// programs always have, and returned as errno values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr int kMaxLocks = 6;

// ---- Shared memory ----

// shmget(key, size, IPC_CREAT|IPC_EXCL|0600): 0 or the errno (EEXIST when a segment
// has the key already; that one is not printed, the caller attaches it instead).
int alloc_shared_mem(key_t key, int* id, size_t size);
// 1 with the id when a segment has the key, else 0 (errno tells why).
int ascii_to_shared_mem_id(int* id, key_t key);
// shmat: 0 or the errno.
int connect_shared_mem(uint8_t** address, int id);
void disconnect_shared_mem(int id, uint8_t* address);
void free_shared_mem(int id);
// The segment's attach count, 0 when it cannot be read.
int num_connected_to_shared_mem(int id);
int shared_mem_id_to_ascii();

// ---- Semaphores ----

// A new set of `count` semaphores (at most 6), each 1: 0, -1 for a count above 6
// (printing "alloc_semaphore: size > MAX_LOCKS"), or the errno.
int alloc_semaphore(int* id, int count);
// The id as decimal text at the start of the segment (the 12-byte id field).
void lock_id_to_ascii(int id, uint8_t* address);
// 1 with the id when the field holds 1 to 10 digits and a NUL (a value within int),
// else 0.
int ascii_to_lock_id(int* id, const uint8_t* address);
int connect_semaphore();
int disconnect_semaphore();
void free_semaphore(int id);
// semop of -1 / +1 on semaphore n with SEM_UNDO; an interrupted wait is retried.
// 0 or the errno (printed).
int lock_semaphore(int id, int n);
int unlock_semaphore(int id, int n);
// The same on semaphores n and m together: one semop, all or nothing.
int lock_semaphore_pair(int id, int n, int m);
int unlock_semaphore_pair(int id, int n, int m);
// The same without printing: the space's own protocol meets removed sets on purpose.
int semaphore_step(int id, int n, int delta);

}  // namespace qx

// Wake-up connections to other processes: the table `procs` of the FIFOs this process
// writes to, one entry per other process, shared by every holder in the process.
//
// A connection number is the entry's index plus 1. The table lives on the system heap,
// grows by 20 zeroed entries and is freed when its last connection goes.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qx {

// 1 with the connection, 0 when the process is not alive or the table cannot grow.
int connect_process(pid_t pid, int* connection);
// One more holder of the pid's connection, or a new entry with the pid's FIFO opened
// for writing (non-blocking; -1 when it cannot be opened: the signal alone then
// wakes). 0 or kOutOfMemory.
int16_t add_proccess(pid_t pid, int* connection);
// One holder less; the last closes the FIFO, removes it when its process is gone and
// frees the entry. A number beyond the table does nothing.
void disconnect_process(int connection);
void remove_proccess(int connection);
// Writes one byte into the peer's FIFO; SIGCONT goes only with a FIFO full of unread
// wake-ups (its reader may be stopped) or to a peer without a FIFO. 1 when woken (a
// full FIFO counts as woken), 0 for a free or unknown connection or a peer that is
// gone. A peer that removed its FIFO is not signalled until it makes one again.
int wakeup_connection(int connection);
// ping_process of the connection's pid; 0 for a free or unknown connection.
int ping_connection(int connection);
// Every connection released completely, the table freed.
void release_all_connections();

// Entries of the table (procs_size) and connections in use (procs_connected).
int get_procs_size();
int get_procs_connected();

// SIGINT / SIGKILL to a process: 0 when it is gone (or no longer ours: then nothing is
// sent), else 1.
int terminate_ipc_process(pid_t pid);
int kill_ipc_process(pid_t pid);

}  // namespace qx

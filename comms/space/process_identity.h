// Process identities: a table in the space of {pid, start stamp} for the processes
// attached to it, so that a pid that the host has handed to another process no longer
// passes for one of ours (a ServiceRecord or the ticker's pid outliving its process).
//
// Rules:
// 1. An entry is claimed by compare-and-swap of pid 0 to the own pid; its stamp is
//    written after the claim and cleared before it is given up, so a reader sees
//    either the owner's stamp or 0 (unknown: the plain liveness test applies).
// 2. A process lists itself at its first attach and, while unlisted (a forked child),
//    whenever it writes its own pid into a shared record; it gives its entry up at the
//    last detach. An entry left under the own pid by a dead process is taken over.
// 3. A mismatch found by a liveness test does not clear the entry: the stale record
//    stays recognisable. Only a full table is swept of gone or mismatched entries.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qx {

// Field 22 of /proc/<pid>/stat (the start time in clock ticks), low 32 bits; 0 when
// it cannot be read. *zombie (when given) tells whether the process has ended and
// only waits to be collected.
uint32_t process_start_stamp(pid_t pid, bool* zombie);

// Lists this process in the attached space (nothing when listed already or not
// attached). A full table that stays full after a sweep leaves it unlisted, with one
// level-2 log line.
void list_own_process();
// Gives the own entry up (only the entry this very process claimed).
void unlist_own_process();

// The identity check registered in common: 0 for a zombie or a pid listed under
// another start stamp, else 1.
int is_same_process(pid_t pid);

// Registers / removes is_same_process as the identity check of ping_process.
void install_process_identity();
void uninstall_process_identity();

}  // namespace qx

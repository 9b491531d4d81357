// The signal pipe: this process's wake-up FIFO "<pipe root><pid>" in the space's folder
// of wake-up pipes, and the signal handlers that go with it.
//
// Another process wakes this one by writing one byte into the FIFO (wakeup_connection;
// SIGCONT only when the byte cannot be placed). The read end is in the wait's read
// set; go_to_sleep drains it after every wait.
//
// Rules:
// 1. FIFOs are made 0600 in a folder of this user (0700) and opened with O_NOFOLLOW;
//    an opened FIFO must be a FIFO of this user (fstat), else it is not used.
// 2. The owner keeps its own write end open (close-on-exec), so its FIFO never reads
//    as end of file when the last peer leaves (each wait would return at once).
// 3. Only the process that made a FIFO removes it; a forked child that continues
//    makes its own (republish_process) and leaves the parent's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Remembers the folder of the wake-up pipes, making it (0700) when missing; an
// existing one of this user gets 0700, one of another user is EACCES. 0 or an errno.
int16_t init_ipc(const char* folder);
// Releases every connection completely and withdraws the publication.
void deinit_ipc();
// The folder with its trailing "/", "" before init_ipc.
const char* get_pipe_root();

// Counts a publication; the first installs the handlers (SIGPIPE, SIGHUP, SIGVTALRM
// and SIGUSR1 only where their default action was in force; SIGCONT always; SIGCHLD)
// and creates the signal pipe, as does one in a forked child that still holds its
// parent's. 0 or an errno.
int16_t publish_process();
// Makes the FIFO "<pipe root><pid>" (0600) when missing and opens it: the read end
// into the read set, the own write end kept. 0 or an errno.
int16_t create_signal_pipe();
// When published: drops the pipe this process holds and makes its own (after fork).
void republish_process();
// Counts a publication less; the last closes the pipe and removes the FIFO.
void unpublish_process();
// Publications now counted.
int get_publish_process_cnt();

// Removes every FIFO in the folder whose name is a pid of a gone process. 0 or errno.
int16_t cleanup_pipes();

// "<pipe root><pid>" into buffer; false when it does not fit or no folder is known.
bool pipe_path(int32_t pid, char* buffer, size_t size);

}  // namespace qx

#include "comms/wakeup/connections.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/memory/system_heap.h"
#include "common/process/ticks_and_wait.h"
#include "comms/wakeup/signal_pipe.h"

namespace qx {
namespace {

struct ProcessConnection {
    int32_t pid;     // 0: free
    int32_t pipe;    // write end of the peer's FIFO, -1 when none
    uint16_t count;  // holders
    bool withdrawn;  // the peer took its FIFO away: no signal alone
};

constexpr int kGrowBy = 20;

ProcessConnection* procs = nullptr;
int procs_size = 0;
int procs_connected = 0;

ProcessConnection* entry_of(int connection) {
    if (connection < 1 || connection > procs_size) return nullptr;
    ProcessConnection* entry = &procs[connection - 1];
    return entry->pid != 0 ? entry : nullptr;
}

// A FIFO of this user at the path, tested before it is opened (a FIFO of another user
// or a planted file is never opened) and again on the descriptor.
bool is_own_fifo(const struct stat& st) {
    return S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid();
}

int open_peer_pipe(pid_t pid) {
    char path[1100];
    if (!pipe_path(pid, path, sizeof path)) return -1;
    struct stat st;
    if (::lstat(path, &st) != 0) {
        ProtocolFormat(kLogTrace, " 3 Failed to open pipe \"%s\", errno = %d\n", path, errno);
        return -1;
    }
    if (!is_own_fifo(st)) {
        ProtocolFormat(kLogTrace, " 3 Failed to open pipe \"%s\", errno = %d\n", path, EACCES);
        return -1;
    }
    int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ProtocolFormat(kLogTrace, " 3 Failed to open pipe \"%s\", errno = %d\n", path, errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !is_own_fifo(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void remove_dead_pipe(pid_t pid) {
    char path[1100];
    struct stat st;
    if (pipe_path(pid, path, sizeof path) && ::lstat(path, &st) == 0 && is_own_fifo(st)) {
        ::unlink(path);
    }
}

// One byte into the FIFO. A reader that has gone raises SIGPIPE; a published process
// has a handler for it (its own, "ignore" or the wake-up handler), but one that did
// not publish would die of it: there it is held back and taken away again.
ssize_t write_wakeup_byte(int fd, int* error) {
    if (get_publish_process_cnt() > 0) {
        ssize_t written;
        do {
            written = ::write(fd, "x", 1);
        } while (written < 0 && errno == EINTR);
        *error = errno;
        return written;
    }
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ssize_t written;
    do {
        written = ::write(fd, "x", 1);
    } while (written < 0 && errno == EINTR);
    *error = errno;
    if (written < 0 && *error == EPIPE) {
        struct timespec none {};
        while (::sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

}  // namespace

int connect_process(pid_t pid, int* connection) {
    if (ping_process(pid) == 0) return 0;
    return add_proccess(pid, connection) == 0 ? 1 : 0;
}

int16_t add_proccess(pid_t pid, int* connection) {
    for (int i = 0; i < procs_size; ++i) {
        if (procs[i].pid == pid) {
            if (procs[i].count < UINT16_MAX) ++procs[i].count;
            *connection = i + 1;
            return 0;
        }
    }
    int free_entry = -1;
    for (int i = 0; i < procs_size && free_entry < 0; ++i) {
        if (procs[i].pid == 0) free_entry = i;
    }
    if (free_entry < 0) {
        void* table = procs;
        if (!system_grow(&table, sizeof(ProcessConnection) * static_cast<size_t>(procs_size),
                         sizeof(ProcessConnection) * kGrowBy)) {
            return kOutOfMemory;
        }
        procs = static_cast<ProcessConnection*>(table);
        free_entry = procs_size;
        procs_size += kGrowBy;
    }
    procs[free_entry] = ProcessConnection{pid, open_peer_pipe(pid), 1, false};
    ++procs_connected;
    *connection = free_entry + 1;
    return 0;
}

void disconnect_process(int connection) {
    remove_proccess(connection);
}

void remove_proccess(int connection) {
    ProcessConnection* entry = entry_of(connection);
    if (entry == nullptr) return;
    if (--entry->count > 0) return;
    if (entry->pipe >= 0) ::close(entry->pipe);
    if (ping_process(entry->pid) == 0) remove_dead_pipe(entry->pid);
    *entry = ProcessConnection{0, -1, 0, false};
    if (--procs_connected == 0) {
        system_free(procs);
        procs = nullptr;
        procs_size = 0;
    }
}

int wakeup_connection(int connection) {
    ProcessConnection* entry = entry_of(connection);
    if (entry == nullptr) return 0;
    bool reopened = false;
    if (entry->withdrawn) {
        // A process that has left its wake-ups (ending, or out of GEN) is signalled
        // no more: only a FIFO it makes again wakes it. A stop signal pending on a
        // process (a debugger's or a sanitizer's) is lost to SIGCONT.
        entry->pipe = open_peer_pipe(entry->pid);
        if (entry->pipe < 0) return 0;
        entry->withdrawn = false;
        reopened = true;
    }
    while (entry->pipe >= 0) {
        int error = 0;
        // The byte ends the peer's wait, or the next one when it is not waiting yet: no
        // signal (its delivery costs the peer a handler and more system calls).
        if (write_wakeup_byte(entry->pipe, &error) == 1) return 1;
        // A FIFO full of unread wake-ups wakes its reader anyway; a reader that lets it
        // fill may be stopped, and only the signal continues it.
        if (error == EAGAIN) {
            ::kill(entry->pid, SIGCONT);
            return 1;
        }
        if (ping_process(entry->pid) == 0 || reopened) return 0;
        ::close(entry->pipe);
        entry->pipe = open_peer_pipe(entry->pid);
        reopened = true;
        if (entry->pipe < 0) {
            entry->withdrawn = true;
            return 0;
        }
    }
    // No FIFO: the signal alone, and only to a process that is still ours.
    if (ping_process(entry->pid) == 0) return 0;
    return ::kill(entry->pid, SIGCONT) == 0 ? 1 : 0;
}

int ping_connection(int connection) {
    ProcessConnection* entry = entry_of(connection);
    return entry != nullptr ? ping_process(entry->pid) : 0;
}

void release_all_connections() {
    for (int i = 0; i < procs_size && procs != nullptr; ++i) {
        if (procs[i].pid == 0) continue;
        procs[i].count = 1;
        remove_proccess(i + 1);
    }
}

int get_procs_size() {
    return procs_size;
}

int get_procs_connected() {
    return procs_connected;
}

int terminate_ipc_process(pid_t pid) {
    if (ping_process(pid) == 0) return 0;
    return ::kill(pid, SIGINT) != 0 && errno == ESRCH ? 0 : 1;
}

int kill_ipc_process(pid_t pid) {
    if (ping_process(pid) == 0) return 0;
    return ::kill(pid, SIGKILL) != 0 && errno == ESRCH ? 0 : 1;
}

}  // namespace qx

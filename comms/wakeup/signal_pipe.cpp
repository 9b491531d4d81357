/*
 * Makes the FIFO through which other processes wake this one, and installs the signal handlers
 * that go with it. init_ipc has to succeed first, because it sets the folder from which pipe_path
 * builds each name. publish_process counts its holders: the first installs the handlers and
 * creates the FIFO, and the last unpublish_process closes and unlinks it. pipe_owner tells a
 * forked child that the FIFO it holds is its parent's. cleanup_pipes is separate and sweeps the
 * folder for FIFOs left by dead processes.
 */
#include "comms/wakeup/signal_pipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/space_key.h"
#include "comms/wakeup/connections.h"

namespace qx {
namespace {

char pipe_root[1100];
int publish_process_cnt = 0;
// While this process holds a write end itself, the read end does not report end of file when the
// last peer closes.
int own_write_end = -1;
pid_t pipe_owner = 0;  // the process that made the FIFO held now

void close_signal_pipe() {
    int fd = get_my_signal_pipe();
    if (fd >= 0) {
        // Withdrawn while the descriptor is still open; once closed, its number can be given to
        // another file.
        clear_wakeup(fd, 1, 0);
        ::close(fd);
        set_my_signal_pipe(-1);
    }
    if (own_write_end >= 0) {
        ::close(own_write_end);
        own_write_end = -1;
    }
}

bool install_handler(int signal_number, void (*handler)(int), bool only_over_default) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART a blocking read interrupted by the handler returns EINTR instead of
    // resuming.
    action.sa_flags = 0;
    struct sigaction previous {};
    if (::sigaction(signal_number, &action, &previous) != 0) return false;
    bool was_default = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
    // sigaction reports the old handler only while replacing it, so a handler found there is put
    // back afterwards. That still counts as success.
    if (only_over_default && !was_default) ::sigaction(signal_number, &previous, nullptr);
    return true;
}

bool all_digits(const char* name) {
    size_t length = std::strlen(name);
    // Ten digits hold the largest 32-bit pid, 2147483647.
    if (length == 0 || length > 10) return false;
    for (size_t i = 0; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

}  // namespace

bool pipe_path(int32_t pid, char* buffer, size_t size) {
    if (pipe_root[0] == '\0') return false;
    // The pid follows the root directly, as the root ends in a slash: "/run/q/" and 42 give
    // "/run/q/42". snprintf returns the length it needed, so a cut path is refused.
    int written = std::snprintf(buffer, size, "%s%d", pipe_root, static_cast<int>(pid));
    return written > 0 && static_cast<size_t>(written) < size;
}

int16_t init_ipc(const char* folder) {
    int fd = -1;
    int16_t status = prepare_pipe_folder(folder, true, &fd);
    if (status != 0) return status;
    ::close(fd);
    size_t length = std::strlen(folder);
    const char* slash = length > 0 && folder[length - 1] == '/' ? "" : "/";
    int written = std::snprintf(pipe_root, sizeof pipe_root, "%s%s", folder, slash);
    // Staying below 1024 leaves room for the pid in the 1100-byte path buffers.
    if (written < 0 || written >= 1024) {
        pipe_root[0] = '\0';
        return ERANGE;
    }
    return 0;
}

void deinit_ipc() {
    release_all_connections();
    if (publish_process_cnt > 0) {
        // Drops all other holders at once, so the single call below does the full teardown.
        publish_process_cnt = 1;
        unpublish_process();
    }
}

const char* get_pipe_root() {
    return pipe_root;
}

int16_t publish_process() {
    // A forked child inherits the count, so its first call lands here too; its handlers came with
    // the fork and only the FIFO must be made. Each failure takes its own count back.
    if (++publish_process_cnt > 1) {
        // A forked child that publishes is woken through a FIFO of its own: reading the
        // parent's, the two would take each other's wake-ups (rule 3).
        if (pipe_owner == 0 || pipe_owner == ::getpid()) return 0;
        int16_t status = create_signal_pipe();
        if (status != 0) --publish_process_cnt;
        return status;
    }
    const int only_over_default[] = {SIGPIPE, SIGHUP, SIGVTALRM, SIGUSR1};
    for (int signal_number : only_over_default) {
        if (!install_handler(signal_number, wakeup_call, true)) {
            --publish_process_cnt;
            return static_cast<int16_t>(errno);
        }
    }
    // Unlike the four signals above, these two are taken over whatever handler was there.
    if (!install_handler(SIGCONT, wakeup_call, false) ||
        !install_handler(SIGCHLD, child_terminated, false)) {
        --publish_process_cnt;
        return static_cast<int16_t>(errno);
    }
    int16_t status = create_signal_pipe();
    if (status != 0) --publish_process_cnt;
    return status;
}

int16_t create_signal_pipe() {
    char path[1100];
    if (!pipe_path(::getpid(), path, sizeof path)) return ENOENT;
    // A FIFO left under the same pid is accepted here and must pass the checks on the descriptor
    // below.
    if (::mkfifo(path, 0600) != 0 && errno != EEXIST) {
        int error = errno;
        ProtocolFormat(kLogWarning, " Failed to create pipe \"%s\", errno = %d\n", path, error);
        return static_cast<int16_t>(error);
    }
    // O_NONBLOCK lets the open return at once, where a FIFO would otherwise wait for a writer.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        ProtocolFormat(kLogError, " 1 Failed to open pipe \"%s\", errno = %d\n", path, error);
        return static_cast<int16_t>(error);
    }
    struct stat st;
    // Tested on the open descriptor, so the file checked is the file read. fchmod matters for a
    // FIFO that already existed with other permissions.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() ||
        ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        ProtocolFormat(kLogError, " 1 Failed to open pipe \"%s\", errno = %d\n", path, EACCES);
        return EACCES;
    }
    // Rule 2; with the read end open this cannot block or fail with ENXIO.
    int write_end = ::open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // The old descriptors go only after the new FIFO has passed its checks, so an earlier failure
    // leaves them in use.
    close_signal_pipe();
    own_write_end = write_end;
    pipe_owner = ::getpid();
    set_my_signal_pipe(fd);
    set_wakeup(fd, 1, 0);
    return 0;
}

void republish_process() {
    if (publish_process_cnt <= 0) return;
    // Holders and handlers stay as they are; the file stays too, and create_signal_pipe opens it
    // again.
    close_signal_pipe();
    create_signal_pipe();
}

void unpublish_process() {
    if (publish_process_cnt <= 0) return;
    if (--publish_process_cnt > 0) return;
    close_signal_pipe();
    char path[1100];
    // A forked child that made no FIFO of its own must not unlink its parent's.
    if (pipe_owner == ::getpid() && pipe_path(pipe_owner, path, sizeof path)) ::unlink(path);
    pipe_owner = 0;
}

int get_publish_process_cnt() {
    return publish_process_cnt;
}

int16_t cleanup_pipes() {
    if (pipe_root[0] == '\0') return ENOENT;
    int folder = ::open(pipe_root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return static_cast<int16_t>(errno);
    // On success the stream owns folder, and closedir closes it; on failure it is still ours to
    // close.
    DIR* scan = ::fdopendir(folder);
    if (scan == nullptr) {
        int error = errno;
        ::close(folder);
        return static_cast<int16_t>(error);
    }
    while (struct dirent* entry = ::readdir(scan)) {
        if (!all_digits(entry->d_name)) continue;
        struct stat st;
        // Links are not followed, and anything but a FIFO is left alone even if its name is all
        // digits.
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISFIFO(st.st_mode)) {
            continue;
        }
        if (ping_process(static_cast<pid_t>(std::atol(entry->d_name))) == 0) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(scan);
    return 0;
}

}  // namespace qx

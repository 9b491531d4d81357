/*
 * Keeps this process's pid and start stamp in a table in the shared space and judges whether
 * another pid still belongs to the process listed under it. Listing first tries to claim an entry
 * and sweeps dead ones only when that fails; the start stamps it stores and compares are read from
 * /proc. The entry claimed is remembered in process-local variables, so giving it up needs no
 * search but must happen while the space is still attached.
 */
#include "comms/space/process_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_layout.h"

namespace qx {
namespace {

// The pid for which this process holds an entry (0: unlisted), which entry, and in
// the space of which key.
pid_t listed_as = 0;
size_t listed_entry = 0;
key_t listed_in = 0;

// The table is raw shared memory that several processes change at once, so its words are reached
// only through atomic references.
std::atomic_ref<int32_t> pid_word(uint8_t* base, size_t entry) {
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(
        base + space::kIdentityTable + entry * space::kIdentityEntrySize + space::kIdentityPid));
}

std::atomic_ref<uint32_t> stamp_word(uint8_t* base, size_t entry) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(
        base + space::kIdentityTable + entry * space::kIdentityEntrySize + space::kIdentityStamp));
}

// Clears an entry whose process is gone or is another process now (rule 3).
void sweep(uint8_t* base, pid_t me) {
    for (size_t i = 0; i < space::kIdentityEntries; ++i) {
        int32_t pid = pid_word(base, i).load(std::memory_order_acquire);
        if (pid <= 0 || pid == me) continue;
        uint32_t stamp = stamp_word(base, i).load(std::memory_order_relaxed);
        bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        bool zombie = false;
        uint32_t live = gone ? 0 : process_start_stamp(pid, &zombie);
        // Doubt keeps the entry: a stamp of 0 on either side means unknown. With 5000 listed, a
        // live stamp of 9000 clears the entry, while 5000 or 0 leaves it.
        if (!gone && !zombie && (stamp == 0 || live == 0 || live == stamp)) continue;
        stamp_word(base, i).compare_exchange_strong(stamp, 0, std::memory_order_relaxed);
        pid_word(base, i).compare_exchange_strong(pid, 0, std::memory_order_release);
    }
}

bool claim(uint8_t* base, pid_t me, uint32_t stamp) {
    // An entry under the own pid belongs to a dead process: only one live process has
    // this pid (rule 2).
    for (size_t i = 0; i < space::kIdentityEntries; ++i) {
        // This search must precede the one for a free entry: a second entry under the same pid
        // could leave the old stamp first, and is_same_process stops at the first match.
        if (pid_word(base, i).load(std::memory_order_acquire) == me) {
            stamp_word(base, i).store(stamp, std::memory_order_release);
            listed_as = me;
            listed_entry = i;
            listed_in = shared_space_key();
            return true;
        }
    }
    for (size_t i = 0; i < space::kIdentityEntries; ++i) {
        // Reset for each entry, because a failed exchange overwrites it with the pid found there.
        int32_t expected = 0;
        if (pid_word(base, i).compare_exchange_strong(expected, me, std::memory_order_acq_rel)) {
            stamp_word(base, i).store(stamp, std::memory_order_release);
            listed_as = me;
            listed_entry = i;
            listed_in = shared_space_key();
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t process_start_stamp(pid_t pid, bool* zombie) {
    if (zombie != nullptr) *zombie = false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) return 0;
    text[length] = '\0';
    // The command name (field 2) may hold blanks and parentheses: count from the last ')'.
    char* p = std::strrchr(text, ')');
    if (p == nullptr) return 0;
    ++p;
    // In "7 (a) b) S 1", the last ')' leaves p before S, which is field 3, and 1 is field 4.
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (*p == '\0') return 0;
        if (field == 3 && zombie != nullptr) *zombie = *p == 'Z' || *p == 'X';
        if (field == 22) return static_cast<uint32_t>(std::strtoull(p, nullptr, 10));
        while (*p != ' ' && *p != '\0') ++p;
    }
    return 0;
}

void list_own_process() {
    uint8_t* base = shared_space_base();
    pid_t me = ::getpid();
    // After a fork the child inherits listed_as with the parent's pid, so the comparison fails and
    // the child claims an entry of its own.
    if (base == nullptr || (listed_as == me && listed_in == shared_space_key())) return;
    listed_as = 0;
    uint32_t stamp = process_start_stamp(me, nullptr);
    if (claim(base, me, stamp)) return;
    sweep(base, me);
    if (claim(base, me, stamp)) return;
    LogFormat(kLogWarning, "(%s), process %d is not listed: the identity table is full\n", GetNow(),
              static_cast<int>(me));
}

void unlist_own_process() {
    uint8_t* base = shared_space_base();
    pid_t me = ::getpid();
    if (base == nullptr || listed_as != me || listed_in != shared_space_key()) return;
    // The stamp goes first: once the pid is 0 another process may claim the entry, and a late
    // clear would wipe its stamp.
    stamp_word(base, listed_entry).store(0, std::memory_order_release);
    int32_t expected = me;
    pid_word(base, listed_entry).compare_exchange_strong(expected, 0, std::memory_order_release);
    listed_as = 0;
}

// Answers 0 only on evidence, so 1 does not prove that the process exists: an unreadable stat
// file, an unlisted pid or a stamp of 0 all give 1.
int is_same_process(pid_t pid) {
    bool zombie = false;
    uint32_t live = process_start_stamp(pid, &zombie);
    if (zombie) return 0;
    uint8_t* base = shared_space_base();
    if (base == nullptr || live == 0) return 1;
    for (size_t i = 0; i < space::kIdentityEntries; ++i) {
        if (pid_word(base, i).load(std::memory_order_acquire) != pid) continue;
        uint32_t stamp = stamp_word(base, i).load(std::memory_order_acquire);
        return stamp == 0 || stamp == live ? 1 : 0;
    }
    return 1;
}

void install_process_identity() {
    register_process_identity(ProcessIdentityServices{is_same_process});
}

void uninstall_process_identity() {
    unregister_process_identity();
}

}  // namespace qx

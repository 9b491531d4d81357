// Creating, attaching and removing the resource space.
//
// Invariants:
// 1. The last detach and every attach are serialised under semaphore 2: a detacher
//    removes segment and set only while holding it and when no process is attached
//    any more; an attacher takes it after shmat and, finding the segment removed or
//    marked for removal, detaches and starts over. So no attached process ever meets
//    a removed set.
// 2. A segment is written or removed only after it passed every check (owner, mode,
//    magic, version, key, size, semaphore set); a failing one is refused untouched.
//    The exceptions: a segment that passed everything but whose set has gone (with
//    creating allowed and no other process attached it is replaced), and the
//    left-over of invariant 5.
// 3. A creator writes every field before the magic, so an attacher that sees the
//    magic sees a complete header; one that sees no magic yet waits (up to 3 s).
// 4. The ticker is started under semaphore 2 as an attach ends, so processes
//    attaching at once start one ticker.
// 5. A space belongs to the key file in the folder its header names. A segment found
//    at our key whose folder no longer holds that file is left over from a removed
//    folder whose key file's inode was given to ours (the key hashes the inode): it is
//    never used. A creator marks it for removal at once (which frees the key) and
//    removes its set when nobody is attached; else the last detacher does, finding
//    the segment gone with its detach. One whose folder holds another key file is
//    dropped so only while nobody is attached; a live one is refused untouched.
#include "comms/space/resource_space.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_rings.h"
#include "comms/engines/engines.h"
#include "comms/queues/message_queues.h"
#include "comms/space/process_identity.h"
#include "comms/space/service_table.h"
#include "comms/space/space_key.h"
#include "comms/space/space_layout.h"
#include "comms/space/sysv_calls.h"
#include "comms/ticks/shared_ticks.h"
#include "comms/ticks/ticker_launch.h"
#include "comms/wakeup/signal_pipe.h"

namespace qx {
namespace {

constexpr int kSpaceLock = 2;
constexpr int64_t kConstructionWaitMs = 3000;
constexpr int kAttachRounds = 10000;

struct AttachedSpace {
    uint8_t* base = nullptr;
    int shm_id = -1;
    int sem_id = -1;
    key_t key = 0;
    int32_t services = 0;
    int32_t consoles = 0;
};

AttachedSpace attached;
int32_t references = 0;
int32_t generation = 0;

union SemaphoreArgument {
    int value;
    struct semid_ds* status;
    unsigned short* values;
};

int64_t now_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool removed(int error) {
    return error == EINVAL || error == EIDRM;
}

// ---- After a successful create or attach (semaphore 2 held) ----

void install_services() {
    ++generation;
    list_own_process();
    install_process_identity();
    install_ticker_info();
    install_tick_source();  // after the ticker info: it asks whether a ticker lives
    install_ticker_start();
    uint8_t* base = attached.base;
    init_service_info(0, attached.sem_id, base + space::kServiceRecords, attached.services,
                      base + space::input_rings_offset(attached.services, attached.consoles),
                      base + space::output_rings_offset(attached.services), attached.consoles);
    install_console_channels();
    install_engine_sleep_hooks();
    install_answer_look();
}

void uninstall_services() {
    uninstall_answer_look();
    uninstall_engine_sleep_hooks();
    uninstall_console_channels();
    deinit_service_info(0);
    uninstall_ticker_start();
    uninstall_tick_source();
    uninstall_ticker_info();
    uninstall_process_identity();
}

// Detaches; `locked` tells whether this process holds semaphore 2 (invariant 1).
void detach(bool locked) {
    uninstall_services();
    unlist_own_process();
    AttachedSpace was = attached;
    attached = AttachedSpace{};
    disconnect_shared_mem(was.shm_id, was.base);
    if (!locked) return;
    struct shmid_ds status;
    const bool stated = ::shmctl(was.shm_id, IPC_STAT, &status) == 0;
    // A segment marked for removal (invariant 5) went with the last detach.
    if ((stated && status.shm_nattch == 0) || (!stated && removed(errno))) {
        if (stated) free_shared_mem(was.shm_id);
        free_semaphore(was.sem_id);  // removing the set releases semaphore 2 too
    } else {
        semaphore_step(was.sem_id, kSpaceLock, 1);
    }
}

// The end of every attach: a program other than the ticker makes sure one ticker runs.
int16_t finish_attach() {
    install_services();
    if (sql_what_am_i != kAppSharedMemoryManager && sql_what_am_i != kAppConsole &&
        start_ticker_locked() != 0) {
        LogFormat(kLogError, " Failed to start the shared memory monitorng  process: \"%s\"\n",
                  kTickerProgram);
        detach(true);
        return -1;
    }
    semaphore_step(attached.sem_id, kSpaceLock, 1);
    return 0;
}

// ---- Creating ----

void lay_out(uint8_t* base, size_t size, int sem_id, key_t key, const SpaceSettings& settings) {
    std::memset(base, 0, size);
    lock_id_to_ascii(sem_id, base);
    store_le32(base + space::kTickBase, static_cast<uint32_t>(now_ms()));
    store_le32(base + space::kKeyField, static_cast<uint32_t>(key));
    store_le32(base + space::kMaxServices, static_cast<uint32_t>(settings.max_services));
    store_le16(base + space::kMaxConsoles, static_cast<uint16_t>(settings.max_consoles));
    uint8_t* output = base + space::output_rings_offset(settings.max_services);
    uint8_t* input = base + space::input_rings_offset(settings.max_services, settings.max_consoles);
    for (int32_t i = 0; i < settings.max_consoles; ++i) {
        store_le16(output + i * space::kOutputRingSize + space::kRingCapacity,
                   space::kOutputRingCapacity);
        store_le16(input + i * space::kInputRingSize + space::kRingCapacity,
                   space::kInputRingCapacity);
    }
    std::memcpy(base + space::kPipeFolder, settings.pipe_folder,
                strnlen(settings.pipe_folder, space::kPipeFolderSize - 1));
    store_le32(base + space::kVersion, space::kLayoutVersion);
    std::atomic_thread_fence(std::memory_order_release);  // invariant 3
    std::memcpy(base + space::kMagic, space::kMagicText, space::kMagicSize);
}

// 0 (attached, semaphore 2 held), EEXIST (another process made it first) or an error.
int16_t create_space(key_t key, const SpaceSettings& settings) {
    int sem_id = -1;
    int status = alloc_semaphore(&sem_id, space::kSemaphoreCount);
    if (status != 0) return static_cast<int16_t>(status);
    // Nobody else knows the set yet: this cannot wait.
    semaphore_step(sem_id, kSpaceLock, -1);
    size_t size = space::segment_size(settings.max_services, settings.max_consoles);
    int shm_id = -1;
    status = alloc_shared_mem(key, &shm_id, size);
    if (status != 0) {
        free_semaphore(sem_id);
        return static_cast<int16_t>(status);
    }
    uint8_t* base = nullptr;
    status = connect_shared_mem(&base, shm_id);
    if (status != 0) {
        free_shared_mem(shm_id);
        free_semaphore(sem_id);
        return static_cast<int16_t>(status);
    }
    lay_out(base, size, sem_id, key, settings);
    attached =
        AttachedSpace{base, shm_id, sem_id, key, settings.max_services, settings.max_consoles};
    return 0;
}

// ---- Attaching ----

enum class Outcome { kAttached, kFailed, kRetry, kBeingMade };

// Checks the header of an attached segment (invariant 2); 0 or EINVAL, with the set.
int16_t check_header(const uint8_t* base, key_t key, size_t size, int* sem_id, int32_t* services,
                     int32_t* consoles) {
    if (std::memcmp(base + space::kMagic, space::kMagicText, space::kMagicSize) != 0) return EINVAL;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load_le32(base + space::kVersion) != space::kLayoutVersion) return EINVAL;
    if (load_le32(base + space::kKeyField) != static_cast<uint32_t>(key)) return EINVAL;
    int32_t s = static_cast<int32_t>(load_le32(base + space::kMaxServices));
    int32_t k = load_le16(base + space::kMaxConsoles);
    if (s < 1 || s > space::kMaxServicesLimit || k > space::kMaxConsolesLimit) return EINVAL;
    if (space::segment_size(s, k) != size) return EINVAL;
    if (!ascii_to_lock_id(sem_id, base)) return EINVAL;
    *services = s;
    *consoles = k;
    return 0;
}

enum class KeyFileOwner { kOurs, kGone, kOther };

// Whether the folder the header names still holds our key file (invariant 5): gone
// with its folder, or another file there. A relative folder, or one that cannot be
// looked at, is taken as ours.
KeyFileOwner key_file_owner(const uint8_t* base, const char* key_name, const KeyFileIdentity& ours) {
    char folder[space::kPipeFolderSize];
    std::memcpy(folder, base + space::kPipeFolder, sizeof folder);
    folder[sizeof folder - 1] = '\0';
    if (folder[0] != '/') return KeyFileOwner::kOurs;
    KeyFileIdentity found;
    const int16_t status = key_file_identity(folder, key_name, &found);
    if (status == ENOENT || status == ENOTDIR) return KeyFileOwner::kGone;
    return status == 0 && (found.device != ours.device || found.inode != ours.inode) ? KeyFileOwner::kOther
                                                                                    : KeyFileOwner::kOurs;
}

bool being_made(const uint8_t* base) {
    static const uint8_t zero[space::kMagicSize] = {};
    return std::memcmp(base + space::kMagic, zero, space::kMagicSize) == 0 &&
           load_le32(base + space::kVersion) == 0;
}

// Marks a left-over segment (invariant 5) for removal and removes its set when nobody
// else is attached; then detaches it.
void drop_left_over(int shm_id, uint8_t* base) {
    int sem_id = -1;
    free_shared_mem(shm_id);
    if (num_connected_to_shared_mem(shm_id) == 1 && ascii_to_lock_id(&sem_id, base)) {
        struct semid_ds set_status;
        SemaphoreArgument argument;
        argument.status = &set_status;
        if (::semctl(sem_id, 0, IPC_STAT, argument) == 0 &&
            set_status.sem_perm.uid == ::geteuid() &&
            set_status.sem_nsems == space::kSemaphoreCount) {
            free_semaphore(sem_id);
        }
    }
    disconnect_shared_mem(shm_id, base);
}

Outcome attach_existing(int shm_id, key_t key, const char* key_name,
                        const KeyFileIdentity& key_file, int may_create, int16_t* error) {
    struct shmid_ds status;
    if (::shmctl(shm_id, IPC_STAT, &status) != 0) {
        *error = static_cast<int16_t>(errno);
        return removed(errno) ? Outcome::kRetry : Outcome::kFailed;
    }
    uid_t me = ::geteuid();
    *error = EACCES;
    if (status.shm_perm.uid != me || status.shm_perm.cuid != me) return Outcome::kFailed;
    if (status.shm_perm.mode & SHM_DEST) return Outcome::kRetry;
    *error = EINVAL;
    if ((status.shm_perm.mode & 0777) != 0600 || status.shm_segsz < space::kFixedSize) {
        return Outcome::kFailed;
    }
    uint8_t* base = nullptr;
    int attach_error = connect_shared_mem(&base, shm_id);
    if (attach_error != 0) {
        *error = static_cast<int16_t>(attach_error);
        return removed(attach_error) ? Outcome::kRetry : Outcome::kFailed;
    }
    if (being_made(base)) {
        disconnect_shared_mem(shm_id, base);
        return Outcome::kBeingMade;
    }
    int sem_id = -1;
    int32_t services = 0;
    int32_t consoles = 0;
    *error = check_header(base, key, status.shm_segsz, &sem_id, &services, &consoles);
    if (*error != 0) {
        disconnect_shared_mem(shm_id, base);
        return Outcome::kFailed;
    }
    const KeyFileOwner owner = key_file_owner(base, key_name, key_file);
    if (owner == KeyFileOwner::kOther && status.shm_nattch != 0) {
        // a live space of another key file whose key is ours: refused untouched
        disconnect_shared_mem(shm_id, base);
        *error = EEXIST;
        return Outcome::kFailed;
    }
    if (owner != KeyFileOwner::kOurs) {
        if (!may_create) {
            disconnect_shared_mem(shm_id, base);
            *error = kNothingThere;
            return Outcome::kFailed;
        }
        drop_left_over(shm_id, base);
        return Outcome::kRetry;
    }
    struct semid_ds set_status;
    SemaphoreArgument argument;
    argument.status = &set_status;
    if (::semctl(sem_id, 0, IPC_STAT, argument) != 0) {
        int set_error = errno;
        // The set has gone: a space of ours that nobody can use any more.
        if (removed(set_error) && may_create && num_connected_to_shared_mem(shm_id) == 1) {
            free_shared_mem(shm_id);
            disconnect_shared_mem(shm_id, base);
            return Outcome::kRetry;
        }
        disconnect_shared_mem(shm_id, base);
        *error = EINVAL;
        return Outcome::kFailed;
    }
    if (set_status.sem_perm.uid != me || (set_status.sem_perm.mode & 0777) != 0600 ||
        set_status.sem_nsems != space::kSemaphoreCount) {
        disconnect_shared_mem(shm_id, base);
        *error = EINVAL;
        return Outcome::kFailed;
    }
    int lock_error = semaphore_step(sem_id, kSpaceLock, -1);
    if (lock_error != 0) {
        disconnect_shared_mem(shm_id, base);
        *error = static_cast<int16_t>(lock_error);
        return removed(lock_error) ? Outcome::kRetry : Outcome::kFailed;
    }
    // Invariant 1: a detacher may have removed the segment before we held the lock.
    if (::shmctl(shm_id, IPC_STAT, &status) != 0 || (status.shm_perm.mode & SHM_DEST)) {
        semaphore_step(sem_id, kSpaceLock, 1);
        disconnect_shared_mem(shm_id, base);
        return Outcome::kRetry;
    }
    attached = AttachedSpace{base, shm_id, sem_id, key, services, consoles};
    return Outcome::kAttached;
}

void drop_reference() {
    if (references <= 0) return;
    if (--references > 0) return;
    free_resource_space();
    deinit_ipc();
}

}  // namespace

int16_t get_resource_space(const SpaceSettings& settings, int may_create) {
    int folder = -1;
    int16_t status = prepare_pipe_folder(settings.pipe_folder, may_create != 0, &folder);
    if (status == ENOENT && !may_create) return kNothingThere;
    if (status != 0) return status;
    key_t key = 0;
    KeyFileIdentity key_file;
    status = space_key(folder, settings.key_name, may_create != 0, &key, &key_file);
    ::close(folder);
    if (status == ENOENT && !may_create) return kNothingThere;
    if (status != 0) return status;

    int64_t construction_deadline = now_ms() + kConstructionWaitMs;
    for (int round = 0; round < kAttachRounds; ++round) {
        int shm_id = -1;
        if (!ascii_to_shared_mem_id(&shm_id, key)) {
            if (errno != ENOENT) return static_cast<int16_t>(errno);
            if (!may_create) return kNothingThere;
            status = create_space(key, settings);
            if (status == EEXIST) continue;
            if (status != 0) return status;
            return finish_attach();
        }
        switch (attach_existing(shm_id, key, settings.key_name, key_file, may_create, &status)) {
            case Outcome::kAttached:
                return finish_attach();
            case Outcome::kFailed:
                return status;
            case Outcome::kBeingMade:
                if (now_ms() > construction_deadline) return EINVAL;
                ::usleep(10000);
                break;
            case Outcome::kRetry:
                break;
        }
    }
    return EAGAIN;
}

void free_resource_space() {
    if (attached.base == nullptr) return;
    bool locked = semaphore_step(attached.sem_id, kSpaceLock, -1) == 0;
    detach(locked);
}

int16_t init_shared_resources(SpaceAllocate allocate, SpaceRelease release, int may_create) {
    ++references;
    if (attached.base != nullptr) return 0;
    SpaceSettings settings{};
    int16_t status = read_space_settings(allocate, release, &settings);
    if (status != 0) return status;
    status = get_resource_space(settings, may_create);
    if (status != 0) return status;
    // The pipes live in the space's folder, whatever this process's settings say.
    char folder[space::kPipeFolderSize];
    std::memcpy(folder, attached.base + space::kPipeFolder, sizeof folder);
    folder[sizeof folder - 1] = '\0';
    return init_ipc(folder);
}

void deinit_shared_resources() {
    drop_reference();
}

int16_t get_shared_space(int which, void** address) {
    if (attached.base == nullptr) return kInternalError;
    if (which != 0 && which != 1) return EINVAL;
    *address = attached.base + (which == 0 ? space::kQueueArea : space::kBlockPool);
    ++references;
    return 0;
}

void free_shared_space() {
    drop_reference();
}

int32_t shared_resource_references() {
    return references;
}

int num_connected_to_shared_resources() {
    return attached.base != nullptr ? num_connected_to_shared_mem(attached.shm_id) : 0;
}

int16_t lock_resource(int n) {
    if (n < 0 || n >= static_cast<int>(space::kSemaphoreCount)) return EINVAL;
    if (attached.base == nullptr) return kInternalError;
    return static_cast<int16_t>(lock_semaphore(attached.sem_id, n));
}

int16_t unlock_resource(int n) {
    if (n < 0 || n >= static_cast<int>(space::kSemaphoreCount)) return EINVAL;
    if (attached.base == nullptr) return kInternalError;
    return static_cast<int16_t>(unlock_semaphore(attached.sem_id, n));
}

namespace {

int16_t pair_check(int n, int m) {
    auto valid = [](int k) { return k >= 0 && k < static_cast<int>(space::kSemaphoreCount); };
    if (!valid(n) || !valid(m) || n == m) return EINVAL;
    return attached.base == nullptr ? kInternalError : 0;
}

}  // namespace

int16_t lock_resource_pair(int n, int m) {
    int16_t status = pair_check(n, m);
    return status != 0 ? status : static_cast<int16_t>(lock_semaphore_pair(attached.sem_id, n, m));
}

int16_t unlock_resource_pair(int n, int m) {
    int16_t status = pair_check(n, m);
    return status != 0 ? status
                       : static_cast<int16_t>(unlock_semaphore_pair(attached.sem_id, n, m));
}

void get_ticker_info(int32_t** counter, int32_t** ticker_pid) {
    uint8_t* base = attached.base;
    *counter = base != nullptr ? reinterpret_cast<int32_t*>(base + space::kTickCounter) : nullptr;
    *ticker_pid = base != nullptr ? reinterpret_cast<int32_t*>(base + space::kTickerPid) : nullptr;
}

uint8_t* shared_space_base() {
    return attached.base;
}

int32_t shared_space_generation() {
    return generation;
}

key_t shared_space_key() {
    return attached.key;
}

int shared_space_semaphores() {
    return attached.sem_id;
}

}  // namespace qx

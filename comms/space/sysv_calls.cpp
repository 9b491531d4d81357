/*
 * Creates, finds, attaches and removes a System V shared segment and a semaphore set, turning
 * failures into return values. A process that loses the race to create the segment gets EEXIST,
 * looks the id up by key and attaches. The semaphore set has no key to look up: its id is written
 * as text into the segment and parsed back from there, so the segment must be attached first. Lock
 * and unlock calls, single or paired, end in one semop.
 */
#include "comms/space/sysv_calls.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "comms/space/space_layout.h"

namespace qx {
namespace {

// The caller of semctl has to define this union itself; only the values member is used here, for
// SETALL.
union SemaphoreArgument {
    int value;
    struct semid_ds* status;
    unsigned short* values;
};

}  // namespace

int alloc_shared_mem(key_t key, int* id, size_t size) {
    int made = ::shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
    if (made < 0) {
        int error = errno;
        if (error != EEXIST) std::perror("alloc_shared_mem: shmget");
        return error;
    }
    *id = made;
    return 0;
}

int ascii_to_shared_mem_id(int* id, key_t key) {
    // Size 0 without IPC_CREAT only looks up an existing segment, whatever its size.
    int found = ::shmget(key, 0, 0);
    if (found < 0) return 0;
    *id = found;
    return 1;
}

int connect_shared_mem(uint8_t** address, int id) {
    void* attached = ::shmat(id, nullptr, 0);
    // shmat reports failure as the address -1, not as null.
    if (attached == reinterpret_cast<void*>(-1)) {
        int error = errno;
        // A segment removed meanwhile is the space's own race; the caller retries.
        if (error != EINVAL && error != EIDRM) std::perror("connect_shared_mem: shmat");
        return error;
    }
    *address = static_cast<uint8_t*>(attached);
    return 0;
}

void disconnect_shared_mem(int, uint8_t* address) {
    if (address != nullptr) ::shmdt(address);
}

// IPC_RMID only marks the segment: processes still attached keep using it, and it goes away with
// the last detach.
void free_shared_mem(int id) {
    ::shmctl(id, IPC_RMID, nullptr);
}

int num_connected_to_shared_mem(int id) {
    struct shmid_ds status;
    if (::shmctl(id, IPC_STAT, &status) != 0) return 0;
    return static_cast<int>(status.shm_nattch);
}

int shared_mem_id_to_ascii() {
    return 0;
}

int alloc_semaphore(int* id, int count) {
    if (count > kMaxLocks) {
        errno = EINVAL;
        std::perror("alloc_semaphore: size > MAX_LOCKS");
        return -1;
    }
    int made = ::semget(IPC_PRIVATE, count, IPC_CREAT | IPC_EXCL | 0600);
    if (made < 0) {
        int error = errno;
        std::perror("alloc_semaphore: semget");
        return error;
    }
    // SETALL reads one value per semaphore in the set, so a count of 3 uses the first three ones.
    unsigned short ones[kMaxLocks] = {1, 1, 1, 1, 1, 1};
    SemaphoreArgument argument;
    argument.values = ones;
    // A set outlives its process, so one that cannot be initialised is removed here; errno is
    // saved before that call can change it.
    if (::semctl(made, 0, SETALL, argument) != 0) {
        int error = errno;
        std::perror("alloc_semaphore: semctl");
        ::semctl(made, 0, IPC_RMID);
        return error;
    }
    *id = made;
    return 0;
}

void lock_id_to_ascii(int id, uint8_t* address) {
    std::snprintf(reinterpret_cast<char*>(address + space::kSemIdText), space::kSemIdTextSize, "%d",
                  id);
}

int ascii_to_lock_id(int* id, const uint8_t* address) {
    const uint8_t* text = address + space::kSemIdText;
    int64_t value = 0;
    size_t digits = 0;
    while (digits < space::kSemIdTextSize && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + (text[digits] - '0');
        // Checking after each digit keeps value small: 2147483648 is refused at its tenth digit,
        // and an eleventh digit is refused even after leading zeros.
        if (++digits > 10 || value > INT_MAX) return 0;
    }
    if (digits == 0 || digits >= space::kSemIdTextSize || text[digits] != '\0') return 0;
    *id = static_cast<int>(value);
    return 1;
}

int connect_semaphore() {
    return 0;
}

int disconnect_semaphore() {
    return 0;
}

// Removal takes effect at once: processes blocked in semop on the set wake with EIDRM.
void free_semaphore(int id) {
    ::semctl(id, 0, IPC_RMID);
}

namespace {

// One semop of `delta` on each semaphore of the list, all or nothing.
int semaphores_step(int id, const int* numbers, size_t count, int delta) {
    struct sembuf operations[2];
    for (size_t i = 0; i < count; ++i) {
        operations[i].sem_num = static_cast<unsigned short>(numbers[i]);
        operations[i].sem_op = static_cast<short>(delta);
        // The kernel reverses the step when the process exits, so a holder that dies gives its
        // lock back.
        operations[i].sem_flg = SEM_UNDO;
    }
    // An interrupted semop has applied nothing, so repeating it cannot count a step twice.
    while (::semop(id, operations, count) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int printed_step(int id, const int* numbers, size_t count, int delta, const char* what) {
    int error = semaphores_step(id, numbers, count, delta);
    if (error != 0) {
        errno = error;
        std::perror(what);
    }
    return error;
}

}  // namespace

int semaphore_step(int id, int n, int delta) {
    return semaphores_step(id, &n, 1, delta);
}

int lock_semaphore(int id, int n) {
    return printed_step(id, &n, 1, -1, "lock_semaphore: ");
}

int unlock_semaphore(int id, int n) {
    return printed_step(id, &n, 1, 1, "unlock_semaphore: ");
}

// n and m must differ: two steps of -1 cannot both apply to one semaphore that stands at 1.
int lock_semaphore_pair(int id, int n, int m) {
    const int both[2] = {n, m};
    return printed_step(id, both, 2, -1, "lock_semaphore: ");
}

int unlock_semaphore_pair(int id, int n, int m) {
    const int both[2] = {n, m};
    return printed_step(id, both, 2, 1, "unlock_semaphore: ");
}

}  // namespace qx

/*
 * Copies the start of the attached space to a file and loads such a file back into a process-local
 * buffer. Dumping holds semaphores 0 and 1 for the whole write, so their other users wait on the
 * disk. Loading needs no attachment: it fills one buffer, allocated on first use and reused by
 * later reads, and a flag decides whether dumped_shared_space hands it out.
 */
#include "comms/space/space_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/memory/system_heap.h"
#include "comms/space/resource_space.h"

namespace qx {
namespace {

uint8_t* scratch = nullptr;
bool scratch_valid = false;

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Bytes read, or -1 with errno.
ssize_t read_all(int fd, uint8_t* data, size_t size) {
    // A file that ends early gives a short count, not an error; the caller turns that into EINVAL.
    size_t total = 0;
    while (total < size) {
        ssize_t got = ::read(fd, data + total, size - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

}  // namespace

int dump_shared_space(const char* path) {
    uint8_t* base = shared_space_base();
    if (base == nullptr) return 0;
    if (lock_resource(0) != 0) return 0;
    if (lock_resource(1) != 0) {
        unlock_resource(0);
        return 0;
    }
    bool done = true;
    if (path != nullptr) {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        done = fd >= 0 && write_all(fd, base, kDumpSize);
        // A failing close counts as a failed dump, since some file systems report write errors
        // only there.
        if (fd >= 0 && ::close(fd) != 0) done = false;
    }
    unlock_resource(1);
    unlock_resource(0);
    return done ? 1 : 0;
}

int16_t read_dumped_shared_space(const char* path) {
    // Cleared before anything can fail: the buffer is overwritten in place, so after a failed read
    // the previous dump is no longer offered.
    scratch_valid = false;
    // O_NONBLOCK: a FIFO planted under the name must not hold the caller.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return static_cast<int16_t>(errno);
    uint8_t* area = scratch != nullptr ? scratch : static_cast<uint8_t*>(system_malloc(kDumpSize));
    if (area == nullptr) {
        ::close(fd);
        return ENOMEM;
    }
    scratch = area;
    ssize_t got = read_all(fd, area, kDumpSize);
    // Saved before close, which may change errno.
    int error = errno;
    ::close(fd);
    if (got < 0) return static_cast<int16_t>(error);
    if (got != kDumpSize) return EINVAL;
    scratch_valid = true;
    return 0;
}

const uint8_t* dumped_shared_space() {
    return scratch_valid ? scratch : nullptr;
}

}  // namespace qx

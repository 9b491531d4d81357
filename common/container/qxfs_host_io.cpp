/*
 * Moves bytes between memory and the host file at given offsets, and decides when the host file
 * must be synced. Reads and writes share m->host_position, which lets consecutive transfers skip
 * the seek, with -1 meaning unknown. Writes raise sync_needed, and qxfs_io_flush writes a dirty
 * header first and then clears both marks.
 */
#include "common/container/qxfs_host_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/files/host_driver.h"

namespace qx {

namespace {

int seek_to(QxfsMount* m, int64_t offset) {
    if (m->host_position == offset) return 0;
    // Marked unknown first, so a failed seek cannot leave a stale position that a later call would
    // rely on.
    m->host_position = -1;
    int code = stdfs_seek(m->fd, offset);
    if (code == 0) m->host_position = offset;
    return code;
}

}  // namespace

int write_pos(QxfsMount* m, int64_t offset, const void* data, int64_t length) {
    if (length <= 0) return 0;
    int code = seek_to(m, offset);
    if (code != 0) return code;
    // Raised before the write, since a failed write may still have changed part of the range.
    m->sync_needed = true;
    code = stdfs_write(m->fd, data, length);
    m->host_position = code == 0 ? offset + length : -1;
    return code;
}

int read_pos(QxfsMount* m, int64_t offset, void* buffer, int64_t length) {
    if (length <= 0) return 0;
    int code = flush_write_queue(m);
    if (code == 0) code = seek_to(m, offset);
    if (code != 0) return code;
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        // Asks for at least one byte a call and loops, so short reads are joined until the full
        // length is there.
        int64_t n = stdfs_read(m->fd, p + done, length - done, 1, &code);
        if (code != 0) {
            m->host_position = -1;
            return code;
        }
        done += n;
    }
    m->host_position = offset + length;
    return 0;
}

// Works in blocks of 4096: 10000 bytes go out as 4096, 4096 and 1808. On failure the earlier
// blocks stay written.
int write_zeros(QxfsMount* m, int64_t offset, int64_t length) {
    static const char zeros[4096] = {};
    while (length > 0) {
        int64_t n = std::min<int64_t>(length, sizeof zeros);
        int code = q_write(m, offset, zeros, n);
        if (code != 0) return code;
        offset += n;
        length -= n;
    }
    return 0;
}

int qxfs_io_flush(QxfsMount* m) {
    if (m->header_dirty) {
        // Must come before the sync: write_pos raises sync_needed, so the flush below covers the
        // header as well. A mark is cleared only on success, so a failed step is repeated by the
        // next call.
        int code = write_pos(m, 0, m->header.data(), static_cast<int64_t>(m->header.size()));
        if (code != 0) return code;
        m->header_dirty = false;
    }
    if (m->sync_needed) {
        int code = stdfs_flush(m->fd);
        if (code != 0) return code;
        m->sync_needed = false;
    }
    return 0;
}

int qxfs_sync_folder(QxfsMount* m, const char*) {
    if (m == nullptr) return kBadFileHandle;
    const int code = qxfs_io_flush(m);
    if (code != 0) return code;
    // Runs even when qxfs_io_flush found nothing to do, because stdfs_flush may have been told not
    // to sync.
    if (::fsync(m->fd) != 0) return errno;
    m->sync_needed = false;
    return 0;
}

int q_write(QxfsMount* m, int64_t offset, const void* data, int64_t length) {
    return write_pos(m, offset, data, length);
}

int q_flush(QxfsMount*) {
    return 0;
}

int flush_write_queue(QxfsMount*) {
    return 0;
}

void init_write_queue(QxfsMount*) {}

void deinit_write_queue(QxfsMount*) {}

}  // namespace qx

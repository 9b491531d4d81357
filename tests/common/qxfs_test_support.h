// Helpers for the container tests: a mounted container, whole-file reads and writes,
// and a check that the extents of a mount tile its data area.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/container/qxfs_directories.h"
#include "common/container/qxfs_file_io.h"
#include "common/container/qxfs_free_space.h"
#include "common/container/qxfs_host_io.h"
#include "common/container/qxfs_inodes.h"
#include "common/container/qxfs_mount.h"

namespace qx::test {

// Runs the probe program as another process: 0 when the operation gave the expected code.
inline int probe(const char* operation, const char* path, int expected) {
    std::string code = std::to_string(expected);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(QXFS_PROBE_PROGRAM, "qxfs_probe", operation, path, code.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline std::string read_all(QxfsMount* m, const char* path) {
    int32_t h = -1;
    if (qxfs_open_ro(m, &h, path) != 0) return "<missing>";
    int code = 0;
    int64_t size = qxfs_eof(h, &code);
    std::string data(static_cast<size_t>(size), '\0');
    if (size > 0) qxfs_read(h, data.data(), size, size, &code);
    qxfs_close(h);
    return code == 0 ? data : "<error " + std::to_string(code) + ">";
}

inline int write_file_at(QxfsMount* m, const char* path, int64_t at, const std::string& data) {
    int32_t h = -1;
    int code = qxfs_open_rw(m, &h, path);
    if (code != 0) return code;
    code = qxfs_seek(h, at);
    if (code == 0) code = qxfs_write(h, data.data(), static_cast<int64_t>(data.size()));
    int closed = qxfs_close(h);
    return code != 0 ? code : closed;
}

// The file's header as its open record holds it (empty when the path is missing).
inline QxfsHeader header_of(QxfsMount* m, const char* path) {
    int32_t h = -1;
    if (qxfs_open_ro(m, &h, path) != 0) return {};
    QxfsHeader copy = qxfs_handle_file(h)->header;
    qxfs_close(h);
    return copy;
}

// Free extents, headers and segments cover the data area exactly once.
inline ::testing::AssertionResult extents_tile(QxfsMount* m) {
    std::vector<QxfsExtent> all(m->free_list.begin(), m->free_list.end());
    QxfsHeader h;
    for (uint32_t i = kQxfsRootInode; i < qxfs_inodes(m); ++i) {
        if (qxfs_slot(m, i) == 0) continue;
        if (qxfs_get_info(m, i, &h) != 0) return ::testing::AssertionFailure() << "inode " << i;
        all.push_back({fh_u32(h, kFhOffsetAt), fh_u32(h, kFhLengthAt)});
        for (uint32_t s = 0; s < fh_count(h); ++s)
            all.push_back({fh_seg_offset(h, s), fh_seg_length(h, s)});
    }
    std::sort(all.begin(), all.end(), [](auto a, auto b) { return a.offset < b.offset; });
    int64_t cursor = qxfs_data_start(m);
    int64_t used = 0;
    for (const QxfsExtent& e : all) {
        if (e.offset != cursor)
            return ::testing::AssertionFailure()
                   << "extent at " << e.offset << ", expected " << cursor;
        cursor += e.length;
    }
    for (const QxfsExtent& e : all) used += e.length;
    int64_t free_total = 0;
    qxfs_get_free_info(m, &free_total, nullptr, nullptr);
    if (cursor != m->host_size) return ::testing::AssertionFailure() << "ends at " << cursor;
    if (used - free_total != qxfs_in_use(m))
        return ::testing::AssertionFailure()
               << "in use " << qxfs_in_use(m) << ", extents say " << used - free_total;
    return ::testing::AssertionSuccess();
}

}  // namespace qx::test

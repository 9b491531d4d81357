// Transfers between a mounted container and its host file, and the write queue in
// front of them (a pass-through: every write goes to the host file at once, so reads
// always see earlier writes).
#pragma once

#include <cstdint>

#include "common/container/qxfs_mount.h"

namespace qx {

// Writes length bytes at offset; seeks only when the host position differs. 0 or a code.
int write_pos(QxfsMount* m, int64_t offset, const void* data, int64_t length);
// Reads exactly length bytes at offset (29 when the host file is shorter). 0 or a code.
int read_pos(QxfsMount* m, int64_t offset, void* buffer, int64_t length);
// Writes length zero bytes at offset. 0 or a code.
int write_zeros(QxfsMount* m, int64_t offset, int64_t length);
// Writes back the container header and inode table when dirty, and syncs when data
// was written. 0 or a code.
int qxfs_io_flush(QxfsMount* m);
// Driver entry: the container file's header and data forced to disk, whatever the
// process-wide fsync switch says, so that entries made inside it are durable.
int qxfs_sync_folder(QxfsMount* m, const char* path);

// The write queue.
int q_write(QxfsMount* m, int64_t offset, const void* data, int64_t length);
int q_flush(QxfsMount* m);
int flush_write_queue(QxfsMount* m);
void init_write_queue(QxfsMount* m);
void deinit_write_queue(QxfsMount* m);

}  // namespace qx

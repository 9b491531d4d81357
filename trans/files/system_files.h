// Opening, creating and closing the transaction system's files while keeping the
// number of open host files under the configured limit, and choosing names that
// do not exist yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

inline constexpr int kSetFilesClosedAtOnce = 7;

ResultCode open_system_file(SystemFile* file);
// open_system_file without write access.
ResultCode open_system_file_read_only(SystemFile* file);
ResultCode create_system_file(SystemFile* file);
ResultCode close_system_file(SystemFile* file);
// Close up to `count` set files (least recently used first), or as many as bring the
// host files open down to `limit`; 0 or the first error, 24 (EMFILE) when none is left
// to close or the manager is down.
ResultCode reduce_files(int count);
ResultCode reduce_files_in_use(int limit);

// Gives the descriptor a name, by counter extension, that exists on none of the
// devices the file could be opened from or created on (its remembered device and
// its location's devices); 0, 17 after counters 0-999, or the path error.
ResultCode unique_file_name(FileDescriptorBlock* fdb);
// A ".%03d" name (500-999 with the second range) that does not exist on the
// descriptor's device, its last component copied to the destination; 0, or 17
// after one round of 500.
ResultCode get_delete_file_name(const FileDescriptorBlock* fdb, char* destination, size_t size,
                                int second_range);
// Starts the deleted-file counter again at 0 (the data sets' reset).
void reset_delete_file_names();

}  // namespace qx

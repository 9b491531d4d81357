// Names of backups and the checks of names and folders that reach paths: the backup
// name made from a database's directory path, the stored names read back from rows,
// the restart file and log records, and the folders an administrator gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// The directory path with its extension replaced by ".bup", then "/" and the number:
// "db/sales" and 1 give "db/sales.bup/1". 0; 36 when it has more than 35 characters;
// 22 when the path is not a valid backup name's prefix.
ResultCode make_backup_name(const char* directory_path, int32_t backup_number, char* name,
                            size_t size);
// 1 when the text, NUL-terminated within size bytes, is a relative path of at most 35
// characters without control characters, empty or "." / ".." parts.
int valid_backup_name(const char* name, size_t size);
// 1 when the text is a plain file name stored in a record (NUL within size bytes, not
// empty, no "/", not "." or "..", no control characters).
int valid_stored_file_name(const char* name, size_t size);
// A folder given for a backup location: not empty, no control characters, ending in
// exactly one "/", at most 1023 bytes with the longest name the backup places under
// it. 0, 22 or 36.
ResultCode check_backup_folder(const char* folder);

}  // namespace qx

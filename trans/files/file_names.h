// Names of the transaction system's files: log and restart file names, the full
// relative path of a described file, and the counter forms of names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

inline constexpr char kRestartFileName[] = "RESTART.SQL";
inline constexpr char kTempLogName[] = "TEMP.LOG";

// Fills a zeroed log descriptor: "AA000005.LOG" style names, 'A' for a log in use
// (purpose 0), 'Z' for an archived one (purpose 2); restart id 1 with log 0 is
// the temporary log on device 1.
void log_file_name(int in_use, int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb);
void restart_file_name(char* destination, size_t size);

// The path of the file relative to its device: the database folder or backup
// name from the name registry, the blob folders, then the name. 0; the
// registry's error with only the bare name; 22 with an empty destination for a
// name or registered prefix that could leave its folder; 36 when it does not fit.
ResultCode complete_file_name(const FileDescriptorBlock* fdb, char* destination, size_t size);
// The folder part of the path up to and including its last "/"; 1, or 0 when it
// does not fit.
int path_of_file_name(const char* path, char* destination, size_t size);

// Replaces the extension by ".%03d" of the number; 1, or 0 when it does not fit.
int delete_file_name(char* name, size_t size, int number);
// Replaces the extension by its counter form: the units, tens (from 10) and
// hundreds (from 100) digits of the counter overwrite the extension's last three
// characters. 1, or 0 when it does not fit.
int modify_file_name(char* name, size_t size, int counter);

// Orders by database id, then group, then name bytes.
int cmp_file_id(const FileDescriptorBlock* a, const FileDescriptorBlock* b);
// 0 when equal ignoring case and one trailing "/"; else the length difference
// or the difference of the first unequal characters from the end.
int cmp_path(const char* a, const char* b);

// 1 when the text is a plain file name: not empty, not "." or "..", without "/"
// and NUL-terminated within size bytes.
int is_plain_file_name(const char* name, size_t size);

}  // namespace qx

// Path texts: building, splitting and normalising NUL-terminated paths with "/" as
// the separator. Nothing here touches the file system.
//
// Every routine that writes into a caller's buffer takes the buffer's size in bytes
// (NUL included) and fails without writing past it when the result does not fit:
// it returns 0 and leaves an empty text (or, for in-place edits, the path unchanged).
#pragma once

#include <cstddef>

#include "common/files/file_api.h"

namespace qx {

inline constexpr size_t kMaxPathLength = kMaxPath - 1;  // characters, NUL not counted

// 1 when the path starts with "/".
int is_absolute_path(const char* path);
// Stores "./"; 1, or 0 when the buffer is too small.
int current_working_dir(char* buffer, size_t size);
// Appends "/" unless the path is empty or already ends with "/"; 1 when it appended,
// 0 otherwise (also when the result would not fit into size bytes).
int add_dir_char(char* path, size_t size);
// As add_dir_char, with the size first like the other max_* copies (max_strcpy).
int max_add_dir_char(size_t size, char* path);
// Removes a trailing "/" from a path of two or more characters; 1 when it removed.
int remove_dir_char(char* path);
// The character after the last "/", or the path itself when it has none.
const char* last_name_of_path(const char* path);
inline char* last_name_of_path(char* path) {
    return const_cast<char*>(last_name_of_path(static_cast<const char*>(path)));
}
// Copies the path up to and including its last "/" (empty when it has none); 1, or 0.
int get_path_of_file(char* destination, size_t size, const char* path);
// The extension includes its "."; when one of the last four characters of the file
// name (after the last "/") is a ".", the text from the last such "." is replaced,
// otherwise the extension is appended. 1, or 0 with the path unchanged.
int add_extension(char* path, size_t size, const char* extension);
// Looks back over at most size characters of the file name for a "." and copies the
// text after it into the buffer; empty when there is none or it does not fit.
// 1 when an extension was stored.
int get_extension(const char* path, char* buffer, size_t size);
// Makes the path (a buffer of size bytes) absolute against base and canonical in
// place; 1, or 0 with the path unchanged.
int normalize_path(const char* base, char* path, size_t size);
// Replace every "\" by "/", or every "/" by "\", in place.
void convert_dos_path(char* path);
void unconvert_dos_path(char* path);

// Drive letter and ":", the directory with a "/" added, the name, the extension
// with a "." put before it; absent or empty parts are left out. 1, or 0.
int _makepath(char* buffer, size_t size, const char* drive, const char* directory, const char* name,
              const char* extension);
// Output caps of _splitpath (characters, NUL not counted).
inline constexpr size_t kSplitDirectoryMax = 199;
inline constexpr size_t kSplitNameMax = 14;
// Splits a path into drive (always empty, 1 byte), directory (up to the last "/",
// 200 bytes), name and extension (from the last "." of the file name, 15 bytes each).
// Each output may be null.
void _splitpath(const char* path, char* drive, char* directory, char* name, char* extension);

// part1 and part2 each followed by "/", the name (a "." that then ends the text is
// removed), then "." and at most three characters of the extension. Null or empty
// parts are left out. 1, or 0.
int quib_makepath(char* destination, size_t size, const char* part1, const char* part2,
                  const char* name, const char* extension);
// first: up to and including the first "/"; middle: the following directories each
// with its "/"; name and extension: the last component split at its first ".", the
// extension keeping its "." and at most three characters. Each output may be null
// and is left empty when its part does not fit. 1, or 0 when a part did not fit.
int quib_splitpath(const char* path, char* first, size_t first_size, char* middle,
                   size_t middle_size, char* name, size_t name_size, char* extension,
                   size_t extension_size);
// quib_makepath of the first cut1 characters of path and the first cut2 of name.
int db_name_cpy(char* destination, size_t size, size_t cut1, const char* path, size_t cut2,
                const char* name);

}  // namespace qx

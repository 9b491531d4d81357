// Finding and creating the files of the product family by kind (ControlFileKind)
// rather than by path: environment files, DAL scripts, the connection list, logs,
// temporary files and the folders of scripts, binaries, plug-ins and Unicode data.
//
// A search probes a fixed list of places: the caller's folder, the start folder D
// ("./", or the search root) with its setup folders "quarlinde.setup", "db/setup" and
// "setup", then the same setup folders under the installation home H. The first path
// that exists ends the search, whatever it turns out to be.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/files/file_api.h"

namespace qx {

// ControlFileKind values.
enum ControlFileKind : int {
    kControlNamedFile = 0,
    kControlEnvironment = 1,
    kControlScript = 2,
    kControlConnections = 3,
    kControlInstallScript = 4,
    kControlLog = 5,
    kControlBinaryFile = 6,
    kControlApiLog = 7,
    kControlStartupScript = 8,
    kControlBrand = 9,
    kControlProtLog = 10,
    kControlScriptsFolder = 11,
    kControlBinaryFolder = 12,
    kControlNamedEnvironment = 13,
    kControlPluginFolder = 14,
    kControlUnicodeFolder = 15,
    kControlInitializeScript = 16,
    kControlShutdownScript = 17,
    kControlLoginScript = 18,
    kControlHitTrace = 19,
};

// Results of a search.
inline constexpr int kControlFound = 0;
inline constexpr int kControlNotFound = 1;
inline constexpr int kControlOpenFailed = -1;
inline constexpr int kControlNoPlace = -2;  // no home, or creating a folder or file failed

// Access modes; plus kAccessResource opens the resource-fork side of the file.
inline constexpr int kAccessReadWrite = 0;
inline constexpr int kAccessReadOnly = 1;
inline constexpr int kAccessFallback = 2;  // read-write, read-only for a read-only file
inline constexpr int kAccessResource = 4;

// Scopes: 0 local places then the home, 1 local places only, 2 the home only.
inline constexpr int kScopeLocal = 1;
inline constexpr int kScopeHome = 2;
// Added to a creation scope: create without looking for an existing file first.
inline constexpr int kCreateSkipSearch = 0x1000;

// Finds and opens the file of `kind`. `handle` receives the open file (null: a file
// that was opened is closed again). `number` serves kinds 5, 6 and 7. `folder` is tried
// first for kinds 0, 1, 2, 7 and 13; a `name` holding '/' without a folder is split at
// its last '/'. On results 0 and -1, `found_folder` (up to and including the last '/')
// and `found_name` (the rest) are filled; each needs kMaxPath bytes. `access` (null:
// kAccessFallback) is read and written back; `error` receives the file API's code.
int open_control_file(FileHandle* handle, int kind, int32_t number, int scope, const char* folder,
                      const char* name, char* found_folder, char* found_name, int* access,
                      int16_t* error);

// Finds the file, or creates it in the standard setup folder (scope 1 local, 2 home,
// 0 by the items and the program kind; + kCreateSkipSearch). 0 with the file (opened
// read-write when `handle` is given), -1 or -2 with `error`. The fifth argument is
// unused.
int create_control_file(FileHandle* handle, int kind, int32_t number, int scope, int unused,
                        const char* name, char* found_folder, char* found_name, int16_t* error);

// Sets the search root (cut to 1023 characters); null clears it.
void set_search_root(const char* path);

// The installation home followed by "/quarlinde.setup"; 0 when the home cannot be
// determined, else 1.
int get_global_working_dir(char* buffer, size_t size);

// The folder of `path` without its last '/', and without a final "setup" or
// "quarlinde.setup" component (any case).
void get_local_working_dir(char* buffer, size_t size, const char* path);

// Creates the scripts folder of the running program kind: 0, or
// make_result(kScriptsFolderFailed, secondary) when the folder could not be made.
int32_t create_script_folder();

}  // namespace qx

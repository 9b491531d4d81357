// The data files of the "unicode" folder: finding one (in the folder or, depth first,
// in its sub-folders) and loading a mapping file into a map.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/files/file_switch.h"
#include "common/files/work_files.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/settings/control_files.h"
#include "values/unicode/charset_map.h"

namespace qx {

namespace {

// wio_new receives this function and record_error as its error handlers, so failures inside the
// work file end up in the module's error state. This one keeps the item name; record_error goes
// through Uni_SetCode, which empties the name.
void record_item_error(int32_t result, const char* name) {
    Uni_SetError(result_primary(result), name);
}

void record_error(int32_t result) {
    Uni_SetCode(result_primary(result));
}

// The current time stamp, copied out of the log's static buffer.
const char* now_text(char* buffer, size_t size) {
    std::snprintf(buffer, size, "%s", GetNow());
    return buffer;
}

// Names come from settings and programs: they never leave the folder.
bool safe_name(const char* name) {
    // A slash anywhere or two dots in a row reject the name, so "a..b" fails as well as "../x".
    // search_folder relies on this when it appends the name to a folder.
    return name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strstr(name, "..") == nullptr;
}

// lstat describes the link itself, where stat would follow it. A path that cannot be examined
// counts as no link.
bool is_link(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens `name` in `folder`, else searches its sub-folders depth first.
bool search_folder(const char* folder, const char* name, WorkFile* file) {
    char dir[kMaxPath];
    // A result of at least the buffer size means that snprintf cut the path, and a cut path could
    // name a different folder.
    if (std::snprintf(dir, sizeof dir, "%s/", folder) >= static_cast<int>(sizeof dir)) return false;
    if (wio_open_file(kControlNamedFile, dir, name, file, 1, 0)) return true;

    char stamp[32];
    DirectoryScan scan;
    int code = quib_scan_dir(folder, &scan, 0);
    if (code != 0) {
        LogFormat(kLogTrace, "%s :uni_open_file(): cannot scan folder '%s', err = %d\n",
                  now_text(stamp, sizeof stamp), folder, code);
        Uni_SetError(code_from_errno(code), name);
        return false;
    }
    bool found = false;
    for (;;) {
        char entry[kMaxPath] = "";
        int is_file = 0;
        code = 0;
        // Any result other than 1 ends the scan; code then tells a read failure from the plain end
        // of the folder.
        if (quib_scan_next(&scan, &is_file, entry, sizeof entry, &code) != 1) {
            if (code != 0) {
                LogFormat(kLogTrace, "%s :uni_open_file(): cannot scan folder '%s', err = %d\n",
                          now_text(stamp, sizeof stamp), folder, code);
                Uni_SetError(code_from_errno(code), name);
            }
            break;
        }
        // Skipping names with a leading dot also skips "." and "..", which would send the
        // recursion back into the same folders.
        if (is_file || entry[0] == '.') continue;
        char sub[kMaxPath];
        if (std::snprintf(sub, sizeof sub, "%s/%s", folder, entry) >= static_cast<int>(sizeof sub))
            continue;
        // A linked folder could lead outside the tree or back to a parent, so links are not
        // followed.
        if (is_link(sub)) continue;
        // A sub-folder that fails, even with an error recorded, does not stop the search: the loop
        // goes on with the next entry.
        if (search_folder(sub, name, file)) {
            found = true;
            break;
        }
    }
    quib_scan_close(&scan);
    return found;
}

WorkFile* not_found(const char* name, WorkFile* file) {
    // An error recorded earlier is more precise than kNoSuchFile, so it is kept.
    if (Uni_result == 0) Uni_SetError(kNoSuchFile, name);
    LogFormat(kLogWarning, " WARNING: Unicode file '%s' not found.\n", name);
    if (file != nullptr) wio_delete(file);
    return nullptr;
}

}  // namespace

// On success the caller owns the file and must release it with Uni_CloseMapFile. On failure
// nothing is left to release, because not_found deletes the work file.
WorkFile* Uni_OpenMapFile(const char* name) {
    Uni_SetCode(0);
    if (name == nullptr || !safe_name(name)) {
        Uni_SetError(kNoSuchFile, name);
        return not_found(name != nullptr ? name : "", nullptr);
    }
    WorkFile* file = wio_new(record_error, record_item_error);
    if (file == nullptr) return nullptr;

    char found_folder[kMaxPath];
    char found_name[kMaxPath];
    int16_t error = 0;
    const int r = open_control_file(nullptr, kControlUnicodeFolder, 0, 0, nullptr, nullptr,
                                    found_folder, found_name, nullptr, &error);
    if (r != kControlFound) {
        char stamp[32];
        LogFormat(kLogTrace, "%s :uni_open_file(): open_control_file() returned %d, err = %d\n",
                  now_text(stamp, sizeof stamp), r, error);
        // When error is 0 here, not_found replaces it with kNoSuchFile, so a failure does not end
        // with code 0.
        Uni_SetError(error, name);
        return not_found(name, file);
    }
    char folder[kMaxPath];
    if (std::snprintf(folder, sizeof folder, "%s%s", found_folder, found_name) >=
        static_cast<int>(sizeof folder))
        return not_found(name, file);
    if (!search_folder(folder, name, file)) return not_found(name, file);
    // Folders searched before the match may have recorded errors; they no longer matter once the
    // file is open.
    Uni_SetCode(0);
    return file;
}

void Uni_CloseMapFile(WorkFile* file) {
    if (file == nullptr) return;
    wio_close_file(file);
    wio_delete(file);
}

// The new map belongs to the caller and is not yet in Uni_MapTablesList; Uni_Open_Charset links it
// and counts the first reference.
int16_t charset_map_load(const char* name, CharsetMap** out) {
    *out = nullptr;
    WorkFile* file = Uni_OpenMapFile(name);
    if (file == nullptr) return Uni_result != 0 ? Uni_result : Uni_SetError(kNoSuchFile, name);
    // Zeroed memory gives two empty trees, ratios of 0 that the first mapping line raises, and a
    // reference count of 0.
    auto* map = static_cast<CharsetMap*>(sql_calloc(1, sizeof(CharsetMap)));
    if (map == nullptr) {
        Uni_CloseMapFile(file);
        return Uni_SetError(kOutOfMemory, name);
    }
    std::snprintf(map->name, sizeof map->name, "%s", name);
    int16_t rc = 0;
    while (const char* line = wio_read_line(file)) {
        rc = charset_map_add_line(map, line);
        if (rc != 0) break;
    }
    Uni_CloseMapFile(file);
    // A bad line discards the whole map, because charset_map_add_line may have changed one tree
    // and not the other.
    if (rc != 0) {
        charset_map_free(map);
        return Uni_SetError(rc, name);
    }
    *out = map;
    return 0;
}

}  // namespace qx

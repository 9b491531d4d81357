/*
 * Builds, checks and compares the names of transaction files, from a bare log name to the path a
 * device needs. At the centre is complete_file_name: it checks the bare name, asks the registry
 * for a folder prefix, checks that as well and then joins the parts. The checks work on the text
 * alone and do not touch the file system.
 */
#include "trans/files/file_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/files/file_api.h"
#include "common/files/paths.h"
#include "common/text/char_classes.h"
#include "common/text/strings.h"
#include "trans/hooks/server_services.h"

namespace qx {

namespace {

// True when the registered prefix stays below the device folder.
bool is_safe_prefix(const char* prefix) {
    if (prefix[0] == '/') {
        return false;
    }
    const char* part = prefix;
    while (*part != '\0') {
        const char* end = std::strchr(part, '/');
        size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        // A whole component must be ".." to be refused: "a/../b" fails here, while "a..b/c"
        // passes.
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            return false;
        }
        if (end == nullptr) {
            break;
        }
        part = end + 1;
    }
    return true;
}

}  // namespace

void log_file_name(int in_use, int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb) {
    std::memset(fdb, 0, sizeof(*fdb));
    fdb->database = restart_id;
    fdb->group = log_number;
    fdb->type = kFileLog;
    fdb->marker = kFdbMarker;
    if (restart_id == 1 && log_number == 0) {
        std::strcpy(fdb->name, kTempLogName);
        fdb->purpose = kCurrentStorage;
        fdb->device = 1;
        return;
    }
    fdb->purpose = in_use ? kCurrentStorage : kCurrentBackup;
    // The letter repeats every 26 restart ids: 1 gives 'A', 26 gives 'Z' and 27 gives 'A' again.
    // Adding 26 before the second remainder keeps the index from going negative, so id 0 gives 25,
    // 'Z'.
    int letter = ((restart_id - 1) % 26 + 26) % 26;
    std::snprintf(fdb->name, sizeof(fdb->name), "%c%c%06ld.LOG", in_use ? 'A' : 'Z', 'A' + letter,
                  static_cast<long>(log_number & 0xFFFFF));
}

void restart_file_name(char* destination, size_t size) {
    max_strcpy(static_cast<int64_t>(size), destination, kRestartFileName);
}

int is_plain_file_name(const char* name, size_t size) {
    size_t length = strnlen(name, size);
    // A length equal to the size means no NUL was found in the field. This must be ruled out
    // before the strcmp calls below, which would otherwise read past its end.
    if (length == size || length == 0) {
        return 0;
    }
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return 0;
    }
    return std::memchr(name, '/', length) == nullptr;
}

ResultCode complete_file_name(const FileDescriptorBlock* fdb, char* destination, size_t size) {
    if (size == 0) {
        return ENAMETOOLONG;
    }
    destination[0] = '\0';
    if (!is_plain_file_name(fdb->name, sizeof(fdb->name))) {
        return EINVAL;
    }
    // The registry is asked just for table files in current storage or a current backup. In the
    // other cases the prefix stays empty, so a log file's path is its bare name.
    bool table_file = fdb->type == kFileData || fdb->type == kFileIndex || fdb->type == kFileBlob;
    char prefix[kMaxPath] = "";
    ResultCode code = 0;
    if (fdb->purpose == kCurrentStorage && table_file) {
        code = dsdb_get_name(kNameDatabaseFolder, fdb->database, 0, prefix, sizeof(prefix));
    } else if (fdb->purpose == kCurrentBackup && table_file) {
        code = dsdb_get_name(kNameBackup, fdb->database, fdb->group, prefix, sizeof(prefix));
    }
    if (code != 0) {
        if (std::strlen(fdb->name) >= size) {
            return ENAMETOOLONG;
        }
        std::strcpy(destination, fdb->name);
        return code;
    }
    if (!is_safe_prefix(prefix)) {
        return EINVAL;
    }
    char path[kMaxPath];
    int length = 0;
    if (fdb->type == kFileBlob) {
        const char* separator =
            prefix[0] != '\0' && prefix[std::strlen(prefix) - 1] != '/' ? "/" : "";
        // The top byte of the blob id selects one of 256 folders: id 0x1f000003 goes into
        // SysBlobs/blob1f.
        length = std::snprintf(path, sizeof(path), "%s%sSysBlobs/blob%02x/%s", prefix, separator,
                               static_cast<unsigned>(fdb->object_id >> 24), fdb->name);
    } else {
        const char* separator =
            prefix[0] != '\0' && prefix[std::strlen(prefix) - 1] != '/' ? "/" : "";
        length = std::snprintf(path, sizeof(path), "%s%s%s", prefix, separator, fdb->name);
    }
    // snprintf returns the length the full path would have had, so a cut path is caught here,
    // before anything but the empty string has reached the destination.
    if (length < 0 || static_cast<size_t>(length) >= size ||
        static_cast<size_t>(length) >= sizeof(path)) {
        return ENAMETOOLONG;
    }
    std::memcpy(destination, path, static_cast<size_t>(length) + 1);
    return 0;
}

int path_of_file_name(const char* path, char* destination, size_t size) {
    return get_path_of_file(destination, size, path);
}

int delete_file_name(char* name, size_t size, int number) {
    char extension[16];
    std::snprintf(extension, sizeof(extension), ".%03d", number);
    return add_extension(name, size, extension);
}

int modify_file_name(char* name, size_t size, int counter) {
    const char* base = last_name_of_path(name);
    size_t length = std::strlen(base);
    // The search looks at the last four characters, so an extension of up to three letters is
    // kept; a shorter one is filled up with zeros, ".db" to ".db0". Without one, ".000" is the
    // base. Counter 5 turns ".LOG" into ".LO5", 12 gives ".L12" and 123 gives ".123"; a fourth
    // digit is dropped.
    char extension[8] = ".000";
    for (size_t back = 1; back <= 4 && back <= length; ++back) {
        if (base[length - back] == '.') {
            std::memcpy(extension, base + length - back, back);
            extension[back] = '\0';
            while (std::strlen(extension) < 4) {
                std::strcat(extension, "0");
            }
            break;
        }
    }
    size_t end = std::strlen(extension);
    int value = counter < 0 ? -counter : counter;
    extension[end - 1] = static_cast<char>('0' + value % 10);
    if (value >= 10) {
        extension[end - 2] = static_cast<char>('0' + value / 10 % 10);
    }
    if (value >= 100) {
        extension[end - 3] = static_cast<char>('0' + value / 100 % 10);
    }
    return add_extension(name, size, extension);
}

int cmp_file_id(const FileDescriptorBlock* a, const FileDescriptorBlock* b) {
    if (a->database != b->database) {
        return a->database < b->database ? -1 : 1;
    }
    if (a->group != b->group) {
        return a->group < b->group ? -1 : 1;
    }
    return std::strncmp(a->name, b->name, sizeof(a->name));
}

int cmp_path(const char* a, const char* b) {
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    // A lone "/" keeps its slash, so that the root does not become an empty path.
    if (la > 1 && a[la - 1] == '/') {
        --la;
    }
    if (lb > 1 && b[lb - 1] == '/') {
        --lb;
    }
    // Length decides first, so a shorter path sorts before a longer one whatever their letters.
    if (la != lb) {
        return static_cast<int>(la) - static_cast<int>(lb);
    }
    for (size_t i = la; i-- > 0;) {
        int ca = sql_toupper(static_cast<unsigned char>(a[i]));
        int cb = sql_toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca - cb;
        }
    }
    return 0;
}

}  // namespace qx

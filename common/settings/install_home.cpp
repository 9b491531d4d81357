/*
 * Works out the installation home and turns a program's bare name into a path to start.
 * set_executable_path stores a normalized folder in one static buffer; get_executable_path tries
 * that folder first, then its fallbacks, building each candidate in a second static buffer that
 * try_candidate judges in place. Both buffers are shared without a lock, so calls from several
 * threads must be serialized by the caller.
 */
#include "common/settings/install_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files/file_api.h"

namespace qx {

const char* quib_home = nullptr;

namespace {

constexpr const char* kDefaultHome = "/usr/local/quarlinde";

char executable_directory[kMaxPath];
char executable_result[kMaxPath];

// Takes snprintf's return value, the length the whole path needed: kMaxPath or more means the text
// was cut and could name a different file.
bool try_candidate(int written) {
    if (written <= 0 || static_cast<size_t>(written) >= kMaxPath || executable_result[0] != '/')
        return false;
    struct stat st;
    // X_OK also passes for a searchable directory, hence the regular-file test; stat follows
    // symbolic links, so a link to a program qualifies.
    return ::access(executable_result, X_OK) == 0 && ::stat(executable_result, &st) == 0 &&
           S_ISREG(st.st_mode);
}

// The folder of the running executable, "" when it cannot be read.
void own_folder(char* buffer, size_t size) {
    buffer[0] = '\0';
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t length = ::readlink("/proc/self/exe", buffer, size - 1);
    if (length <= 0) return;
    buffer[length] = '\0';
    char* slash = std::strrchr(buffer, '/');
    if (slash == nullptr) {
        buffer[0] = '\0';
    } else {
        *slash = '\0';
    }
}

}  // namespace

int load_gcd(char* buffer, int size) {
    if (size <= 0) return EINVAL;
    const char* home = quib_home;
    if (home == nullptr) home = std::getenv("QUARLINDEHOME");
    if (home == nullptr) home = kDefaultHome;
    size_t length = std::strlen(home);
    // The terminator must fit too: the 20-character default home fails with size 20 and succeeds
    // with 21.
    if (length >= static_cast<size_t>(size)) return ERANGE;
    std::memcpy(buffer, home, length + 1);
    return 0;
}

void set_executable_path(const char* path) {
    // Cleared first, so an early return leaves no folder set rather than the previous one.
    executable_directory[0] = '\0';
    if (path == nullptr || path[0] == '\0') return;
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr) {
        if (std::strlen(resolved) >= sizeof executable_directory) return;
        std::memcpy(executable_directory, resolved, std::strlen(resolved) + 1);
    } else if (path[0] == '/') {
        std::snprintf(executable_directory, sizeof executable_directory, "%s", path);
    } else {
        char cwd[kMaxPath];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return;
        int written =
            std::snprintf(executable_directory, sizeof executable_directory, "%s/%s", cwd, path);
        if (written < 0 || static_cast<size_t>(written) >= kMaxPath) executable_directory[0] = '\0';
    }
    size_t length = std::strlen(executable_directory);
    // The length test keeps the root folder "/" from becoming empty, which would read as unset.
    if (length > 1 && executable_directory[length - 1] == '/') {
        executable_directory[length - 1] = '\0';
    }
}

const char* get_executable_path(const char* name) {
    if (executable_directory[0] != '\0' &&
        try_candidate(std::snprintf(executable_result, sizeof executable_result, "%s/%s",
                                    executable_directory, name))) {
        return executable_result;
    }
    char folder[kMaxPath];
    own_folder(folder, sizeof folder);
    if (folder[0] != '\0' &&
        try_candidate(
            std::snprintf(executable_result, sizeof executable_result, "%s/%s", folder, name))) {
        return executable_result;
    }
    if (load_gcd(folder, sizeof folder) == 0 &&
        try_candidate(std::snprintf(executable_result, sizeof executable_result, "%s/bin/%s",
                                    folder, name))) {
        return executable_result;
    }
    // Replaces the last rejected candidate still in the buffer.
    std::snprintf(executable_result, sizeof executable_result, "%s", name);
    return executable_result;
}

}  // namespace qx

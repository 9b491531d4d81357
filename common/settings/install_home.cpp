#include "common/settings/install_home.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx {

const char* quib_home = nullptr;

namespace {

constexpr int kPathBufferSize = 1024;
constexpr const char* kDefaultHome = "/usr/local/quarlinde";

char executable_directory[kPathBufferSize];
char executable_result[kPathBufferSize];

bool try_candidate(int written) {
    return written > 0 && written < kPathBufferSize && ::access(executable_result, X_OK) == 0;
}

}  // namespace

int load_gcd(char* buffer, int size) {
    if (size <= 0) return EINVAL;
    const char* home = quib_home;
    if (home == nullptr) home = std::getenv("QUARLINDEHOME");
    if (home == nullptr) home = kDefaultHome;
    size_t length = std::strlen(home);
    if (length >= static_cast<size_t>(size)) return ERANGE;
    std::memcpy(buffer, home, length + 1);
    return 0;
}

void set_executable_path(const char* path) {
    std::snprintf(executable_directory, sizeof executable_directory, "%s", path);
    size_t length = std::strlen(executable_directory);
    if (length > 0 && executable_directory[length - 1] == '/') {
        executable_directory[length - 1] = '\0';
    }
}

const char* get_executable_path(const char* name) {
    if (executable_directory[0] != '\0' &&
        try_candidate(std::snprintf(executable_result, sizeof executable_result, "%s/%s",
                                    executable_directory, name))) {
        return executable_result;
    }
    if (try_candidate(std::snprintf(executable_result, sizeof executable_result, "./%s", name))) {
        return executable_result;
    }
    char home[kPathBufferSize];
    if (load_gcd(home, sizeof home) == 0 &&
        try_candidate(
            std::snprintf(executable_result, sizeof executable_result, "%s/bin/%s", home, name))) {
        return executable_result;
    }
    std::snprintf(executable_result, sizeof executable_result, "%s", name);
    return executable_result;
}

}  // namespace qx

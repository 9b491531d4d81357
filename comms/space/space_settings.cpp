/*
 * Gathers the settings of the space from the environment store, filling gaps with defaults, and
 * keeps two values for the process: an explicit key name and the last minimum response time read.
 * set_memory_key has to run before read_space_settings to have an effect on it, because the name
 * is picked there.
 */
#include "comms/space/space_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/settings/environment_file.h"
#include "common/settings/install_home.h"

namespace qx {
namespace {

char memory_key[32];
int32_t min_response_time = kDefaultMinResponseTime;

// The item's text when it exists and is not empty.
bool read_text_item(int16_t item, char* buffer, uint16_t size) {
    return IDGetGlobalEnv(item, buffer, size) == 0 && buffer[0] != '\0';
}

// Out-of-range values are replaced by the fallback, not clamped: 40000 services become 60, not
// 32767.
int32_t read_bounded(int16_t item, int32_t low, int32_t high, int32_t fallback) {
    int32_t value = IDGetGlobalValue(item, fallback);
    return value < low || value > high ? fallback : value;
}

}  // namespace

void set_memory_key(const char* text) {
    if (text == nullptr) text = "";
    std::snprintf(memory_key, sizeof memory_key, "%s", text);
}

const char* get_memory_key() {
    return memory_key[0] != '\0' ? memory_key : nullptr;
}

int32_t get_min_response_time() {
    return min_response_time;
}

int16_t read_space_settings(SpaceAllocate allocate, SpaceRelease release, SpaceSettings* settings) {
    int32_t opened = InitGlobalEnv(0, allocate, release);
    // Only a result of 0 means this call opened the store; otherwise it is left open for whoever
    // did.
    bool close_again = opened == 0;

    char name[32];
    if (memory_key[0] != '\0') {
        std::snprintf(name, sizeof name, "%s", memory_key);
    } else if (!read_text_item(600, name, sizeof name)) {
        std::snprintf(name, sizeof name, "%s", kDefaultKeyName);
    }
    // 30 characters, the "6" and the NUL fill key_name's 32 bytes exactly. The default name
    // becomes "QUARLINDE_SHARED_MEM.46"; an explicit name of 31 characters loses its last one.
    std::snprintf(settings->key_name, sizeof settings->key_name, "%.30s6", name);

    settings->min_response_time = IDGetGlobalValue(602, kDefaultMinResponseTime);
    settings->max_services = read_bounded(604, 1, 32767, kDefaultMaxServices);
    settings->max_consoles = read_bounded(605, 0, 16383, kDefaultMaxConsoles);

    int16_t status = 0;
    if (!read_text_item(603, settings->pipe_folder, sizeof settings->pipe_folder)) {
        char home[1024];
        status = static_cast<int16_t>(load_gcd(home, sizeof home));
        if (status == 0 &&
            std::snprintf(settings->pipe_folder, sizeof settings->pipe_folder, "%s/procs", home) >=
                static_cast<int>(sizeof settings->pipe_folder)) {
            status = ERANGE;
        }
    }
    size_t length = std::strlen(settings->pipe_folder);
    // Stops at one character so that the root folder "/" survives; "/a//" becomes "/a".
    while (length > 1 && settings->pipe_folder[length - 1] == '/') {
        settings->pipe_folder[--length] = '\0';
    }
    if (close_again) DeInitGlobalEnv();

    // Stored whatever the status, so get_min_response_time follows the last read even when the
    // folder or key name was refused.
    min_response_time = settings->min_response_time;
    // The key name names a file in the pipe folder.
    if (status == 0 &&
        (std::strchr(settings->key_name, '/') != nullptr || settings->key_name[0] == '.')) {
        status = EINVAL;
    }
    return status;
}

}  // namespace qx

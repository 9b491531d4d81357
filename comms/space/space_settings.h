// Settings of the resource space: the key name, the minimum response time, the folder
// of the wake-up pipes and the sizes, from the shared settings file "global.env"
// (items 600 and 602 to 605) or their defaults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr const char* kDefaultKeyName = "QUARLINDE_SHARED_MEM.4";
inline constexpr int32_t kDefaultMinResponseTime = 30;
inline constexpr int32_t kDefaultMaxServices = 60;
inline constexpr int32_t kDefaultMaxConsoles = 40;

// The allocator pair "global.env" is opened with (the environment store's own shape;
// nulls: the system heap).
using SpaceAllocate = void* (*)(size_t size);
using SpaceRelease = void (*)(void* memory);

struct SpaceSettings {
    char key_name[32];          // the name cut to 30 characters, then "6"
    int32_t min_response_time;  // seconds a process may leave its queue unread
    char pipe_folder[1024];     // without a trailing "/"
    int32_t max_services;       // s, 1..32767
    int32_t max_consoles;       // k, 0..16383
};

// Reads the settings, opening "global.env" with the allocator pair unless it is open
// already (then it stays open; one opened here is closed again). 0, EINVAL (22) for a
// key name that could leave the pipe folder ("/" in it, or a leading "."), or the
// error of load_gcd when the default pipe folder does not fit.
int16_t read_space_settings(SpaceAllocate allocate, SpaceRelease release, SpaceSettings* settings);

// An explicit key name in place of item 600 (at most 31 characters kept); an empty
// text or null clears it.
void set_memory_key(const char* text);
// The explicit key name, or null.
const char* get_memory_key();
// Item 602 as last read (the default until settings were read).
int32_t get_min_response_time();

}  // namespace qx

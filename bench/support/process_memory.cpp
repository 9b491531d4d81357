/*
 * Reads memory figures and parent numbers from the text files under /proc. A server's total starts
 * with its own figures and adds those of each process whose parent is the server. Processes may
 * end during the scan; one that can no longer be read adds nothing.
 */
#include "bench/support/process_memory.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qx::bench {

namespace {

// The kB figure of a "Name:   123 kB" line of the file, or -1.
int64_t field_kb(const std::string& path, const char* name) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    int64_t kb = -1;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, name, length) == 0) {
            // The number is read from just after the name: "Rss:    1234 kB" gives 1234, as
            // strtoll skips the blanks and stops before the unit.
            kb = std::strtoll(line + length, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

pid_t parent_of(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char text[512] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[got] = 0;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const char* end = std::strrchr(text, ')');
    int ppid = -1;
    char state = 0;
    // Parsing starts after the last ")": "12 (a) b) S 7" leaves " S 7", so the parent is 7.
    if (end == nullptr || std::sscanf(end + 1, " %c %d", &state, &ppid) != 2) return -1;
    return ppid;
}

}  // namespace

Resident resident_of(pid_t pid) {
    const std::string base = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid));
    Resident r;
    const int64_t rss = field_kb(base + "/smaps_rollup", "Rss:");
    const int64_t pss = field_kb(base + "/smaps_rollup", "Pss:");
    // Both figures are needed; if either is missing the result stays all zero, with a process
    // count of 0.
    if (rss < 0 || pss < 0) return r;
    r.rss_kb = rss;
    r.pss_kb = pss;
    r.processes = 1;
    return r;
}

Resident resident_with_children(pid_t pid) {
    Resident total = resident_of(pid);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return total;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long child = std::strtol(e->d_name, &end, 10);
        // Entries such as "self" are not whole numbers and are skipped. Only direct children
        // match, not their own children. The pid must be the real number here, as it is compared
        // with each parent's.
        if (*end != 0 || child <= 0 || parent_of(static_cast<pid_t>(child)) != pid) continue;
        const Resident r = resident_of(static_cast<pid_t>(child));
        total.rss_kb += r.rss_kb;
        total.pss_kb += r.pss_kb;
        total.processes += r.processes;
    }
    ::closedir(proc);
    return total;
}

}  // namespace qx::bench

/*
 * Counts hits of declared points and kills the process when the armed hit arrives. All state sits
 * in one unsynchronized record, filled either by a direct call or from the environment at the
 * first hit. A point is known by its index in the declared list, which callers obtain by name
 * before they report hits.
 */
#include "common/base/crash_point.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx {

namespace {

#define QX_DECLARE_CRASH_POINT(name) name,
constexpr const char* kDeclared[] = {
#include "common/base/crash_points.def"
};
#undef QX_DECLARE_CRASH_POINT
constexpr int kDeclaredCount = static_cast<int>(sizeof(kDeclared) / sizeof(kDeclared[0]));

struct Arming {
    bool armed = false;
    bool environment_read = false;
    int point = -1;  // -1: any point
    uint32_t hit = 0;
    uint32_t seen_any = 0;
    uint32_t seen[kDeclaredCount] = {};
} arming;

int find_point(const char* name, size_t length) {
    for (int i = 0; i < kDeclaredCount; ++i) {
        if (std::strlen(kDeclared[i]) == length && std::strncmp(kDeclared[i], name, length) == 0) {
            return i;
        }
    }
    // Not -1, which in Arming::point stands for any point.
    return -2;
}

void read_environment() {
    // Set before parsing, so a missing or malformed value isn't looked up again at every hit.
    arming.environment_read = true;
    const char* value = std::getenv(kCrashAtVariable);
    if (value == nullptr) return;
    const char* colon = std::strrchr(value, ':');
    if (colon == nullptr) return;
    const uint32_t hit = static_cast<uint32_t>(std::strtoul(colon + 1, nullptr, 10));
    const size_t length = static_cast<size_t>(colon - value);
    // "*:5" gives point -1 and hit 5. The name ends at the colon rather than at a NUL, hence the
    // explicit length.
    const int point = length == 1 && value[0] == '*' ? -1 : find_point(value, length);
    if (point == -2 || hit == 0) return;
    arming.armed = true;
    arming.point = point;
    arming.hit = hit;
}

[[noreturn]] void die() {
    // Must come before the kill: SIGKILL can't be caught, so nothing of this process runs after
    // it.
    apply_crash_policy();
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached
}

}  // namespace

int crash_point_index(const char* name) {
    const int point = find_point(name, std::strlen(name));
    if (point < 0) {
        std::fprintf(stderr, "crash point \"%s\" is not declared\n", name);
        std::abort();
    }
    return point;
}

void crash_point_hit(int point) {
    if (!arming.environment_read) read_environment();
    // Counting goes on while disarmed, so crash_point_hits() also serves a run that isn't meant to
    // die.
    ++arming.seen_any;
    ++arming.seen[point];
    if (!arming.armed) return;
    if (arming.point == -1 ? arming.seen_any == arming.hit
                           : point == arming.point && arming.seen[point] == arming.hit) {
        die();
    }
}

void arm_crash_point(const char* name, uint32_t hit) {
    // Keeps the next hit from replacing this arming with the environment's.
    arming.environment_read = true;
    arming.seen_any = 0;
    std::memset(arming.seen, 0, sizeof(arming.seen));
    arming.point = name == nullptr ? -1 : find_point(name, std::strlen(name));
    // An undeclared name (-2) or hit 0 leaves the points disarmed.
    arming.armed = arming.point != -2 && hit != 0;
    arming.hit = hit;
}

void arm_crash_point_from_environment() {
    // Drops the counts and arming a forked child inherited.
    arming = Arming{};
    read_environment();
}

void disarm_crash_points() {
    arming.armed = false;
    arming.environment_read = true;
}

uint32_t crash_point_hits() {
    return arming.seen_any;
}

int crash_point_count() {
    return kDeclaredCount;
}

const char* crash_point_name(int index) {
    return index >= 0 && index < kDeclaredCount ? kDeclared[index] : nullptr;
}

}  // namespace qx

#endif

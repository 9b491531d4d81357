/*
 * Walks a null-terminated list of registration points, reports the first entry still at its
 * default, and turns that finding into a message. The search stops at the first hit, so several
 * gaps show up one at a time.
 */
#include "common/hooks/registration_check.h"

#include <cstdio>
#include <cstring>

namespace qx {

bool find_unfilled_point(const PointInfo* const* points, PointPhase phase, UnfilledPoint* found) {
    for (; *points != nullptr; ++points) {
        const PointInfo* point = *points;
        if (point->pending != nullptr) continue;
        // A seam's default is the host's own call; tests replace it.
        if (std::strcmp(point->provider, "tests") == 0) continue;
        // A start check passes over points filled only while the data server is open; a kOpen
        // check skips neither phase.
        if (phase == PointPhase::kStart && point->phase == PointPhase::kOpen) continue;
        int entry = point->first_at_default();
        if (entry < 0) continue;
        found->point = point;
        found->entry = entry;
        return true;
    }
    return false;
}

void describe_unfilled_point(const UnfilledPoint& unfilled, char* text, size_t size) {
    if (size == 0) return;
    if (unfilled.point == nullptr) {
        text[0] = '\0';
        return;
    }
    const PointInfo& point = *unfilled.point;
    // An index outside the name table, such as the initial -1, prints as "?".
    const char* entry = unfilled.entry >= 0 && unfilled.entry < point.entry_count
                            ? point.entry_names[unfilled.entry]
                            : "?";
    std::snprintf(text, size, "registration point %s: %s is not registered (%s/ registers it)",
                  point.name, entry, point.provider);
}

}  // namespace qx

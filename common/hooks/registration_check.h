// The check of a starting server: every registration point whose implementation is in
// the build must be filled, or a call through it would answer its default without a
// word. A list marks what is not built yet ("pending"); the check passes over that.
#pragma once

#include <cstddef>

#include "common/hooks/registration.h"

namespace qx {

// Every point of the build, ending with null (the generated library
// `registration_points`; only programs and tests that link it may use this).
extern const PointInfo* const kRegistrationPoints[];
int registration_point_count();

struct UnfilledPoint {
    const PointInfo* point = nullptr;
    int entry = -1;
};

// The first point of `points` (null-terminated) with a built entry still at its
// default. kStart checks the points filled at program start; kOpen those too and the
// points filled while the data server is open. false when every one is filled.
bool find_unfilled_point(const PointInfo* const* points, PointPhase phase, UnfilledPoint* found);

// "registration point <name>: <entry> is not registered (<provider>/ registers it)".
void describe_unfilled_point(const UnfilledPoint& unfilled, char* text, size_t size);

}  // namespace qx

/*
 * Fills the caller's DateTime through get_datetime and returns the same pointer.
 */
#include "common/time/timestamp.h"

#include "common/time/clock.h"

namespace qx {

DateTime* timestamp(DateTime* out) {
    get_datetime(out);
    return out;
}

}  // namespace qx

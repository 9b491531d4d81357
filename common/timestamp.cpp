/*
 * Passes the caller's DateTime to get_datetime, then returns that pointer.
 */
#include "common/timestamp.h"

#include "common/clock.h"

namespace qx {

DateTime* timestamp(DateTime* out) {
    get_datetime(out);
    return out;
}

}  // namespace qx

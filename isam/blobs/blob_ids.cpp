// Blob ids: the seconds since a start value in bits 0-18, a counter that advances
// with every id tried in bits 19-31. Both start from the tick at the store's start,
// so ids of two server runs rarely meet; new_blob tries until both names are free.
#include "common/process/ticks_and_wait.h"
#include "common/time/clock.h"
#include "isam/blobs/blob_internal.h"

namespace qx {

namespace {

constexpr uint32_t kSecondsMask = 0x7FFFF;
constexpr int kCounterShift = 19;

uint32_t start_value = 0;
uint32_t counter = 0;

uint32_t clock_seconds() {
    DateTime now{};
    get_datetime(&now);
    return static_cast<uint32_t>(get_datetime_in_seconds(&now));
}

}  // namespace

void init_blob_ids() {
    DateTime origin{};
    origin.date.year = 1997;
    origin.date.month = 1;
    origin.date.day = 1;
    const uint32_t ticks = get_ticks();
    start_value = static_cast<uint32_t>(get_datetime_in_seconds(&origin)) + ticks;
    counter = ticks;
}

uint32_t next_blob_id() {
    const uint32_t seconds = (clock_seconds() - start_value) & kSecondsMask;
    return seconds | counter++ << kCounterShift;
}

}  // namespace qx

#include "trans/manager/bridges.h"

#include <cstdint>

#include "common/base/codes.h"

namespace qx {

namespace {

ResultCode commit_nothing(uint32_t, TransactionSlot*, uint8_t* log_slot, int32_t* position) {
    *log_slot = kNoLogSlot;
    *position = -1;
    return kOk;
}
ResultCode abort_nothing(uint32_t, TransactionSlot*) {
    return kOk;
}
void slot_nothing(TransactionSlot*) {}
ResultCode start_nothing() {
    return kOk;
}
void stop_nothing() {}
int service_nothing(uint32_t) {
    return 0;
}
ResultCode size_nothing(uint32_t) {
    return kOk;
}
void crash_nothing(ResultCode) {}
int step_nothing() {
    return 0;
}
ResultCode wait_nothing(uint8_t, int32_t, void*, CommitWaitFn) {
    return kOk;
}
int commit_service_nothing(uint32_t, int) {
    return 0;
}
void finish_nothing(int) {}
ResultCode files_nothing(int) {
    return kOk;
}
int32_t no_restart_id() {
    return 0;
}
int32_t all_on_disk(int) {
    return INT32_MAX;
}
ResultCode read_nothing(int, int32_t, void*, int32_t) {
    return kTmDown;
}

constexpr TransBridges kDefaults = {
    commit_nothing,  abort_nothing,   slot_nothing,    slot_nothing,
    start_nothing,   stop_nothing,    service_nothing, start_nothing,
    stop_nothing,    size_nothing,    start_nothing,   stop_nothing,
    service_nothing, crash_nothing,   step_nothing,    wait_nothing,
    commit_service_nothing, size_nothing, finish_nothing, files_nothing,
    no_restart_id,   all_on_disk,     files_nothing,   read_nothing,
};

}  // namespace

TransBridges trans_bridges = kDefaults;

void reset_trans_bridges() {
    trans_bridges = kDefaults;
}

}  // namespace qx

#include "trans/manager/bridges.h"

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

int recovered_yes(int32_t) {
    return 1;
}
int database_no(int32_t) {
    return 0;
}
uint32_t no_restart_id() {
    return 0;
}
uint32_t all_on_disk(uint8_t) {
    return 0xFFFFFFFF;
}
int flush_nothing(uint8_t) {
    return 1;
}
ResultCode read_log_down(uint8_t, uint32_t, void*, int32_t) {
    return kTmDown;
}
int no_image(DataSet*, CachePage*, int* must_write, int64_t*) {
    *must_write = 0;
    return 1;
}
void free_no_image(CachePage*) {}

constexpr TransBridges kDefaults = {
    commit_nothing,  abort_nothing,   slot_nothing,    slot_nothing,
    start_nothing,   stop_nothing,    service_nothing, start_nothing,
    stop_nothing,    size_nothing,    start_nothing,   stop_nothing,
    service_nothing, crash_nothing,   step_nothing,    wait_nothing,
    commit_service_nothing, size_nothing, finish_nothing, files_nothing,
    recovered_yes,   database_no,     database_no,     no_restart_id,
    all_on_disk,     flush_nothing,   read_log_down,   no_image,
    free_no_image,
};

}  // namespace

TransBridges trans_bridges = kDefaults;

void reset_trans_bridges() {
    trans_bridges = kDefaults;
}

const TransBridges& trans_bridge_defaults() {
    return kDefaults;
}

}  // namespace qx

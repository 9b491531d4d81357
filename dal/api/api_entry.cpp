/*
 * Brackets each call-level API call with the product lock and a saved interpreter context, turns
 * handles into sessions and records their results. The entry object must exist before session_of
 * runs, because session_of replaces the shared `current` that the entry object restores at the
 * end. Results go to the session's own record when its slot is occupied and to global_session
 * otherwise.
 */
#include "dal/api/api_entry.h"

#include "common/base/product_mutex.h"
#include "common/base/result_code.h"
#include "dal/process/process_table.h"
#include "dal/process/product_lock.h"

namespace qx::api {

namespace {

// Compares pointers only and never reads through p, so it can be asked about a session that has
// already been freed.
bool in_table(const DalProcess* p) {
    if (p == nullptr) return false;
    for (uint16_t i = 0; i < maximum_processes; ++i)
        if (process[i] == p) return true;
    return false;
}

}  // namespace

ApiEntry::ApiEntry()
    : saved_(current), saved_in_use_(lib_is_in_use), saved_was_session_(in_table(current.process)) {
    // Taken unless the caller already holds it (a client callback runs with it released).
    if (!saved_in_use_) lock_qxmutex();
    lib_is_in_use = 1;
}

ApiEntry::~ApiEntry() {
    // A session the call ended is no longer there to return to.
    if (saved_was_session_ && !in_table(saved_.process)) saved_ = InterpreterContext{};
    current = saved_;
    lib_is_in_use = saved_in_use_;
    if (!saved_in_use_) unlock_qxmutex();
}

// Slots are stored plus one: 0x00030000 has the high half 3 and names slot 2, while the low half
// is ignored.
int32_t handle_slot(int32_t handle) {
    return static_cast<int32_t>((static_cast<uint32_t>(handle) >> 16) & 0xFFFF) - 1;
}

int32_t slot_handle(int32_t slot) {
    return static_cast<int32_t>(static_cast<uint32_t>(slot + 1) << 16);
}

DalProcess* session_of(int32_t handle) {
    const int32_t slot = handle_slot(handle);
    DalProcess* p = slot >= 0 ? process_at(slot) : nullptr;
    if (p == nullptr) {
        session_result(-1, kErrorClassClient, kBadSessionId);
        return nullptr;
    }
    current = InterpreterContext{};
    current.process = p;
    return p;
}

namespace {

int32_t store_result(SessionResult* result, int16_t error_class, int16_t code, int16_t secondary) {
    // Freed before the record is overwritten, or its pointer to the error text would be lost.
    free_session_result(result);
    *result = SessionResult{};
    result->error = code;
    result->secondary = secondary;
    result->error_flag = result->error < 0 ? 1 : 0;
    result->error_class = error_class;
    return result->error_flag ? -1 : 0;
}

}  // namespace

int32_t session_result(int32_t slot, int16_t error_class, int16_t code, int16_t secondary) {
    DalProcess* p = slot >= 0 ? process_at(slot) : nullptr;
    return store_result(p != nullptr ? &p->result : &global_session, error_class, code, secondary);
}

int32_t process_result(DalProcess* p, int16_t error_class, int16_t code, int16_t secondary) {
    return store_result(&p->result, error_class, code, secondary);
}

}  // namespace qx::api

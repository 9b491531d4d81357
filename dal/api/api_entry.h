// What every call-level API entry shares: the product lock and the interpreter
// context around the call, the session a handle names, and the session results the
// API records.
#pragma once

#include <cstdint>

#include "dal/process/dal_process.h"

namespace qx::api {

// Takes the product lock and keeps `current`; the destructor restores both, so an
// entry called from a client callback leaves the delivering process as it was.
class ApiEntry {
  public:
    ApiEntry();
    ~ApiEntry();
    ApiEntry(const ApiEntry&) = delete;
    ApiEntry& operator=(const ApiEntry&) = delete;

  private:
    InterpreterContext saved_;
    int saved_in_use_;
    bool saved_was_session_;
};

// The slot a handle names: its high half - 1 (-1 for a high half of 0).
int32_t handle_slot(int32_t handle);
// The handle's high half for a slot.
int32_t slot_handle(int32_t slot);
// The session of a valid handle, made current; null with -12898 recorded in
// global_session otherwise.
DalProcess* session_of(int32_t handle);
// Stores the code and its secondary code with its class in the slot's result, or in
// global_session for an invalid slot: the error flag follows the code's sign, program
// name and items are emptied, the line is 0 and the error text is freed. 0 for a
// success, -1 for an error.
int32_t session_result(int32_t slot, int16_t error_class, int16_t code, int16_t secondary = 0);
// The same on the process's own result.
int32_t process_result(DalProcess* process, int16_t error_class, int16_t code, int16_t secondary = 0);

}  // namespace qx::api

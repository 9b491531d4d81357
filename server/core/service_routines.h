// The periodic service routines of the main loop: three circular lists in the server
// heap. List 0 runs at every call; lists 1 and 2 run the routines due before the
// call's deadline (now + budget), within that budget.
//
// Invariants:
// 1. A routine is in at most one list; registering it again moves its record.
// 2. Due times are compared in serial tick arithmetic, so they hold across the
//    32-bit wrap of the tick counter.
// 3. A walk calls each routine of a list at most once and survives a routine that
//    registers or removes routines (itself included) while it runs.
// 4. The routine where a walk stopped heads its list, so the next call starts there.
#pragma once

#include <cstdint>

#include "trans/hooks/service_hook.h"

namespace qx {

inline constexpr int kServiceLists = 3;

// One routine (server heap).
struct ServiceRoutineRecord {
    ServiceRoutineRecord* next;      // circular list
    ServiceRoutineRecord* previous;
    ServiceRoutine routine;
    uint32_t interval;               // ticks between runs (lists 1 and 2)
    uint32_t last_run;               // ticks after its last call; 0 before the first
    int32_t list;
    bool ran;                        // false until its first call: due at once
};

// Heads of the three lists (null when empty).
extern ServiceRoutineRecord* service_lists[kServiceLists];

// The registrar the transaction system reaches through register_service_func and
// de_register_service_func. 0, -10112 without server memory, -12499 for a list
// outside 0 to 2.
int add_service_routine(ServiceRoutine routine, int list, uint32_t interval_ticks);
void remove_service_routine(ServiceRoutine routine);

// Runs the lists with the budget in milliseconds; the sum of the work counts.
int32_t call_service_routines(uint32_t budget_ms);

// Frees every record (the server heap is going).
void drop_service_routines();

}  // namespace qx

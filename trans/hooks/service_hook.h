// Registration point for the data server's periodic service routines. Until the
// server registers its registrar (and after unregister_service_registrar), no
// routine can be scheduled: register_service_func answers kFunctionNotImplemented
// (-10114, "Function not implemented") and nothing runs; de-registering does
// nothing.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/files/file_api.h"

namespace qx {

// A periodic routine of the main loop: called with the milliseconds it may use (0
// when the pass has no time to give), it returns the work it did.
using ServiceRoutine = int (*)(uint32_t budget_ms);

struct ServiceRegistrarServices {
    // Enters the routine in the list (0 to 2) with the interval; 0 or the failure.
    int (*add)(ServiceRoutine routine, int list, uint32_t interval_ticks);
    void (*remove)(ServiceRoutine routine);
};

void register_service_registrar(const ServiceRegistrarServices& services);
void unregister_service_registrar();

// 0 when the routine is scheduled (a routine already scheduled moves to the list and
// interval given); the registrar's failure, or kFunctionNotImplemented.
int register_service_func(ServiceRoutine routine, int list, uint32_t interval_ticks);
// Removes the routine when it is scheduled.
void de_register_service_func(ServiceRoutine routine);

}  // namespace qx

// Registration point for the data server's periodic service routines. Until the
// server registers its registrar (and after unregister_service_registrar), no
// routine can be scheduled: register_service_func answers kFunctionNotImplemented
// (-10114, "Function not implemented") and nothing runs; deregistering does
// nothing.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/files/file_api.h"

namespace qx {

using ServiceRoutine = int (*)();

struct ServiceRegistrarServices {
    // Enters the routine in the list with the interval; 0 or the failure.
    int (*add)(int list, uint32_t interval_ticks, ServiceRoutine routine);
    void (*remove)(ServiceRoutine routine);
};

void register_service_registrar(const ServiceRegistrarServices& services);
void unregister_service_registrar();

// 0 when the routine is scheduled; the registrar's failure, or kFunctionNotImplemented.
int register_service_func(int list, uint32_t interval_ticks, ServiceRoutine routine);
void deregister_service_func(ServiceRoutine routine);

}  // namespace qx

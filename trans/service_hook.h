// Registration point for the data server's periodic service routines. Until the
// server registers its registrar, registering answers 0 and nothing runs.
#pragma once

#include <cstdint>

namespace qx {

using ServiceRoutine = int (*)();

struct ServiceRegistrar {
    int (*add)(int list, uint32_t interval_ticks, ServiceRoutine routine);
    void (*remove)(ServiceRoutine routine);
};

void register_service_registrar(const ServiceRegistrar& registrar);
void unregister_service_registrar();

int register_service_func(int list, uint32_t interval_ticks, ServiceRoutine routine);
void deregister_service_func(ServiceRoutine routine);

}  // namespace qx

/*
 * Holds one table of two function pointers and forwards scheduling calls through it, with a fixed
 * answer while the table is empty.
 */
#include "trans/hooks/service_hook.h"

namespace qx {

namespace {
ServiceRegistrarServices registered{};
}

void register_service_registrar(const ServiceRegistrarServices& services) {
    registered = services;
}
void unregister_service_registrar() {
    // An empty table has both pointers null, which the calls below test for.
    registered = ServiceRegistrarServices{};
}

int register_service_func(ServiceRoutine routine, int list, uint32_t interval_ticks) {
    return registered.add ? registered.add(routine, list, interval_ticks) : kFunctionNotImplemented;
}

void de_register_service_func(ServiceRoutine routine) {
    if (registered.remove) {
        registered.remove(routine);
    }
}

}  // namespace qx

/*
 * Forwards calls to one stored copy of the registrar, so a newly registered one replaces the last,
 * and a null add or remove pointer turns that call into nothing.
 */
#include "trans/service_hook.h"

namespace qx {

namespace {
ServiceRegistrar registered{};
}

void register_service_registrar(const ServiceRegistrar& registrar) {
    registered = registrar;
}
void unregister_service_registrar() {
    registered = ServiceRegistrar{};
}

int register_service_func(int list, uint32_t interval_ticks, ServiceRoutine routine) {
    return registered.add ? registered.add(list, interval_ticks, routine) : 0;
}

void deregister_service_func(ServiceRoutine routine) {
    if (registered.remove) {
        registered.remove(routine);
    }
}

}  // namespace qx

/*
 * Holds one table of two callbacks for the whole process and forwards calls through it, using
 * built-in defaults while nothing is registered.
 */
#include "dal/services/server_services.h"

namespace qx {

namespace {

void no_server() {}

IdleFunction no_idle(int32_t) {
    return nullptr;
}

constexpr DalServerServices kDefaults{no_server, no_idle};

DalServerServices services = kDefaults;

}  // namespace

void register_dal_server_services(const DalServerServices& registered) {
    services = registered;
    // The forwarding functions call through these pointers without a check, so a null member must
    // be replaced here.
    if (services.yield_to_server == nullptr) services.yield_to_server = kDefaults.yield_to_server;
    if (services.prepare_idle_func == nullptr)
        services.prepare_idle_func = kDefaults.prepare_idle_func;
}

void unregister_dal_server_services() {
    services = kDefaults;
}

}  // namespace qx

namespace qx::vm {

void yield_to_server() {
    services.yield_to_server();
}

IdleFunction prepare_idle_func(int32_t protocol) {
    return services.prepare_idle_func(protocol);
}

}  // namespace qx::vm

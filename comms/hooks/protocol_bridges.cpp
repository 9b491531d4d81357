/*
 * Holds three separate sets of callbacks, for protocol set-up, administration and TCP locality,
 * and sends each bridge call to its registered entry or to a default. A register call replaces one
 * whole set by a copy and leaves the other two alone; the matching unregister call empties it,
 * which brings the defaults back.
 */
#include "comms/hooks/protocol_bridges.h"

#include "comms/generic/module_list.h"
#include "common/text/strings.h"

namespace qx {

namespace {
ProtocolSetupServices setup{};
AdminProtocolServices admin{};
TcpLocalityServices locality{};
}  // namespace

void register_protocol_setup(const ProtocolSetupServices& services) {
    setup = services;
}
void unregister_protocol_setup() {
    setup = ProtocolSetupServices{};
}
void register_admin_protocol(const AdminProtocolServices& services) {
    admin = services;
}
void unregister_admin_protocol() {
    admin = AdminProtocolServices{};
}
void register_tcp_locality(const TcpLocalityServices& services) {
    locality = services;
}
void unregister_tcp_locality() {
    locality = TcpLocalityServices{};
}

int32_t bridge_init_protocols(char* name) {
    return setup.init_protocols != nullptr ? setup.init_protocols(name) : 0;
}

int32_t bridge_exit_protocol(ProtocolModule* module) {
    // A registered exit_protocol has to take the module off the list itself, as remove_protocol
    // runs only without one.
    if (setup.exit_protocol != nullptr) return setup.exit_protocol(module);
    remove_protocol(module);
    return 0;
}

int32_t bridge_start_admin() {
    return admin.start_admin != nullptr ? admin.start_admin() : 0;
}

bool bridge_add_adm_protocol(ProtocolModule* module) {
    // False tells the caller that the module was left unfilled.
    if (admin.add_adm_protocol == nullptr) return false;
    admin.add_adm_protocol(module);
    return true;
}

int32_t bridge_admin_self(char* name, size_t size, const char* fallback) {
    if (admin.admin_self != nullptr) return admin.admin_self(name, size);
    // A null fallback is written as an empty name.
    max_strcpy(static_cast<int64_t>(size), name, fallback != nullptr ? fallback : "");
    return 0;
}

const char* bridge_admin_brand(const char* fallback) {
    // The fallback serves both a missing entry and an entry that returns null.
    const char* brand = admin.admin_brand != nullptr ? admin.admin_brand() : nullptr;
    return brand != nullptr ? brand : fallback;
}

int32_t bridge_tcp_is_local(uint32_t channel) {
    return locality.TCP_IsLocal != nullptr ? locality.TCP_IsLocal(channel) : 0;
}

}  // namespace qx

// Bridges to the protocol parts that are installed on top of the generic layer: the
// set-up of the external modules ("tcp", "ipc"), the
// administration module "adm" and the locality test of TCP peers. Each part
// installs its own entry (install_protocol_setup, install_admin_protocol,
// install_tcp_locality); tests may replace one. A null entry has the default
// written beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct ProtocolModule;

struct ProtocolSetupServices {
    // Adds the external modules of this process. Default: none, result 0.
    int32_t (*init_protocols)(char* name);
    // Removes a module of either kind. Default: remove_protocol(module), result 0.
    int32_t (*exit_protocol)(ProtocolModule* module);
};
void register_protocol_setup(const ProtocolSetupServices& services);
void unregister_protocol_setup();

struct AdminProtocolServices {
    // 1 when this program kind adds an "adm" module. Default: 0 (no "adm": internal
    // listening publishes "mem" alone).
    int32_t (*start_admin)();
    // Fills a module from add_protocol as "adm". Default: none.
    void (*add_adm_protocol)(ProtocolModule* module);
    // This process's administration name (0 or the failure). Default: the name
    // being published.
    int32_t (*admin_self)(char* name, size_t size);
    // The brand of administration services. Default: the brand being published.
    const char* (*admin_brand)();
};
void register_admin_protocol(const AdminProtocolServices& services);
void unregister_admin_protocol();

struct TcpLocalityServices {
    // 1 when the tcp channel reaches a peer on this host. Default: 0.
    int32_t (*TCP_IsLocal)(uint32_t channel);
};
void register_tcp_locality(const TcpLocalityServices& services);
void unregister_tcp_locality();

// Calls of the entries, with their defaults.
int32_t bridge_init_protocols(char* name);
int32_t bridge_exit_protocol(ProtocolModule* module);
int32_t bridge_start_admin();
bool bridge_add_adm_protocol(ProtocolModule* module);
// Writes the administration name, or the fallback when no entry is registered.
int32_t bridge_admin_self(char* name, size_t size, const char* fallback);
const char* bridge_admin_brand(const char* fallback);
int32_t bridge_tcp_is_local(uint32_t channel);

}  // namespace qx

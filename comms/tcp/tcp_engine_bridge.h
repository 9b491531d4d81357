// Bridge to the engine records of the shared-memory resource space, which the TCP
// transport of an engine uses (its port, its connection count, its alive tick). The
// engine operations install it (install_tcp_engine); until then, and in every process
// that is not an engine, the defaults beside each entry hold.
#pragma once

#include <cstdint>

namespace qx {

struct TcpEngineServices {
    // This process's engine number. Default: 0 (not an engine).
    int32_t (*get_my_engine_no)() = nullptr;
    // 1 with the engine's TCP port. Default: 0.
    int32_t (*get_engine_port)(int32_t engine, int32_t* port) = nullptr;
    // Connections of the engine += delta. Default: nothing.
    void (*update_engine_connections)(int32_t engine, int32_t delta) = nullptr;
    // The engine's last-alive tick := now. Default: nothing.
    void (*engine_alive)(int32_t engine) = nullptr;
};
void register_tcp_engine(const TcpEngineServices& services);
void unregister_tcp_engine();

int32_t bridge_my_engine_no();
int32_t bridge_engine_port(int32_t engine, int32_t* port);
void bridge_update_engine_connections(int32_t engine, int32_t delta);
void bridge_engine_alive(int32_t engine);

}  // namespace qx

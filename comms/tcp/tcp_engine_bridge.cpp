/*
 * Forwards engine calls through one process-wide table of function pointers, testing each entry
 * before use, so a partly filled table also works.
 */
#include "comms/tcp/tcp_engine_bridge.h"

namespace qx {

namespace {
TcpEngineServices engine{};
}  // namespace

void register_tcp_engine(const TcpEngineServices& services) {
    engine = services;
}

void unregister_tcp_engine() {
    // A fresh table holds only null pointers, which brings every default back.
    engine = TcpEngineServices{};
}

int32_t bridge_my_engine_no() {
    return engine.get_my_engine_no != nullptr ? engine.get_my_engine_no() : 0;
}

// Without an entry the result is 0 and *port keeps its old value.
int32_t bridge_engine_port(int32_t number, int32_t* port) {
    return engine.get_engine_port != nullptr ? engine.get_engine_port(number, port) : 0;
}

void bridge_update_engine_connections(int32_t number, int32_t delta) {
    if (engine.update_engine_connections != nullptr) engine.update_engine_connections(number, delta);
}

void bridge_engine_alive(int32_t number) {
    if (engine.engine_alive != nullptr) engine.engine_alive(number);
}

}  // namespace qx

// Registration point through which the connection layer reaches the data server
// (its connection records and its idle rule). The data server registers at its
// start (install_data_server_net); tests register their own. Every entry may be
// null; a null entry has the default written beside it.
#pragma once

#include <cstdint>

namespace qx {

// An idle function: called while a wait runs; returns whether it did work.
using IdleFunction = int (*)();

struct DataServerNetServices {
    // Marks the connection dropped and queues its end. Default: none, so
    // drop_connection only sends its reject and cancel_connection treats every
    // connection as one without server information.
    void (*Drop_Connection)(int32_t index);
    // Stores the cancel code in the connection's server record before
    // Drop_Connection. Default: nothing.
    void (*set_cancel_code)(int32_t index, int32_t code);
    // The idle function for waits on the connection. Default: a poll of the
    // process's wait (go_to_sleep(0)) for protocols 2, 3, 4 and 10, else none.
    IdleFunction (*prepare_idle_func)(int32_t index);
    // Gives the processor away while waiting on a protocol. Default: go_to_sleep(0)
    // for protocols 2, 3, 4 and 10, nothing for the others.
    void (*yield_processor)(int32_t protocol_number);
    // The server's brand. Default: the program's own brand ("Quarlinde").
    const char* (*my_brand)();
    // The name this process serves under. Default: none (it is no server).
    const char* (*get_server_name)() = nullptr;
};

void register_data_server_net(const DataServerNetServices& services);
void unregister_data_server_net();

// Calls of the entries, with their defaults.
bool net_has_drop_connection();
void net_call_drop_connection(int32_t index);
void net_set_cancel_code(int32_t index, int32_t code);
IdleFunction net_prepare_idle_func(int32_t index);
void net_yield_processor(int32_t protocol_number);
const char* net_my_brand();
// The registered server name, null when none.
const char* net_server_name();

}  // namespace qx

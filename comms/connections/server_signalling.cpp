/*
 * Sends reject, message and signal records to client connections and ends connections for the data
 * server. The calls for one connection first check that it carries a server record, and the calls
 * for all skip those without one while iterating. Ending a connection goes through the registered
 * drop hook, except in cancel_connection, which can also cancel directly.
 */
#include "comms/connections/server_signalling.h"

#include "common/memory/server_memory.h"
#include "comms/connections/net_api.h"
#include "comms/hooks/data_server_net.h"

namespace qx {

namespace {

// A data server takes a cancelled connection's end into its own records.
bool server_records_connections() {
    return DataServerNetPoint::current().Drop_Connection != nullptr;
}

bool has_server_info(int32_t index) {
    void* info = nullptr;
    return NetGetInfo(index, &info) == 0 && info != nullptr;
}

void send_to_all(int32_t except, int32_t kind, const char* text) {
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (index == except || info == nullptr) continue;
        NetInform(index, kind, 0, text, net_prepare_idle_func(index));
    }
}

}  // namespace

void drop_connection(int32_t index, Result32 code) {
    if (!has_server_info(index)) return;
    // The reject record is sent while the connection still exists, so it must precede the drop.
    // Code 0 drops without a record.
    if (code != 0) NetInform(index, kOobReject, code, nullptr, net_prepare_idle_func(index));
    net_call_drop_connection(index);
}

void cancel_connection(int32_t index, void* info, Result32 code) {
    if (server_records_connections() && has_server_info(index)) {
        // The code is stored first so that it is already in place when the drop runs. The info
        // argument is not touched on this path.
        net_set_cancel_code(index, code);
        net_call_drop_connection(index);
        return;
    }
    // Here the function takes ownership of info, so the caller must not use it afterwards.
    sql_free(info);
    NetCancel(index, code);
}

void inform_connection(int32_t index, const char* text) {
    if (has_server_info(index)) {
        NetInform(index, kOobMessage, 0, text, net_prepare_idle_func(index));
    }
}

void inform_all_connections(int32_t except, const char* text) {
    send_to_all(except, kOobMessage, text);
}

void signal_connection(int32_t index, const char* text) {
    if (has_server_info(index)) {
        NetInform(index, kOobSignal, 0, text, net_prepare_idle_func(index));
    }
}

void signal_all_connections(int32_t except, const char* text) {
    send_to_all(except, kOobSignal, text);
}

}  // namespace qx

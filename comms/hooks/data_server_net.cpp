/*
 * Keeps one process-wide set of data server callbacks and answers each call with the registered
 * entry or, when that is null, with a default. Registering copies the whole set and unregistering
 * empties it, so calls also work before and after a registration.
 */
#include "comms/hooks/data_server_net.h"

#include "comms/brands/brand_table.h"
#include "comms/generic/gen_api.h"
#include "comms/protocol/protocol_names.h"
#include "common/process/ticks_and_wait.h"

namespace qx {

namespace {

DataServerNetServices registered{};

// Protocols whose completions arrive from outside the process: a wait on them
// polls the process's wait instead of spinning.
bool waits_outside(int32_t number) {
    return number == kProtocolTcp || number == kProtocolPpc || number == kProtocolIpc ||
           number == kProtocolAdm;
}

// The 0 tells the wait that no work was done here.
int poll_wait() {
    go_to_sleep(0);
    return 0;
}

}  // namespace

void register_data_server_net(const DataServerNetServices& services) {
    // The old set is replaced, not merged: an entry left null here gets its default even if the
    // former set had it.
    registered = services;
}

void unregister_data_server_net() {
    registered = DataServerNetServices{};
}

bool net_has_drop_connection() {
    return registered.Drop_Connection != nullptr;
}

void net_call_drop_connection(int32_t index) {
    if (registered.Drop_Connection != nullptr) registered.Drop_Connection(index);
}

void net_set_cancel_code(int32_t index, int32_t code) {
    if (registered.set_cancel_code != nullptr) registered.set_cancel_code(index, code);
}

IdleFunction net_prepare_idle_func(int32_t index) {
    // A registered entry has the last word: when it returns null, the caller gets null and not
    // poll_wait.
    if (registered.prepare_idle_func != nullptr) return registered.prepare_idle_func(index);
    return waits_outside(protocol_number(GenProtocol(index))) ? poll_wait : nullptr;
}

void net_yield_processor(int32_t number) {
    if (registered.yield_processor != nullptr) {
        registered.yield_processor(number);
    } else if (waits_outside(number)) {
        go_to_sleep(0);
    }
}

const char* net_my_brand() {
    if (registered.my_brand != nullptr) {
        // The entry itself may return null; own_brand() then answers as if none were registered.
        const char* brand = registered.my_brand();
        if (brand != nullptr) return brand;
    }
    return own_brand();
}

const char* net_server_name() {
    return registered.get_server_name != nullptr ? registered.get_server_name() : nullptr;
}

}  // namespace qx

/*
 * Holds one table of replacement functions, empty at first; registering overwrites it whole and
 * unregistering empties it again.
 */
#include "comms/setup/transport_set.h"

namespace qx {

namespace {
TransportSetServices registered{};
}  // namespace

void register_transport_set(const TransportSetServices& services) {
    registered = services;
}

void unregister_transport_set() {
    registered = TransportSetServices{};
}

const TransportSetServices& transport_set() {
    return registered;
}

}  // namespace qx

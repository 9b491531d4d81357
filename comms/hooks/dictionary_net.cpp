/*
 * Connects the dictionary's send registration to NetSend and the byte-swap functions, with a small
 * adapter for statements.
 */
#include "comms/hooks/dictionary_net.h"

#include "comms/byteorder/byte_swap.h"
#include "comms/connections/net_api.h"
#include "datadic/connections/dictionary_send.h"

namespace qx {

namespace {

ResultCode convert_statement(uint8_t* statement, size_t length, bool to_peer) {
    // The flag is turned round for the last argument: to_peer gives 0, the other way 1.
    return byte_swap_statement(statement, length, 0, to_peer ? 0 : 1);
}

}  // namespace

void install_dictionary_net() {
    DictionaryNetServices services;
    services.send = NetSend;
    services.convert_statement = convert_statement;
    services.convert_answer = byte_swap_result;
    register_dictionary_net(services);
}

}  // namespace qx

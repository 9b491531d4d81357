/*
 * Supplies the callbacks that convert a received dictionary from the other byte order. The receive
 * functions bind one fixed receiving context to the shared word, value and query routines, so the
 * registered functions need no context argument; the two adjust functions are registered as they
 * are. Installing fills a single service table and registers it in one call, and uninstalling
 * withdraws it.
 */
#include "comms/byteorder/dictionary_conversions.h"

#include "comms/byteorder/bit_field_words.h"
#include "comms/byteorder/tree_swap.h"
#include "comms/byteorder/value_swap.h"
#include "comms/images/statement_unloader.h"
#include "datadic/memory/dictionary_services.h"

namespace qx {

namespace {

// Receiving: the record is in the other order; words are swapped, then unpacked.
constexpr SwapContext kReceiving{1, 1, 1, 0};

void receive_object_word(uint8_t* p) { DO_SWAP_OBJECT_ID(kReceiving, p); }
void receive_type_word(uint8_t* p) { SWAP_DATA_TYPE(kReceiving, p); }
void receive_privilege_word(uint8_t* p) { SWAP_PRIVILEGE_OPTIONS(kReceiving, p); }
void receive_operator_word(uint8_t* p) { SWAP_OPERATOR_TYPE_NR(kReceiving, p); }

void receive_value(uint32_t type, uint8_t* p, size_t length) {
    SWAP_LITERAL_DATA_TYPE(kReceiving, type, p, length);
}

// The span's references name `base` + offset before the move, base + delta after.
int16_t receive_query(uint8_t* bytes, size_t length, uint32_t base, size_t offset, uint32_t delta, bool swap) {
    SwapContext context = kReceiving;
    // With swap false the bytes keep their order but the references still move by delta, so one
    // walk serves both cases. The context is a local copy; kReceiving itself stays constant.
    context.bs_flag = swap ? 1 : 0;
    return SWAP_QUERY_TYPE(context, bytes, length, base + delta, offset, delta);
}

}  // namespace

void install_dictionary_conversions() {
    DictionaryByteOrderServices services;
    services.receive_object_word = receive_object_word;
    services.receive_type_word = receive_type_word;
    services.receive_privilege_word = receive_privilege_word;
    services.receive_operator_word = receive_operator_word;
    services.receive_value = receive_value;
    services.receive_query = receive_query;
    services.adjust_query = adjust_query;
    services.adjust_expr = adjust_expr;
    register_dictionary_byte_order(services);
}

void uninstall_dictionary_conversions() {
    unregister_dictionary_byte_order();
}

}  // namespace qx

#include "comms/byteorder/dictionary_conversions.h"

#include "comms/byteorder/bit_field_words.h"
#include "comms/byteorder/tree_swap.h"
#include "comms/byteorder/value_swap.h"
#include "datadic/memory/dictionary_services.h"

namespace qx {

namespace {

// Receiving: the bytes are in the other order, swapped first, then unpacked.
constexpr SwapContext kReceiving{1, 1, 1, 0};

SwapContext tree_context(uint32_t delta, bool swap) {
    return SwapContext{swap ? 1 : 0, 1, 1, delta};
}

void object_word(uint8_t* p) { DO_SWAP_OBJECT_ID(kReceiving, p); }
void type_word(uint8_t* p) { SWAP_DATA_TYPE(kReceiving, p); }
void privilege_word(uint8_t* p) { SWAP_PRIVILEGE_OPTIONS(kReceiving, p); }
void operator_word(uint8_t* p) { SWAP_OPERATOR_TYPE_NR(kReceiving, p); }
void value(uint32_t type, uint8_t* p, size_t length) { SWAP_LITERAL_DATA_TYPE(kReceiving, type, p, length); }

// The tree's references name base + offset once moved by delta.
int16_t query(uint8_t* bytes, size_t length, uint32_t base, size_t offset, uint32_t delta, bool swap) {
    return SWAP_QUERY_TYPE(tree_context(delta, swap), bytes, length, base + delta, offset, delta);
}
int16_t expression(uint8_t* bytes, size_t length, uint32_t base, size_t offset, uint32_t delta, bool swap) {
    return SWAP_EXPRESSION_TREE(tree_context(delta, swap), bytes, length, base + delta, offset, delta);
}

}  // namespace

void install_dictionary_conversions() {
    DictionaryByteOrderServices services;
    services.receive_object_word = object_word;
    services.receive_type_word = type_word;
    services.receive_privilege_word = privilege_word;
    services.receive_operator_word = operator_word;
    services.receive_value = value;
    services.receive_query = query;
    services.receive_expression = expression;
    register_dictionary_byte_order(services);
}

void uninstall_dictionary_conversions() { unregister_dictionary_byte_order(); }

}  // namespace qx

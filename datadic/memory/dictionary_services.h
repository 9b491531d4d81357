// The registration point through which the memory dictionary reaches the conversions
// of stored words, values and trees that live in comms/ (a higher layer). comms/
// installs them at start, the tests their own. Until something is registered, an
// answer in the other byte order is refused with kBadServerReply, and a view or a
// rule cannot be loaded (kServerNotImplemented).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct DictionaryByteOrderServices {
    // Receiving: converts the word at p, in the other byte order's layout, to this
    // host's in place, keeping every bit field's value.
    void (*receive_object_word)(uint8_t* p) = nullptr;
    void (*receive_type_word)(uint8_t* p) = nullptr;
    void (*receive_privilege_word)(uint8_t* p) = nullptr;
    void (*receive_operator_word)(uint8_t* p) = nullptr;
    // A literal value of `type` (this host's layout) at p, `length` bytes, in place.
    void (*receive_value)(uint32_t type, uint8_t* p, size_t length) = nullptr;
    // The stored query tree at `offset` of the span (bytes, length, base): checked
    // within the span, converted from the other byte order when `swap`, and its
    // references moved by `delta`. 0 or a code.
    int16_t (*receive_query)(uint8_t* bytes, size_t length, uint32_t base, size_t offset,
                             uint32_t delta, bool swap) = nullptr;
    // Loading: the stored tree whose root begins the `length` bytes (a view's query,
    // a rule's expression), written relative to `old_address`, checked within them
    // and rewritten relative to `new_address`. 0 or a code, nothing changed then.
    int16_t (*adjust_query)(uint8_t* query, size_t length, uint32_t old_address,
                            uint32_t new_address) = nullptr;
    int16_t (*adjust_expr)(uint8_t* expression, size_t length, uint32_t old_address,
                           uint32_t new_address) = nullptr;
};

void register_dictionary_byte_order(const DictionaryByteOrderServices& services);
void unregister_dictionary_byte_order();
// The registered services; null while none are.
const DictionaryByteOrderServices* dictionary_byte_order();

}  // namespace qx

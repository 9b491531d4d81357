// The other byte order of the dictionary tests and the fuzz target: every number and
// every bit-field word simply reversed (the real bit-field conversions are comms' and
// tested there). Registered for the life of the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/byte_order.h"
#include "datadic/memory/dictionary_services.h"

namespace qx::test {

inline void reverse_word(uint8_t* p) { store_le32(p, load_be32(p)); }
inline void reverse_value(uint32_t, uint8_t* p, size_t length) {
    if (length >= 4) reverse_word(p);
}
// Stored queries handed on, counted.
inline int queries_received = 0;
inline int16_t count_query(uint8_t*, size_t, uint32_t, size_t, uint32_t, bool) {
    ++queries_received;
    return 0;
}

inline DictionaryByteOrderServices reversed_byte_order() {
    DictionaryByteOrderServices services;
    services.receive_object_word = reverse_word;
    services.receive_type_word = reverse_word;
    services.receive_privilege_word = reverse_word;
    services.receive_operator_word = reverse_word;
    services.receive_value = reverse_value;
    services.receive_query = count_query;
    return services;
}

// Registered for the life of the record; what was registered before comes back after.
struct ReversedByteOrder {
    ScopedDictionaryByteOrder scope{reversed_byte_order()};
};

}  // namespace qx::test

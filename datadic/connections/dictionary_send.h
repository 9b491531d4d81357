// The registration point through which dictionary statements reach the network
// (comms/, a higher layer, fills it at start; the tests fill it with a fake network)
// and the conversions of statements and answers for a peer of the other byte order.
// Unfilled, a statement fails at once: the callback gets status 2 with
// kServerNotImplemented.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

// The network's completion: (connection index, user data, status, answer, length).
using DictionarySendCompletion = int (*)(int32_t index, void* user_data, Result32 status,
                                         void* buffer, uint32_t length);

struct DictionaryNetServices {
    // Sends `length` bytes of `request` (its first 8 the transport's); the answer
    // arrives in `answer` (answer_size bytes), then the completion runs. 0 or a code.
    Result32 (*send)(int32_t index, void* request, uint32_t length, void* answer,
                     uint32_t answer_size, DictionarySendCompletion completion, void* user_data,
                     int32_t reserve) = nullptr;
    // Converts a statement to the peer's byte order (to_peer) or back, in place.
    ResultCode (*convert_statement)(uint8_t* statement, size_t length, bool to_peer) = nullptr;
    // Converts a received answer to this host's byte order, in place.
    ResultCode (*convert_answer)(uint8_t* answer, size_t length) = nullptr;
};

void register_dictionary_net(const DictionaryNetServices& services);
void unregister_dictionary_net();
const DictionaryNetServices& dictionary_net();

}  // namespace qx::dd

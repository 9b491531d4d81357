// Checks of a received dictionary answer: every size, both orders, every reference of
// every object, names, counts, rule trees and the privilege list, before anything
// reads the block. The answer is untrusted; nothing here follows a reference before
// checking that its whole target lies inside the bump area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/base/result_code.h"

namespace qx {

// What the checks found out about an answer that holds together.
struct CheckedAnswer {
    uint32_t sender_base = 0;      // the sender's image base (header base field - 24)
    uint32_t used = 0;             // bytes of the record and bump area
    uint32_t count = 0;            // entries of each order
    uint32_t privilege_length = 0;
    // One flag per 4-byte word of the block (kRecord + used bytes): the word is an
    // address field (never 0 of course when set, but it may hold 0 = none).
    std::vector<bool> address_fields;
};

// 0, or kBadServerReply for anything that does not hold together.
ResultCode check_dictionary_answer(const uint8_t* answer, size_t length, CheckedAnswer* checked);

}  // namespace qx

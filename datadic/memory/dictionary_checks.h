// Checks of a received dictionary answer: every size, both orders, every reference of
// every object, names, counts, rule trees and the privilege list, before anything
// reads the block. The answer is untrusted; nothing here follows a reference before
// checking that its whole target lies inside the bump area.
//
// The checks read the answer in its sender's byte order and note the kind of every
// field they pass, so that installing converts and relocates exactly those fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/base/result_code.h"

namespace qx {

// The kind of the field that starts at an even block offset. Every 2 bytes belong to
// at most one field (names excepted, which objects share): records never overlap.
enum class FieldKind : uint8_t {
    None,        // not part of any record
    Tail,        // the rest of a longer field
    Name,        // bytes of a name (shared names are claimed more than once)
    Value,       // bytes of a literal, converted by its TypeWord
    Half,        // 16-bit number
    Word,        // 32-bit number or handle
    Address,     // 32-bit reference into the block, 0 none
    ObjectWord,
    TypeWord,
    PrivilegeWord,
    OperatorWord,
};

// A literal of a default or an inline tree value, converted by its TypeWord.
struct CheckedValue {
    size_t offset;
    uint32_t type;   // this host's layout
    size_t length;   // bytes available to it
};

// What the checks found out about an answer that holds together.
struct CheckedAnswer {
    bool swap = false;             // the answer is in the other byte order
    uint32_t sender_base = 0;      // the sender's image base (header base field - 24)
    uint32_t used = 0;             // bytes of the record and bump area
    uint32_t count = 0;            // entries of each order
    uint32_t privilege_length = 0;
    std::vector<FieldKind> fields;      // one per 2 bytes of the block
    std::vector<CheckedValue> values;   // literals to convert (other byte order only)
    std::vector<size_t> queries;        // block offsets of the views' stored queries
};

// 0, or kBadServerReply for anything that does not hold together. `swap`: the answer
// is in the other byte order (the registered conversions read its words).
ResultCode check_dictionary_answer(const uint8_t* answer, size_t length, bool swap,
                                   CheckedAnswer* checked);

}  // namespace qx

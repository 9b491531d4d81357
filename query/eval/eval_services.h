// What expression evaluation needs from the layers above it and from the statement's
// tables: one registration the data server fills at start. Until something registers
// (and after unregistering) each call answers the default written beside it; a null
// member answers its default too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ExpressionServices {
    // The data server's default collating sequence for UNICODE values [none: null].
    const void* (*default_sequence)() = nullptr;
    // The collating sequence a dictionary object names: 0 and the sequence in *out
    // [kCollationLoadFailed].
    ResultCode (*load_sequence)(int32_t database, uint32_t sequence_word,
                                const void** out) = nullptr;
    // The login name of the current process's connection, NUL-terminated in a buffer of
    // `size` bytes [empty].
    void (*current_user)(char* name, size_t size) = nullptr;
    // The database id of the table behind a relation number: the QueryObject of that
    // number in the current process's first table set, the first one when the number
    // is out of range [0].
    uint32_t (*relation_database)(int16_t relation) = nullptr;
};

void register_expression_services(const ExpressionServices& services);
void unregister_expression_services();

const void* default_sequence();
ResultCode load_sequence(int32_t database, uint32_t sequence_word, const void** out);
// Writes at least the terminator when size > 0.
void get_current_user(char* name, size_t size);
uint32_t relation_database(int16_t relation);

}  // namespace qx

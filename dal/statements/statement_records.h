// Statement records built by the DAL runtime: the 48-byte header of
// common/base/statement_header.h followed by a body, in the client's byte order.
//
// Rules:
// 1. A new record is zero but its size (20) and StatementCode (46).
// 2. A record of at most kInlineStatementSize bytes is built in the process's inline
//    buffer when that is free; the buffer is in use from create_statement until
//    free_stat, and meanwhile create_statement takes the heap, so a queued record is
//    never overwritten by the next.
// 3. free_stat frees a heap record; the inline buffer only becomes free again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct DalProcess;

// Sub-codes (byte 47): the kind of body.
inline constexpr uint8_t kBodyTokenList = 1;

// Answer size of the transaction records.
inline constexpr uint32_t kTransactionAnswerSize = 152;

}  // namespace qx

namespace qx::vm {

// A heap record of size bytes (rule 1); null after -10112 (sizes below the header
// are made the header's).
uint8_t* alloc_statement(uint8_t code, size_t size);
// The same, in the running process's inline buffer when it fits and is free (rule 2).
uint8_t* create_statement(uint8_t code, size_t size);
// Rule 3; null is allowed.
void free_stat(uint8_t* record);
// Whether the record is a process's inline buffer.
bool is_inline_statement(const DalProcess* process, const uint8_t* record);
// The 51-byte COMMIT or ROLLBACK record: the reserved word, ";" and the end token.
uint8_t* create_tran_stat(uint8_t code, uint8_t reserved_word);

}  // namespace qx::vm

// Taking a received StatementImage, and stored trees, into use.
//
// No 32-bit field can hold an address of this process, so an image stays its own node
// space: unload_statement checks the image whole (image_checks.h), clears the words
// that hold the data server's evaluation state (the word at 12 of every operator node,
// at 8 of every conversion node) and leaves every reference relative to the recorded
// address; its trees are then read through query/tree's decoder and its statement
// fields through the accessors of statement_image.h.
//
// Stored trees (a view's query, a rule's expression) are moved from the base they
// were written with to a new one: adjust_query and adjust_expr check the stored bytes
// as received bytes (references inside them, never anywhere in the process) and then
// rewrite every reference, in 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_checker.h"

namespace qx {

// 0; kQueryStructureBad or kQueryStructureUnknown, and then the image must not be used.
// `bytes`: what was received (after the receiver's reserve correction).
ResultCode unload_statement(uint8_t* image, size_t bytes);

// The same, telling on success the offsets of the evaluation words it cleared in
// `cleared` (a count above its capacity: not all of them are listed).
ResultCode unload_statement(uint8_t* image, size_t bytes, EvaluationWords* cleared);

// The stored tree whose root begins the `length` bytes, written with references
// relative to `old_address`, is rewritten relative to `new_address`. 0,
// kQueryStructureBad (a reference outside the stored bytes, ...) or
// kQueryStructureUnknown; nothing changes on failure.
int16_t adjust_query(uint8_t* query, size_t length, uint32_t old_address, uint32_t new_address);
int16_t adjust_expr(uint8_t* expression, size_t length, uint32_t old_address,
                    uint32_t new_address);

}  // namespace qx

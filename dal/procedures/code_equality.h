// Equality of two compiled bodies, the test behind sharing one SharedCode between
// procedures of several sessions.
//
// Rules:
// 1. Two instructions are equal only when op, sub-code and line are equal: bodies from
//    different source lines never share.
// 2. Owned operands are compared by content (declaration records, token lists up to
//    their end token, literals, names under objname_cmp), jump targets by their
//    position in their own list (a target outside the list counts as its length).
// 3. Operands of any op without a row of its own are compared as words, so two bodies
//    that differ only in a plain operand (a raised code, a count) never share.
#pragma once

#include "dal/compiler/instruction.h"

namespace qx::vm {

bool instruction_lists_equal(const Instruction* a, const Instruction* b);

}  // namespace qx::vm

// The hook called where an internal consistency check fails.
#pragma once

namespace qx {

// Writes "Assertion failed: <expression>, file <file>, line <line>" to the protocol
// log at level 1 (the expression cut so that expression and file name together stay
// within 88 characters); without an expression "Driver assertion failed: file
// <file>, line <line>", without a file "Driver assertion failed.". Returns 1: the
// caller goes on.
int cl_assert(const char* expression, const char* file, int line);

}  // namespace qx

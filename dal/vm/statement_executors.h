// The statement-executor table `command`, indexed by StatementCode, and the common
// start and end of the statement opcodes.
//
// Rules:
// 1. Every slot holds an executor: slots whose executors come with later work, and the
//    slots of statements the client never executes (0, 7-12, 67, 68, 80-85, 89
//    SUPPRESS), hold the guard, which raises -10114 and returns 0. The SQL client's
//    executors (its registration) fill their slots over the guard.
// 3. A slot without executor finishes its instruction under every statement op: its
//    0 would read as "again" under op 9 and "next" under op 15, so op 9 goes on and
//    op 15 leaves its loop through operand b.
// 2. A statement opcode starts by making the instruction's line current, the
//    statement's token list the current one (past any line tokens it opens with) and
//    the first embedded value the next; it ends by cutting the stack back to the frame
//    base, dropping the statement's embedded values, and clearing the current cursor.
#pragma once

#include <cstdint>

namespace qx {

struct Instruction;

inline constexpr int kStatementCodes = 91;
inline constexpr uint8_t kStatementNextPage = 58;
inline constexpr uint8_t kStatementExtract = 64;
inline constexpr uint8_t kStatementPrint = 72;
inline constexpr uint8_t kStatementPrintrow = 73;
inline constexpr uint8_t kStatementPrintall = 74;
inline constexpr uint8_t kStatementPrintf = 75;
inline constexpr uint8_t kStatementPrintinfo = 76;
inline constexpr uint8_t kStatementErrorctl = 77;
inline constexpr uint8_t kStatementPrintctl = 78;
inline constexpr uint8_t kStatementQxctl = 79;
inline constexpr uint8_t kStatementError = 90;

}  // namespace qx

namespace qx::vm {

// An executor reads its statement through the token stream (statement_operands.h);
// what its result means depends on the opcode that called it.
using StatementExecutor = int (*)();

extern StatementExecutor command[kStatementCodes];

void init_statement_executors();
int statement_guard();

void begin_statement(const Instruction* instruction, const uint8_t* tokens);
void end_statement();

}  // namespace qx::vm

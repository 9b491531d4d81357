// The statement executors by StatementCode (`command`), and the common start and end
// of the statement opcodes.
//
// Rules:
// 1. Every slot has an executor. The slots whose executors the SQL client and the
//    database aliases bring (1-6, 13-18, 20-66) answer -12152 "No open connection
//    available" until those register; the slots of statements the client never
//    executes (0, 7-12, 67, 68, 80-85) and 89 (SUPPRESS INDEX, which nobody executes)
//    hold the guard (-10114). The machine's own executors (19, 69-79, 86-88, 90) lie
//    in a fixed table; the client's executors (DalClientServices) take the slots they
//    fill, never those of the guard.
// 2. A statement opcode starts by making the instruction's line current, the
//    statement's token list the current one (past any line tokens it opens with) and
//    the first embedded value the next; it ends by cutting the stack back to the frame
//    base, dropping the statement's embedded values, and clearing the current cursor.
// 3. A slot without executor (either default of rule 1) finishes its instruction under
//    every statement op: its 0 would read as "again" under op 9 and "next" under op
//    15, so op 9 goes on and op 15 leaves its loop through operand b.
// 4. An executor's result is 0, 1, 2 or a DbmsConnection, as the op reads it; the
//    int results of the machine's own PRINT family, control statements and ERROR
//    widen to it. Op 14 hands the statement's source text over, other ops null.
#pragma once

#include <cstdint>

namespace qx {

struct Instruction;

inline constexpr int kStatementCodes = 91;
inline constexpr uint8_t kStatementSend = 0;
inline constexpr uint8_t kStatementDescribeExtended = 19;
inline constexpr uint8_t kStatementSelect = 57;
inline constexpr uint8_t kStatementNextPage = 58;
inline constexpr uint8_t kStatementFetch = 59;
inline constexpr uint8_t kStatementExtract = 64;
inline constexpr uint8_t kStatementReset = 65;
inline constexpr uint8_t kStatementNextRow = 66;
inline constexpr uint8_t kStatementUndeclare = 69;
inline constexpr uint8_t kStatementSet = 70;
inline constexpr uint8_t kStatementReturning = 71;
inline constexpr uint8_t kStatementPrint = 72;
inline constexpr uint8_t kStatementPrintrow = 73;
inline constexpr uint8_t kStatementPrintall = 74;
inline constexpr uint8_t kStatementPrintf = 75;
inline constexpr uint8_t kStatementPrintinfo = 76;
inline constexpr uint8_t kStatementErrorctl = 77;
inline constexpr uint8_t kStatementPrintctl = 78;
inline constexpr uint8_t kStatementQxctl = 79;
inline constexpr uint8_t kStatementCommit = 86;
inline constexpr uint8_t kStatementRollback = 87;
inline constexpr uint8_t kStatementBegin = 88;
inline constexpr uint8_t kStatementSuppressIndex = 89;
inline constexpr uint8_t kStatementError = 90;

// What an executor's result means to the op that called it.
inline constexpr intptr_t kExecutorDone = 0;
inline constexpr intptr_t kExecutorPushed = 1;  // op 7: an executable runs next
inline constexpr intptr_t kExecutorAgain = 2;   // op 7: the same instruction again

}  // namespace qx

namespace qx::vm {

// An executor reads its statement through the token stream (statement_operands.h);
// text is op 14's source text, null from the other ops.
using StatementExecutor = intptr_t (*)(const char* text);

// The executor of the StatementCode (rule 1); the guard past the last code.
StatementExecutor command(uint8_t code);

// The defaults of rule 1: -10114 and -12152; both return 0.
intptr_t statement_guard(const char* text);
intptr_t statement_unavailable(const char* text);
// Whether the slot holds one of them (rule 3).
bool is_default_executor(StatementExecutor executor);
// Whether a registration may fill the slot (rule 1).
bool accepts_executor(int code);

void begin_statement(const Instruction* instruction, const uint8_t* tokens);
void end_statement();

}  // namespace qx::vm

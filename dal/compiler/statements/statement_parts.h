// The statement routines that the dispatch (statements.cpp) hands on to; internal to
// the grammar.
#pragma once

#include <cstdint>

namespace qx::compiler {

inline int strict_of(int context) {
    return context & 1;
}

// Control flow.
void if_statement(int context);
void while_statement(int context);
void do_statement(int context);
void for_statement(int context);
void switch_statement(int context);
void break_statement(int context);
void continue_statement(int context);
void label_statement(int context);
void goto_statement(int context);
void return_statement(int context);
// A condition of IF, WHILE, DO and SWITCH with the statement's own parentheses.
void statement_condition(int context);

// Simple statements.
void assignment_statement(int context);
void expression_statement(int context);
void call_statement(int context);
void execute_statement(int context);
void print_statement(int context);
void printrow_statement(int context);
void printall_statement(int context);
void printf_statement(int context);
void printinfo_statement(int context);
void control_statement(int context, uint8_t code);
void errorctl_statement(int context);
void error_statement(int context);
void undeclare_statement(int context);

// Blocks.
void compound_statement(int context);
void void_block(int context);
void static_block(int context);

}  // namespace qx::compiler

// The compiler's framework: the unit loader and look-ahead, the saving of a
// statement's tokens, the emission of instructions into the open instruction, labels,
// the BREAK and CONTINUE stacks, the single error slot, and the opening and closing
// halves of a compilation. The grammar routines (expressions.h, statements.h) and the
// trigger generator build on these.
#pragma once

#include <cstdint>

#include "dal/compiler/compiler_state.h"
#include "dal/compiler/instruction.h"
#include "dal/lexer/lexical_unit.h"

namespace qx {

// Compiles a program that has no instructions yet; 1 with the program marked
// compiled, 0 after an error (registered on the process; the program keeps no
// instructions and its send items are consumed). current.process is the given
// process for the duration. A compiled program is left alone (1).
int compile_program(DalProcess* process, Program* program, int strict);

}  // namespace qx

namespace qx::compiler {

// ---- opening and closing a compilation ----
// Creates the first (open) instruction and points the lexer at the send items; with a
// line the current unit becomes a cleared unit carrying it. 1, or 0 after -10112.
int start_program(Program* program, int32_t line);
// Frees the look-ahead and the send items and makes the open instruction a halt.
void complete_program();
// When an error is pending, frees the program's instructions; the error code.
int16_t compile_failed();

// ---- units ----
LexicalUnit* unit(int k = 0);  // unit k of the look-ahead (0 = current), loaded on demand
void look_ahead(int n);
int check_token(int k, uint8_t code, uint8_t ext = 0);
int check_ext(int k, uint8_t ext);
void next_unit();
int is_name_unit(const LexicalUnit* u);  // counts as a name
int is_expression_start(const LexicalUnit* u);
int is_type_name(const LexicalUnit* u);  // a built-in type name, CURSOR excluded
int is_binary_operator(const LexicalUnit* u);

// ---- saving tokens ----
void begin_save_tokens(SavedTokenFrame* frame);
void end_save_tokens();
void save_tokens();
uint8_t* get_saved_tokens();
uint32_t next_token();
void match_any_token(uint8_t code, uint8_t ext);
void match_token(uint8_t code);
void match_ext_token(uint8_t ext);
void change_token(uint8_t code, uint8_t new_code);
void extra_token(uint8_t code, uint8_t ext = 0);
void identifier(uint8_t kind);
void current_identifier(char* out);
void enter_expression();
void exit_expression(uint8_t kind);
// Inside REMOTE: the placeholder of a pushed value, whatever the depth.
void remote_placeholder();
void record_text_start();
// Copies the text while the closing ";" is the unit at hand (the only one read ahead),
// so that it ends there and survives the send item, which the loader may free when the
// ";" is consumed. get_text takes that copy, else makes one up to the reading position.
void record_text_end();
char* get_text();
void compile_token(uint8_t code);
void compile_ext_token(uint8_t ext);
void compile_identifier(const char* name);
// A copy of a finished token list (with its end token); null without memory.
uint8_t* copy_tokens(const uint8_t* list);

// ---- emission ----
// Statement operands for generate_stat: the INTO cursor's offset and the cursor kind.
struct StatementOperands {
    uint16_t into_offset;  // 0 none, 0xFFFF the current cursor
    uint8_t cursor_kind;
};
Instruction* generate(uint8_t op);
Instruction* generate_stat(uint8_t op, const StatementOperands* record, uint8_t code);
Instruction* generate_exec(int strict, uint8_t mode);
Instruction* generate_rest(uint8_t code, uint8_t* list);
// A statement op (4 to 9) of the code over a built token list (taken on every path).
Instruction* generate_list_stat(uint8_t op, uint8_t code, uint8_t* list);
Instruction* generate_rest_cursor(uint8_t code, const char* cursor);
Instruction* generate_creat(uint8_t code);
Instruction* generate_each(uint8_t code, uint8_t* list);
Instruction* generate_proc(uint8_t op, uint16_t modifiers);
Instruction* generate_type_info(uint8_t op, uint8_t sub, const char* name,
                                const DeclarationRecord* record);
Instruction* generate_push(Literal* literal);
Instruction* generate_push_name(const char* text);
Instruction* generate_call(uint8_t op, const char* name, int32_t count, int strict,
                           int result_mode);
Instruction* generate_load(uint8_t op, const char* name, int32_t a, uint8_t sub);
Instruction* generate_variable(uint8_t op, const char* name, uint8_t sub);
Instruction* generate_local(uint8_t op, int64_t a, int64_t b);
Instruction* generate_itest(int32_t slot);
Instruction* generate_ret(int32_t count, int final_return);
Instruction* generate_jump(Instruction* target);
Instruction* generate_fbr(Instruction* target);
Instruction* generate_case();
Instruction* generate_calc(uint32_t word);
Instruction* generate_ucalc(uint32_t word);
Instruction* generate_raise(int16_t code);
int generate_stat_command(uint8_t op, Operand a, Operand b);
// The slot of a name in the symbol scopes (searched outward), or -1.
int32_t symbol_slot(const char* name);
// Points a jump (or fbr, case, each, itest's b when `b` is set) at a target; nothing
// for a missing instruction.
void set_target(Instruction* jump, Instruction* target);
void set_b_target(Instruction* instruction, Instruction* target);
// Drops the code emitted since mark (the open instruction then), keeping mark open.
void discard_code_since(Instruction* mark);

// ---- labels ----
void add_label(int context, const char* name);
void add_ref(int context, const char* name, int32_t line, Instruction* jump);
void resolve_labels(int context);
void discard_labels(LabelList* list);
int is_local_context(int context);

// ---- BREAK and CONTINUE ----
void push_break(JumpEntry* entry);
void push_cont(JumpEntry* entry);
void pop_break();
void pop_cont(Instruction* target);
void add_break_jump();
void add_continue_jump();

// ---- errors ----
void comp_register_error(int16_t code, int32_t line, const char* text1, const char* text2);
void report_error(int16_t code, const char* text1, const char* text2);
void report(int16_t code);
void report_plus_token(int16_t code);
void error(int16_t code);
void error_plus_token(int16_t code);
// -10005 with the expected unit's spelling and the current unit's display name.
void report_expected(uint8_t code, uint8_t ext);
inline bool failed() {
    return cs.error != 0;
}

// Counts one level of grammar recursion; false (after -12600) beyond kMaxNesting.
struct NestingGuard {
    bool ok;
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace qx::compiler

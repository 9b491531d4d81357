// A DAL program as it is received: the chain of send items (text pieces and literal
// values a client handed over), the lexer's position in them, the compiler's
// look-ahead and, once compiled, its instructions. Memory only.
//
// Rules:
// 1. Text is always appended to the last send item, whatever its kind: a literal item
//    holds its literal first and then the text sent after it.
// 2. A literal item holds one reference to its literal until the lexer takes it over
//    (the item's pointer is then cleared) or the item is freed.
// 3. Only the last item grows; it keeps spare capacity and grows geometrically, so a
//    program sent in many pieces is received in linear time.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "dal/lexer/lexical_unit.h"
#include "values/literal.h"

namespace qx {

struct DalProcess;
struct Instruction;

struct SendItem {
    SendItem* next;
    Literal* literal;   // null for pure text
    uint32_t length;    // text bytes
    uint32_t capacity;  // text bytes the item has room for (a NUL follows them)
    // the text and a NUL follow the record
};

inline char* item_text(SendItem* item) {
    return reinterpret_cast<char*>(item + 1);
}
inline const char* item_text(const SendItem* item) {
    return reinterpret_cast<const char*>(item + 1);
}

inline constexpr int kLookAheadUnits = 5;

struct Program {
    char name[kObjectNameSize];
    SendItem* first_item;
    SendItem* last_but_one;  // predecessor of the last item; none while there is one item
    uint16_t continuation;   // the last binary item expects more pieces
    int16_t compiled;
    LexerState lexer;
    LexicalUnit look_ahead[kLookAheadUnits];
    int32_t look_ahead_count;
    Instruction* first_instruction;
};

// A new program named after the text (length -1: up to the NUL; cut by
// string_to_name). Null when memory runs out, after raising -10112 when report is set.
Program* create_program(const char* text, int32_t length, int report);
// A program named name + "()" (name cut to 30 characters); raises -10112.
Program* create_procedure(const char* name);
// Frees the send items, the literals of the look-ahead units and the record.
void free_program(Program* program);

// Send items. Failures give -10112 in *error and raise nothing.
SendItem* create_item(uint32_t size, int16_t* error);
SendItem* new_program_item(Program* program, uint32_t size, int16_t* error);
// Makes room for size more text bytes in the last item; the item may move.
SendItem* grow_item(Program* program, uint32_t size, int16_t* error);
void free_item(SendItem* item);
void free_first_item(Program* program);
void free_send_items(Program* program);

// Appends text (length -1: up to the NUL) to the last send item, creating a first
// item when there is none; a null or empty text adds nothing. 0 or -10112.
int16_t send_text(DalProcess* process, Program* program, const char* text, int32_t length, int log);

}  // namespace qx

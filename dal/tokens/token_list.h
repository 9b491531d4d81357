// The builder of token lists (format: values/token_stream.h): the compiler and the
// statement executors assemble statements here, then hand the finished list on.
//
// Rules:
// 1. A token is added whole or not at all: each add reserves the room for all it
//    writes first, so a failed add leaves the list as it was.
// 2. Payload lengths are u16: a value longer than 65535 bytes, and a literal whose
//    type has no token kind, is refused (-1) and nothing is added; the caller reports
//    -12126. 0 stays "no memory" (the caller reports -10112); 1 is success.
// 3. A run of line changes with no token between them leaves one line token, and an
//    end token never follows an end token.
// 4. The capacity grows in the steps 16, 24, 32, 120 and then 128k + 120 up to 64 KiB,
//    at least doubling beyond; past 4 GiB an add fails as out of memory. A finished
//    list is shrunk to its length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dal/lexer/lexical_unit.h"
#include "values/literal.h"
#include "values/token_stream.h"

namespace qx {

struct ConversionTable;

struct TokenList {
    uint8_t* buffer;  // small-object allocator; none while empty
    uint32_t capacity;
    uint32_t used;  // offset of the next token
    uint8_t* last;  // the last token added; none after create_token_list
};

void clear_token_list(TokenList* list);
// Wraps n bytes of an existing buffer as a full builder.
void create_token_list(TokenList* list, uint8_t* buffer, uint32_t n);
void free_token_list(TokenList* list);

// The kind byte and p payload bytes; the token's address, or null without memory.
uint8_t* alloc_token(TokenList* list, uint8_t kind, uint32_t p);
// u16 n (low byte first), room for n bytes and for kind 22 a NUL; the address of the
// value bytes, or null (no memory, or n above 65535).
uint8_t* alloc_var_token(TokenList* list, uint8_t kind, uint32_t n);
// Kinds 20 and 21: u16 n, the scale, a zero reserved byte, room for n bytes.
uint8_t* alloc_dec_token(TokenList* list, uint8_t kind, uint32_t scale, uint32_t n);

int add_res_token(TokenList* list, uint8_t code);
// Line numbers above 65535 are written as 65535.
int add_line_token(TokenList* list, int32_t line);
int add_name_token(TokenList* list, const char* text);
int add_ext_token(TokenList* list, uint8_t code);
int add_token(TokenList* list, const LexicalUnit* unit);
// The token of a literal; the bytes of strings are converted in place through the
// table when one is given.
int add_literal_token(TokenList* list, const Literal* literal, const ConversionTable* table);
// Kind 39 and the zero-filled token of the type.
int add_null_token(TokenList* list, TypeWord type);

// Finishes the list (an end token, shrunk to its length) and hands it over with its
// length in *length when given; the builder is cleared and its buffer freed when the
// hand-over fails. Null without memory.
uint8_t* get_token_list(TokenList* list, uint32_t* length);
// An end token, then a fresh copy of the used bytes; the builder keeps its buffer.
uint8_t* dup_token_list(TokenList* list);
uint32_t token_list_offset(const TokenList* list);
void free_tokens(uint8_t* list);

}  // namespace qx

// The argument helpers every native function of the library reads its arguments with,
// so that counting, NULL handling and type errors behave alike everywhere.
//
// Rules:
// 1. A native function owns its argument list: it frees the list and every literal in
//    it on every path (free_literal_list), after any raised error too.
// 2. Wrong count raises -10018 "Incorrect number of parameters"; wrong type raises
//    -10150 "Incorrect parameter type". A node without a literal (a value that could
//    not be made; its error was raised) gives null without a further error.
// 3. A helper that converts an argument replaces the literal in its node (the old one
//    is freed by the conversion), so the list's final free releases the right one.
// 4. CHAR and VARCHAR bytes come with their stored trailing NULs turned into blanks
//    in place; the caller gives them back (restore_trailing_zeros) before it returns.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

inline constexpr uint32_t kAskUnicode = 1;  // get_string_data's in-type

// The bytes of a text, binary or blob argument (rule 4): *length counts characters for
// UNICODE, bytes otherwise; *type in: kAskUnicode converts the value to UNICODE; out:
// its type code. With read_blobs a blob is read whole into *owned (the caller frees it
// with free_memory), else the 64-byte reference itself is returned.
const uint8_t* get_string_data(LiteralListNode* node, uint32_t* length, uint32_t* type,
                               int read_blobs, uint8_t** owned);
// A text argument (UNICODE, OBJNAME and CSTRING converted to VARCHAR in the list, NULL
// replaced by an empty VARCHAR); with blank_trailing the stored trailing NULs become
// blanks (rule 4).
const char* check_string(LiteralListNode* node, uint32_t* length, int blank_trailing);
// check_string of the only argument, without blanking; more than one: wrong count.
const char* check_one_string(LiteralListNode* arguments, uint32_t* length);
// A NUL-terminated copy (small-object allocator; free_memory) without trailing NULs
// and leading blanks; an empty result without allow_empty raises -12386 and gives null.
char* make_c_string(const char* bytes, uint32_t length, int allow_empty);
// An integer argument: 1 with the value (NULL: 0 and *is_null set), 0 without a value
// or after the error was raised. FLOAT and DECIMAL are converted in the list; MONEY
// and all non-numbers are wrong type.
int get_integer_null_parameter(LiteralListNode* node, int32_t* value, int* is_null);
int get_integer_parameter(LiteralListNode* node, int32_t* value);
// The reference of a non-NULL LONGBIN or LONGCHAR argument with its length and kind;
// null (no error) for anything else.
const uint8_t* check_blob(LiteralListNode* node, uint32_t* length, int* binary);
// count bytes of the blob from offset into destination: 1, or 0 after raising the
// blob layer's error.
int read_blob_2(const uint8_t* reference, uint8_t* destination, uint32_t offset, uint32_t count);
// The stored form of the CHAR and VARCHAR arguments given back (rule 4).
void restore_trailing_zeros(LiteralListNode* arguments);

// A VARCHAR (count 0) of the bytes (cut to 65535) in stored form: trailing blanks
// (byte 32 only; a final line feed stays) as NULs. Null after -10112.
Literal* make_varchar(const char* bytes, uint32_t length);

// Raises wrong count or wrong type, frees the arguments; null.
Literal* wrong_count(LiteralListNode* arguments);
Literal* wrong_type(LiteralListNode* arguments);

}  // namespace qx::syslib

// The text functions of the library: substrings by position and by search, trimming,
// wildcard matching, case conversion, the value inspectors $typeof, $len and $scale,
// and $hash. Positions count characters for UNICODE and bytes for every other value;
// DAL positions start at 1. Each is a native function (natives/argument_helpers.h).
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// A new literal of the source's type (count 0) holding count characters from start:
// UNICODE with a 0 character after them, BIN and CHAR of that length, VARBIN and
// VARCHAR cut to 65535, OBJNAME and CSTRING with a NUL; a blob a new blob of those
// bytes. Null after the error was raised (-10150 for other types).
Literal* make_substr_literal(const uint8_t* source, uint32_t start, uint32_t count, uint32_t code);

Literal* substr(Literal* instance, LiteralListNode* arguments);
Literal* locate(Literal* instance, LiteralListNode* arguments);
Literal* left(Literal* instance, LiteralListNode* arguments);
Literal* right(Literal* instance, LiteralListNode* arguments);
Literal* trim(Literal* instance, LiteralListNode* arguments);
Literal* ltrim(Literal* instance, LiteralListNode* arguments);
Literal* rtrim(Literal* instance, LiteralListNode* arguments);
Literal* dal_like(Literal* instance, LiteralListNode* arguments);
Literal* to_lower(Literal* instance, LiteralListNode* arguments);
Literal* to_upper(Literal* instance, LiteralListNode* arguments);
Literal* cl1_typeof(Literal* instance, LiteralListNode* arguments);
Literal* len(Literal* instance, LiteralListNode* arguments);
Literal* scale(Literal* instance, LiteralListNode* arguments);
Literal* dal_hash(Literal* instance, LiteralListNode* arguments);

}  // namespace qx::syslib

// The rules and defaults of a table as the data server's dictionary describes them
// for INSERT and UPDATE (TableColumnsSource::rules), copied into the process's arena,
// and the record a statement checks its rows with.
//
// 1. A rule tree is the dictionary's stored image (root first, references = base +
//    offset); the statement decodes it once (the checker runs first) into its own
//    nodes and binds those, never the dictionary's bytes.
// 2. A literal default's bytes are read only within `length`, and written only within
//    the column they fill.
#pragma once

#include <cstdint>

#include "values/type_word.h"

namespace qx {

// Default kinds.
inline constexpr int16_t kDefaultNone = 0;
inline constexpr int16_t kDefaultUser = 1;
inline constexpr int16_t kDefaultNow = 2;
inline constexpr int16_t kDefaultSerial = 3;
inline constexpr int16_t kDefaultLiteral = 4;

struct ColumnDefault {
    int16_t kind;          // kDefault*; another kind leaves the column as it is
    uint8_t indicator;     // kind 4: not 0, the literal is that indicator (NULL)
    TypeWord type;         // kind 4: the literal's type
    const uint8_t* value;  // kind 4: its bytes, a length word first for codes 3 and 7
    uint32_t length;       // kind 4: the bytes readable at value
    uint32_t serial;       // kind 3: the counter's ObjectWord (its id in bits 12-31)
};

struct StoredRule {
    const uint8_t* bytes;  // null: no rule
    uint32_t length;
    uint32_t base;         // recorded address of bytes[0]
};

struct ColumnRules {
    ColumnDefault column_default;
    ColumnDefault domain_default;
    StoredRule domain_rule;
};

struct TableRules {
    StoredRule table_rule;
    uint16_t column_count;
    const ColumnRules* columns;  // column c at c - 1
};

}  // namespace qx

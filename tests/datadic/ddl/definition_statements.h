// Statement images of tables, domains, defaults, keys and indexes as a client lays
// them out (the owner of a CREATE left empty for the executor to fill).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/datadic/patch_statements.h"
#include "values/type_word.h"

namespace qx::test {

inline const TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
inline const TypeWord kText12 = make_type_word(kTypeVarchar, 0, 14);

// A column definition: a type (source 1) or a domain id (source 2); components are
// positions in CREATE TABLE, column numbers in ALTER TABLE.
struct Def {
    const char* name;
    int16_t source = dic::kSourceBuiltIn;
    uint32_t type = kInt4;
    int16_t nulls = 1;
    std::vector<int16_t> components = {};
};

inline uint32_t def_type(const Def& c) {
    return c.source == dic::kSourceDomain ? word(dic::kKindDomain, c.type) : c.type;
}

// The head of a CREATE body with an empty owner: the executor gives the user's name.
inline StatementBytes& create_head(StatementBytes& s, int32_t db, const char* name) {
    return s.u32(0, static_cast<uint32_t>(db)).name(4, name);
}

// Column numbers left 0, or (`numbered`) given as the dictionary numbers them: plain
// 1, 2, ..., composites 256, 257, ...
inline std::vector<uint8_t> create_table(int32_t db, const char* name, const std::vector<Def>& columns,
                                         bool no_files = false, bool numbered = false) {
    StatementBytes s(kStmtCreateTable, 76 + 4 * columns.size());
    create_head(s, db, name).u16(72, static_cast<uint16_t>(columns.size())).u8(74, no_files ? 1 : 0);
    int16_t plain = 0;
    int16_t composite = 255;
    for (size_t i = 0; i < columns.size(); ++i) {
        const Def& c = columns[i];
        const int16_t number = !numbered ? 0 : c.components.empty() ? ++plain : ++composite;
        s.u32(76 + 4 * i, s.record(column_descriptor(number, c.name, c.source, def_type(c), c.nulls, c.components)));
    }
    return s.done();
}

inline std::vector<uint8_t> alter_add(int32_t db, int32_t table, const Def& c) {
    StatementBytes s(kStmtAlterTable, 60 + 2 * c.components.size());
    s.u32(0, static_cast<uint32_t>(db)).u32(4, word(dic::kKindTable, static_cast<uint32_t>(table))).u16(8, 0);
    const std::vector<uint8_t> d = column_descriptor(0, c.name, c.source, def_type(c), c.nulls, c.components);
    s.bytes(12, d.data(), d.size());
    return s.done();
}

inline std::vector<uint8_t> alter_rename(int32_t db, int32_t table, int16_t column, const char* name,
                                         uint16_t kind = 2) {
    StatementBytes s(kStmtAlterTable, 48);
    s.u32(0, static_cast<uint32_t>(db)).u32(4, word(dic::kKindTable, static_cast<uint32_t>(table))).u16(8, kind);
    s.u16(12, static_cast<uint16_t>(column)).name(14, name);
    return s.done();
}

inline std::vector<uint8_t> drop_objects(uint8_t code, int32_t db, const std::vector<uint32_t>& words) {
    StatementBytes s(code, 8 + 4 * words.size());
    s.u32(0, static_cast<uint32_t>(db)).u16(4, static_cast<uint16_t>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) s.u32(8 + 4 * i, words[i]);
    return s.done();
}

// CREATE DOMAIN: components (source, TypeWord or domain id).
struct Part {
    int16_t source;
    uint32_t value;
};
inline std::vector<uint8_t> create_domain(int32_t db, const char* name, const std::vector<Part>& parts,
                                          uint8_t nulls = 1, uint32_t sequence = 0, uint8_t ordered = 1,
                                          uint8_t arithmetic = 0) {
    StatementBytes s(kStmtCreateDomain, 84 + 8 * parts.size());
    create_head(s, db, name).u8(72, parts.size() == 1 ? 1 : 0).u8(74, ordered).u8(75, nulls).u8(76, arithmetic);
    s.u16(78, static_cast<uint16_t>(parts.size())).u32(80, sequence);
    for (size_t i = 0; i < parts.size(); ++i) {
        const uint32_t v = parts[i].source == dic::kSourceDomain ? word(dic::kKindDomain, parts[i].value) : parts[i].value;
        s.u16(84 + 8 * i, static_cast<uint16_t>(parts[i].source)).u32(88 + 8 * i, v);
    }
    return s.done();
}

// CREATE DEFAULT on a domain (column 0) or a table column; kind 3 names the counter
// variable, kind 4 a literal (`null_literal`, or the bytes of `type`).
struct DefaultSpec {
    uint32_t owner;  // ObjectWord of the domain or table
    int16_t column = 0;
    uint16_t kind = 1;
    std::string text = "USER";
    uint32_t counter = 0;
    bool null_literal = false;
    TypeWord type = kInt4;
    std::vector<uint8_t> literal = {};
    uint16_t owner_kind = 0xFFFF;  // from `column` unless given
};
inline std::vector<uint8_t> create_default(int32_t db, const char* name, const DefaultSpec& d) {
    const bool counted = type_code(d.type) == kTypeVarchar || type_code(d.type) == kTypeVarbin;
    StatementBytes s(kStmtCreateDefault, 100 + d.literal.size());
    create_head(s, db, name).u32(72, d.type);
    s.u16(76, d.owner_kind != 0xFFFF ? d.owner_kind : d.column != 0 ? 1 : 0).u16(78, d.kind).u32(80, d.owner);
    s.u16(84, static_cast<uint16_t>(d.column));
    if (d.kind == dic::kDefaultObject) s.u32(92, d.counter);
    if (d.kind == dic::kDefaultLiteral) s.u8(92, d.null_literal ? 1 : 0);
    if (counted) s.u16(96, static_cast<uint16_t>(d.literal.size()));
    if (!d.literal.empty()) s.bytes(counted ? 98 : 96, d.literal.data(), d.literal.size());
    std::vector<uint8_t> text(d.text.begin(), d.text.end());
    text.push_back(0);
    s.u32(88, s.record(text));
    return s.done();
}

inline std::vector<uint8_t> create_key(int32_t db, const char* name, int32_t table, int16_t column, uint16_t kind,
                                       const std::vector<int32_t>& refs = {}, uint8_t on_delete = 2,
                                       uint8_t on_update = 1) {
    StatementBytes s(kStmtCreateKey, 88 + 4 * refs.size());
    create_head(s, db, name).u32(72, word(dic::kKindTable, static_cast<uint32_t>(table)));
    s.u16(76, static_cast<uint16_t>(column)).u16(80, kind).u8(82, on_delete).u8(83, on_update);
    s.u16(84, static_cast<uint16_t>(refs.size()));
    for (size_t i = 0; i < refs.size(); ++i) s.u32(88 + 4 * i, word(dic::kKindTable, static_cast<uint32_t>(refs[i])));
    return s.done();
}

// CREATE INDEX on a table's columns (owner 1) or on a domain (owner 0).
inline std::vector<uint8_t> create_index(int32_t db, const char* name, uint8_t owner, int32_t object,
                                         const std::vector<int16_t>& columns, uint8_t kind = 1) {
    StatementBytes s(kStmtCreateIndex, 86 + 2 * columns.size());
    create_head(s, db, name).u8(72, owner).u8(75, kind);
    if (owner == 1) {
        s.u32(80, word(dic::kKindTable, static_cast<uint32_t>(object)));
    } else {
        s.u32(76, word(dic::kKindDomain, static_cast<uint32_t>(object)));
    }
    s.u16(84, static_cast<uint16_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) s.u16(86 + 2 * i, static_cast<uint16_t>(columns[i]));
    return s.done();
}

}  // namespace qx::test

// StatementRecords of definitions as a client sends them, for the dictionary patches:
// the header with its StatementCode and recorded address, the body by its offsets,
// records (column descriptors, literals, trees) appended and referred to.
#pragma once

#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx::test {

// Not our block's base: references must be moved, never copied.
inline constexpr uint32_t kStatementBase = 0x00020000;

class StatementBytes {
  public:
    explicit StatementBytes(uint8_t code, size_t body = 160) : bytes_(statement_header::kBody + body) {
        bytes_[statement_header::kStatementCode] = code;
        store_le32(&bytes_[statement_header::kRecordedAddress], kStatementBase);
    }
    StatementBytes& u8(size_t field, uint8_t v) {
        bytes_[at(field)] = v;
        return *this;
    }
    StatementBytes& u16(size_t field, uint16_t v) {
        store_le16(&bytes_[at(field)], v);
        return *this;
    }
    StatementBytes& u32(size_t field, uint32_t v) {
        store_le32(&bytes_[at(field)], v);
        return *this;
    }
    StatementBytes& name(size_t field, const char* text) {
        std::memset(&bytes_[at(field)], 0, 32);
        std::memcpy(&bytes_[at(field)], text, std::strlen(text));
        return *this;
    }
    StatementBytes& bytes(size_t field, const void* p, size_t n) {
        std::memcpy(&bytes_[at(field)], p, n);
        return *this;
    }
    // The head of a CREATE body: database, name, owner "Ann", creator 5.
    StatementBytes& create(int32_t database, const char* object_name) {
        return u32(0, static_cast<uint32_t>(database)).name(4, object_name).name(36, "Ann").u32(68, 5);
    }
    // Appends a record (4-aligned) and gives its reference.
    uint32_t record(const std::vector<uint8_t>& r) {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        const size_t offset = bytes_.size();
        bytes_.insert(bytes_.end(), r.begin(), r.end());
        return kStatementBase + static_cast<uint32_t>(offset);
    }
    // Pads to `alignment` and gives the reference the next record gets.
    uint32_t next_record(size_t alignment) {
        while (bytes_.size() % alignment != 0) bytes_.push_back(0);
        return kStatementBase + static_cast<uint32_t>(bytes_.size());
    }
    std::vector<uint8_t>& done() {
        store_le32(&bytes_[statement_header::kLength], static_cast<uint32_t>(bytes_.size()));
        return bytes_;
    }

  private:
    size_t at(size_t field) {
        const size_t offset = statement_header::kBody + field;
        if (offset + 32 > bytes_.size()) bytes_.resize(offset + 32);
        return offset;
    }
    std::vector<uint8_t> bytes_;
};

// A column descriptor of CREATE TABLE or CREATE VIEW: number, name, source (1 a
// TypeWord, 2 a domain's ObjectWord), NULLs allowed, component indexes.
inline std::vector<uint8_t> column_descriptor(int16_t number, const char* name, int16_t source,
                                              uint32_t type, int16_t nulls,
                                              const std::vector<int16_t>& components = {}) {
    std::vector<uint8_t> d(48 + 2 * components.size(), 0);
    store_le16(&d[0], static_cast<uint16_t>(number));
    std::memcpy(&d[4], name, std::strlen(name));
    store_le16(&d[36], static_cast<uint16_t>(source));
    store_le32(&d[40], type);
    store_le16(&d[44], static_cast<uint16_t>(nulls));
    store_le16(&d[46], static_cast<uint16_t>(components.size()));
    for (size_t i = 0; i < components.size(); ++i) {
        store_le16(&d[48 + 2 * i], static_cast<uint16_t>(components[i]));
    }
    return d;
}

// The answer of an addition: the new id at 24, a table's file base name at 28.
inline std::vector<uint8_t> addition_answer(uint32_t id, const char* base_name = "") {
    std::vector<uint8_t> answer(48, 0);
    store_le32(&answer[24], id);
    std::memcpy(&answer[28], base_name, std::strlen(base_name));
    return answer;
}

inline uint32_t word(uint32_t kind, uint32_t id) { return dic::object_word(kind, id); }

// A column of a table: simple ones 1.., compound ones from 256 with components by
// position in the list (CREATE TABLE) or by column number (ALTER TABLE ADD).
struct Column {
    int16_t number;
    const char* name;
    int16_t source;  // 1 built-in, 2 a domain
    uint32_t type;   // a TypeWord or a domain id
    int16_t nulls;
    std::vector<int16_t> components;
};

inline uint32_t descriptor_type(const Column& c) {
    return c.source == dic::kSourceDomain ? word(dic::kKindDomain, c.type) : c.type;
}

inline std::vector<uint8_t> create_table_statement(int32_t db, const char* name,
                                                   const std::vector<Column>& columns) {
    StatementBytes s(kStmtCreateTable, 76 + 4 * columns.size());
    s.create(db, name).u16(72, static_cast<uint16_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        s.u32(76 + 4 * i, s.record(column_descriptor(c.number, c.name, c.source, descriptor_type(c),
                                                     c.nulls, c.components)));
    }
    return s.done();
}

// CREATE KEY of `type` (0 primary, 1 candidate, 2 foreign: ON DELETE 2, ON UPDATE 1).
inline std::vector<uint8_t> create_key_statement(int32_t db, const char* name, int32_t table,
                                                 int32_t column, int16_t type,
                                                 const std::vector<int32_t>& references = {}) {
    StatementBytes s(kStmtCreateKey, 88 + 4 * references.size());
    s.create(db, name).u32(72, word(dic::kKindTable, static_cast<uint32_t>(table)));
    s.u32(76, static_cast<uint32_t>(column)).u16(80, static_cast<uint16_t>(type)).u8(82, 2).u8(83, 1);
    s.u16(84, static_cast<uint16_t>(references.size()));
    for (size_t i = 0; i < references.size(); ++i) {
        s.u32(88 + 4 * i, word(dic::kKindTable, static_cast<uint32_t>(references[i])));
    }
    return s.done();
}

inline std::vector<uint8_t> drop_statement(uint8_t code, int32_t db, uint32_t object_word) {
    StatementBytes s(code);
    s.u32(0, static_cast<uint32_t>(db)).u16(4, 1).u32(8, object_word);
    return s.done();
}

inline std::vector<uint8_t> rename_statement(int32_t db, uint32_t object_word, const char* name) {
    StatementBytes s(kStmtRenameObject);
    s.u32(0, static_cast<uint32_t>(db)).u32(4, object_word).name(8, name);
    return s.done();
}

}  // namespace qx::test

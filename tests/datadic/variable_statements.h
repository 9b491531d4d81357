// CREATE and SET VARIABLE statements as a client lays them out (on the builders of
// patch_statements.h): the owner of a CREATE left empty for the executor to fill, a
// value in the form of its declared type, the definition text referred to from 80.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/statement_codes.h"
#include "tests/datadic/patch_statements.h"
#include "values/type_word.h"

namespace qx::test {

inline std::vector<uint8_t> variable_statement(int32_t db, const char* name, const char* kind, TypeWord type,
                                               const std::vector<uint8_t>& value, const std::string& definition,
                                               bool null = false) {
    StatementBytes s(kStmtCreateVariable, 88 + value.size());
    s.u32(0, static_cast<uint32_t>(db)).name(4, name).u32(72, type).bytes(76, kind, 3).u8(84, null ? 1 : 0);
    if (!value.empty()) s.bytes(88, value.data(), value.size());
    std::vector<uint8_t> text(definition.begin(), definition.end());
    text.push_back(0);
    s.u32(80, s.record(text));
    return s.done();
}

inline std::vector<uint8_t> set_variable_statement(int32_t db, int32_t id, TypeWord type,
                                                   const std::vector<uint8_t>& value, bool null = false) {
    StatementBytes s(kStmtSetVariable, 16 + value.size());
    s.u32(0, static_cast<uint32_t>(db)).u32(4, dic::object_word(dic::kKindVariable, static_cast<uint32_t>(id)));
    s.u32(8, type).u8(12, null ? 1 : 0);
    if (!value.empty()) s.bytes(16, value.data(), value.size());
    return s.done();
}

// An int32 value as a client sends it: little-endian.
inline std::vector<uint8_t> int32_value(int32_t v) {
    std::vector<uint8_t> bytes(4);
    store_le32(bytes.data(), static_cast<uint32_t>(v));
    return bytes;
}

}  // namespace qx::test

// The columns of a table statement: the column definitions read from the body and
// checked, the record length, the SysColumns and SysColumnComps rows, the growth of
// the record length after ALTER TABLE ADD, a renamed column and the table's files.
//
// 1. Plain columns are numbered 1..255 in order of definition, composite ones from
//    256; the executor writes each number into its definition, so the memory
//    dictionary's patch reads the numbers the rows hold.
// 2. A component reference is, in CREATE TABLE, the 0-based position of a plain
//    definition in the statement's list, and in ALTER TABLE the table's number of a
//    plain column; anything else is refused (-12823) before any row is written.
// 3. The record length is RowLayout over the plain columns' TypeWords (a domain's from
//    its record); at most 61400 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/base/result_code.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/patch/statement_body.h"
#include "values/type_word.h"

namespace qx::dd {

inline constexpr uint32_t kMaxPlainColumns = 255;
inline constexpr uint32_t kMaxRecordLength = 61400;
inline constexpr int kFirstComposite = 256;

// A column definition of CREATE TABLE, CREATE VIEW or ALTER TABLE.
struct ColumnDefinition {
    size_t at = 0;          // statement offset of the definition
    int16_t number = 0;     // given by the executor (invariant 1)
    char name[32] = {};
    int16_t source = 0;     // 2 a domain, else a type
    uint32_t type = 0;      // TypeWord, or the domain's ObjectWord
    uint8_t nulls = 0;
    std::vector<int16_t> components;  // invariant 2, resolved to column numbers
    DicAddress domain = 0;  // the domain's head when the source is a domain
    bool plain() const { return components.empty(); }
};

// A simple domain's TypeWord and whether it allows missing values (its record's
// first component).
TypeWord domain_type(const MemoryDictionary* d, DicAddress domain);
bool domain_allows_nulls(const MemoryDictionary* d, DicAddress domain);
// Whether the user may declare columns or components with the domain: its creator,
// the DBA byte or REFERENCES on it.
bool may_use_domain(const DictionaryStatement& s, uint32_t word);

// Reads the definition at statement offset `at` (its name cut at 31 characters in
// the statement). False when the reader went bad or the name is empty.
bool read_column_definition(StatementBody* body, uint8_t* statement, size_t at, ColumnDefinition* c);

// The checks of the definitions before any row (the table's head when altering, 0
// for CREATE): invariant 2, domains known ((id << 16) | -12034; a plain column's
// unknown domain -12237, as sizing finds it) and usable by the user (-551 with
// -12076 unless creator, DBA or REFERENCES), the plain count 1..255 (-12360).
Result32 check_column_definitions(const DictionaryStatement& s, DicAddress table, std::vector<ColumnDefinition>* columns);

// The record length of the plain columns (with those of `table` first when given);
// 0 with *error set when it cannot be laid out or passes 61400 (-12289).
uint32_t record_size(const DictionaryStatement& s, DicAddress table, const std::vector<ColumnDefinition>& columns,
                     Result32* error);

// Numbers the definitions (from the counts given) and writes them into the statement,
// then the SysColumns and SysColumnComps rows; the counts are raised. Components are
// positions in the list, or column numbers of an existing table (invariant 2). ISAM
// failures carry -12543 (-12542 for SysColumnComps).
Result32 insert_columns(const DictionaryStatement& s, int32_t table_id, uint16_t* plain, uint16_t* composite,
                        std::vector<ColumnDefinition>* columns, bool existing_table);

// After ALTER TABLE ADD of a plain column: the record length with the new column,
// stored in the open table and in its data file's header when the header's flags
// have bit 0 set. No row is rewritten.
Result32 resize_isam(const DictionaryStatement& s, DicAddress table, const ColumnDefinition& column);

// The SysColumns row ("Tab", table, number) gets the name. -12543 high on failure.
Result32 rename_column(const DictionaryStatement& s, int32_t table_id, int16_t number, const char* name);

// The table's pair of files: data file n = length x 50 / 512 + 1 units (10..1000),
// the record length, 0x100 above 100 bytes or 20 plain columns, no keys; index file
// 10 units with node parameter 4087; described by the file name, "owner.name".
Result32 create_pyhsical_table(int32_t database, int32_t table_id, const char* owner, const char* name,
                               uint32_t record_length, uint32_t plain, const char* file_name);

}  // namespace qx::dd

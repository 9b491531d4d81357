// Statements of tables, domains, defaults, keys and indexes run through the dispatch
// on "Sales" (ObjectStatementsTest: ann's table "orders" 40 with columns "a" and "b"
// and simple int domain "money" 41, bob's table "stock" 42): statement images as a
// client lays them out (the owner left empty for the executor to fill), the rows of
// every dictionary table a statement writes, the table files and a fresh load.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/dictionary_restore.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/memory/load/dictionary_load.h"
#include "tests/datadic/ddl/object_statements_fixture.h"
#include "tests/datadic/memory/dictionary_printer.h"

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

inline std::vector<uint8_t> create_table(int32_t db, const char* name, const std::vector<Def>& columns,
                                         bool no_files = false) {
    StatementBytes s(kStmtCreateTable, 76 + 4 * columns.size());
    create_head(s, db, name).u16(72, static_cast<uint16_t>(columns.size())).u8(74, no_files ? 1 : 0);
    for (size_t i = 0; i < columns.size(); ++i) {
        const Def& c = columns[i];
        s.u32(76 + 4 * i, s.record(column_descriptor(0, c.name, c.source, def_type(c), c.nulls, c.components)));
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

class DefinitionsTest : public ObjectStatementsTest {
  protected:
    void TearDown() override {
        dd::fail_nth_write(0, 0);
        ObjectStatementsTest::TearDown();
    }
    // Runs the statement as the data server does: the operation with the steps after
    // it, commit on success, else rollback and, when the memory was patched, the
    // rebuild of the data server's block.
    Result32 exec(std::vector<uint8_t> statement) {
        request_.memory_patched = false;
        const Result32 result = run(std::move(statement));
        if (result_failed(result) && request_.memory_patched) {
            begin_current();
            EXPECT_EQ(dd::dd_restore_dictionary(kSalesDatabase), 0);
            rollback_current();
        }
        return result;
    }
    // The new object's id of a CREATE that succeeded.
    int32_t created(std::vector<uint8_t> statement) {
        const Result32 result = exec(std::move(statement));
        EXPECT_EQ(result, 0);
        return result == 0 ? static_cast<int32_t>(load_le32(request_.answer + 24)) : 0;
    }
    std::string file_name() const { return std::string(reinterpret_cast<const char*>(request_.answer + 28), strnlen(reinterpret_cast<const char*>(request_.answer + 28), 10)); }

    std::string fresh_load() {
        MemoryDictionary loaded{};
        begin_current();
        EXPECT_EQ(dd_build_memory_dictionary(&loaded, kSalesDatabase), 0);
        commit_current();
        std::string text = canonical(&loaded, ServerFields::Contents);
        dd_release_system_tables(&loaded);
        dd_free_cseq(&loaded);
        dic_free(&loaded);
        return text;
    }
    std::string memory() { return canonical(dictionary(), ServerFields::Contents); }
    // The memory dictionary equals a fresh load; the first lines that differ shown.
    ::testing::AssertionResult loads_equal() {
        const std::string patched = memory();
        const std::string loaded = fresh_load();
        if (patched == loaded) return ::testing::AssertionSuccess();
        const auto lines_of = [](const std::string& text) {
            std::vector<std::string> lines;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines;
        };
        const std::vector<std::string> p = lines_of(patched), l = lines_of(loaded);
        std::string shown;
        for (size_t i = 0, n = 0; i < std::max(p.size(), l.size()) && n < 6; ++i) {
            const std::string a = i < p.size() ? p[i] : "<end>", b = i < l.size() ? l[i] : "<end>";
            if (a == b) continue;
            shown += "\n  patched: " + a + "\n  loaded:  " + b;
            ++n;
        }
        return ::testing::AssertionFailure() << "the memory dictionary differs from a fresh load:" << shown;
    }

    // Every row of the dictionary tables the statements write, and the counters.
    std::string all_rows() {
        std::string text = dictionary_rows();
        begin_current();
        for (int32_t c : {dd::kDomainCounter, dd::kTableCounter, dd::kKeyCounter, dd::kDefaultCounter, dd::kIndexCounter}) {
            text += std::to_string(counter(kSalesDatabase, c)) + ",";
        }
        commit_current();
        return text;
    }
    std::string dictionary_rows() {
        std::string text;
        begin_current();
        for (int table : {kSysObjects, kSysDomains, kSysDomainComps, kSysTables, kSysColumns, kSysColumnComps, kSysKeys,
                          kSysReferences, kSysDefaults, kSysRules, kSysIndices, kSysIndexComps, kSysPrivileges,
                          kSysColumnPrivs}) {
            Result32 error = 0;
            dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, table, 3, &error);
            for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
                text.append(reinterpret_cast<const char*>(dd::table_row_buffer(a)), dd::table_row_size(a));
            }
            dd::exit_table(a);
        }
        commit_current();
        return text;
    }

    // The failure table of one statement: its n-th write fails (n = 1, 2, ... until
    // it succeeds), each time leaving rows, counters, files and the memory dictionary
    // as they were. The statement's result at last; the writes it made in *writes.
    Result32 fail_at_every_write(const std::function<std::vector<uint8_t>()>& statement, int* writes = nullptr) {
        static constexpr Result32 kInjected = make_result(kBadRecordHeader, kSysObjectsError);
        const std::string rows = all_rows();
        const std::set<std::string> files = sales_files();
        const std::string loaded = memory();
        EXPECT_TRUE(loads_equal());
        for (int n = 1; n < 200; ++n) {
            dd::fail_nth_write(n, kInjected);
            const Result32 result = exec(statement());
            dd::fail_nth_write(0, 0);
            if (result != kInjected) {
                if (writes != nullptr) *writes = n - 1;
                return result;
            }
            SCOPED_TRACE("write " + std::to_string(n));
            EXPECT_TRUE(all_rows() == rows) << "rows and counters as before";
            EXPECT_EQ(sales_files(), files);
            EXPECT_TRUE(memory() == loaded) << "the memory dictionary as before";
        }
        return kInjected;
    }

    // The rows of a table that `match`, each as the text of the columns asked for
    // ("-" for NULL), in key order.
    std::vector<std::string> rows(int table, const std::function<bool(dd::CatalogueRow*)>& match,
                                  std::initializer_list<int> columns) {
        std::vector<std::string> found;
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, table, 3, &error);
        dd::CatalogueRow row;
        dd::bind_catalogue_row(&row, table, dd::table_row_buffer(a));
        for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
            if (!match(&row)) continue;
            std::string text;
            for (int c : columns) {
                if (!text.empty()) text += " ";
                const TypeWord type = row.table->columns[c - 1].type;
                if (dd::is_null(&row, c)) {
                    text += "-";
                } else if (type_code(type) == kTypeChar || type_code(type) == kTypeVarchar) {
                    char t[600];
                    dd::get_text(&row, c, t, sizeof t);
                    text += t;
                } else {
                    text += std::to_string(dd::get_int(&row, c));
                }
            }
            found.push_back(text);
        }
        dd::exit_table(a);
        commit_current();
        return found;
    }
    std::vector<std::string> rows_of_id(int table, int id_column, int32_t id, std::initializer_list<int> columns) {
        return rows(table, [&](dd::CatalogueRow* r) { return dd::get_int(r, id_column) == id; }, columns);
    }

    std::set<std::string> sales_files() { return files_in("Sales"); }
};

}  // namespace qx::test

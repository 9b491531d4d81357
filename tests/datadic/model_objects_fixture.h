// The model database with user objects written into its dictionary tables, and the
// memory dictionary loaded from it (freed with its sequences and system tables after
// each test).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/memory/load/dictionary_load.h"
#include "tests/datadic/system_row_writer.h"
#include "values/type_word.h"

namespace qx::test {

// Builds a small user schema by writing catalogue rows directly, then loads it so that tests can
// check the result against known contents. add_user_objects writes the detail rows through add_row
// and also registers the table, domain, keys, indexes, defaults and variable by name with
// add_object, tied to their rows by a type text and an id. build then fills d_ from the given
// database, so the rows must be written first.
class ModelObjectsTest : public SystemRowWriterTest {
  public:
    // Runs after tests that never called build too, so the three releases must accept a d_ that is
    // still empty. They come before the base teardown, while what the base fixture set up still
    // exists.
    void TearDown() override {
        dd_release_system_tables(&d_);
        dd_free_cseq(&d_);
        dic_free(&d_);
        SystemRowWriterTest::TearDown();
    }
    // A SysTables row and the table's object (file name = table name).
    void add_table(int32_t id, int32_t plain, int32_t compound, const char* name) {
        add_row(kModelDatabaseId, kSysTables, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Tab");
            dd::put_int(r, 2, id);
            dd::put_int(r, 3, plain);
            dd::put_int(r, 4, compound);
            dd::put_text(r, 5, name);
        });
        add_object("Tab", id, name);
    }
    // Table 100 "Orders": columns 1 and 2 int, 3 int of domain 300 (no NULLs), 256
    // compound of 1 and 2; a primary key 400 on column 256, a candidate key 401 on
    // column 3, a foreign key 402 referencing the table; index 500 on columns 2 and 1,
    // index 501 on column 2; a literal default on column 1, a serial one on the
    // domain; a "Cha" variable 600.
    void add_user_objects() {
        const TypeWord int4 = make_type_word(kTypeInt, 0, 4);
        // The counts 3 and 1 must match the add_column calls below: plain columns 1 to 3 and
        // compound column 256.
        add_table(100, 3, 1, "Orders");
        add_column(100, 1, "a", int4);
        add_column(100, 2, "b", int4);
        // Passes type 0 because the type comes from domain 300, whose row is written below.
        add_column(100, 3, "c", 0, 300);
        add_column(100, 256, "ab", 0, 0, 2);
        // Component n of column 256 is column n, so one number serves for both columns 4 and 7 of
        // the row; components in another order would need two values.
        for (int position : {1, 2}) {
            add_row(kModelDatabaseId, kSysColumnComps, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Tab");
                dd::put_int(r, 2, 100);
                dd::put_int(r, 3, 256);
                dd::put_int(r, 4, position);
                dd::put_int(r, 7, position);
            });
        }
        add_row(kModelDatabaseId, kSysDomains, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Dom");
            dd::put_int(r, 2, 300);
            dd::put_int(r, 5, 0);
            // The row holds the CL1 type and size converted from int4, not the internal type word.
            dd::put_int(r, 6, internal_to_cl1_type(int4));
            dd::put_int(r, 7, 0);
            dd::put_int(r, 8, internal_type_cl1_size(int4));
            dd::put_int(r, 9, 0);
        });
        add_object("Dom", 300, "Positive");
        // refs is the number of SysReferences rows that belong to the key: 402 has 1, written
        // after this loop, and the others have 0.
        const struct { int32_t id; const char* kind; const char* name; int32_t column; int32_t refs; } keys[] = {
            {400, "P", "OrdersKey", 256, 0}, {401, "C", "OrdersC", 3, 0}, {402, "F", "OrdersF", 1, 1}};
        for (const auto& k : keys) {
            add_row(kModelDatabaseId, kSysKeys, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Key");
                dd::put_int(r, 2, k.id);
                dd::put_text(r, 3, "Tab");
                dd::put_int(r, 4, 100);
                dd::put_int(r, 5, k.column);
                dd::put_text(r, 6, k.kind);
                dd::put_int(r, 7, k.refs);
                dd::put_text(r, 8, "Casc");
                dd::put_text(r, 9, "Null");
            });
            add_object("Key", k.id, k.name);
        }
        // The referenced table is 100 again, so Orders refers to itself.
        add_row(kModelDatabaseId, kSysReferences, [](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Key");
            dd::put_int(r, 2, 402);
            dd::put_int(r, 3, 1);
            dd::put_text(r, 4, "Tab");
            dd::put_int(r, 5, 100);
        });
        // The struct has to stay an aggregate: only then do the arrays behind the columns lists
        // live as long as indexes, which the loop below relies on.
        const struct { int32_t id; const char* name; std::initializer_list<int> columns; } indexes[] = {
            {500, "ByBA", {2, 1}}, {501, "ByB", {2}}};
        for (const auto& x : indexes) {
            add_row(kModelDatabaseId, kSysIndices, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Ind");
                dd::put_int(r, 2, x.id);
                dd::put_text(r, 3, "Tab");
                dd::put_int(r, 4, 100);
                dd::put_int(r, 5, static_cast<int32_t>(x.columns.size()));
                dd::put_text(r, 6, "Dup");
                // Gives each of these columns its own number, so a value loaded from the wrong
                // column shows up as a mismatch.
                for (int s = 7; s <= 18; ++s) dd::put_int(r, s, s);
            });
            add_object("Ind", x.id, x.name);
            int position = 1;
            for (int column : x.columns) {
                add_row(kModelDatabaseId, kSysIndexComps, [&](dd::CatalogueRow* r) {
                    dd::put_text(r, 1, "Ind");
                    dd::put_int(r, 2, x.id);
                    // position is captured by reference and advanced inside the lambda, so add_row
                    // must call it exactly once per row. Index 500 gets position 1 for column 2,
                    // then position 2 for column 1.
                    dd::put_int(r, 3, position++);
                    dd::put_text(r, 4, "Tab");
                    dd::put_int(r, 5, 100);
                    dd::put_int(r, 6, column);
                });
            }
        }
        const struct { int32_t id; const char* owner_type; int32_t owner; int32_t column; const char* kind; } defaults[] = {
            {800, "Tab", 100, 1, "L"}, {801, "Dom", 300, 0, "S"}};
        for (const auto& x : defaults) {
            add_row(kModelDatabaseId, kSysDefaults, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Def");
                dd::put_int(r, 2, x.id);
                dd::put_text(r, 3, x.owner_type);
                dd::put_int(r, 4, x.owner);
                // A domain default has no column, so 801 leaves this field unwritten instead of
                // storing 0.
                if (x.column != 0) dd::put_int(r, 5, x.column);
                dd::put_text(r, 7, x.kind);
                // Four bytes to fit the int4 of column 1; read as a little-endian int they give
                // 42. The "S" default gets no value.
                const uint8_t value[4] = {42, 0, 0, 0};
                if (x.kind[0] == 'L') dd::put_bytes(r, 8, value, sizeof value);
                dd::put_int(r, 10, 9);
            });
            add_object("Def", x.id, x.id == 800 ? "AZero" : "CNext");
        }
        add_variable(600, "Cha", "Latin1");
        add_object("Var", 600, "Charset");
    }
    // The load as the opening of a database runs it: in a transaction of its process.
    Result32 build(int32_t db) {
        begin_current();
        const Result32 result = dd_build_memory_dictionary(&d_, db);
        // Commits even when the load failed, so no transaction stays open and the caller still
        // gets the load's own result.
        commit_current();
        return result;
    }
    MemoryDictionary d_{};
};

}  // namespace qx::test

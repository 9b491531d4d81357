// Compares a database's SysTables, SysColumns, SysObjects and SysIndices with the
// catalogue and the file headers: every system table listed once with its file name,
// its columns described so that RowLayout over them gives its file's record length
// and the catalogue's places, and every table, index and variable named in SysObjects.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "values/row_layout.h"

namespace qx::test {

// Every row of a table as catalogue rows' copies: calls visit(row) for each.
template <class Visit>
void each_row(int32_t database, int table, Visit visit) {
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(database, table, 0, &error);
    // A failed open ends only this helper: the caller goes on with whatever it has collected, so
    // its own counts must catch the gap.
    ASSERT_NE(a, nullptr) << "table " << table << " of database " << database << ": " << result_primary(error);
    dd::CatalogueRow row;
    // Bound once, before the loop: each visit gets the same row object, so a visitor copies out
    // what it wants to keep.
    dd::bind_catalogue_row(&row, table, a->row);
    for (int found = dd::first_row(a, &error); found == 1; found = dd::next_row(a, &error)) visit(row);
    // The loop stops on any result but 1, so the error tells a finished scan from a broken one. It
    // is an EXPECT so that exit_table still runs.
    EXPECT_EQ(error, 0);
    dd::exit_table(a);
}

inline std::string text_of(const dd::CatalogueRow& row, int column) {
    char text[200];
    dd::get_text(&row, column, text, sizeof text);
    return text;
}

inline void check_dictionary(int32_t database) {
    SCOPED_TRACE("database " + std::to_string(database));
    const int last = database == kMasterDatabaseId ? kSystemTableCount : kModelSystemTables;
    std::map<int32_t, std::string> files;
    each_row(database, kSysTables, [&](const dd::CatalogueRow& r) {
        // Looked up before the assignment, which would overwrite a duplicate id and leave the size
        // check below nothing to see.
        EXPECT_EQ(files.count(dd::get_int(&r, 2)), 0u);
        files[dd::get_int(&r, 2)] = text_of(r, 5);
    });
    // Comes before the loop because files[t] inserts an empty name for a missing id. Exactly
    // `last` entries, with 1 to `last` all matching, leave no room for a stray table.
    ASSERT_EQ(files.size(), static_cast<size_t>(last));
    for (int t = 1; t <= last; ++t) EXPECT_EQ(files[t], sp_name[t - 1]) << t;

    std::map<int32_t, std::map<int32_t, std::pair<std::string, TypeWord>>> columns;
    each_row(database, kSysColumns, [&](const dd::CatalogueRow& r) {
        // The type comes from row columns 11, 13 and 12, in that order.
        const TypeWord type = cl1_to_internal_type(dd::get_int(&r, 11), static_cast<uint32_t>(dd::get_int(&r, 13)),
                                                   static_cast<uint32_t>(dd::get_int(&r, 12)));
        columns[dd::get_int(&r, 2)][dd::get_int(&r, 3)] = {text_of(r, 4), type};
    });
    for (int t = 1; t <= last; ++t) {
        const CatalogueTable& table = *catalogue_table(t);
        ASSERT_EQ(columns[t].size(), static_cast<size_t>(table.column_count)) << table.name;
        std::vector<ColumnDescriptor> described(table.column_count);
        for (int c = 0; c < table.column_count; ++c) {
            EXPECT_EQ(columns[t][c + 1].first, table.columns[c].name);
            // Column numbers in the rows start at 1 and the arrays at 0: c = 0 takes the type of
            // column 1.
            described[c].type = columns[t][c + 1].second;
        }
        const uint32_t length = calc_offsets(table.column_count, described.data());
        ColumnPlace places[40];
        EXPECT_EQ(length, lay_out_table(t, places)) << table.name;
        for (int c = 0; c < table.column_count; ++c) {
            EXPECT_EQ(described[c].value_offset, places[c].value) << table.name << " column " << c + 1;
            EXPECT_EQ(described[c].null_offset, places[c].null) << table.name << " column " << c + 1;
        }
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, t, 0, &error);
        ASSERT_NE(a, nullptr) << table.name;
        // Only tables numbered from kFirstVirtualTable up may come without an open table, and so
        // without a record length to compare.
        if (a->table != nullptr) {
            EXPECT_EQ(a->table->record_length, length) << table.name;
        } else {
            EXPECT_GE(t, kFirstVirtualTable);
        }
        dd::exit_table(a);
    }

    // Keyed by kind and id together, so "Tab" 1 and "Ind" 1 are separate entries. Filled first, as
    // the index and variable passes below look their ids up here.
    std::set<std::pair<std::string, int32_t>> objects;
    each_row(database, kSysObjects, [&](const dd::CatalogueRow& r) {
        objects.insert({text_of(r, 1), dd::get_int(&r, 2)});
        EXPECT_EQ(text_of(r, 3), "System");
    });
    for (int t = 1; t <= last; ++t) EXPECT_EQ(objects.count({"Tab", t}), 1u) << t;
    int indexes = 0;
    each_row(database, kSysIndices, [&](const dd::CatalogueRow& r) {
        ++indexes;
        EXPECT_EQ(objects.count({"Ind", dd::get_int(&r, 2)}), 1u);
        EXPECT_EQ(text_of(r, 6), dd::get_int(&r, 2) == kSysMembers ? "Dup" : "Uni");
    });
    // The visitor sees only rows that exist; the fixed count catches a missing one, and changes
    // whenever a system index is added or removed.
    EXPECT_EQ(indexes, database == kMasterDatabaseId ? 26 : 19);
    int variables = 0;
    each_row(database, kSysVariables, [&](const dd::CatalogueRow& r) {
        ++variables;
        EXPECT_EQ(objects.count({"Var", dd::get_int(&r, 2)}), 1u) << dd::get_int(&r, 2);
    });
    // With no rows the visitor would check nothing and pass.
    EXPECT_GT(variables, 0);
}

}  // namespace qx::test

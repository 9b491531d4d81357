// Writing rows of the dictionary tables of the model database as the executors of
// definitions write them, on the installation fixture: each change in a committed
// transaction of the fake current process.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue_row.h"
#include "tests/datadic/catalogue_rows.h"
#include "tests/datadic/installation_fixture.h"
#include "values/row_layout.h"
#include "values/type_word.h"

namespace qx::test {

using RowMatch = std::function<bool(dd::CatalogueRow*)>;

class SystemRowWriterTest : public InstalledTest {
  public:
    // Inserts a row (every column NULL but those filled) in a committed transaction.
    void add_row(int32_t db, int table, const RowFill& fill) {
        begin_current();
        EXPECT_EQ(insert_catalogue_row(db, table, fill), 0);
        commit_current();
    }
    // Rewrites (or, without `change`, deletes) the model's rows of a table that `match`.
    void change_rows(int table, const RowMatch& match, const RowFill& change) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kModelDatabaseId, table, 5, &error);
        ASSERT_NE(a, nullptr) << error;
        dd::CatalogueRow row;
        dd::bind_catalogue_row(&row, table, dd::table_row_buffer(a));
        int changed = 0;
        for (int found = dd::first_row(a, &error); found == 1; found = dd::next_row(a, &error)) {
            if (!match(&row)) continue;
            if (change) {
                change(&row);
                EXPECT_EQ(dd::update_row(a), 0);
            } else {
                EXPECT_EQ(dd::delete_row(a), 0);
            }
            ++changed;
        }
        EXPECT_GT(changed, 0);
        dd::exit_table(a);
        commit_current();
    }
    void delete_rows(int table, const RowMatch& match) { change_rows(table, match, nullptr); }
    void add_object(const char* type, int32_t id, const char* name, const char* owner = "Ann") {
        add_row(kModelDatabaseId, kSysObjects, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, type);
            dd::put_int(r, 2, id);
            dd::put_text(r, 3, owner);
            dd::put_text(r, 4, name);
            dd::put_int(r, 5, 5);
        });
    }
    // A column of a table, or of a view with `owner` "View".
    void add_column(int32_t table, int32_t number, const char* name, TypeWord type,
                    int32_t domain = 0, int32_t components = 0, int32_t nulls = 1, const char* owner = "Tab") {
        add_row(kModelDatabaseId, kSysColumns, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, owner);
            dd::put_int(r, 2, table);
            dd::put_int(r, 3, number);
            dd::put_text(r, 4, name);
            dd::put_int(r, 6, components);
            if (domain != 0) dd::put_int(r, 9, domain);
            dd::put_int(r, 10, nulls);
            dd::put_int(r, 11, internal_to_cl1_type(type));
            dd::put_int(r, 12, static_cast<int32_t>(type_scale(type)));
            dd::put_int(r, 13, internal_type_cl1_size(type));
        });
    }
    void add_variable(int32_t id, const char* kind, const char* value,
                      TypeWord type = make_type_word(kTypeVarchar, 0, 34)) {
        add_row(kModelDatabaseId, kSysVariables, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Var");
            dd::put_int(r, 2, id);
            dd::put_text(r, 4, kind);
            dd::put_int(r, 5, internal_to_cl1_type(type));
            dd::put_int(r, 6, 0);
            dd::put_int(r, 8, internal_type_cl1_size(type));
            if (value != nullptr) dd::put_text(r, 9, value);
        });
    }
};

}  // namespace qx::test

// Rows of a database's dictionary tables as the executors of definitions write them,
// each inserted in the caller's transaction (every column NULL but those filled): a
// user table with its int columns, a simple int domain, a SysObjects row.
#pragma once

#include <functional>
#include <initializer_list>

#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "values/type_word.h"

namespace qx::test {

using RowFill = std::function<void(dd::CatalogueRow*)>;

inline Result32 insert_catalogue_row(int32_t database, int table, const RowFill& fill) {
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(database, table, 5, &error);
    if (a == nullptr) return error;
    dd::CatalogueRow row;
    dd::bind_catalogue_row(&row, table, dd::table_row_buffer(a));
    dd::clear_row(a);
    for (int c = 1; c <= row.table->column_count; ++c) dd::put_null(&row, c);
    fill(&row);
    error = dd::new_row(a);
    dd::exit_table(a);
    return error;
}

// The SysObjects row of an object, dated now.
inline Result32 insert_object_row(int32_t database, const char* type, int32_t id, const char* name,
                                  const char* owner, int32_t creator) {
    return insert_catalogue_row(database, kSysObjects, [&](dd::CatalogueRow* r) {
        dd::put_text(r, 1, type);
        dd::put_int(r, 2, id);
        dd::put_text(r, 3, owner);
        dd::put_text(r, 4, name);
        dd::put_int(r, 5, creator);
        dd::put_stamp(r, 6);
    });
}

// A column row of a table: int, NULLs allowed, no domain.
inline Result32 insert_int_column(int32_t database, int32_t table, int32_t number, const char* name) {
    const TypeWord int4 = make_type_word(kTypeInt, 0, 4);
    return insert_catalogue_row(database, kSysColumns, [&](dd::CatalogueRow* r) {
        dd::put_text(r, 1, "Tab");
        dd::put_int(r, 2, table);
        dd::put_int(r, 3, number);
        dd::put_text(r, 4, name);
        dd::put_int(r, 6, 0);
        dd::put_int(r, 10, 1);
        dd::put_int(r, 11, internal_to_cl1_type(int4));
        dd::put_int(r, 12, 0);
        dd::put_int(r, 13, internal_type_cl1_size(int4));
    });
}

// The SysTables row of a table of plain columns (file name = `file`).
inline Result32 insert_table_row(int32_t database, int32_t id, const char* file, int32_t columns) {
    return insert_catalogue_row(database, kSysTables, [&](dd::CatalogueRow* r) {
        dd::put_text(r, 1, "Tab");
        dd::put_int(r, 2, id);
        dd::put_int(r, 3, columns);
        dd::put_int(r, 4, 0);
        dd::put_text(r, 5, file);
    });
}

// A table of int columns 1.. (file name = table name) with its SysObjects row.
inline Result32 insert_user_table(int32_t database, int32_t id, const char* name, const char* owner,
                                  int32_t creator, std::initializer_list<const char*> columns) {
    Result32 result = insert_table_row(database, id, name, static_cast<int32_t>(columns.size()));
    if (result == 0) result = insert_object_row(database, "Tab", id, name, owner, creator);
    int32_t number = 0;
    for (const char* column : columns) {
        if (result == 0) result = insert_int_column(database, id, ++number, column);
    }
    return result;
}

// A simple int domain (NULLs allowed) with its SysObjects row.
inline Result32 insert_int_domain(int32_t database, int32_t id, const char* name, const char* owner,
                                  int32_t creator) {
    const TypeWord int4 = make_type_word(kTypeInt, 0, 4);
    Result32 result = insert_catalogue_row(database, kSysDomains, [&](dd::CatalogueRow* r) {
        dd::put_text(r, 1, "Dom");
        dd::put_int(r, 2, id);
        dd::put_int(r, 5, 0);
        dd::put_int(r, 6, internal_to_cl1_type(int4));
        dd::put_int(r, 7, 0);
        dd::put_int(r, 8, internal_type_cl1_size(int4));
        dd::put_int(r, 9, 1);
    });
    if (result == 0) result = insert_object_row(database, "Dom", id, name, owner, creator);
    return result;
}

}  // namespace qx::test

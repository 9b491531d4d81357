/*
 * Converts between the catalogue rows of SysPrivileges and SysColumnPrivs and the common
 * PrivilegeRow, and opens and closes the four rights tables as a unit. One flag table drives both
 * directions, so reading and filling cannot disagree about which column holds which bit. Both work
 * on the accessor's row buffer alone: reading needs the accessor to stand on a row, and writing
 * the filled row to the table is left to the caller.
 */
#include "datadic/ddl/privileges/privilege_rows.h"

#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx::dd {
namespace {

struct FlagColumn {
    uint32_t bit;
    int object_column;  // SysPrivileges
    int column_column;  // SysColumnPrivs, 0 none
};

// The two tables order their flags differently: SELECT is column 7 in SysPrivileges but 6 in
// SysColumnPrivs, INSERT 5 and 7. A new privilege needs a line for itself and one for its grant
// option.
constexpr FlagColumn kFlags[] = {
    {kPrivInsert, 5, 7},
    {kPrivDelete, 6, 0},
    {kPrivSelect, 7, 6},
    {kPrivUpdate, 8, 8},
    {kPrivReferences, 9, 0},
    {kPrivExecute, 10, 0},
    {grant_option(kPrivInsert), 11, 10},
    {grant_option(kPrivDelete), 12, 0},
    {grant_option(kPrivSelect), 13, 9},
    {grant_option(kPrivUpdate), 14, 11},
    {grant_option(kPrivReferences), 15, 0},
    {grant_option(kPrivExecute), 16, 0},
};

// Type text and id have the same places in both tables, so they are not part of Places.
constexpr int kTypeColumn = 1;
constexpr int kIdColumn = 2;

struct Places {
    int table, column, grantor, grantee;
};

// A `column` of 0 says that the table has no column number; SysPrivileges rows are read with
// column 0.
Places places_of(PrivilegeTable kind) {
    return kind == PrivilegeTable::Object ? Places{kSysPrivileges, 0, 3, 4} : Places{kSysColumnPrivs, 3, 4, 5};
}

int flag_column(const FlagColumn& f, PrivilegeTable kind) {
    return kind == PrivilegeTable::Object ? f.object_column : f.column_column;
}

}  // namespace

void read_privilege_row(SystemTableAccessor* table, PrivilegeTable kind, PrivilegeRow* row) {
    const Places p = places_of(kind);
    CatalogueRow r;
    bind_catalogue_row(&r, p.table, table_row_buffer(table));
    char text[8] = {};
    get_text(&r, kTypeColumn, text, sizeof text);
    row->object = dic::object_word(object_type_of_text(text), static_cast<uint32_t>(get_int(&r, kIdColumn)));
    row->column = p.column != 0 ? static_cast<int16_t>(get_int(&r, p.column)) : 0;
    row->grantor = get_int(&r, p.grantor);
    row->grantee = get_int(&r, p.grantee);
    row->bits = 0;
    for (const FlagColumn& f : kFlags) {
        const int column = flag_column(f, kind);
        // A null flag counts as not granted, and any value other than 0 as granted.
        if (column != 0 && !is_null(&r, column) && get_int(&r, column) != 0) row->bits |= f.bit;
    }
}

void fill_privilege_row(SystemTableAccessor* table, PrivilegeTable kind, const PrivilegeRow& row) {
    const Places p = places_of(kind);
    // Clears what an earlier row left in the buffer before the columns are put.
    clear_row(table);
    CatalogueRow r;
    bind_catalogue_row(&r, p.table, table_row_buffer(table));
    put_text(&r, kTypeColumn, object_type_text(dic::word_kind(row.object)));
    put_int(&r, kIdColumn, static_cast<int32_t>(dic::word_id(row.object)));
    if (p.column != 0) put_int(&r, p.column, row.column);
    put_int(&r, p.grantor, row.grantor);
    put_int(&r, p.grantee, row.grantee);
    for (const FlagColumn& f : kFlags) {
        const int column = flag_column(f, kind);
        // A missing privilege is stored as 0, not left null.
        if (column != 0) put_int(&r, column, (row.bits & f.bit) != 0 ? 1 : 0);
    }
}

Result32 open_privilege_tables(int32_t database, int lock_mode, PrivilegeTables* tables) {
    *tables = PrivilegeTables{};
    // The handles were cleared above, so closing after a failure does not meet stale pointers.
    // After the first error the remaining tables are not tried.
    Result32 error = 0;
    tables->users = init_table(database, kSysUsers, lock_mode, &error);
    if (error == 0) tables->members = init_table(database, kSysMembers, lock_mode, &error);
    if (error == 0) tables->privileges = init_table(database, kSysPrivileges, lock_mode, &error);
    if (error == 0) tables->column_privileges = init_table(database, kSysColumnPrivs, lock_mode, &error);
    if (error != 0) close_privilege_tables(tables);
    return error;
}

void close_privilege_tables(PrivilegeTables* tables) {
    // Reverse of the opening order; the handles are cleared afterwards, so the struct can be used
    // for another open.
    exit_table(tables->column_privileges);
    exit_table(tables->privileges);
    exit_table(tables->members);
    exit_table(tables->users);
    *tables = PrivilegeTables{};
}

}  // namespace qx::dd

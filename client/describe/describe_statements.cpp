/*
 * Runs the DESCRIBE statements, whose results are cursors over tables of rows. DESCRIBE DATABASES
 * sends a record to the server together with a cursor made for the answer; open databases, columns
 * and linksets are answered from descriptors and pages built here; tables and privileges come from
 * the dictionary services and are copied into client memory. Where a statement names a database or
 * an object, that is resolved first, and a foreign connection is returned instead of a result.
 * After a failure the executors still return kExecutorDone, so their return value only tells a
 * foreign connection apart.
 */
#include "client/describe/describe_statements.h"

#include <algorithm>
#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/connections/describe_dbms.h"
#include "client/cursors/cursor_class.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/references.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "dal/statements/statement_records.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "datadic/memory/dictionary_block.h"
#include "values/literal.h"
#include "values/token_stream.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

namespace sa = server_answer;
namespace header = statement_header;

constexpr uint8_t kDescribeDatabasesCode = 15;
constexpr uint32_t kDescribeDatabasesAnswer = 4136;
constexpr size_t kDescribeDatabasesFixed = 62;
// Three entries of 4 bytes after the fixed part need 62 + 12 = 74 bytes, which fits; a fourth
// column would need 78 and a larger record.
constexpr size_t kDescribeDatabasesSize = 76;  // room for the three columns' entries
constexpr uint8_t kCursorKindDescribe = 2;

// In these words the part above the low twelve bits is the size given in the name: 0x21 is 33 in
// kVarchar33, and 0x41 is 65 in kVarchar65.
constexpr TypeWord kInt2 = 0x200D;
constexpr TypeWord kInt4 = 0x400D;
constexpr TypeWord kVarchar33 = 0x21007;
constexpr TypeWord kVarchar65 = 0x41007;
constexpr TypeWord kChar3 = 0x3006;
constexpr TypeWord kBoolean = 0x100B;

// These two bits together are an index from 0 to 3 into the column sets of DESCRIBE DATABASES, so
// they must stay the lowest bits of the setting.
constexpr uint8_t kSetting1DatabaseColumns = 0x03;
constexpr uint8_t kSetting1SystemObjects = 0x04;
constexpr uint8_t kSetting1OpenDatabaseName = 0x08;

// The first length that no longer fits a signed two-byte column. From here on, DESCRIBE COLUMNS
// marks "len" as null instead of storing a wrapped number.
constexpr uint32_t kNoLength = 32768;

struct ColumnSpec {
    const char* name;
    TypeWord type;
};

// The row builder addresses these columns by position, c[0] to c[13], so a change of order here
// must be made there too.
constexpr ColumnSpec kColumnsColumns[] = {
    {"colnr", kInt2},      {"level", kInt2},    {"name", kVarchar33}, {"type", kInt2},
    {"len", kInt2},        {"places", kInt2},   {"nullsok", kBoolean}, {"groupcol", kBoolean},
    {"parentnr", kInt2},   {"occurs", kInt2},   {"occdep", kInt2},    {"updtok", kBoolean},
    {"title", kVarchar33}, {"remarks", kVarchar33},
};
// "name" stands last so that it can be left out by passing a count of 6 instead of 7, without
// moving the other columns.
constexpr ColumnSpec kOpenDatabasesColumns[] = {
    {"order", kInt2},   {"alias", kVarchar33}, {"brand", kVarchar33}, {"shrmode", kInt2},
    {"updmode", kInt2}, {"owner", kVarchar33}, {"name", kVarchar65},
};
constexpr ColumnSpec kLinksetsColumns[] = {
    {"name", kVarchar33}, {"parent", kVarchar33}, {"child", kVarchar33}, {"ordered", kBoolean}};

// Descriptors of the columns laid out by calc_offsets; null after -10112.
ColumnDescriptor* make_columns(const ColumnSpec* specs, int32_t count, uint32_t* row_length) {
    auto* columns = static_cast<ColumnDescriptor*>(calloc_memory(static_cast<size_t>(count), sizeof(ColumnDescriptor)));
    if (columns == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        // The copy is cut to the size of the name field and always ends in a NUL.
        std::snprintf(columns[i].name, sizeof columns[i].name, "%s", specs[i].name);
        columns[i].type = specs[i].type;
    }
    *row_length = calc_offsets(count, columns);
    return columns;
}

// INTO counts as an end as well, so a DESCRIBE without an alias that goes straight on to INTO
// takes the default alias instead of reading INTO as a name.
bool at_statement_end() {
    return vm::at_token(kUnitSemicolon) || vm::at_token(kTokenEnd) || vm::at_token(kUnitInto);
}

// [[OF] alias]: the named alias, else the default one. Null after the error.
DatabaseAlias* optional_alias() {
    if (vm::at_token(kUnitOf)) vm::i_next_token();
    if (at_statement_end()) {
        DatabaseAlias* alias = current.process->default_alias;
        if (alias == nullptr) vm::i_error(kNoDatabaseOpen);
        return alias;
    }
    char name[kObjectNameSize];
    if (!vm::name_reference(name)) return nullptr;
    DatabaseAlias* alias = vm::find_database_alias(name);
    if (alias == nullptr) vm::i_error_with_item(kUnknownDatabaseAlias, name);
    return alias;
}

// An alias without a connection is not foreign, so callers go on with it as they do with an
// own-brand database.
bool foreign(const DatabaseAlias* alias) {
    return alias->connection != nullptr && !alias->connection->own_brand;
}

// Writes the value and clears its null flag together; a flag of 0 means that the value is present,
// 1 that it is null.
void put_int16(uint8_t* row, const ColumnDescriptor& c, int32_t value) {
    store_le16(row + c.value_offset, static_cast<uint16_t>(value));
    row[c.null_offset] = 0;
}

// The size passed on comes from the column's type, so a text that is too long is cut and cannot
// run into the next column.
void put_text(uint8_t* row, const ColumnDescriptor& c, const char* text) {
    set_varchar(row + c.value_offset, text, type_length(c.type));
    row[c.null_offset] = 0;
}

void put_bool(uint8_t* row, const ColumnDescriptor& c, bool value) {
    row[c.value_offset] = value ? 1 : 0;
    row[c.null_offset] = 0;
}

// The Cursor over rows built here; the descriptors and the page are taken.
intptr_t local_result(int32_t count, uint32_t row_length, ColumnDescriptor* columns, uint8_t* page) {
    describe_cursor(count, row_length, columns, 1, page, 0);
    return kExecutorDone;
}

// A dictionary result (DESCRIBE TABLES, PRIVILEGES, COLUMN PRIVILEGES) made the
// client's and handed to the Cursor; a failing code is raised.
intptr_t dictionary_result(int32_t code, int32_t count, const ColumnDescriptor* descriptors, uint8_t* page) {
    // The page is released on this path too, so the callers have nothing to clean up after a
    // failing code.
    if (code != 0) {
        dic_memory_free(page);
        vm::i_runtime_error(code, 0, kErrorClassClient, nullptr, nullptr);
        return kExecutorDone;
    }
    // At least one descriptor is requested, so a count of 0 does not ask for an empty block.
    auto* columns = static_cast<ColumnDescriptor*>(calloc_memory(static_cast<size_t>(std::max(count, 1)),
                                                                 sizeof(ColumnDescriptor)));
    uint8_t* copy = nullptr;
    uint32_t row_length = 0;
    if (columns != nullptr && count > 0) std::memcpy(columns, descriptors, sizeof(ColumnDescriptor) * static_cast<size_t>(count));
    if (columns != nullptr) row_length = calc_offsets(count, columns);
    if (columns != nullptr && page != nullptr) {
        // The page's own row length replaces the one from calc_offsets, because the rows are
        // copied just as the dictionary laid them out. With 3 rows of 40 bytes, the page head and
        // 120 bytes are copied.
        row_length = load_le32(page + sa::kPageRowLength);
        const size_t length = sa::kPageRows + size_t{load_le16(page + sa::kPageRowCount)} * row_length;
        copy = static_cast<uint8_t*>(calloc_memory(1, length));
        if (copy != nullptr) {
            std::memcpy(copy, page, length);
            // The first four bytes of a page hold its total length, as in new_local_page; here
            // they are set to the size of the copy.
            store_le32(copy, static_cast<uint32_t>(length));
        }
    }
    // A null page is not a failure but a result without rows; only a page that could not be copied
    // counts. This is settled before the dictionary's page is freed, whichever way it turns out.
    const bool failed = columns == nullptr || (page != nullptr && copy == nullptr);
    dic_memory_free(page);
    if (failed) {
        free_memory(columns);
        vm::i_error(kOutOfMemory);
        return kExecutorDone;
    }
    describe_cursor(count, row_length, columns, 1, copy, 0);
    return kExecutorDone;
}

// [[OF] alias]: *alias set when it is an own-brand database's; otherwise the
// executor's result (a foreign connection or 0).
intptr_t described_alias(DatabaseAlias** alias) {
    *alias = nullptr;
    // Both an error and success return kExecutorDone, so a caller must test *alias, not the return
    // value, to know whether to go on.
    DatabaseAlias* found = optional_alias();
    if (found == nullptr) return kExecutorDone;
    if (foreign(found)) return reinterpret_cast<intptr_t>(found->connection);
    *alias = found;
    return kExecutorDone;
}

// [OF] name of a table (or view, by kind): *alias set when it was found in an
// own-brand database; otherwise the executor's result (a foreign connection or 0).
intptr_t described_object(uint32_t kind, DatabaseAlias** alias, uint32_t* object) {
    *alias = nullptr;
    if (vm::at_token(kUnitOf)) vm::i_next_token();
    char owner[kObjectNameSize] = "";
    char name[kObjectNameSize] = "";
    DatabaseAlias* found = vm::object_reference(current.process->default_alias, owner, name);
    if (found == nullptr) return kExecutorDone;
    // The foreign test comes before use_object, so an object of a foreign database is not looked
    // up here.
    if (foreign(found)) return reinterpret_cast<intptr_t>(found->connection);
    uint32_t rights = 0;
    // The kind mask limits what is accepted. *alias is set only after this succeeds, so a caller
    // that sees it set can rely on *object.
    if (!vm::use_object(found, object, owner, name, kind, &rights)) return kExecutorDone;
    *alias = found;
    return kExecutorDone;
}

// Gives 0 to 3: bit 0 adds "id" and bit 1 adds "access" to "name", which is in every set.
int database_column_set() {
    return current.process->settings.setting1 & kSetting1DatabaseColumns;
}

}  // namespace

// Stores a two-byte length and then the text without a NUL. The size includes the length bytes, so
// a field of 33 takes at most 31 bytes of text and longer text is cut. A size below 2 gives no
// room for text instead of wrapping round to a huge value.
void set_varchar(uint8_t* field, const char* text, size_t size) {
    const size_t room = size >= 2 ? size - 2 : 0;
    const size_t n = std::min(std::strlen(text), room);
    store_le16(field, static_cast<uint16_t>(n));
    std::memcpy(field + 2, text, n);
}

// Makes an uncompressed page marked as the last one, with its head filled in and the rows left to
// the caller. Null means that memory ran out; no error is raised here, so the caller must raise it
// and free its descriptors.
uint8_t* new_local_page(uint16_t rows, uint32_t row_length) {
    const size_t length = sa::kPageRows + size_t{rows} * row_length;
    auto* page = static_cast<uint8_t*>(calloc_memory(1, length));
    if (page == nullptr) return nullptr;
    store_le32(page, static_cast<uint32_t>(length));
    page[sa::kType] = sa::kResPage;
    page[sa::kPageLast] = 1;
    page[sa::kPageCompressed] = 0;
    store_le16(page + sa::kPageRowCount, rows);
    store_le32(page + sa::kPageRowLength, row_length);
    return page;
}

// Tells the server how the client lays out its rows: the answer size, the row length, the position
// of each known column, and then the offsets of each column present. The count must not exceed 3,
// the number of entries the record has room for.
uint8_t* describe_databases_record(const ColumnDescriptor* columns, int32_t count, uint32_t row_length) {
    uint8_t* record = vm::alloc_statement(kDescribeDatabasesCode, kDescribeDatabasesSize);
    if (record == nullptr) return nullptr;
    store_le32(record + header::kBody, kDescribeDatabasesAnswer);
    store_le32(record + header::kBody + 4, row_length);
    const char* const names[3] = {"id", "name", "access"};
    for (int n = 0; n < 3; ++n) {
        // A column missing from the chosen set keeps -1. For the set of "name" and "access" the
        // three positions are -1, 0 and 1.
        int16_t position = -1;
        for (int32_t i = 0; i < count; ++i)
            if (std::strcmp(columns[i].name, names[n]) == 0) position = static_cast<int16_t>(i);
        store_le16(record + header::kBody + 8 + 2 * n, static_cast<uint16_t>(position));
    }
    // Each entry is two 16-bit offsets, the value's and then the null flag's, in the order of the
    // descriptors and not of the names above.
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* entry = record + kDescribeDatabasesFixed + 4 * static_cast<size_t>(i);
        store_le16(entry, static_cast<uint16_t>(columns[i].value_offset));
        store_le16(entry + 2, static_cast<uint16_t>(columns[i].null_offset));
    }
    return record;
}

intptr_t a_describe_databases_stat(const char*) {
    vm::i_next_token();  // DESCRIBE
    DbmsConnection* connection = nullptr;
    // Without DATABASES directly after DESCRIBE, a brand is read to choose the connection;
    // otherwise the current connection serves.
    if (!vm::at_token(kUnitDatabases)) {
        connection = vm::ref_dbms_brand();
    } else {
        connection = current.process->current_connection;
        if (connection == nullptr) vm::i_error(kNoOpenConnection);
    }
    if (connection == nullptr) return kExecutorDone;
    // A foreign connection is returned before the DATABASES token is passed and before anything is
    // built.
    if (!connection->own_brand) return reinterpret_cast<intptr_t>(connection);
    vm::i_next_token();  // DATABASES
    if (vm::at_token(kUnitIn)) vm::i_next_token();
    if (vm::at_token(kUnitLocation)) {
        vm::i_next_token();
        free_literal(vm::expression(0));  // read, not used
    }
    static constexpr ColumnSpec kSets[4][3] = {
        {{"name", kVarchar33}},
        {{"id", kInt4}, {"name", kVarchar33}},
        {{"name", kVarchar33}, {"access", kChar3}},
        {{"id", kInt4}, {"name", kVarchar33}, {"access", kChar3}},
    };
    static constexpr int32_t kCounts[4] = {1, 2, 2, 3};
    // The same index picks the columns and their count, so kSets and kCounts must be kept in step.
    const int set = database_column_set();
    uint32_t row_length = 0;
    ColumnDescriptor* columns = make_columns(kSets[set], kCounts[set], &row_length);
    if (columns == nullptr) return kExecutorDone;
    uint8_t* record = describe_databases_record(columns, kCounts[set], row_length);
    if (record == nullptr) {
        free_memory(columns);
        return kExecutorDone;
    }
    // The cursor is made before sending because the request takes both the variable and its cursor
    // object. It starts without a page, as the rows are still to come from the server.
    Symbol* variable = describe_cursor(kCounts[set], row_length, columns, 0, nullptr, kDescribeDatabasesAnswer);
    if (variable == nullptr) {
        vm::free_stat(record);
        return kExecutorDone;
    }
    // If sending fails, the variable set up above is undone, so no cursor is left waiting for an
    // answer.
    if (!send_to_dataserver(connection, record, kDescribeDatabasesAnswer, variable, cursor_object_of(variable),
                            kCursorKindDescribe, kDescribeDatabasesCode))
        vm::uninit_symbol(variable, nullptr);
    return kExecutorDone;
}

intptr_t a_describe_open_databases_stat(const char*) {
    DalProcess* p = current.process;
    const bool with_name = (p->settings.setting1 & kSetting1OpenDatabaseName) != 0;
    const int32_t count = with_name ? 7 : 6;
    uint32_t row_length = 0;
    ColumnDescriptor* c = make_columns(kOpenDatabasesColumns, count, &row_length);
    if (c == nullptr) return kExecutorDone;
    uint16_t rows = 0;
    // Counts the aliases first, because the page is allocated once at its full size. The default
    // alias gets no extra row, so it must itself be on this list.
    for (const DatabaseAlias* a = p->aliases; a != nullptr; a = a->next) ++rows;
    if (rows == 0) return local_result(count, row_length, c, nullptr);
    uint8_t* page = new_local_page(rows, row_length);
    if (page == nullptr) {
        free_memory(c);
        vm::i_error(kOutOfMemory);
        return kExecutorDone;
    }
    uint16_t order = 0;
    // Writes one row at the place given by order and then advances it, so "order" counts from 0
    // and rows follow each other without gaps.
    auto add = [&](const DatabaseAlias* a) {
        uint8_t* row = page + sa::kPageRows + size_t{order} * row_length;
        put_int16(row, c[0], order);
        put_text(row, c[1], a->alias);
        put_text(row, c[2], a->connection != nullptr ? a->connection->brand : "<< Not Connected >>");
        put_int16(row, c[3], 2);
        put_int16(row, c[4], 2);
        put_text(row, c[5], "");
        if (with_name) put_text(row, c[6], a->database_name);
        ++order;
    };
    // The default alias goes first and gets order 0; the loop then skips it so that it is not
    // listed twice. With aliases A, B, C and B the default, the rows are B, A, C.
    if (p->default_alias != nullptr) add(p->default_alias);
    for (const DatabaseAlias* a = p->aliases; a != nullptr; a = a->next)
        if (a != p->default_alias) add(a);
    // The row count in the page head is set to the rows really written, which is what a reader of
    // the page goes by.
    store_le16(page + sa::kPageRowCount, order);
    return local_result(count, row_length, c, page);
}

intptr_t a_describe_tables_stat(const char*) {
    vm::i_next_token();  // DESCRIBE
    vm::i_next_token();  // TABLES
    DatabaseAlias* alias = nullptr;
    if (const intptr_t done = described_alias(&alias); alias == nullptr) return done;
    int32_t count = 0;
    const ColumnDescriptor* descriptors = nullptr;
    uint8_t* page = nullptr;
    // The setting's bit is turned into a plain 1 or 0 for the dictionary service.
    const int system_objects = (current.process->settings.setting1 & kSetting1SystemObjects) != 0 ? 1 : 0;
    const int16_t code = vm::dd_describe_tables(alias->entry, &count, &descriptors, &page, system_objects);
    return dictionary_result(code, count, descriptors, page);
}

intptr_t a_describe_columns_stat(const char*) {
    vm::i_next_token();  // DESCRIBE
    vm::i_next_token();  // COLUMNS
    DatabaseAlias* alias = nullptr;
    uint32_t object = 0;
    if (const intptr_t done = described_object(kObjectTable | kObjectView, &alias, &object); alias == nullptr)
        return done;
    const Dictionary d = alias->entry;
    const int32_t n = get_table_columns(d, object);
    constexpr int32_t kCount = static_cast<int32_t>(std::size(kColumnsColumns));
    uint32_t row_length = 0;
    ColumnDescriptor* c = make_columns(kColumnsColumns, kCount, &row_length);
    if (c == nullptr) return kExecutorDone;
    // No columns gives a cursor with the full set of descriptors but no page, so the result has
    // its shape and no rows.
    if (n == 0) return local_result(kCount, row_length, c, nullptr);
    uint8_t* page = new_local_page(static_cast<uint16_t>(n), row_length);
    if (page == nullptr) {
        free_memory(c);
        vm::i_error(kOutOfMemory);
        return kExecutorDone;
    }
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* row = page + sa::kPageRows + static_cast<size_t>(i) * row_length;
        // Column numbers in the dictionary start at 1 while rows start at 0, so row 0 describes
        // column 1; "colnr" below shows the same number.
        const uint8_t* column = get_column_description(d, object, i + 1);
        // The cursor has not yet taken the page and the descriptors, so both must be freed here.
        // Rows already written are dropped with them.
        if (column == nullptr) {
            free_memory(page);
            free_memory(c);
            return kExecutorDone;
        }
        const TypeWord type = ret_simple_column_type(column);
        const auto length = static_cast<uint32_t>(internal_type_cl1_size(type));
        put_int16(row, c[0], i + 1);
        put_int16(row, c[1], 0);
        put_text(row, c[2], ret_column_name(column));
        put_int16(row, c[3], internal_to_cl1_type(type));
        // A length of 32767 is stored and 32768 becomes null. The cast to unsigned above also
        // turns a negative size into a large one, so it ends up as null too.
        if (length < kNoLength) put_int16(row, c[4], static_cast<int32_t>(length));
        else row[c[4].null_offset] = 1;
        put_int16(row, c[5], static_cast<int32_t>(type_scale(type)));
        put_bool(row, c[6], ret_simple_column_missing(column) != 0);
        // From here on the values are the same for every column: not a group column, zero for the
        // parent and occurs fields, "updtok" true, and empty title and remarks.
        put_bool(row, c[7], false);
        put_int16(row, c[8], 0);
        put_int16(row, c[9], 0);
        put_int16(row, c[10], 0);
        put_bool(row, c[11], true);
        put_text(row, c[12], "");
        put_text(row, c[13], "");
    }
    return local_result(kCount, row_length, c, page);
}

intptr_t a_describe_linksets_stat(const char*) {
    vm::i_next_token();  // DESCRIBE
    vm::i_next_token();  // LINKSETS
    DatabaseAlias* alias = nullptr;
    // The alias is resolved although no row depends on it, so an unknown alias still raises its
    // error and a foreign connection is still returned.
    if (const intptr_t done = described_alias(&alias); alias == nullptr) return done;
    constexpr int32_t kCount = static_cast<int32_t>(std::size(kLinksetsColumns));
    uint32_t row_length = 0;
    ColumnDescriptor* c = make_columns(kLinksetsColumns, kCount, &row_length);
    if (c == nullptr) return kExecutorDone;
    // The result has its four columns but no rows, whatever the database holds.
    return local_result(kCount, row_length, c, nullptr);
}

// Reached through the extended DESCRIBE, past PRIVILEGES.
intptr_t a_describe_privileges_stat(const char*) {
    DatabaseAlias* alias = nullptr;
    if (const intptr_t done = described_alias(&alias); alias == nullptr) return done;
    int32_t count = 0;
    const ColumnDescriptor* descriptors = nullptr;
    uint8_t* page = nullptr;
    // The last argument is 0 here, where DESCRIBE COLUMN PRIVILEGES passes the table's object to
    // the same service.
    const int32_t code = vm::dd_describe_privileges(alias->entry, &count, &descriptors, &page, 0);
    return dictionary_result(code, count, descriptors, page);
}

intptr_t a_describe_column_priv_stat(const char*) {
    vm::i_next_token();  // DESCRIBE
    vm::i_next_token();  // COLUMN
    vm::i_next_token();  // PRIVILEGES
    DatabaseAlias* alias = nullptr;
    uint32_t object = 0;
    // Only a table is asked for, whereas DESCRIBE COLUMNS accepts a view as well.
    if (const intptr_t done = described_object(kObjectTable, &alias, &object); alias == nullptr) return done;
    int32_t count = 0;
    const ColumnDescriptor* descriptors = nullptr;
    uint8_t* page = nullptr;
    const int32_t code = vm::dd_describe_privileges(alias->entry, &count, &descriptors, &page, object);
    return dictionary_result(code, count, descriptors, page);
}

}  // namespace qx::client

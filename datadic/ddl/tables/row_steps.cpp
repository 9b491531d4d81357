/*
 * Supplies the steps from which the table, domain, default and key executors are built: opening a
 * system table exclusively, inserting or deleting one row, and starting a CREATE or DROP
 * statement. Row steps work in the accessor's own row buffer, so a caller opens the table, runs
 * its steps one at a time and then calls exit_table itself. Each write step first asks a shared
 * countdown whether it should fail, which lets tests stop an executor at a chosen write.
 */
#include "datadic/ddl/tables/row_steps.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "datadic/access/table_errors.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"

namespace qx::dd {
namespace {

struct WriteFailure {
    int countdown = 0;
    Result32 code = 0;
};

WriteFailure& write_failure() {
    static WriteFailure f;
    return f;
}

}  // namespace

void fail_nth_write(int nth, Result32 code) {
    write_failure() = WriteFailure{nth, code};
}

// Counts one write per call and fires once: after fail_nth_write(3, code) two calls return 0, the
// third returns the code and clears the state, so later writes go through.
Result32 injected_write() {
    WriteFailure& f = write_failure();
    if (f.countdown <= 0 || --f.countdown > 0) return 0;
    const Result32 code = f.code;
    f = WriteFailure{};
    return code;
}

// Zeroing the four bytes first pads a short text: "Tab" becomes 54 61 62 00. The caller keeps the
// whole key within 16 bytes; the longest one drop_table_rows builds takes 4 + 4 + 2 + 2 = 12.
RowKey& RowKey::text4(const char* text) {
    std::memset(bytes + length, 0, 4);
    std::memcpy(bytes + length, text, std::min<size_t>(std::strlen(text), 4));
    length += 4;
    return *this;
}

RowKey& RowKey::i32(int32_t value) {
    store_le32(bytes + length, static_cast<uint32_t>(value));
    length += 4;
    return *this;
}

RowKey& RowKey::i16(int32_t value) {
    store_le16(bytes + length, static_cast<uint16_t>(value));
    length += 2;
    return *this;
}

// Keeps the primary code and replaces whatever secondary code the result had.
Result32 with_secondary(Result32 result, ResultCode secondary) {
    return make_result(result_primary(result), secondary);
}

SystemTableAccessor* open_exclusive(int32_t database, int table, ResultCode secondary, Result32* error) {
    SystemTableAccessor* a = init_table(database, table, kExclusiveLock, error);
    if (a == nullptr) *error = with_secondary(*error, secondary);
    return a;
}

Result32 insert_fresh_row(SystemTableAccessor* a, const RowFill& fill, ResultCode secondary) {
    CatalogueRow row;
    // The row is bound to the accessor's buffer, so what `fill` sets is what new_row stores. The
    // NULLs have to go in before `fill` runs, or they would wipe its values.
    bind_catalogue_row(&row, a->table_number, table_row_buffer(a));
    clear_row(a);
    for (int c = 1; c <= row.table->column_count; ++c) put_null(&row, c);
    fill(&row);
    Result32 error = injected_write();
    if (error == 0) error = new_row(a);
    return error == 0 ? 0 : with_secondary(error, secondary);
}

Result32 delete_keyed_row(SystemTableAccessor* a, const RowKey& key, ResultCode secondary,
                          const std::function<void(const CatalogueRow&)>& row) {
    Result32 error = 0;
    // No row and no error is a missing key, which gets its own code here because find_row leaves
    // the error at 0.
    if (find_row(a, 0, key.bytes, &error) != 1) {
        return error != 0 ? with_secondary(error, secondary) : make_result(kKeyNotFound, secondary);
    }
    // The callback runs before the delete, while the buffer still holds the row that was found.
    if (row) {
        CatalogueRow bound;
        bind_catalogue_row(&bound, a->table_number, table_row_buffer(a));
        row(bound);
    }
    error = injected_write();
    if (error == 0) error = lock_row(a);
    if (error == 0) error = delete_row(a);
    return error == 0 ? 0 : with_secondary(error, secondary);
}

Result32 new_object_row(const MemoryDictionary* dictionary, const char* type_text, int32_t counter, const char* owner,
                        const char* name, int32_t creator, int32_t* id) {
    const Result32 injected = injected_write();
    return injected != 0 ? with_secondary(injected, kSysObjectsError)
                         : dd_create_sysobject(dictionary, type_text, counter, owner, name, creator, id);
}

Result32 drop_object_row(const MemoryDictionary* dictionary, const char* type_text, int32_t id) {
    const Result32 injected = injected_write();
    return injected != 0 ? with_secondary(injected, kSysObjectsError) : dd_drop_sysobject(dictionary, type_text, id);
}

StatementBody statement_reader(uint8_t* body, size_t length) {
    // Steps back over the 48-byte header, so `body` must point into a complete statement and not
    // at a separate copy of the body.
    return open_statement_body(body - statement_header::kBody, length + statement_header::kBody);
}

Result32 begin_create(DictionaryStatement* s, int32_t database, CreateHead* head) {
    const Result32 result = begin_dictionary_statement(s, database);
    return result != 0 ? result : check_create_head(s, head);
}

Result32 begin_user_create(uint8_t* body, size_t length, StatementBody* reader, DictionaryStatement* s,
                           CreateHead* head) {
    *reader = statement_reader(body, length);
    const auto database = static_cast<int32_t>(body_u32(reader, 0));
    if (reader->bad) return make_result(kQueryStructureBad);
    if (database == kMasterDatabaseId) return make_result(kOperationNotAllowed);
    return begin_create(s, database, head);
}

Result32 answer_new_object(const DictionaryStatement& s, int32_t id) {
    return answer_created(s.request, id) ? 0 : make_result(kDictionaryNoMemory);
}

Result32 begin_single_drop(uint8_t* body, size_t length, DictionaryStatement* s, uint32_t* word) {
    StatementBody reader = statement_reader(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint16_t count = body_u16(&reader, 4);
    *word = body_u32(&reader, 8);
    // One test after the reads covers all three of them; nothing has been begun yet when the
    // statement is refused.
    if (reader.bad || count != 1) return make_result(kQueryStructureBad);
    return begin_dictionary_statement(s, database);
}

Result32 object_result(ResultCode code, uint32_t id) {
    return make_result(code, static_cast<ResultCode>(id));
}

}  // namespace qx::dd

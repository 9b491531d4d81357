/*
 * Opens and closes databases for the session of the current dictionary request, and lists the
 * databases with the session's rights to them. Both ways to open run through compose, which checks
 * the statement, finds the database, checks the login and builds the answer. ds_open_database only
 * returns that answer, while ds_open_db also installs it as a dictionary in the request's
 * connection. Closing lowers the user's access count in SysUsers and closes the dictionary tables
 * with the last use. The answer handed back always belongs to the request, never to the temporary
 * Composed.
 */
#include "datadic/ddl/databases/open_close.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "common/text/object_names.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/open_databases.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/ddl_answers.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/privileges/user_open.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/dictionary_tables.h"
#include "datadic/memory/load/dictionary_load.h"

namespace qx::dd {
namespace {

namespace sb = session_block;
namespace sa = server_answer;

// The session's login name (32 bytes, NUL-ended) and stored form.
void session_login(const ConnectionSessionBlock* session, char login[kObjectNameSize], char stored[12]) {
    // Each buffer is one byte longer than what is copied into it, so the zeros laid first end the
    // string even when the session's field is full.
    std::memset(login, 0, kObjectNameSize);
    std::memcpy(login, session->bytes + sb::kLoginName, kObjectNameMax);
    std::memset(stored, 0, 12);
    std::memcpy(stored, session->bytes + sb::kStoredPassword, 11);
}

// Shared by the whole process: while it is on, copy_answer behaves as if the server heap were
// exhausted, for both ways of opening.
bool copy_fails = false;

// The composed answer of an OPEN (dictionary memory) and the fresh load behind it, if
// there was one; what is not moved to an installed block gives its table uses back.
struct Composed {
    uint8_t* answer = nullptr;
    uint32_t length = 0;
    char name[kObjectNameSize] = {};  // the database's, as its SysDatabases row has it
    MemoryDictionary fresh;
    // Runs on every way out of the open functions. Anything handed to an installed dictionary must
    // therefore be taken out of fresh before, or it would be freed while in use.
    ~Composed() {
        dic_memory_free(answer);
        free_dictionary(&fresh);
    }
};

Result32 compose(DictionaryRequest* request, Composed* c) {
    const uint8_t* s = request->statement;
    // The length must cover the complete name field, because the search for its NUL below may read
    // all of it.
    if (s == nullptr || request->statement_length < request_fields::kOpenDatabaseName + kObjectNameSize) {
        return make_result(kQueryStructureBad);
    }
    char name[kObjectNameSize] = {};
    const char* field = reinterpret_cast<const char*>(s + request_fields::kOpenDatabaseName);
    // A field without a NUL is refused rather than cut, so a name that is too long cannot open
    // another database with the same beginning.
    if (strnlen(field, kObjectNameSize) >= kObjectNameSize) return make_result(kQueryStructureBad);
    std::memcpy(name, field, strnlen(field, kObjectNameSize));
    int32_t id = 0;
    char path[kDatabasePathSize];
    int32_t flag = 0;
    Result32 error = find_database(name, &id, path, &flag);
    if (error != 0) return error;
    std::memcpy(c->name, name, sizeof c->name);
    char login[kObjectNameSize];
    char stored[12];
    session_login(request->session, login, stored);
    UserRecord user;
    uint32_t privileges = 0;
    error = ds_access_database(id, login, stored, request->session, &user, &privileges);
    // A refused login ends here, before the answer is built; c then holds only the name.
    if (error != 0) return error;
    return dd_user_open_answer(id, name, login, user.id, user.name, privileges, &c->answer,
                               &c->length, user.abort_time, &c->fresh);
}

// A server-heap copy of the answer, or null as without memory.
uint8_t* copy_answer(const Composed& c) {
    // The request outlives the Composed, whose answer is freed at the end of the open function and
    // comes from a different heap. Hence the copy.
    if (copy_fails) return nullptr;
    auto* copy = static_cast<uint8_t*>(sql_malloc(c.length));
    if (copy != nullptr) std::memcpy(copy, c.answer, c.length);
    return copy;
}

void set_answer(DictionaryRequest* request, uint8_t* copy, uint32_t length) {
    // The request may still hold an earlier answer, which has to be released before its pointer is
    // overwritten. From here on the request owns the copy.
    drop_answer(request);
    request->answer = copy;
    request->answer_size = length;
    request->answer_length = length;
}

}  // namespace

void set_open_copy_failure(bool on) {
    copy_fails = on;
}

// Needs no dictionary connection and leaves none changed. On an error the request's answer is not
// touched and only the code is returned.
Result32 ds_open_database() {
    DictionaryRequest* request = current_dictionary_request();
    if (request == nullptr || request->session == nullptr) return make_result(kServerNotImplemented);
    Composed c;
    const Result32 error = compose(request, &c);
    if (error != 0) return error;
    uint8_t* copy = copy_answer(c);
    if (copy == nullptr) return make_result(kServerNoMemory);
    set_answer(request, copy, c.length);
    return 0;
}

Result32 ds_open_db() {
    DictionaryRequest* request = current_dictionary_request();
    if (request == nullptr || request->session == nullptr) return make_result(kServerNotImplemented);
    if (request->dictionary == nullptr) return make_result(kDatabaseNotOpen);
    Composed c;
    Result32 error = compose(request, &c);
    uint8_t* copy = nullptr;
    if (error == 0) {
        // Copied before the install, so that running out of memory is noticed while the connection
        // is still unchanged.
        copy = copy_answer(c);
        if (copy == nullptr) error = make_result(kServerNoMemory);
    }
    if (error == 0) {
        dd_connections().current_connection = request->dictionary;
        MemoryDictionary* installed = nullptr;
        // The slot keeps the database's name: a "mem" client sharing it names the
        // database by it (REORG TABLE sends it).
        error = dd_create_memory_DB(request->dictionary, c.name, c.answer, c.length, &installed);
        // Statistics move only if the installed dictionary has none yet. The pointer in fresh is
        // then cleared so that the destructor does not free them; otherwise fresh keeps its own
        // and they go with it.
        if (error == 0 && c.fresh.stats != nullptr && installed->stats == nullptr) {
            // The fresh load's statistics now belong to the installed copy.
            installed->stats = c.fresh.stats;
            c.fresh.stats = nullptr;
        }
        // So do the sequences its copy of the answer refers to.
        if (error == 0) dd_hand_over_cseq(&c.fresh, installed);
    }
    // Unlike ds_open_database, a failure here also replaces the request's answer with one that
    // carries the error.
    if (error != 0) {
        sql_free(copy);
        drop_answer(request);
        answer_result(request, error);
        return error;
    }
    set_answer(request, copy, c.length);
    return 0;
}

// Takes one access off the user's row: a count of 3 becomes 2. A count of 0, or a read-only table,
// is left as it is and still gives success.
Result32 user_log_out(int32_t database, const ConnectionSessionBlock* session) {
    Result32 error = 0;
    SystemTableAccessor* users = init_table(database, kSysUsers, 5, &error);
    if (users == nullptr) return error;
    char login[kObjectNameSize];
    char stored[12];
    session_login(session, login, stored);
    UserRow row;
    bool found = find_user(users, login, false, &row, &error);
    const auto level = static_cast<int16_t>(load_le16(session->bytes + sb::kPrivilege));
    // An administrator without a user row under the login is counted on the system user's row.
    // Other levels without a row end in the error below.
    if (!found && error == 0 && level == kLevelAdministrator) {
        found = find_user_by_id(users, kSystemUserId, &row, &error);
    }
    if (found && error == 0 && row.accesses > 0 && is_table_ro(users) == 0) {
        // The new value is put straight into the accessor's row buffer, where find_user left the
        // row; update_row then writes that buffer back.
        CatalogueRow r;
        bind_catalogue_row(&r, kSysUsers, table_row_buffer(users));
        put_int(&r, kAccessesColumn, row.accesses - 1);
        error = update_row(users);
    } else if (!found && error == 0) {
        error = make_result(kEndOfIndex, kSysUsersError);
    }
    exit_table(users);
    return error;
}

// The first four bytes of the body are the database id, little-endian. The database must be open
// in the request's connection, otherwise the resolve code is returned and no count changes.
Result32 ds_close_db(uint8_t* body, size_t length, int) {
    DictionaryRequest* request = current_dictionary_request();
    if (request == nullptr || request->session == nullptr) return make_result(kServerNotImplemented);
    if (length < 4) return make_result(kQueryStructureBad);
    const auto database = static_cast<int32_t>(load_le32(body));
    OpenDatabaseEntry* entry = nullptr;
    int16_t use_count = 0;
    const ResultCode resolved = dd_resolve_database(request->dictionary, &entry, &use_count, database);
    if (resolved != 0) return make_result(resolved);
    Result32 result = user_log_out(database, request->session);
    // The count still includes the use being closed, so 1 means the last one. The tables are
    // closed even if the log-out failed, and an error from closing them takes the place of the
    // log-out's error.
    if (entry->use_count == 1) {
        const Result32 closed = close_all_dd_tables(database);
        if (closed != 0) result = closed;
    }
    return result;
}

// Works from the end of the connection's list until it is empty. Errors do not stop it; the first
// one is returned. Without a session the users' counts are left alone, but the databases are
// closed all the same.
ResultCode ds_close_all_dbs(DictionaryConnection* connection, const ConnectionSessionBlock* session) {
    if (connection == nullptr) return 0;
    ResultCode first = 0;
    while (connection->database_count > 0) {
        const DatabaseListItem& item = connection->databases[connection->database_count - 1];
        // Id and use count are copied out because dd_close_database below changes the list that
        // item refers to.
        const int32_t database = item.entry != nullptr && item.entry->slot != nullptr ? item.entry->slot->database_id : 0;
        const int16_t uses = item.use_count;
        // One log-out for each use: a database opened three times by this connection lowers the
        // user's count three times. Its tables are closed at most once, in the last round.
        for (int16_t i = 0; i < uses; ++i) {
            Result32 result = session != nullptr ? user_log_out(database, session) : 0;
            if (item.entry != nullptr && item.entry->use_count == 1 && i + 1 == uses) {
                const Result32 closed = close_all_dd_tables(database);
                if (closed != 0) result = closed;
            }
            if (first == 0 && result != 0) first = result_primary(result);
        }
        const uint16_t before = connection->database_count;
        for (int16_t i = 0; i < uses; ++i) dd_close_database(connection, database);
        if (connection->database_count == before) break;  // never loop on a list that does not shrink
    }
    return first;
}

Result32 ds_describe_databases() {
    DictionaryRequest* request = current_dictionary_request();
    if (request == nullptr || request->session == nullptr) return make_result(kServerNotImplemented);
    constexpr size_t kBodyFixed = 14;
    constexpr int kColumns = 3;
    // The name's 33 bytes are a 2-byte length and up to 31 characters; the others are the 4-byte
    // id and the 3-letter access text.
    constexpr uint32_t kWidths[kColumns] = {4, 33, 3};
    constexpr uint32_t kMaxRowSize = 4096;
    const uint8_t* body = request->statement + statement_header::kBody;
    // Without the comparison the unsigned subtraction would wrap to a huge length for a short
    // statement.
    const size_t length = request->statement_length > statement_header::kBody
                              ? request->statement_length - statement_header::kBody
                              : 0;
    if (request->statement_length < statement_header::kBody || length < kBodyFixed) {
        return make_result(kQueryStructureBad);
    }
    const uint32_t row_size = load_le32(body + 4);
    int16_t column_of[kColumns];
    uint16_t data_at[kColumns] = {};
    bool taken[kColumns] = {};
    if (row_size < 1 || row_size > kMaxRowSize) return make_result(kQueryStructureBad);
    // For each column the body holds the number of its 4-byte binding, or -1 when the column is
    // not wanted. Binding 2 starts at 14 + 4 * 2 = 22, so the body needs at least 26 bytes. taken
    // refuses two columns that name the same binding.
    for (int c = 0; c < kColumns; ++c) {
        column_of[c] = static_cast<int16_t>(load_le16(body + 8 + 2 * c));
        if (column_of[c] == -1) continue;
        if (column_of[c] < 0 || column_of[c] >= kColumns || taken[column_of[c]]) return make_result(kQueryStructureBad);
        taken[column_of[c]] = true;
        const size_t at = kBodyFixed + 4 * static_cast<size_t>(column_of[c]);
        if (at + 4 > length) return make_result(kQueryStructureBad);
        data_at[c] = load_le16(body + at);
        const uint16_t null_at = load_le16(body + at + 2);
        // Keeps the later writes inside the row: with a row size of 40 the name may start at
        // offset 4, as 4 + 33 = 37, but not at 8, which would end at 41.
        if (uint32_t{data_at[c]} + kWidths[c] > row_size || null_at >= row_size) return make_result(kQueryStructureBad);
    }
    Result32 error = 0;
    SystemTableAccessor* a = init_sysdatabases(3, &error);
    if (a == nullptr) return error;
    const int64_t rows = row_count(a);
    const uint64_t size = sa::kPageRows + static_cast<uint64_t>(rows < 0 ? 0 : rows) * row_size;
    // The page stores its row count in 16 bits and its length in 32, so larger results are
    // refused. The size is computed in 64 bits to keep the product from wrapping before this test.
    if (rows < 0 || rows > UINT16_MAX || size > UINT32_MAX) {
        exit_sysdatabases(a);
        return make_result(kServerNoMemory);
    }
    if (!make_answer(request, static_cast<size_t>(size), sa::kResPage)) {
        exit_sysdatabases(a);
        return make_result(kServerNoMemory);
    }
    uint8_t* answer = request->answer;
    char login[kObjectNameSize];
    char stored[12];
    session_login(request->session, login, stored);
    uint16_t count = 0;
    // The buffer was sized from the row count taken earlier; the test of count keeps the loop
    // within it even if the scan yields more rows.
    for (int found = first_row(a, &error); found == 1 && count < rows; found = next_row(a, &error)) {
        const int32_t id = get_int_col(a, kKeyId, &error);
        char name[kObjectNameSize] = {};
        get_str_col(a, kKeyName, name, sizeof name);
        char who[kObjectNameSize];
        // Each check gets a fresh copy of the login, so nothing a check may do to it carries over
        // to the next database.
        std::memcpy(who, login, sizeof who);
        uint32_t privileges = 0;
        const Result32 access = ds_access_database(id, who, stored, request->session, nullptr, &privileges);
        const char* text = "NA ";
        if (access == 0) {
            // A wrong password or an unknown login is a normal outcome here and leaves "NA " in
            // the row. Any other error ends the listing, and the half-filled page is dropped
            // below.
            text = (privileges & kDbaByte) != 0 ? "DBA" : "USR";
        } else if (result_primary(access) != kBadPassword && result_primary(access) != kUnknownLogin) {
            error = access;
            break;
        }
        uint8_t* row = answer + sa::kPageRows + static_cast<size_t>(count) * row_size;
        if (column_of[0] != -1) store_le32(row + data_at[0], static_cast<uint32_t>(id));
        if (column_of[1] != -1) {
            const size_t n = strnlen(name, kObjectNameMax);
            store_le16(row + data_at[1], static_cast<uint16_t>(n));
            std::memcpy(row + data_at[1] + 2, name, n);
        }
        if (column_of[2] != -1) std::memcpy(row + data_at[2], text, 3);
        ++count;
    }
    exit_sysdatabases(a);
    if (error != 0) {
        drop_answer(request);
        answer_result(request, error);
        return error;
    }
    answer[sa::kSent] = 1;
    answer[sa::kPageLast] = 1;
    answer[sa::kPageCompressed] = 0;
    store_le16(answer + sa::kPageRowCount, count);
    store_le32(answer + sa::kPageRowLength, row_size);
    // Counts the rows really written, which may be fewer than the buffer was made for.
    request->answer_length = static_cast<uint32_t>(sa::kPageRows + static_cast<size_t>(count) * row_size);
    return 0;
}

}  // namespace qx::dd

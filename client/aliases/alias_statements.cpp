/*
 * Runs the three statements that open, close and select a database, each reading its clauses from
 * the token stream and reporting errors through the runtime rather than by its return value.
 * Opening parses everything first, then creates the alias, makes it the query database and sends
 * the request; from then on a failure has to take the alias back. Closing sends a request and
 * leaves the alias listed, unless it has no connection. Own-brand connections get a hand-built
 * record, others the statement through send_stat.
 */
#include "client/aliases/alias_statements.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/aliases/database_aliases.h"
#include "client/connections/clone_replay.h"
#include "client/connections/dbms_connection.h"
#include "client/connections/dbms_statements.h"
#include "client/requests/dictionary_requests.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/references.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "dal/statements/send_statement.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

namespace header = statement_header;

constexpr uint8_t kOpenDatabaseCode = 4;
constexpr uint8_t kCloseDatabaseCode = 5;
constexpr size_t kOpenRecordSize = 112;
constexpr size_t kCloseRecordSize = 52;
constexpr size_t kTextRoom = 256;
constexpr size_t kDatabaseNameRoom = 32;  // what a name token carries

// The first byte must be a letter, an underscore or at least 0x80, so an empty name fails on its
// terminator. Thus a$1 passes and 1a does not. The casts to unsigned char are needed because the
// ctype functions are undefined for negative values.
bool is_identifier(const char* name) {
    const auto first = static_cast<unsigned char>(name[0]);
    if (!(std::isalpha(first) || first == '_' || first >= 0x80)) return false;
    for (const char* c = name + 1; *c != '\0'; ++c) {
        const auto ch = static_cast<unsigned char>(*c);
        if (!(std::isalnum(ch) || ch == '_' || ch == '$' || ch == '#' || ch >= 0x80)) return false;
    }
    return true;
}

// Whether a database name stands at the current token.
bool at_database_name() {
    // A clause keyword or the statement's end here means the name was left out; anything else goes
    // to vm::database_name to accept or reject.
    switch (vm::token_code()) {
        case kUnitAlias:
        case kUnitIn:
        case kUnitLocation:
        case kUnitAs:
        case kUnitUser:
        case kUnitFor:
        case kUnitSemicolon:
        case kTokenEnd:
            return false;
        default:
            return true;
    }
}

bool at_statement_end() {
    return vm::at_token(kUnitSemicolon) || vm::at_token(kTokenEnd);
}

}  // namespace

DatabaseAlias* ref_database_alias() {
    DalProcess* p = current.process;
    // The caller must already have stepped past DATABASE, since the current token decides between
    // a named alias and the default.
    if (!at_statement_end()) {
        char name[kObjectNameSize];
        if (!vm::name_reference(name)) return nullptr;
        DatabaseAlias* alias = vm::find_database_alias(name);
        if (alias == nullptr) vm::i_error_with_item(kUnknownDatabaseAlias, name);
        return alias;
    }
    // The error does not leave the function; the null default is then returned, so callers need
    // just one null test.
    if (p->default_alias == nullptr) vm::i_error(kNoDatabaseOpen);
    return p->default_alias;
}

intptr_t db_open_database_stat(const char*) {
    DalProcess* p = current.process;
    vm::i_next_token();  // OPEN
    DbmsConnection* connection = nullptr;
    if (!vm::at_token(kUnitDatabase)) {
        connection = vm::ref_dbms_brand();
    } else {
        // Without a brand before DATABASE the session's current connection is used.
        connection = p->current_connection;
        if (connection == nullptr) vm::i_error(kNoOpenConnection);
    }
    // Covers both branches: no brand found, or no current connection.
    if (connection == nullptr) return kExecutorDone;
    vm::i_next_token();  // DATABASE
    char database[kDatabaseNameSize] = "";
    char alias_name[kObjectNameSize] = "";
    char location[kTextRoom] = "";
    char user[kTextRoom] = "";
    char password[kTextRoom] = "";
    bool has_alias = false;
    bool has_location = false;
    bool has_user = false;
    if (at_database_name() && !vm::database_name(database)) return kExecutorDone;
    // Cuts the name to 31 bytes before it is used as an alias or sent, so both see the same text.
    database[kDatabaseNameRoom - 1] = '\0';
    if (vm::at_token(kUnitAlias)) {
        vm::i_next_token();
        if (!vm::name(alias_name, 0)) {
            vm::i_error(kAliasNotIdentifier);
            return kExecutorDone;
        }
        has_alias = true;
    }
    // IN is optional, as are AS before USER and WITH before PASSWORD: LOCATION with or without IN
    // reads the same.
    if (vm::at_token(kUnitIn)) vm::i_next_token();
    if (vm::at_token(kUnitLocation)) {
        vm::i_next_token();
        if (!text_operand(location, sizeof location)) return kExecutorDone;
        has_location = true;
    }
    if (vm::at_token(kUnitAs)) vm::i_next_token();
    if (vm::at_token(kUnitUser)) {
        vm::i_next_token();
        if (!text_operand(user, sizeof user)) return kExecutorDone;
        has_user = true;
        if (vm::at_token(kUnitWith)) vm::i_next_token();
        if (vm::at_token(kUnitPassword)) {
            vm::i_next_token();
            if (!text_operand(password, sizeof password)) return kExecutorDone;
        }
    }
    // explicit_bzero, because a plain memset of a buffer that is not read again may be optimised
    // away.
    explicit_bzero(password, sizeof password);  // the own brand takes none; a token list carries it
    // Without ALIAS the database name must itself pass as an identifier, so a database called
    // my-db can be opened only with an ALIAS clause.
    if (!has_alias) objname_cpy(alias_name, database);
    // Tested before is_identifier, which would reject the empty name too, but with the less
    // fitting error.
    if (alias_name[0] == '\0') {
        vm::i_error(kDatabaseNameRequired);
        return kExecutorDone;
    }
    if (!is_identifier(alias_name)) {
        vm::i_error(kAliasNotIdentifier);
        return kExecutorDone;
    }
    // Null also comes back without an error when default_db is already open; the statement then
    // ends and nothing is sent.
    DatabaseAlias* alias = add_database_alias(alias_name, database, connection);
    if (alias == nullptr) return kExecutorDone;
    vm::setup_query_database(alias);
    // While a clone is connecting, its opens are saved too. A null location or user tells an
    // absent clause from an empty text.
    if (proc_clone.connecting && p == proc_clone.process &&
        !save_clone_alias(alias, connection->name, has_alias, has_location ? location : nullptr,
                          has_user ? user : nullptr)) {
        drop_database_alias(p, alias);
        vm::i_error(kOutOfMemory);
        return kExecutorDone;
    }
    // Read before sending, because handling the answer may free the alias; after the send it is
    // looked up by this id and the old pointer is not used.
    const uint32_t client_id = alias->client_id;
    int sent = 0;
    if (connection->own_brand) {
        uint8_t* record = vm::alloc_statement(kOpenDatabaseCode, kOpenRecordSize);
        if (record == nullptr) {
            drop_database_alias(p, alias);
            return kExecutorDone;
        }
        // The cleared body supplies the zero after the name, which is copied without its
        // terminator.
        std::memset(record + header::kBody, 0, kOpenRecordSize - header::kBody);
        std::memcpy(record + header::kBody, database, std::min(std::strlen(database), kObjectNameSize - 1));
        sent = send_to_data_dictionary(connection, record, kOpenDatabaseCode);
    } else {
        sent = vm::send_stat(connection, kOpenDatabaseCode, 0);
    }
    // An alias that could not be sent goes again (unless its answer already came).
    if (!sent)
        if (DatabaseAlias* left = find_database_by_client_id(p, client_id)) drop_database_alias(p, left);
    return kExecutorDone;
}

// With a connection the alias outlives this call, as the request has yet to be answered. Without
// one no answer can come, so it is dropped at once.
intptr_t db_close_database_stat(const char*) {
    DalProcess* p = current.process;
    vm::i_next_token();  // CLOSE
    vm::i_next_token();  // DATABASE
    DatabaseAlias* alias = ref_database_alias();
    if (alias == nullptr) return kExecutorDone;
    vm::setup_query_database(alias);
    DbmsConnection* connection = alias->connection;
    if (connection == nullptr) {
        drop_database_alias(p, alias);
        return kExecutorDone;
    }
    if (connection->own_brand) {
        uint8_t* record = vm::alloc_statement(kCloseDatabaseCode, kCloseRecordSize);
        // Nothing has changed in the alias list yet, so the database can be closed again later.
        if (record == nullptr) return kExecutorDone;
        // The request names the database by the server's id, in little-endian order, not by alias
        // or client id.
        store_le32(record + header::kBody, alias->server_database_id);
        send_to_data_dictionary(connection, record, kCloseDatabaseCode);
    } else {
        vm::send_stat(connection, kCloseDatabaseCode, 0);
    }
    return kExecutorDone;
}

// No request is built here. With no name given, the present default is set again, which also marks
// it anew as pending on its connection.
intptr_t db_use_database_stat(const char*) {
    vm::i_next_token();  // USE
    vm::i_next_token();  // DATABASE
    DatabaseAlias* alias = ref_database_alias();
    if (alias == nullptr) return kExecutorDone;
    vm::setup_query_database(alias);
    set_default_database(alias);
    return kExecutorDone;
}

}  // namespace qx::client

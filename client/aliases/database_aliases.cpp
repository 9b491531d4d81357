/*
 * Keeps a session's open databases as a linked list, newest first, and works out the character
 * conversion each one needs. Adding and dropping maintain the list, the default and the
 * connection's abort-time cap together, so aliases should not be unlinked by other means. An alias
 * owns its texts and its hold on a conversion table; the table is found on first use and kept
 * until the character set changes, the tables are released or the alias goes.
 */
#include "client/aliases/database_aliases.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/connections/dbms_connection.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "values/conversion_control.h"
#include "values/unicode/charset_map.h"
#include "values/unicode/conversion_table.h"

namespace qx::client {

namespace {

constexpr const char kDefaultAlias[] = "default_db";
constexpr size_t kDescriptionCharset = 24;  // of a database description
constexpr size_t kCharsetRoom = 32;

uint32_t client_id_counter = 0;

// Null when memory runs out; the caller owns the copy.
char* copy_text(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* out = static_cast<char*>(alloc_memory(n));
    if (out != nullptr) std::memcpy(out, text, n);
    return out;
}

// Clearing the flag along with the pointer makes the next use determine the table afresh, and
// keeps the same hold from being released twice.
void release_table(DatabaseAlias* alias) {
    if (alias->conversion_table != nullptr) ReleaseConversionTable(alias->conversion_table);
    alias->conversion_table = nullptr;
    alias->resolved = 0;
}

}  // namespace

// The character-set name of a database description, or empty.
void ret_charset(const uint8_t* description, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    if (description == nullptr) return;
    const char* name = reinterpret_cast<const char*>(description + kDescriptionCharset);
    // The field may lack a terminator, so strnlen and the precision stop the read after 31 bytes;
    // snprintf then cuts the name to the caller's size.
    std::snprintf(out, size, "%.*s", static_cast<int>(strnlen(name, kCharsetRoom - 1)), name);
}

uint32_t next_client_id() {
    // After 0xFFFFFFFF the counter wraps to 0 and is stepped on to 1, because the lookup by client
    // id takes 0 as no id.
    if (++client_id_counter == 0) ++client_id_counter;
    return client_id_counter;
}

DatabaseAlias* add_database_alias(const char* name, const char* database, DbmsConnection* connection) {
    DalProcess* p = current.process;
    if (vm::find_database_alias(name) != nullptr) {
        if (objname_cmp(name, kDefaultAlias) != 0) vm::i_error_with_item(kAliasInUse, name);
        return nullptr;
    }
    // Zeroed memory gives a new alias no character set, no table, a clear resolved flag and no
    // abort time.
    auto* alias = static_cast<DatabaseAlias*>(calloc_memory(1, sizeof(DatabaseAlias)));
    if (alias == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    objname_cpy(alias->alias, name);
    std::snprintf(alias->database_name, sizeof alias->database_name, "%.49s", database);
    alias->connection = connection;
    alias->client_id = next_client_id();
    // Inserting at the front keeps p->aliases the newest, which dropping relies on when it picks a
    // new default.
    alias->next = p->aliases;
    p->aliases = alias;
    return alias;
}

void drop_database_alias(DalProcess* p, DatabaseAlias* alias) {
    // Walks the links themselves, so the first alias is unlinked like any other. This comes before
    // the steps below, which must no longer find the alias in the list.
    for (DatabaseAlias** at = &p->aliases; *at != nullptr; at = &(*at)->next) {
        if (*at != alias) continue;
        *at = alias->next;
        break;
    }
    // With C, B, A in the list and B the default, dropping B makes C the default. The query alias
    // is replaced after this, so that it gets the new default.
    if (p->default_alias == alias) p->default_alias = p->aliases;
    if (current.process == p && current.query_database == alias) current.query_database = p->default_alias;
    // Kept aside because the cap is recomputed after the alias has been freed.
    DbmsConnection* connection = alias->connection;
    if (alias->open_text != nullptr) explicit_bzero(alias->open_text, std::strlen(alias->open_text));
    free_memory(alias->open_text);
    free_memory(alias->character_set);
    release_table(alias);
    free_memory(alias);
    if (connection != nullptr) update_conn_abortime(connection);
}

void drop_all_database_aliases(DalProcess* p, DbmsConnection* connection) {
    DatabaseAlias* a = p->aliases;
    while (a != nullptr) {
        // Read before the drop, which frees a. The default may pass through several aliases of
        // this connection, but ends on one of another connection or on null.
        DatabaseAlias* next = a->next;
        if (a->connection == connection) drop_database_alias(p, a);
        a = next;
    }
}

DatabaseAlias* find_database_by_client_id(const DalProcess* p, uint32_t client_id) {
    if (p == nullptr || client_id == 0) return nullptr;
    for (DatabaseAlias* a = p->aliases; a != nullptr; a = a->next)
        if (a->client_id == client_id) return a;
    return nullptr;
}

DatabaseAlias* find_database_alias_by_id(const DalProcess* p, const DbmsConnection* connection,
                                         uint32_t server_database_id) {
    // Both must match, so equal server ids on two connections are told apart. Unlike the client id
    // lookup, 0 is not singled out.
    for (DatabaseAlias* a = p->aliases; a != nullptr; a = a->next)
        if (a->connection == connection && a->server_database_id == server_database_id) return a;
    return nullptr;
}

// The alias must not be null; one without a connection still becomes the default.
void set_default_database(DatabaseAlias* alias) {
    current.process->default_alias = alias;
    if (alias->connection != nullptr) alias->connection->pending_default_database = alias->server_database_id;
}

void update_conn_abortime(DbmsConnection* connection) {
    const DalProcess* p = connection->process;
    uint32_t cap = 0;
    // A cap of 0 stands for none found yet, so the first non-zero time is taken: times 0, 30 and
    // 10 give 10. A connection without a process gets 0.
    for (const DatabaseAlias* a = p != nullptr ? p->aliases : nullptr; a != nullptr; a = a->next) {
        if (a->connection != connection || a->abort_time == 0) continue;
        if (cap == 0 || a->abort_time < cap) cap = a->abort_time;
    }
    connection->abort_time_cap = cap;
}

void set_database_charset(DatabaseAlias* alias) {
    // The old table belongs to the old character set, so it goes first.
    release_table(alias);
    free_memory(alias->character_set);
    alias->character_set = nullptr;
    const DbmsConnection* c = alias->connection;
    const char* connection_set = c != nullptr ? c->charset : "";
    uint32_t object = 0;
    const bool has_object = alias->entry != nullptr &&
                            vm::dd_resolve_object(alias->entry, &object, "System", "CharSet") == 0;
    char described[kCharsetRoom] = "";
    const char* chosen = connection_set;
    // The description is consulted when System CharSet resolves or the connection names no set. If
    // the connection says A and the description B, B wins when the object resolves; otherwise A
    // stays and the description is not read.
    if (has_object || connection_set[0] == '\0') {
        const uint8_t* description = nullptr;
        if (alias->entry != nullptr && vm::dd_describe(alias->entry, 0, 0, &description) == 0)
            ret_charset(description, described, sizeof described);
        // An empty description falls back to the connection's set, and if that is empty too the
        // alias has none.
        if (described[0] != '\0') chosen = described;
    }
    if (chosen[0] != '\0') alias->character_set = copy_text(chosen);
}

// The text belongs to the alias and lasts until its set is changed or it is dropped. Null means an
// unknown id or no set.
const char* get_database_charset(uint32_t client_id) {
    const DatabaseAlias* a = find_database_by_client_id(current.process, client_id);
    return a != nullptr ? a->character_set : nullptr;
}

int use_database_conv_table(DatabaseAlias* alias, ConversionTable** table) {
    *table = nullptr;
    // The flag is separate from the pointer because a null table is a valid outcome, meaning no
    // conversion.
    if (alias->resolved) {
        *table = alias->conversion_table;
        return 1;
    }
    CharsetMap* session = cc.charset;
    if (alias->character_set != nullptr && session != nullptr &&
        strcasecmp(alias->character_set, session->name) != 0) {
        CharsetMap* own = nullptr;
        int16_t code = Uni_Open_Charset(alias->character_set, &own);
        char item[kCharsetRoom] = "";
        if (code == 0) {
            alias->conversion_table = GetConversionTable(own, session, &code, item, sizeof item);
            // The opened set is needed just for the lookup; the alias keeps the table, not the
            // set.
            Uni_Close_Charset(own);
        } else {
            Uni_Error(item, sizeof item);
        }
        if (alias->conversion_table == nullptr) {
            // A missing table with code 0 is reported as out of memory. Without an item from the
            // Unicode layer, the alias's set name is used.
            vm::i_sql_error_with_item(code != 0 ? code : kOutOfMemory, kErrorClassClient,
                                      item[0] != '\0' ? item : alias->character_set);
            // The resolved flag stays clear, so the next use tries again.
            return 0;
        }
    }
    alias->resolved = 1;
    *table = alias->conversion_table;
    return 1;
}

int get_database_conv_table(uint32_t client_id, ConversionTable** table) {
    *table = nullptr;
    DatabaseAlias* alias = find_database_by_client_id(current.process, client_id);
    // An unknown client id counts as success with a null table; 0 is kept for a failure already
    // raised.
    return alias != nullptr ? use_database_conv_table(alias, table) : 1;
}

void release_conversion_tables() {
    DalProcess* p = current.process;
    // The aliases and their set names stay, so each table is found again on its next use, against
    // the session's set at that time.
    for (DatabaseAlias* a = p != nullptr ? p->aliases : nullptr; a != nullptr; a = a->next) release_table(a);
}

}  // namespace qx::client

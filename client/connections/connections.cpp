/*
 * Keeps a session's DBMS connection records in a linked list, with lookups by name and a default
 * name for when none is given. Adding goes through the lookup first, which is what holds a session
 * to one record per name; removal also repairs the current connection.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/connections/dbms_connection.h"
#include "common/hooks/settings_access.h"
#include "common/memory/small_objects.h"
#include "common/settings/setting_items.h"
#include "dal/process/dal_process.h"
#include "server/startup/server_environment.h"

namespace qx::client {

DbmsConnection* find_connection(DalProcess* process, const char* name) {
    if (process == nullptr || name == nullptr) return nullptr;
    for (DbmsConnection* c = process->connections; c != nullptr; c = c->next)
        if (objname_cmp(c->name, name) == 0) return c;
    return nullptr;
}

DbmsConnection* add_connection(DalProcess* process, const char* name) {
    // An existing record comes back unchanged, so a caller cannot tell from the result alone
    // whether it was created now.
    if (DbmsConnection* existing = find_connection(process, name)) return existing;
    auto* c = static_cast<DbmsConnection*>(calloc_memory(1, sizeof(DbmsConnection)));
    if (c == nullptr) return nullptr;
    std::snprintf(c->name, sizeof c->name, "%s", name);
    c->net_index = 0;
    c->process = process;
    c->next = process->connections;
    process->connections = c;
    return c;
}

DbmsConnection* use_connection(DalProcess* process, const char* name) {
    if (name == nullptr || name[0] == '\0') return process->current_connection;
    return find_connection(process, name);
}

void remove_connection(DalProcess* process, DbmsConnection* connection) {
    // Walking the links rather than the records lets the head be unlinked like any other entry.
    for (DbmsConnection** at = &process->connections; *at != nullptr; at = &(*at)->next) {
        if (*at != connection) continue;
        *at = connection->next;
        break;
    }
    // Done after unlinking, so the new head cannot be the record about to be freed; removing the
    // last connection leaves null.
    if (process->current_connection == connection) process->current_connection = process->connections;
    free_memory(connection->saved_open_text);
    free_memory(connection->postponed);
    std::memset(connection, 0, sizeof *connection);
    free_memory(connection);
}

void load_dummy_dbms(char* buffer, size_t size) {
    if (size == 0) return;
    char item[kObjectNameSize + 1];
    // An unset or empty item falls through to the brand. Either name is cut to fit the buffer.
    if (setting_text(kItemDefaultDbms, item, sizeof item) && item[0] != '\0') {
        std::snprintf(buffer, size, "%s", item);
        return;
    }
    std::snprintf(buffer, size, "%s", my_brand());
}

bool is_own_brand(const char* brand) {
    return objname_cmp(brand, "Quarlinde") == 0 || objname_cmp(brand, "VeskSQL") == 0;
}

}  // namespace qx::client

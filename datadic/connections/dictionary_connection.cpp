/*
 * Keeps the process-wide list of dictionary connections and the server elements they share.
 * Opening the first connection sets up the open database table; each connection then finds or
 * creates the element for its server and zone names and joins the list. Closing goes the other
 * way: databases first, then the connection, and with the last one the elements and the table,
 * because database entries and slots live in that memory. The lookups walk from a connection
 * through its database items to an entry, its slot and the dictionary.
 */
#include "datadic/connections/dictionary_connection.h"

#include <cstring>
#include <new>

#include "common/hooks/settings_access.h"
#include "common/settings/setting_items.h"
#include "datadic/connections/open_databases.h"
#include "datadic/memory/open_dictionaries.h"

namespace qx::dd {

namespace {

DictionaryConnections g_connections;

void* zeroed(size_t size) {
    void* p = dic_memory_alloc(size);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

// Clearing first and copying at most size - 1 bytes guarantees a terminating zero; a null source
// gives an empty name.
void copy_name(char* to, const char* from, size_t size) {
    std::memset(to, 0, size);
    if (from != nullptr) std::strncpy(to, from, size - 1);
}

// Compares only as much as copy_name can have stored, so a 40-character name still matches its cut
// form of 31. A null `b` counts as the empty name.
bool same_name(const char* a, const char* b) {
    return std::strncmp(a, b != nullptr ? b : "", kNameSize - 1) == 0;
}


ResultCode dd_initialise() {
    DictionaryConnections& g = g_connections;
    g.dataservers = nullptr;
    g.open_count = 0;
    // A count set beforehand, or read by an earlier initialisation, is kept, since dd_deinitialise
    // does not reset it; only 0 or less reads the setting.
    if (g.max_open_databases <= 0) {
        g.max_open_databases = setting_value(kItemMaxOpenDatabases, kDefaultMaxOpenDatabases);
        if (g.max_open_databases <= 0) g.max_open_databases = kDefaultMaxOpenDatabases;
    }
    void* table = zeroed(sizeof(OpenDatabaseEntry) * static_cast<size_t>(g.max_open_databases));
    if (table == nullptr) return kDictionaryBlockNoMemory;
    g.open_databases = static_cast<OpenDatabaseEntry*>(table);
    g.initialised = true;
    return kOk;
}

void dd_deinitialise() {
    DictionaryConnections& g = g_connections;
    while (g.dataservers != nullptr) {
        DataServerElement* element = g.dataservers;
        // The link has to be read before the element holding it is freed.
        g.dataservers = element->next;
        dic_memory_free(element->slots);
        dic_memory_free(element);
    }
    dic_memory_free(g.open_databases);
    g.open_databases = nullptr;
    g.open_count = 0;
    g.initialised = false;
    g.current_connection = nullptr;
}

DataServerElement* find_element(const char* server_name, const char* zone_name) {
    for (DataServerElement* e = g_connections.dataservers; e != nullptr; e = e->next) {
        if (same_name(e->server_name, server_name) && same_name(e->zone_name, zone_name)) return e;
    }
    return nullptr;
}

DataServerElement* new_element(const char* server_name, const char* zone_name) {
    auto* element = static_cast<DataServerElement*>(zeroed(sizeof(DataServerElement)));
    // One slot for each database that could be open, the same number as the shared table has
    // entries.
    size_t slots = sizeof(DataServerSlot) * static_cast<size_t>(g_connections.max_open_databases);
    auto* table = static_cast<DataServerSlot*>(zeroed(slots));
    // Either allocation may have failed alone, so both are released here; the list is touched only
    // after both succeeded.
    if (element == nullptr || table == nullptr) {
        dic_memory_free(element);
        dic_memory_free(table);
        return nullptr;
    }
    copy_name(element->server_name, server_name, kNameSize);
    copy_name(element->zone_name, zone_name, kNameSize);
    element->slots = table;
    element->next = g_connections.dataservers;
    g_connections.dataservers = element;
    return element;
}

}  // namespace

MemoryDictionary* find_open_dictionary(int32_t database) {
    DictionaryConnection* current = g_connections.current_connection;
    DatabaseListItem* item = current != nullptr ? find_database_item(current, database) : nullptr;
    return item != nullptr ? item->entry->slot->dictionary : get_database(database);
}

DictionaryConnections& dd_connections() { return g_connections; }

void set_max_open_databases(int count) { g_connections.max_open_databases = count; }

ResultCode dd_open_connection(DictionaryConnection** out, uint32_t network_connection,
                              const char* server_name, const char* zone_name, uint8_t format,
                              const char* user_name, int16_t privilege_level) {
    *out = nullptr;
    DictionaryConnections& g = g_connections;
    if (!g.initialised) {
        ResultCode code = dd_initialise();
        if (code != kOk) return code;
    }
    auto* c = static_cast<DictionaryConnection*>(zeroed(sizeof(DictionaryConnection)));
    // A failed connection allocation leaves the element null as well, so the one test below covers
    // both failures.
    DataServerElement* element = c == nullptr ? nullptr : find_element(server_name, zone_name);
    if (c != nullptr && element == nullptr) element = new_element(server_name, zone_name);
    if (element == nullptr) {
        dic_memory_free(c);
        // With no connection in the list, no later close would release the table set up above.
        if (g.connection_list == nullptr) dd_deinitialise();
        return kDictionaryBlockNoMemory;
    }
    // Starts the object in the cleared memory and resets its fields, so the assignments must come
    // after it.
    new (c) DictionaryConnection{};
    c->network_connection = network_connection;
    c->element = element;
    c->state = kIdle;
    c->format = format;
    c->privilege_level = privilege_level;
    copy_name(c->user_name, user_name, kNameSize);
    c->next = g.connection_list;
    g.connection_list = c;
    *out = c;
    return kOk;
}

ResultCode dd_close_connection(DictionaryConnection* connection) {
    if (connection == nullptr) return kOk;
    DictionaryConnections& g = g_connections;
    dic_memory_free(connection->answer_buffer);
    connection->answer_buffer = nullptr;
    while (connection->database_count > 0) {
        DatabaseListItem& item = connection->databases[0];
        // Makes the next close the last one for this item, however often the database was opened.
        // The loop relies on that close removing the item from the array.
        item.use_count = 1;
        dd_close_database(connection, item.entry->slot->database_id);
    }
    dic_memory_free(connection->databases);
    // Walking the address of each link lets the head and a middle connection be unlinked in the
    // same way.
    for (DictionaryConnection** at = &g.connection_list; *at != nullptr; at = &(*at)->next) {
        if (*at == connection) {
            *at = connection->next;
            break;
        }
    }
    // find_open_dictionary would otherwise follow a pointer to freed memory.
    if (g.current_connection == connection) g.current_connection = nullptr;
    dic_memory_free(connection);
    if (g.connection_list == nullptr) dd_deinitialise();
    return kOk;
}

int32_t dd_connection_version(const DictionaryConnection* connection) {
    return connection->version;
}

bool is_mem_connection(const DictionaryConnection* connection) {
    return connection->network_connection != 0 && connection->element == internal_element();
}

DataServerElement* internal_element() {
    return find_element(kInternalServerName, kInternalZoneName);
}

DatabaseListItem* find_database_item(DictionaryConnection* connection, int32_t database_id) {
    for (uint16_t i = 0; i < connection->database_count; ++i) {
        DatabaseListItem& item = connection->databases[i];
        if (item.entry->slot->database_id == database_id) return &item;
    }
    return nullptr;
}

void raise_versions(const DataServerSlot* slot) {
    for (DictionaryConnection* c = g_connections.connection_list; c != nullptr; c = c->next) {
        for (uint16_t i = 0; i < c->database_count; ++i) {
            if (c->databases[i].entry->slot == slot) {
                ++c->version;
                // Leaves the inner loop so that a connection's version rises by at most one per
                // call, however many of its items use the slot.
                break;
            }
        }
    }
}

}  // namespace qx::dd

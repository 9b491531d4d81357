#include "server/answers/dictionary_connections.h"

#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/memory/dictionary_orders.h"
#include "query/process/server_process.h"
#include "server/bridges/server_bridges.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"

namespace qx {

namespace {

DictionaryConnection* connection_of(void* dictionary_connection) {
    return static_cast<DictionaryConnection*>(dictionary_connection);
}

// The open dictionary whose block holds the description, and its address there.
const MemoryDictionary* dictionary_of(const TableDescription* description, DicAddress* head) {
    const auto* p = reinterpret_cast<const uint8_t*>(description);
    dd::DictionaryConnections& g = dd::dd_connections();
    for (dd::DataServerElement* e = g.dataservers; p != nullptr && e != nullptr; e = e->next) {
        for (int i = 0; i < g.max_open_databases; ++i) {
            const MemoryDictionary* d = e->slots[i].dictionary;
            if (e->slots[i].database_id == 0 || p < d->block + dic::kBumpArea ||
                p >= d->block + dic_length(d)) {
                continue;
            }
            *head = dic_address(static_cast<size_t>(p - d->block));
            return d;
        }
    }
    return nullptr;
}

ResultCode close_process_dictionary(void* dictionary_connection) {
    return dd::dd_close_connection(connection_of(dictionary_connection));
}

uint32_t process_dictionary_version(void* dictionary_connection) {
    if (dictionary_connection == nullptr) return 0;
    return static_cast<uint32_t>(dd::dd_connection_version(connection_of(dictionary_connection)));
}

}  // namespace

ResultCode connect_process_dictionary(void** dictionary_connection) {
    DictionaryConnection* c = nullptr;
    ResultCode code = dd::dd_open_connection(&c, 0, dd::kInternalServerName,
                                             dd::kInternalZoneName, 1, "System", 1);
    *dictionary_connection = c;
    return code;
}

ResultCode process_table_description(void* dictionary_connection, int32_t database,
                                     uint32_t object, TableDescription** out) {
    *out = nullptr;
    dd::OpenDatabaseEntry* entry = nullptr;
    if (dictionary_connection == nullptr) return kDatabaseNotOpen;
    ResultCode code = dd::dd_resolve_database(connection_of(dictionary_connection), &entry,
                                              nullptr, database);
    if (code != kOk) return code;
    if (dic::word_kind(object) != dic::kKindTable) return kUnknownDatabaseObject;
    const uint8_t* head = nullptr;
    code = dd::dd_describe(entry, object, 0, &head);
    if (code != kOk) return code;
    *out = reinterpret_cast<TableDescription*>(const_cast<uint8_t*>(head));
    return kOk;
}

int32_t description_row_length(const TableDescription* description) {
    DicAddress head = 0;
    const MemoryDictionary* d = dictionary_of(description, &head);
    const uint8_t* stat = d == nullptr ? nullptr : stat_entry(d, dic_field32(d, head, dic::kTabStatEntry));
    return stat == nullptr ? 0 : load_le16(stat + dic::kStatRowSize);
}

int32_t description_column_count(const TableDescription* description) {
    DicAddress head = 0;
    const MemoryDictionary* d = dictionary_of(description, &head);
    if (d == nullptr) return 0;
    return int32_t{dic_field16(d, head, dic::kTabSimpleCount)} +
           dic_field16(d, head, dic::kTabCompoundCount);
}

const char* description_name(const TableDescription* description) {
    DicAddress head = 0;
    const MemoryDictionary* d = dictionary_of(description, &head);
    return d == nullptr ? "" : obj_name(d, head);
}

bool connection_database_open(uint32_t connection, int32_t database) {
    for (int32_t slot = 0; slot < server_global.process_capacity; ++slot) {
        const ServerProcess* process = list_index(slot);
        if (process == nullptr || process->connection != connection ||
            process->dictionary_connection == nullptr) {
            continue;
        }
        if (dd::find_database_item(connection_of(process->dictionary_connection), database) != nullptr) {
            return true;
        }
    }
    return false;
}

void install_dictionary_connections() {
    ServerBridges b{};
    b.pro_connect_data_dict = connect_process_dictionary;
    b.dd_close_connection = close_process_dictionary;
    b.dd_connection_version = process_dictionary_version;
    b.get_table_description = process_table_description;
    b.table_row_length = description_row_length;
    b.table_column_count = description_column_count;
    b.table_name = description_name;
    b.database_open = connection_database_open;
    register_server_bridges(b);
}

}  // namespace qx

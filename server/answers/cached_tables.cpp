#include "server/answers/cached_tables.h"

#include "datadic/cache/table_cache.h"
#include "isam/blocks/block_file.h"
#include "query/process/query_tables.h"
#include "server/bridges/server_bridges.h"
#include "server/core/core_bridges.h"

namespace qx {

namespace {

int32_t table_number(const QueryObject* entry) {
    return static_cast<int32_t>(object_id(entry->object));
}

}  // namespace

ResultCode open_entry_table(ServerProcess*, QueryObject* entry) {
    IsamTable* table = nullptr;
    const Result32 result = dd::open_table(&table, entry->database, table_number(entry), 0);
    const ResultCode code = result_primary(result);
    if (code != 0 && code != kObjectInUse) return code;
    entry->table = table;
    entry->set_id = table->data_file->set_id;
    entry->object_set_id = table->index_file->set_id;
    return code;
}

int32_t close_entry_table(QueryObject* entry) {
    return dd::close_table(entry->database, table_number(entry));
}

void forget_entry_table(QueryObject* entry) {
    dd::forget_table(entry->database, table_number(entry));
}

void set_entry_table_altered(QueryObject* entry, int altered) {
    dd::set_table_altered(entry->database, table_number(entry), altered);
}

void install_cached_tables() {
    ServerBridges b{};
    b.open_table = open_entry_table;
    b.close_table = close_entry_table;
    b.forget_table = forget_entry_table;
    b.set_table_altered = set_entry_table_altered;
    register_server_bridges(b);
    DataServerBridges core{};
    core.exit_isam_cache = dd::exit_isam_cache;
    register_data_server_bridges(core);
}

}  // namespace qx

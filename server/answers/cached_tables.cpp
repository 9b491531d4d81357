#include "server/answers/cached_tables.h"

#include "datadic/cache/table_cache.h"
#include "isam/blocks/block_file.h"
#include "query/process/query_tables.h"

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
    // The first lock mode (object set, where record locks live) is the data file's;
    // the second (the table's set) the index file's.
    entry->set_id = table->index_file->set_id;
    entry->object_set_id = table->data_file->set_id;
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

// Reloading an altered table's index descriptions is not served yet.
ResultCode reload_entry_indexes(QueryObject*) {
    return kOk;
}

}  // namespace qx

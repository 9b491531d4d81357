// The row functions over blob columns.
#include "isam/blobs/blob_columns.h"

#include "isam/blobs/blob_store.h"
#include "trans/hooks/server_services.h"

namespace qx {

namespace {

int column_count(const void* table) {
    // A null table counts as having no columns, so the loops below do nothing for it.
    return table != nullptr ? description_column_count(table) : 0;
}

// The type is looked at only after the description has filled in the column.
bool blob_column(const void* table, int number, RowColumn* out) {
    return description_column(table, number, out) != 0 && is_blob(type_code(out->type));
}

ResultCode delete_one(TransactionHandle transaction, BlobReference* reference, int32_t database, void*) {
    return delete_blob(transaction, reference, database);
}

}  // namespace

ResultCode do_to_blobs_in_row(ServerProcess* process, const void* table, uint8_t* row,
                              BlobRowFunction function, void* data, int32_t database) {
    const TransactionHandle transaction =
        static_cast<TransactionHandle>(server_process_field(process, kSpTransaction));
    const int count = column_count(table);
    for (int i = 0; i < count; ++i) {
        RowColumn column{};
        // The column test comes first, so the indicator byte is read only at the offset of a blob
        // column.
        if (!blob_column(table, i, &column) || row[column.indicator_offset] != 0) continue;
        // Points into the caller's row, so whatever the function changes in the reference changes
        // the row itself.
        auto* reference = reinterpret_cast<BlobReference*>(row + column.value_offset);
        const ResultCode code = function(transaction, reference, database, data);
        // Nothing is undone here: when the second of three blobs fails, the first has been
        // processed and the third is untouched.
        if (code != 0) return code;
    }
    return kOk;
}

ResultCode delete_blobs_in_row(ServerProcess* process, const void* table, uint8_t* row,
                               int32_t database) {
    return do_to_blobs_in_row(process, table, row, &delete_one, nullptr, database);
}

int table_has_blobs(const void* table) {
    // Looks at the description only, so a table counts even if its rows hold no blob value.
    const int count = column_count(table);
    for (int i = 0; i < count; ++i) {
        RowColumn column{};
        if (blob_column(table, i, &column)) return 1;
    }
    return 0;
}

int32_t table_record_size(const void* table) {
    return table != nullptr ? description_record_size(table) : 0;
}

}  // namespace qx

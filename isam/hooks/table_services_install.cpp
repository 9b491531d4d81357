// The ISAM layer's entries in the table services of backup and restore. Through them
// an OpenTable is the IsamTable the open-table cache hands out and an
// ObjectDescription is the table description of the blob columns' point.
#include <cstring>

#include "common/memory/server_memory.h"
#include "isam/blobs/blob_columns.h"
#include "isam/blobs/blob_enumeration.h"
#include "isam/blobs/blob_store.h"
#include "isam/hooks/isam_install.h"
#include "isam/rows/row_operations.h"
#include "trans/backup/table_services.h"

namespace qx {

namespace {

IsamTable* isam_of(OpenTable* table) { return reinterpret_cast<IsamTable*>(table); }

int has_blobs(const ObjectDescription* description) { return table_has_blobs(description); }

int32_t record_size(const ObjectDescription* description) { return table_record_size(description); }

int seq_first(OpenTable* table, IsamScan** scan, uint8_t* row) {
    *scan = nullptr;
    return SeqFirst(isam_of(table), scan, row);
}

// The caller's walk over the blobs of a row, in the form the row functions call.
struct RowWalk {
    BlobRowFn fn;
    void* data;
};

ResultCode visit_blob(TransactionHandle, BlobReference* reference, int32_t database, void* data) {
    const auto* walk = static_cast<const RowWalk*>(data);
    return walk->fn(walk->data, reference->bytes, database);
}

ResultCode blobs_in_row(ServerProcess* process, const ObjectDescription* description, const void* row,
                        BlobRowFn fn, void* data, int32_t database) {
    RowWalk walk{fn, data};
    // The walk only reads the row: the references are handed on as they stand.
    return do_to_blobs_in_row(process, description, static_cast<uint8_t*>(const_cast<void*>(row)), &visit_blob,
                              &walk, database);
}

ResultCode open_blob_file(SystemFile* file, const uint8_t* reference, int32_t database) {
    BlobReference copy;
    std::memcpy(copy.bytes, reference, sizeof(copy.bytes));
    return open_blob(file, &copy, database);
}

// The enumeration lives in server memory from enum_blobs to enum_blobs_free.
ResultCode start_enumeration(BlobEnumeration** state, int purpose, int32_t database, int32_t group, int type) {
    *state = static_cast<BlobEnumeration*>(sql_calloc(1, sizeof(BlobEnumeration)));
    if (*state == nullptr) return kServerNoMemory;
    const ResultCode code = enum_blobs(*state, purpose, database, group, type);
    if (code != 0) {
        enum_blobs_free(*state);
        sql_free(*state);
        *state = nullptr;
    }
    return code;
}

void reset_enumeration(BlobEnumeration* state) {
    if (state != nullptr) enum_blobs_reset(state);
}

void free_enumeration(BlobEnumeration* state) {
    if (state == nullptr) return;
    enum_blobs_free(state);
    sql_free(state);
}

}  // namespace

void install_isam_table_services() {
    TableServices s;
    s.table_has_blobs = &has_blobs;
    s.calc_record_size = &record_size;
    s.SeqFirst = &seq_first;
    s.SeqNext = &SeqNext;
    s.SeqClose = &SeqClose;
    s.SeqErr = &SeqErr;
    s.do_to_blobs_in_row = &blobs_in_row;
    s.open_blob = &open_blob_file;
    s.write_header = &write_header;
    s.enum_blobs = &start_enumeration;
    s.enum_next_blob = &enum_next_blob;
    s.enum_blobs_reset = &reset_enumeration;
    s.enum_blobs_free = &free_enumeration;
    register_table_services(s);
}

void uninstall_isam_table_services() {
    unregister_table_services();
}

}  // namespace qx

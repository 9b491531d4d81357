/*
 * Forwards each ts_ call through one shared record of function pointers and answers a fixed
 * default where the member is null. The member is tested at every call, so registering or
 * unregistering takes effect with the next one. Simple questions default to 0, while work whose
 * absence must be noticed reports kServerNotInitialized.
 */
#include "trans/backup/table_services.h"

namespace qx {

namespace {

TableServices services{};

}  // namespace

void register_table_services(const TableServices& s) {
    // Replaces the whole record: members left null in the new one do not keep their earlier
    // functions.
    services = s;
}
void unregister_table_services() {
    services = TableServices{};
}

int ts_table_has_blobs(const ObjectDescription* description) {
    return services.table_has_blobs ? services.table_has_blobs(description) : 0;
}
int32_t ts_calc_record_size(const ObjectDescription* description) {
    return services.calc_record_size ? services.calc_record_size(description) : 0;
}
int ts_SeqFirst(OpenTable* table, IsamScan** scan, uint8_t* row) {
    // A 0 alone looks like an empty table; the caller tells the two apart through ts_SeqErr. The
    // scan is set to null so that it is never left undefined.
    if (services.SeqFirst == nullptr) {
        *scan = nullptr;
        return 0;
    }
    return services.SeqFirst(table, scan, row);
}
int ts_SeqNext(IsamScan* scan, uint8_t* row) {
    return services.SeqNext ? services.SeqNext(scan, row) : 0;
}
int ts_SeqClose(IsamScan* scan) {
    return services.SeqClose ? services.SeqClose(scan) : 1;
}
ResultCode ts_SeqErr() {
    return services.SeqErr ? services.SeqErr() : kServerNotInitialized;
}
ResultCode ts_do_to_blobs_in_row(ServerProcess* process, const ObjectDescription* description,
                              const void* row, BlobRowFn fn, void* data, int32_t database) {
    return services.do_to_blobs_in_row
               ? services.do_to_blobs_in_row(process, description, row, fn, data, database)
               : kServerNotInitialized;
}
ResultCode ts_open_blob(SystemFile* file, const uint8_t* reference, int32_t database) {
    return services.open_blob ? services.open_blob(file, reference, database) : kServerNotInitialized;
}
ResultCode ts_write_header(SystemFile* file) {
    return services.write_header ? services.write_header(file) : kServerNotInitialized;
}
ResultCode ts_enum_blobs(BlobEnumeration** state, int purpose, int32_t database, int32_t group,
                      int type) {
    if (services.enum_blobs == nullptr) {
        *state = nullptr;
        return kServerNotInitialized;
    }
    return services.enum_blobs(state, purpose, database, group, type);
}
int ts_enum_next_blob(BlobEnumeration* state, int32_t* device, int32_t* medium, char* path, size_t size,
                   ResultCode* error) {
    // The 0 also means the end of the walk, so the error has to be set for the caller to see the
    // difference.
    if (services.enum_next_blob == nullptr) {
        *error = kServerNotInitialized;
        return 0;
    }
    return services.enum_next_blob(state, device, medium, path, size, error);
}
void ts_enum_blobs_reset(BlobEnumeration* state) {
    if (services.enum_blobs_reset) services.enum_blobs_reset(state);
}
void ts_enum_blobs_free(BlobEnumeration* state) {
    if (services.enum_blobs_free) services.enum_blobs_free(state);
}

}  // namespace qx

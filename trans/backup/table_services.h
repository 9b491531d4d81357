// Registration point through which backup and restore reach the tables and blob files
// of the storage layer and the row size of a table description (higher layers): the
// table's blob columns, a sequential scan of its rows, the blobs of a row, opening a
// blob file, and the enumeration of the blob files on a location. Descriptions and
// open tables come through the dictionary's point (hooks/dictionary_services.h).
//
// Defaults until the storage layer registers (and after unregister_table_services):
// no table has blob columns, a record size of 0, a scan finds no row and SeqErr
// answers kServerNotInitialized (-12846), every other call fails with it; closing
// answers 1 and freeing accepts anything. A partly filled record is allowed: a null
// member answers its default.
//
// The members carry the storage layer's own names and, where it has them, its
// signatures (SeqNext, SeqClose, SeqErr register as they are); the calls through the
// point are prefixed ts_ so they never collide with the storage layer's functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "values/blob_reference.h"

namespace qx {

struct ObjectDescription;
struct OpenTable;
struct ServerProcess;
struct SystemFile;
struct IsamScan;         // the storage layer's scan of a table
struct BlobEnumeration;  // the storage layer's walk over blob files

// The reference's blob id (values/blob_reference.h): u32 big-endian.
inline constexpr size_t kBlobReferenceId = blob_ref::kBlobId;

// Called for every non-null blob column of a row: the column's reference
// (kBlobReferenceSize bytes) and the database; a non-zero result stops the walk and is
// returned.
using BlobRowFn = ResultCode (*)(void* data, const uint8_t* reference, int32_t database);

struct TableServices {
    // 1 when a column has a blob type (19 or 20).
    int (*table_has_blobs)(const ObjectDescription* description) = nullptr;
    // The table's row size in bytes.
    int32_t (*calc_record_size)(const ObjectDescription* description) = nullptr;
    // 1 with the first row in the buffer; 0 at the end or on error (SeqErr tells).
    int (*SeqFirst)(OpenTable* table, IsamScan** scan, uint8_t* row) = nullptr;
    int (*SeqNext)(IsamScan* scan, uint8_t* row) = nullptr;
    int (*SeqClose)(IsamScan* scan) = nullptr;
    // The last scan error; the end-of-data codes answer 0.
    ResultCode (*SeqErr)() = nullptr;
    ResultCode (*do_to_blobs_in_row)(ServerProcess* process, const ObjectDescription* description,
                                     const void* row, BlobRowFn fn, void* data,
                                     int32_t database) = nullptr;
    ResultCode (*open_blob)(SystemFile* file, const uint8_t* reference, int32_t database) = nullptr;
    ResultCode (*write_header)(SystemFile* file) = nullptr;
    // Starts a walk over the blob files of the location; *state is the storage
    // layer's, freed by enum_blobs_free.
    ResultCode (*enum_blobs)(BlobEnumeration** state, int purpose, int32_t database,
                             int32_t group, int type) = nullptr;
    // 1 with the next file: its device, medium and path relative to the device; 0 at
    // the end, or on error with *error.
    int (*enum_next_blob)(BlobEnumeration* state, int32_t* device, int32_t* medium, char* path,
                          size_t size, ResultCode* error) = nullptr;
    void (*enum_blobs_reset)(BlobEnumeration* state) = nullptr;
    void (*enum_blobs_free)(BlobEnumeration* state) = nullptr;
};

void register_table_services(const TableServices& services);
void unregister_table_services();

int ts_table_has_blobs(const ObjectDescription* description);
int32_t ts_calc_record_size(const ObjectDescription* description);
int ts_SeqFirst(OpenTable* table, IsamScan** scan, uint8_t* row);
int ts_SeqNext(IsamScan* scan, uint8_t* row);
int ts_SeqClose(IsamScan* scan);
ResultCode ts_SeqErr();
ResultCode ts_do_to_blobs_in_row(ServerProcess* process, const ObjectDescription* description,
                              const void* row, BlobRowFn fn, void* data, int32_t database);
ResultCode ts_open_blob(SystemFile* file, const uint8_t* reference, int32_t database);
ResultCode ts_write_header(SystemFile* file);
ResultCode ts_enum_blobs(BlobEnumeration** state, int purpose, int32_t database, int32_t group,
                      int type);
int ts_enum_next_blob(BlobEnumeration* state, int32_t* device, int32_t* medium, char* path, size_t size,
                   ResultCode* error);
void ts_enum_blobs_reset(BlobEnumeration* state);
void ts_enum_blobs_free(BlobEnumeration* state);

}  // namespace qx

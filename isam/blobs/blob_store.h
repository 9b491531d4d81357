// The blob file store: every value of the blob types (19, 20) is a host file of its
// own on a device of its database's blob location, named by its id "%08x.tmp" while
// no row holds it and "%08x.bin" once a row does; the row keeps a 64-byte
// BlobReference (values/blob_reference.h). Creation, reading and writing work on the
// files directly; insertion and deletion rename them under the row's transaction
// (rm_rename), and ".tmp" files are removed later by the deferred-deletion queue
// (deletion_queue.h).
//
// Invariants (code cites them by number):
// 1. A new id is free under both names on every device of the location, so neither
//    a rename nor open_blob's fallback can meet another blob's file.
// 2. Only temporary blobs are written: write_blob never opens a ".bin" file.
// 3. The bytes of a blob are on disk before its rename to ".bin" is logged, so a
//    committed row never points at a short file.
// 4. A ".tmp" file is deleted only once the rename that made it (if any) can no
//    longer be undone: its transaction has ended and the log is on disk up to its
//    end; and never while a later queue entry names the same blob.
// 5. Every offset into a blob file is the reference's header size plus the blob
//    offset; the server's references have header size 0.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/transaction_manager.h"
#include "values/blob_reference.h"

namespace qx {

inline constexpr uint16_t kBlobKindStoreBit = 2;   // insertion and deletion need it
inline constexpr uint32_t kBlobCopyPiece = 32000;  // copy_blob's pieces
inline constexpr uint32_t kBlobCopyBuffer = 65536;

// Starts the store: id start value and counter, an empty queue. 0.
ResultCode ds_init_blobs();
// One pass over the queue: entries of ended transactions are deleted, those of live
// ones dropped with their files left (logged); the queue is freed. Safe when the
// store was never started.
void ds_exit_blobs();
// One deletion step when the queue's first entry is older than the timeout; the
// work done (1 or 0).
int ds_poll_blobs();

// Fills the descriptor of the blob file of the database: type 2, current storage.
void set_blob_fdb(FileDescriptorBlock* fdb, int32_t database, int temporary, uint32_t blob_id);

// Creates a temporary blob of `length` bytes whose first data_length bytes are
// given, fills the reference and queues it for deletion (transaction 255).
ResultCode new_blob(BlobReference* reference, int32_t database, uint32_t length,
                    const void* data, uint32_t data_length);
// Reads length bytes at the offset; the file's size in *file_size when asked.
ResultCode read_blob(const BlobReference* reference, int32_t database, int64_t* file_size,
                     uint32_t offset, uint32_t length, void* buffer);
// Writes a piece of a temporary blob; a permanent one is -10114 (invariant 2).
ResultCode write_blob(const BlobReference* reference, int32_t database, uint32_t offset,
                      uint32_t length, const void* data);
// Replaces the reference by one to a new temporary copy of the blob.
ResultCode copy_blob(BlobReference* reference, int32_t database);
// Opens the blob file the reference names, the other name when that one is missing
// (a rename may have happened meanwhile); the caller closes it (close_system_file).
ResultCode open_blob(SystemFile* file, const BlobReference* reference, int32_t database);
// The store's file header: none (header size 0), nothing written; 0.
ResultCode write_header(SystemFile* file);

// Makes the blob permanent for a row of the transaction (a permanent one is copied
// first, so two rows never share a file): -12457 for a reference of another kind.
ResultCode insert_blob(TransactionHandle transaction, BlobReference* reference, int32_t database);
// Makes the blob temporary again and queues it with the transaction: -10114 for a
// reference of another kind.
ResultCode delete_blob(TransactionHandle transaction, BlobReference* reference, int32_t database);

// The data server's blob reader (ConversionControl::blob_reader): up to *length bytes
// from the offset; *length becomes the bytes remaining from the offset; 12106 when
// more remained than fitted.
int16_t get_ds_blob_data(const void* reference, uint32_t offset, void* destination,
                         uint32_t* length);

}  // namespace qx

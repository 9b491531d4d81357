// Blob files as files: naming, opening with the rename fallback, creation, pieces,
// copies and the data server's blob reader.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "isam/blobs/blob_internal.h"
#include "isam/blobs/blob_store.h"
#include "isam/blobs/deletion_queue.h"
#include "trans/devices/device_manager.h"
#include "trans/files/blob_names.h"
#include "trans/files/location_manager.h"
#include "trans/files/system_files.h"

namespace qx {

namespace {

// Ids tried before new_blob gives up: the counter's 13 bits once round.
constexpr int kIdTries = 8192;

const uint8_t* image(const FileDescriptorBlock* fdb) {
    return reinterpret_cast<const uint8_t*>(fdb);
}

// Codes inside this range are ids the error registry handed out earlier, so they already describe
// a registered failure.
bool registered(ResultCode code) {
    return code >= kFirstErrorId && code <= kLastErrorId;
}

// The header size is widened to 64 bits before the addition, so an offset near 4 GB doesn't wrap.
int64_t data_position(const BlobReference* reference, uint32_t offset) {
    return int64_t{blob_ref_header_size(*reference)} + offset;
}

// Reads exactly `length` bytes at the position.
ResultCode read_exactly(SystemFile* file, int64_t position, void* buffer, uint32_t length) {
    int64_t size = length;
    const ResultCode code = dev_read(file->file, position, buffer, &size, length);
    return code == 0 ? kOk : blob_file_error(code, kOpRead, &file->fdb);
}

ResultCode write_at(SystemFile* file, int64_t position, const void* data, uint32_t length) {
    // An empty piece never reaches the device; copy_blob relies on this when it has new_blob
    // create a file with null data.
    if (length == 0) return kOk;
    const ResultCode code = dev_write(file->file, position, data, length);
    return code == 0 ? kOk : blob_file_error(code, kOpWrite, &file->fdb);
}

// Closes the file; the first failure wins.
ResultCode close_blob(SystemFile* file, ResultCode code) {
    // The descriptor is copied before the close, so a failed close can still be reported against
    // the file, whatever closing does to *file.
    const FileDescriptorBlock fdb = file->fdb;
    const ResultCode closed = close_system_file(file);
    if (code != 0) return code;
    return closed == 0 ? kOk : blob_file_error(closed, kOpClose, &fdb);
}

// An id free under both names (invariant 1) and its temporary file created.
ResultCode create_blob_file(SystemFile* file, int32_t database, uint32_t* blob_id) {
    for (int tries = 0; tries < kIdTries; ++tries) {
        // Every try advances the id counter, so a collision moves on to a different id. Only a
        // name already in use leads to another try; a failed creation ends the search at once.
        const uint32_t id = next_blob_id();
        FileDescriptorBlock other;
        set_blob_fdb(&other, database, 0, id);
        set_blob_fdb(&file->fdb, database, 1, id);
        if (loc_exists(&file->fdb) || loc_exists(&other)) continue;
        file->file = nullptr;
        file->stamp = 0;
        const ResultCode code = create_system_file(file);
        if (code != 0) return blob_file_error(code, kOpCreate, &file->fdb);
        *blob_id = id;
        return kOk;
    }
    return blob_file_error(kFileExists, kOpCreate, &file->fdb);
}

// Removes a file just made whose filling failed.
void remove_blob_file(FileDescriptorBlock* fdb) {
    if (loc_delete(fdb) != 0) loc_error(nullptr, nullptr, nullptr);
}

}  // namespace

// An id that is already registered keeps its registration and is only qualified, so one failure
// isn't registered twice. For a plain code the device manager's last failure is preferred, and the
// code itself is registered only when there is none.
ResultCode blob_file_error(ResultCode code, int operation, const FileDescriptorBlock* fdb) {
    int32_t id = code;
    if (!registered(code)) {
        id = reg_prev_device_error(image(fdb));
        if (id == 0) id = reg_file_error(code, operation, image(fdb));
    }
    return static_cast<ResultCode>(qualify_device_error(id, kSystemIoError));
}

// Callers test the raw code of the open or delete here first and pass it to blob_file_error
// afterwards, because that call replaces the code by a qualified one.
bool blob_file_missing(ResultCode code) {
    if (code == kFileNotFound) return true;
    return registered(code) && system_error(code) == ENOENT;
}

void set_blob_fdb(FileDescriptorBlock* fdb, int32_t database, int temporary, uint32_t blob_id) {
    set_fdb(fdb, nullptr, database, 0, kCurrentStorage, kFileBlob);
    set_blob_name(fdb, temporary, blob_id);
}

// The code comes back raw so that open_blob can test it for a missing file; other callers pass it
// to blob_file_error themselves. The descriptor stays filled after a failure and names the file in
// that error.
ResultCode open_blob_name(SystemFile* file, int32_t database, int temporary, uint32_t blob_id) {
    set_blob_fdb(&file->fdb, database, temporary, blob_id);
    file->file = nullptr;
    file->stamp = 0;
    return open_system_file(file);
}

ResultCode open_blob(SystemFile* file, const BlobReference* reference, int32_t database) {
    const int temporary = blob_ref_temporary(*reference) != 0 ? 1 : 0;
    const uint32_t id = blob_ref_id(*reference);
    ResultCode code = open_blob_name(file, database, temporary, id);
    // Only a missing file leads to the other name; any other failure is returned at once. A
    // temporary reference with id 0x00080005 tries 00080005.tmp, then 00080005.bin. If both fail,
    // the error names the second.
    if (code != 0 && blob_file_missing(code)) {
        code = open_blob_name(file, database, !temporary, id);
    }
    return code == 0 ? kOk : blob_file_error(code, kOpOpen, &file->fdb);
}

ResultCode write_header(SystemFile*) {
    return kOk;
}

// The file is created, filled and closed before it is queued, and *reference is assigned only when
// all of that succeeded, so a failed call leaves the caller's reference as it was.
ResultCode new_blob(BlobReference* reference, int32_t database, uint32_t length,
                    const void* data, uint32_t data_length) {
    SystemFile file{};
    uint32_t id = 0;
    ResultCode code = create_blob_file(&file, database, &id);
    if (code != 0) return code;
    // Data beyond the blob's length is cut off, and missing data is not padded: with length 1000
    // and data_length 100 the file gets 100 bytes, while the reference records 1000. write_blob
    // supplies the rest.
    code = write_at(&file, 0, data, std::min(length, data_length));
    code = close_blob(&file, code);
    BlobReference made;
    init_blob_reference(&made);
    set_blob_ref_kind(made, kServerBlobKind);
    set_blob_ref_length(made, length);
    set_blob_ref_database(made, static_cast<uint32_t>(database));
    set_blob_ref_id(made, id);
    set_blob_ref_temporary(made, 1);
    // The entry belongs to no transaction, so only the timeout holds it back. If a row takes the
    // blob before then, the file is named ".bin" and the queue finds no ".tmp" to delete.
    if (code == 0) code = delete_this_later(kNoTransaction, &made, database);
    if (code != 0) {
        // Without a queue entry nothing would remove the file later, so it is deleted here.
        remove_blob_file(&file.fdb);
        return code;
    }
    *reference = made;
    return kOk;
}

ResultCode read_blob(const BlobReference* reference, int32_t database, int64_t* file_size,
                     uint32_t offset, uint32_t length, void* buffer) {
    SystemFile file{};
    ResultCode code = open_blob(&file, reference, database);
    if (code != 0) return code;
    // The size is stored before any read, so a call with length 0 serves to ask for the file size
    // alone.
    if (file_size != nullptr) *file_size = dev_eof(file.file);
    if (length > 0) code = read_exactly(&file, data_position(reference, offset), buffer, length);
    return close_blob(&file, code);
}

ResultCode write_blob(const BlobReference* reference, int32_t database, uint32_t offset,
                      uint32_t length, const void* data) {
    if (blob_ref_temporary(*reference) == 0) return kFunctionNotImplemented;
    SystemFile file{};
    // Opening without the fallback keeps invariant 2: if a row has made the blob permanent since
    // the reference was taken, this fails as a missing file instead of writing into the ".bin".
    ResultCode code = open_blob_name(&file, database, 1, blob_ref_id(*reference));
    if (code != 0) return blob_file_error(code, kOpOpen, &file.fdb);
    code = write_at(&file, data_position(reference, offset), data, length);
    return close_blob(&file, code);
}

// The copy is created and queued first, then both files are opened and the bytes moved piece by
// piece. The caller's reference changes only after both files closed without error.
ResultCode copy_blob(BlobReference* reference, int32_t database) {
    auto* buffer = static_cast<uint8_t*>(sql_malloc(kBlobCopyBuffer));
    if (buffer == nullptr) return kServerNoMemory;
    const uint32_t length = blob_ref_length(*reference);
    BlobReference copy;
    ResultCode code = new_blob(&copy, database, length, nullptr, 0);
    SystemFile source{};
    SystemFile target{};
    if (code == 0) code = open_blob(&source, reference, database);
    if (code == 0) {
        code = open_blob_name(&target, database, 1, blob_ref_id(copy));
        if (code != 0) code = blob_file_error(code, kOpOpen, &target.fdb);
    }
    for (uint32_t done = 0; code == 0 && done < length;) {
        // A length of 70000 is copied as 32000, 32000 and 6000 bytes. Since a piece is never
        // larger than what is left, done ends exactly at length and can't overflow.
        const uint32_t piece = std::min(length - done, kBlobCopyPiece);
        code = read_exactly(&source, data_position(reference, done), buffer, piece);
        if (code == 0) code = write_at(&target, data_position(&copy, done), buffer, piece);
        done += piece;
    }
    // Both handles start null, so a null one marks a file that was never opened. The code passes
    // through both closes, and the earliest failure is the one returned.
    if (target.file != nullptr) code = close_blob(&target, code);
    if (source.file != nullptr) code = close_blob(&source, code);
    sql_free(buffer);
    // A copy that failed half way stays queued and goes with the timeout.
    if (code == 0) *reference = copy;
    return code;
}

int16_t get_ds_blob_data(const void* reference, uint32_t offset, void* destination,
                         uint32_t* length) {
    BlobReference ref;
    // The reference arrives as untyped bytes, perhaps unaligned inside a row, so it is copied
    // before its fields are read.
    std::memcpy(ref.bytes, reference, sizeof(ref.bytes));
    const uint32_t capacity = *length;
    const uint32_t blob_length = blob_ref_length(ref);
    // An offset at or past the end gives 0 instead of wrapping round to a huge unsigned count.
    const uint32_t remaining = blob_length > offset ? blob_length - offset : 0;
    const uint32_t wanted = std::min(capacity, remaining);
    // For a blob of 100000 bytes, offset 90000 and room for 4096, 4096 bytes are read, *length
    // becomes 10000 and the result is kValueTruncated. With nothing wanted no file is opened. A
    // failed read leaves *length unchanged.
    if (wanted > 0) {
        const ResultCode code = read_blob(&ref, static_cast<int32_t>(blob_ref_database(ref)), nullptr,
                                          offset, wanted, destination);
        if (code != 0) return code;
    }
    *length = remaining;
    return remaining > capacity ? kValueTruncated : kOk;
}

}  // namespace qx

// Checked field access of log records (record_fields.h).
#include "trans/undo/record_fields.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/files/file_names.h"
#include "trans/files/packed_descriptor.h"
#include "trans/log/image_coding.h"
#include "trans/log/log_reader.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

namespace {

using namespace logfmt;

// Every reader below adds these bytes to its minimum length, so a field or image that would run
// into the record's last two bytes is refused.
constexpr int32_t kTrailerSize = 2;

// Returns 0 so that a reader can report the error and fail in one statement.
int corrupt() {
    tm_global_error = kLogFileCorrupted;
    return 0;
}

}  // namespace

uint16_t record_type(const uint8_t* record) {
    return load_le16(record + kType);
}
int32_t record_trn_previous(const uint8_t* record) {
    return static_cast<int32_t>(load_le32(record + kTrnPrevious));
}
int32_t record_set_record(const uint8_t* record) {
    return static_cast<int32_t>(load_le32(record + kSetRecord));
}

// Nothing is loaded until the length covers the fixed part. The image is not copied: data points
// into the record, which must stay in place as long as the fields are used.
int read_image_fields(const uint8_t* record, int32_t length, ImageFields* out) {
    if (length < kImageData + kTrailerSize) return corrupt();
    out->type = load_le16(record + kType);
    out->stamp = load_le32(record + kField20);
    out->set_record = static_cast<int32_t>(load_le32(record + kSetRecord));
    out->address = load_le32(record + kImageAddress);
    out->block_length = load_le32(record + kImageLength);
    out->coded = load_le32(record + kImageCoded);
    out->data = record + kImageData;
    // Cannot go below zero after the first check. A record 100 bytes longer than the fixed part
    // and trailer has room 100, so a coded length of 101 is refused.
    const uint64_t room = static_cast<uint64_t>(length) - kImageData - kTrailerSize;
    // The sum is taken in 64 bits: address 0xFFFFFF00 with length 0x100 gives 0x100000000 and is
    // refused, where 32 bits would wrap to 0.
    if (out->coded > room || out->block_length == 0 ||
        uint64_t{out->address} + out->block_length > UINT32_MAX) {
        return corrupt();
    }
    return 1;
}

int read_grow_fields(const uint8_t* record, int32_t length, uint32_t* stamp, uint32_t* size) {
    if (length < kGrowSize + 4 + kTrailerSize) return corrupt();
    *stamp = load_le32(record + kField20);
    *size = load_le32(record + kGrowSize);
    return 1;
}

int read_fdb_fields(const uint8_t* record, int32_t length, FdbFields* out) {
    if (length < kFdbPacked + kTrailerSize) return corrupt();
    *out = FdbFields{};
    out->type = load_le16(record + kType);
    out->deletion_kind = load_le16(record + kFdbDeletionKind);
    out->link = static_cast<int32_t>(load_le32(record + kFdbLink));
    out->stamp = load_le32(record + kFdbStamp);
    const char* name = reinterpret_cast<const char*>(record + kFdbName);
    // A name that fills the whole field has no terminating zero and is refused. An empty one
    // passes here, and named_fdb refuses it when a caller needs it.
    const size_t n = strnlen(name, logfmt::kFdbNameSize);
    if (n == logfmt::kFdbNameSize) return corrupt();
    if (n > 0) {
        // A name never leads outside its set's folder.
        if (!is_plain_file_name(name, logfmt::kFdbNameSize)) return corrupt();
        // The terminator is not copied; it comes from the clearing of *out above.
        std::memcpy(out->name, name, n);
    }
    const size_t available = static_cast<size_t>(length) - kFdbPacked - kTrailerSize;
    if (from_log_fdb(record + kFdbPacked, available, &out->fdb) != 0) return corrupt();
    if (out->fdb.name[0] == '\0' || !is_plain_file_name(out->fdb.name, logfmt::kFdbNameSize)) return corrupt();
    return 1;
}

// Keeps the record's descriptor and replaces only the file name, giving the file's other name: the
// deletion name of a delete, the new name of a rename.
int named_fdb(const FdbFields& fields, FileDescriptorBlock* out) {
    if (fields.name[0] == '\0') return corrupt();
    *out = fields.fdb;
    std::memset(out->name, 0, sizeof(out->name));
    std::memcpy(out->name, fields.name, strnlen(fields.name, logfmt::kFdbNameSize - 1));
    return 1;
}

int apply_image(int selector, int coding, const ImageFields& fields, uint8_t* block) {
    const int32_t length = static_cast<int32_t>(fields.block_length);
    const int32_t coded = static_cast<int32_t>(fields.coded);
    return coding == 1 ? extract_node(selector, block, length, fields.type, fields.data, coded)
                       : extract_image(selector, block, length, fields.type, fields.data, coded);
}

// Reads through the shared global_buffer, so whatever a caller still held there is overwritten.
int read_fdb_record(int reader, int32_t position, FdbFields* out) {
    if (global_buffer == nullptr) {
        tm_global_error = kInternalError;
        return 0;
    }
    auto* record = reinterpret_cast<uint8_t*>(global_buffer);
    const ResultCode code = rnd_read_log(reader, position, record, kTransactionBufferSize);
    if (code != 0) {
        // The caller expects a record at this position, so the log ending there counts as
        // corruption.
        tm_global_error = code == kEndOfData ? kLogFileCorrupted : code;
        return 0;
    }
    const uint16_t kind = base_type(load_le16(record + kType));
    if (kind != kDeleteSet && kind != kUndeleteSet) return corrupt();
    return read_fdb_fields(record, static_cast<int32_t>(load_le32(record + kLength)), out);
}

// The record's own header gives the length, so that many bytes must be readable. The buffer is
// reused and only ever grows.
int copy_record(RecordCopy* copy, const uint8_t* record) {
    const int32_t length = static_cast<int32_t>(load_le32(record + kLength));
    if (length > copy->capacity) {
        // Allocated before the old buffer is freed: on failure the copy keeps its earlier bytes
        // and capacity.
        auto* grown = static_cast<uint8_t*>(sql_malloc(static_cast<size_t>(length)));
        if (grown == nullptr) {
            tm_global_error = kTransNoMemory;
            return 0;
        }
        sql_free(copy->bytes);
        copy->bytes = grown;
        copy->capacity = length;
    }
    std::memcpy(copy->bytes, record, static_cast<size_t>(length));
    return 1;
}

// The reset leaves no pointer to the freed bytes behind.
void free_record_copy(RecordCopy* copy) {
    sql_free(copy->bytes);
    *copy = RecordCopy{};
}

}  // namespace qx

// Checked reading of the fields of log records read back from a log: every offset and
// length is checked against the record's own length before it is used, and names and
// packed descriptors are checked as the file-name layer checks them (undo_redo.h,
// invariant 3). A record that fails is -12677 (tm_global_error).
#pragma once

#include <cstdint>

#include "trans/files/file_descriptor.h"
#include "trans/log/log_format.h"

namespace qx {

// An image record (types 0x3002 to 0x3004 with their flags).
struct ImageFields {
    uint16_t type;       // as stored, flags included
    uint32_t stamp;      // +20
    int32_t set_record;  // +24
    uint32_t address;    // +28
    uint32_t block_length;
    uint32_t coded;
    const uint8_t* data;  // the coded images
};

// A file-operation record (types 8 to 13).
struct FdbFields {
    uint16_t type;
    uint16_t deletion_kind;
    int32_t link;
    char name[logfmt::kFdbNameSize];  // "" or a plain file name
    uint32_t stamp;
    FileDescriptorBlock fdb;  // the set's descriptor, unpacked
};

// The common head of a transaction record.
uint16_t record_type(const uint8_t* record);
int32_t record_trn_previous(const uint8_t* record);
int32_t record_set_record(const uint8_t* record);

// 1 with the fields, or 0 with -12677.
int read_image_fields(const uint8_t* record, int32_t length, ImageFields* out);
int read_grow_fields(const uint8_t* record, int32_t length, uint32_t* stamp, uint32_t* size);
int read_fdb_fields(const uint8_t* record, int32_t length, FdbFields* out);
// The descriptor with the record's name in place of its own (a deletion or new name);
// 0 with -12677 when the record has no name.
int named_fdb(const FdbFields& fields, FileDescriptorBlock* out);

// Applies the first (undo) or second (redo) image of an image record to the block, by
// the log's coding (1 NodeImage, 0 ImageDelta); 1, or 0 with the manager's error.
int apply_image(int selector, int coding, const ImageFields& fields, uint8_t* block);

// Reads the file-operation record at the position through the reader into the
// transaction system's work buffer and unpacks it; 1, or 0 with the error.
int read_fdb_record(int reader, int32_t position, FdbFields* out);

// A copy of a log record kept while the log moves on under it (the writer's buffer
// is reused after each flush).
struct RecordCopy {
    uint8_t* bytes = nullptr;
    int32_t capacity = 0;
};
// Copies the record (its length checked by the reader); 1, or 0 with -12589.
int copy_record(RecordCopy* copy, const uint8_t* record);
void free_record_copy(RecordCopy* copy);

}  // namespace qx

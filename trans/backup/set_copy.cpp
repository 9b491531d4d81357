// Process 35175: copying a set into a file (backup) or a file into a set (restore),
// one piece of 64 KiB per turn, reading the set's file directly after its cached
// blocks were written (invariants in backup.h).
#include <cerrno>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "trans/backup/backup.h"
#include "trans/backup/backup_files.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/files/system_files.h"
#include "trans/hooks/server_services.h"
#include "trans/ops/ops_support.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr const char kCopySource[] = "trans/tmcopy";
constexpr int kEndProcess = -1;
constexpr int64_t kLargestPosition = 0xFFFFFFFF;

struct CopyData {
    TransactionHandle handle;
    int32_t direction;
    int32_t created;   // the target file was made by this copy
    int32_t finished;  // the last piece was copied
    int64_t count;
    uint32_t set_id;
    uint32_t stamp;    // placed at 48..51 of what is written
    SystemFile other;
    uint8_t buffer[kCopyPiece];
};

CopyData* copy_of(void* block) {
    return process_block_data<CopyData>(block);
}

int fail(void* block, ResultCode code) {
    if (process_block_result(block) == 0) process_block_result(block) = code;
    return kEndProcess;
}

// The set's file with its set checked (a stale id is logged, not crashed on).
ResultCode set_file(uint32_t set_id, DeviceFile** file, int line) {
    if (find_set_by_id(set_id) == nullptr) {
        log_bad_set_id(set_id, kCopySource, line, 0);
        return kInternalError;
    }
    return rm_set_fd(set_id, file);
}

// One piece from the count: read, stamp, write.
int copy_piece(void* block, void*) {
    CopyData* c = copy_of(block);
    ResultCode code = tm_active(c->handle);
    if (code != 0) return fail(block, code);
    DeviceFile* set = nullptr;
    code = set_file(c->set_id, &set, __LINE__);
    if (code != 0) return fail(block, code);
    DeviceFile* source = c->direction == kCopyToFile ? set : c->other.file;
    DeviceFile* target = c->direction == kCopyToFile ? c->other.file : set;
    const FileDescriptorBlock* source_fdb =
        c->direction == kCopyToFile ? rm_get_fdp(c->set_id) : &c->other.fdb;
    const FileDescriptorBlock* target_fdb =
        c->direction == kCopyToFile ? &c->other.fdb : rm_get_fdp(c->set_id);
    int64_t got = kCopyPiece;
    code = dev_read(source, c->count, c->buffer, &got, 0);
    if (code == kFileEndOfFile) {
        got = 0;
        code = 0;
    }
    if (code != 0) return fail(block, device_failure(source_fdb, code, kOpRead));
    if (c->count + got > kLargestPosition) {
        return fail(block, device_failure(target_fdb, EFBIG, kOpWrite));
    }
    // The stamp place of the file: the copy carries the target's own stamp.
    if (c->count <= kStampOffset && c->count + got >= kStampOffset + kStampSize) {
        store_le32(c->buffer + (kStampOffset - c->count), c->stamp);
    }
    if (got > 0) {
        code = dev_write(target, c->count, c->buffer, got);
        if (code != 0) return fail(block, device_failure(target_fdb, code, kOpWrite));
    }
    c->count += got;
    if (got < kCopyPiece) {
        c->finished = 1;
        return kEndProcess;
    }
    return 0;
}

int setup_copy(void* block, int32_t*) {
    ResultCode error = kOk;
    if (add_task(0, &copy_piece, &error) == nullptr) fail(block, error != 0 ? error : kTransNoMemory);
    return 0;
}

// The end (copy_done): a copy into a file is made durable before anyone records it; a
// failed or unfinished copy deletes the file it made.
int copy_done(void* block, int32_t*) {
    CopyData* c = copy_of(block);
    ResultCode result = process_block_result(block);
    if (result == 0 && !c->finished) result = kTransactionAborted;
    if (result == 0) {
        if (c->direction == kCopyToFile) {
            result = sync_new_file(&c->other);
        } else {
            DeviceFile* set = nullptr;
            result = set_file(c->set_id, &set, __LINE__);
            if (result == 0 && dev_sync(set) != 0) result = device_failure(rm_get_fdp(c->set_id), EIO, kOpWrite);
        }
    }
    if (c->other.file != nullptr) {
        const ResultCode closed = close_system_file(&c->other);
        if (result == 0 && closed != 0) result = closed;
    }
    if (result != 0 && c->created) delete_named_file(&c->other.fdb);
    process_block_result(block) = result;
    if (result == 0 && c->direction == kCopyToFile) QX_CRASH_POINT("bup.after_copy_sync");
    return 0;
}

// Opens or makes the other side and readies the set (preparation).
ResultCode prepare(CopyData* c, int open_existing) {
    if (find_set_by_id(c->set_id) == nullptr) {
        log_bad_set_id(c->set_id, kCopySource, __LINE__, 0);
        return kInternalError;
    }
    ResultCode code = kOk;
    if (c->direction == kCopyToFile) {
        if (open_existing && loc_exists(&c->other.fdb)) {
            code = open_system_file(&c->other);
            if (code != 0) return location_failure(&c->other.fdb, code, kOpOpen);
            c->stamp = c->other.stamp;
        } else {
            code = rm_set_stamp(c->set_id, &c->stamp);
            if (code != 0) return code;
            c->other.stamp = c->stamp;
            code = create_system_file(&c->other);
            if (code != 0) return location_failure(&c->other.fdb, code, kOpCreate);
            c->created = 1;
        }
        return rm_flush(c->set_id);
    }
    code = open_system_file_read_only(&c->other);
    if (code != 0) return location_failure(&c->other.fdb, code, kOpOpen);
    code = rm_set_stamp(c->set_id, &c->stamp);
    if (code == 0) rm_close_fd(c->set_id);
    return code;
}

}  // namespace

int32_t start_copy_process(int direction, int open_existing, TransactionHandle handle,
                           uint32_t set_id, const FileDescriptorBlock* fdb, ResultCode* code) {
    *code = kOk;
    void* data = nullptr;
    void* block = create_process(kSetCopyProcessKind, sizeof(CopyData), 0, &setup_copy, &copy_done,
                                 &data, 0, code);
    if (block == nullptr) {
        if (*code == 0) *code = kTransNoMemory;
        return 0;
    }
    const int32_t id = process_block_id(block);
    CopyData* c = copy_of(block);
    c->handle = handle;
    c->direction = direction;
    c->set_id = set_id;
    c->other.fdb = *fdb;
    *code = prepare(c, open_existing);
    if (*code == 0) *code = start_process(id);
    if (*code != 0) {
        // A process that never ran gets no end call: its file is undone here.
        if (c->other.file != nullptr) close_system_file(&c->other);
        if (c->created) delete_named_file(&c->other.fdb);
        kill_process(id);
        return 0;
    }
    return id;
}

int32_t start_copy_set(TransactionHandle handle, uint32_t set_id, const FileDescriptorBlock* fdb,
                       ResultCode* code) {
    *code = tm_active(handle);
    if (*code != 0) return 0;
    if (find_set_by_id(set_id) == nullptr) {
        log_bad_set_id(set_id, kCopySource, __LINE__, 0);
        *code = kInternalError;
        return 0;
    }
    *code = rm_flush(set_id);
    if (*code != 0) return 0;
    return start_copy_process(kCopyToFile, 1, handle, set_id, fdb, code);
}

}  // namespace qx

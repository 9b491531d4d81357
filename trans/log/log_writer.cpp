// The record writers and the flush (invariants in log_writer.h).
#include "trans/cache/page_cache.h"
#include "trans/log/log_writer.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/process/ticks_and_wait.h"
#include "common/time/timestamp.h"
#include "trans/devices/device_manager.h"
#include "trans/files/packed_descriptor.h"
#include "trans/hooks/server_services.h"
#include "trans/log/group_commit.h"
#include "trans/log/image_coding.h"
#include "trans/log/log_format.h"
#include "trans/log/log_slots.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

using namespace logfmt;

constexpr int32_t kImageReserve = 44;  // head, trailer and end mark around coded images
constexpr int32_t kChunk = 65536;
constexpr int32_t kMasterCheckpointBudget = 0;
constexpr int32_t kFdbCheckpointBudget = 100;

int fail(ResultCode code) {
    tm_global_error = code;
    return 0;
}

// The device's last failure registered for the slot's file and qualified with
// kLogFileIoError: the crash code that carries the file and the host error (invariant
// 2); kLogFileIoError itself when nothing could be registered.
ResultCode device_failure(const LogSlot& s) {
    const int32_t id = reg_prev_device_error(reinterpret_cast<const uint8_t*>(&s.fdb));
    if (id < kFirstErrorId || id > kLastErrorId) return kLogFileIoError;
    return static_cast<ResultCode>(qualify_device_error(id, kLogFileIoError));
}

// Raises the cache's manipulation counter while a record is being built.
struct Manipulating {
    Manipulating() { ++manipulating_cache; }
    ~Manipulating() { --manipulating_cache; }
    Manipulating(const Manipulating&) = delete;
    Manipulating& operator=(const Manipulating&) = delete;
};

uint32_t nonzero_ticks() {
    uint32_t now = get_ticks();
    return now != 0 ? now : 1;
}

// Makes room for a record of the length in the slot's buffer, writing the buffer
// first when it does not fit. It is written, not forced: nothing placed needs the disk
// yet (commits wait for the durable end, a page's write forces the log it needs), so
// the serving thread does not wait for a sync here. 1, or 0 with tm_global_error.
int make_room(LogSlot& s, int slot, int32_t length) {
    if (length > s.buffer_size) return fail(kLogBufferTooSmall);
    if (s.buffer_start < 0) return fail(kLogFileCorrupted);  // end not found yet
    if (s.buffered + length > s.buffer_size && write_log(slot) != 0) return 0;
    return 1;
}

// Starts a record at the end of the buffer: head and trailer. Returns it.
uint8_t* place(LogSlot& s, uint16_t type, int32_t length) {
    uint8_t* r = s.buffer + s.buffered;
    std::memset(r, 0, static_cast<size_t>(length));
    store_le16(r + kMark, kStartMark);
    store_le16(r + kType, type);
    store_le32(r + kLength, static_cast<uint32_t>(length));
    store_le32(r + kPrevious, static_cast<uint32_t>(s.last_record));
    store_le16(r + length - 2, kTrailer);
    return r;
}

void commit_placed(LogSlot& s, int32_t length) {
    s.last_record = slot_end(s);
    s.buffered += length;
}

// The slot a transaction's next record goes to (invariant 4); -1 with tm_global_error.
int trn_slot(const TransactionSlot* t) {
    if (t->log_slot != kNoLogSlot) return t->log_slot;
    if (!slot_in_use(active_log)) {
        tm_global_error = kTmDown;
        return -1;
    }
    return active_log;
}

// Ensures the set's set record in the slot's file and reads its facts.
int prepare_set(int slot, uint32_t set, LogSetInfo* info, int32_t* needed) {
    ResultCode code = set_log_info(set, info);
    if (code != 0) return fail(code);
    if (info->position[slot] >= 0) return 1;
    if (!log_set(slot, set, needed)) return 0;
    code = set_log_info(set, info);
    return code == 0 ? 1 : fail(code);
}

// Places the head of a transaction record whose room was made (invariants 3 and 6).
uint8_t* place_trn(LogSlot& s, int slot, TransactionSlot* t, uint16_t type, int32_t length,
                   int32_t set_record) {
    const int64_t end = int64_t{slot_end(s)} + length;
    const uint16_t kind = type & 0xFF;
    if (kind != 0 && end > kTransactionRecordLimit) {
        tm_global_error = kLogOverwritten;
        return nullptr;
    }
    const int32_t position = slot_end(s);
    if (t->log_slot == kNoLogSlot) {
        t->log_slot = static_cast<uint8_t>(slot);
        t->first_position = position;
        ++s.open_transactions;
    }
    uint8_t* r = place(s, type, length);
    store_le32(r + kFirst, static_cast<uint32_t>(t->first_position));
    store_le32(r + kTrnPrevious, static_cast<uint32_t>(t->last_position));
    // Commit and abort records end at +28: their trailer is where +24 would be.
    if (kind != 0) store_le32(r + kSetRecord, static_cast<uint32_t>(set_record));
    t->last_position = position;
    if (kind != 0 && type != kBegin) s.last_change = position;
    commit_placed(s, length);
    return r;
}

// Makes the file at least reach the next multiple of kChunk past position + length when
// that range crosses one, by writing zeros behind the bytes about to be written: the
// flushes that follow inside the chunk then overwrite blocks the file already has, and
// their sync carries no change of size or allocation. Zeros after the end mark are
// never read: readers stop at the end mark.
ResultCode extend_by_chunk(LogSlot& s, int32_t position, int32_t length) {
    static const uint8_t zeros[kChunk] = {};
    const int64_t end = int64_t{position} + length;
    if (end / kChunk == int64_t{position} / kChunk && end % kChunk != 0) return kOk;
    const int64_t size = (end + kChunk - 1) / kChunk * kChunk;
    int64_t at = dev_eof(s.file);
    if (at < end) at = end;
    while (at < size) {
        const int64_t piece = size - at < kChunk ? size - at : kChunk;
        const ResultCode code = dev_write(s.file, at, zeros, piece);
        if (code != 0) return code;
        at += piece;
    }
    return kOk;
}

// Writes buffer + end mark at the buffer start, growing the file by chunks, and forces
// them to disk.
ResultCode write_buffer(LogSlot& s) {
    store_le16(s.buffer + s.buffered, kEndMark);
    ResultCode code = extend_by_chunk(s, s.buffer_start, s.buffered + kEndMarkSize);
    if (code == 0) code = dev_write(s.file, s.buffer_start, s.buffer, s.buffered + kEndMarkSize);
    if (code == 0) {
        QX_CRASH_POINT("log.flush.after_write");
        code = dev_flush(s.file);
    }
    if (code == 0) QX_CRASH_POINT("log.flush.after_fsync");
    return code;
}

void write_end_mark_alone(LogSlot& s) {
    uint8_t mark[kEndMarkSize];
    store_le16(mark, kEndMark);
    if (dev_write(s.file, s.buffer_start, mark, sizeof(mark)) == 0) dev_flush(s.file);
}

}  // namespace

int log_set(int slot, uint32_t set, int32_t* needed) {
    if (needed != nullptr) *needed = 0;
    if (!slot_in_use(slot)) return fail(kTmDown);
    LogSlot& s = log_file[slot];
    LogSetInfo info{};
    ResultCode code = set_log_info(set, &info);
    if (code != 0) return fail(code);
    if (info.database == 1) {
        const uint8_t master = s.master;
        const uint8_t changed = s.master_changed;
        s.master_changed = 1;
        if (!master) {
            s.master = 1;
            code = checkpoint_slot(slot, kMasterCheckpointBudget);
            if (code != 0) {
                s.master = master;
                s.master_changed = changed;
                return fail(code);
            }
            s.master_changed = 1;
        }
    }
    uint8_t packed[4 + kPackedFdbMax];
    const int32_t size = sizeof_log_fdb(&info.fdb, packed);
    const int32_t length = record_length(size, kSetOverhead);
    Manipulating guard;
    if (!make_room(s, slot, length)) return 0;
    const int32_t position = slot_end(s);
    uint8_t* r = place(s, kSetRecordType, length);
    store_le32(r + kSetStamp, info.stamp);
    to_log_fdb(r + kSetPacked, packed);
    commit_placed(s, length);
    code = set_log_position(set, slot, position);
    if (code != 0) {
        set_log_position(set, slot, -1);
        return fail(code);
    }
    return 1;
}

int log_begin(TransactionSlot* t, uint32_t value) {
    if (!slot_in_use(active_log)) return fail(kTmDown);
    const int slot = active_log;
    LogSlot& s = log_file[slot];
    Manipulating guard;
    if (!make_room(s, slot, kBeginLength)) return 0;
    // A begin record always opens the transaction in the active log.
    if (t->log_slot != kNoLogSlot && t->log_slot != slot) return fail(kLogOverwritten);
    uint8_t* r = place_trn(s, slot, t, kBegin, kBeginLength, -1);
    if (r == nullptr) return 0;
    store_le32(r + kBeginValue, value);
    return 1;
}

int log_update(uint16_t type, TransactionSlot* t, uint32_t set, uint32_t address,
               const uint8_t* old_image, const uint8_t* new_image, int32_t length,
               int32_t* position, int32_t* needed) {
    const int slot = trn_slot(t);
    if (slot < 0) return 0;
    LogSlot& s = log_file[slot];
    LogSetInfo info{};
    if (!prepare_set(slot, set, &info, needed)) return 0;
    Manipulating guard;
    if (s.buffer_start < 0) return fail(kLogFileCorrupted);
    const ResultCode saved_error = tm_global_error;
    int32_t coded = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int32_t capacity = s.buffer_size - s.buffered - kImageReserve;
        if (capacity > 0) {
            tm_global_error = 0;
            uint8_t* out = s.buffer + s.buffered + kImageData;
            coded = s.coding == 1 ? compress_node(&type, out, capacity, old_image, new_image, length,
                                                  info.fdb.type)
                                  : compress_image(type, out, capacity, old_image, new_image, length);
            if (coded == 0 && tm_global_error != 0) break;
            tm_global_error = saved_error;
        }
        if (coded > 0 || attempt == 1) break;
        if (s.buffered == 0) break;
        if (write_log(slot) != 0) return 0;
    }
    if (coded == 0) {
        const ResultCode code = tm_global_error != 0 && tm_global_error != saved_error
                                    ? tm_global_error
                                    : kLogBufferTooSmall;
        rm_crash(code);
        return fail(code);
    }
    const int32_t record = record_length(coded, kImageOverhead);
    // The coded bytes already lie behind the head's place; place() clears the record,
    // so they are kept aside in the free space past it.
    uint8_t* at = s.buffer + s.buffered;
    const int64_t end = int64_t{slot_end(s)} + record;
    if (end > kTransactionRecordLimit) return fail(kLogOverwritten);
    // Head fields are written around the coded bytes without clearing them.
    const int32_t pos = slot_end(s);
    if (t->log_slot == kNoLogSlot) {
        t->log_slot = static_cast<uint8_t>(slot);
        t->first_position = pos;
        ++s.open_transactions;
    }
    std::memset(at, 0, kImageData);
    std::memset(at + kImageData + coded, 0, static_cast<size_t>(record - kImageData - coded));
    store_le16(at + kMark, kStartMark);
    store_le16(at + kType, type);
    store_le32(at + kLength, static_cast<uint32_t>(record));
    store_le32(at + kPrevious, static_cast<uint32_t>(s.last_record));
    store_le32(at + kFirst, static_cast<uint32_t>(t->first_position));
    store_le32(at + kTrnPrevious, static_cast<uint32_t>(t->last_position));
    store_le32(at + kField20, info.stamp);
    store_le32(at + kSetRecord, static_cast<uint32_t>(info.position[slot]));
    store_le32(at + kImageAddress, address);
    store_le32(at + kImageLength, static_cast<uint32_t>(length));
    store_le32(at + kImageCoded, static_cast<uint32_t>(coded));
    store_le16(at + record - 2, kTrailer);
    t->last_position = pos;
    s.last_change = pos;
    commit_placed(s, record);
    if (position != nullptr) *position = pos;
    return 1;
}

int log_grow(TransactionSlot* t, uint32_t set, uint32_t new_size) {
    LogSetInfo info{};
    ResultCode code = set_log_info(set, &info);
    if (code != 0) return fail(code);
    if (info.logging_off) return 1;
    const int slot = trn_slot(t);
    if (slot < 0) return 0;
    LogSlot& s = log_file[slot];
    if (!prepare_set(slot, set, &info, nullptr)) return 0;
    Manipulating guard;
    if (!make_room(s, slot, kGrowLength)) return 0;
    uint8_t* r = place_trn(s, slot, t, kGrow, kGrowLength, info.position[slot]);
    if (r == nullptr) return 0;
    store_le32(r + kField20, info.stamp);
    store_le32(r + kGrowSize, new_size);
    return 1;
}

int log_user(TransactionSlot* t, uint32_t kind, int32_t length, const void* data) {
    if (length < 0) return fail(kLogBufferTooSmall);
    const int slot = trn_slot(t);
    if (slot < 0) return 0;
    LogSlot& s = log_file[slot];
    const int64_t total = (int64_t{length} + kUserOverhead) & ~int64_t{3};
    // A record too long for an empty buffer is refused before anything is written.
    if (total > s.buffer_size) return fail(kLogBufferTooSmall);
    const int32_t record = static_cast<int32_t>(total);
    Manipulating guard;
    if (!make_room(s, slot, record)) return 0;
    uint8_t* r = place_trn(s, slot, t, kUser, record, -1);
    if (r == nullptr) return 0;
    store_le32(r + kUserKind, kind);
    store_le32(r + kUserSize, static_cast<uint32_t>(length));
    if (length > 0) std::memcpy(r + kUserData, data, static_cast<size_t>(length));
    return 1;
}

int log_fdb(TransactionSlot* t, uint16_t type, int32_t link, const char* name, uint32_t set,
            uint32_t stamp, int deletion_kind) {
    const int slot = trn_slot(t);
    if (slot < 0) return 0;
    LogSlot& s = log_file[slot];
    LogSetInfo info{};
    ResultCode code = set_log_info(set, &info);
    if (code != 0) return fail(code);
    if (info.database == 1) {
        s.master_changed = 1;
        if (!s.master) {
            s.master = 1;
            checkpoint_slot(slot, kFdbCheckpointBudget);  // goes on when it fails
            s.master_changed = 1;
        }
    }
    if (!prepare_set(slot, set, &info, nullptr)) return 0;
    uint8_t packed[4 + kPackedFdbMax];
    const int32_t size = sizeof_log_fdb(&info.fdb, packed);
    const int32_t record = record_length(size, kFdbOverhead);
    {
        Manipulating guard;
        if (!make_room(s, slot, record)) return 0;
        uint8_t* r = place_trn(s, slot, t, type, record, info.position[slot]);
        if (r == nullptr) return 0;
        store_le16(r + kFdbDeletionKind, static_cast<uint16_t>(deletion_kind));
        store_le32(r + kFdbLink, static_cast<uint32_t>(link));
        if (name != nullptr) {
            const size_t n = strnlen(name, logfmt::kFdbNameSize - 1);
            std::memcpy(r + kFdbName, name, n);
        }
        store_le32(r + kFdbStamp, stamp);
        to_log_fdb(r + kFdbPacked, packed);
    }
    return flush_log(slot) == 0 ? 1 : 0;
}

int log_header(int slot, DateTime* stamp) {
    if (!slot_in_use(slot)) return fail(kTmDown);
    LogSlot& s = log_file[slot];
    {
        Manipulating guard;
        if (!make_room(s, slot, kHeaderLength)) return 0;
        uint8_t* r = place(s, kHeader, kHeaderLength);
        store_le32(r + kPrevious, 0xFFFFFFFFu);
        store_le16(r + kHdrVersion, kVersion);
        store_le16(r + kHdrFlags,
                   trans_settings.offline_function == kOfflineArchive ? kArchiveFlag : 0);
        store_le32(r + kHdrMagic, kMagic);
        store_le32(r + kHdrRestartId, static_cast<uint32_t>(s.restart_id));
        store_le32(r + kHdrLogNumber, static_cast<uint32_t>(s.log_number));
        DateTime now{};
        timestamp(&now);
        if (stamp != nullptr) *stamp = now;
        store_le16(r + kHdrTime, now.date.year);
        r[kHdrTime + 2] = now.date.month;
        r[kHdrTime + 3] = now.date.day;
        r[kHdrTime + 4] = now.time.hour;
        r[kHdrTime + 5] = now.time.minute;
        r[kHdrTime + 6] = now.time.second;
        r[kHdrTime + 7] = now.time.hundredths;
        const char* server = get_server_name();
        if (server != nullptr) std::memcpy(r + kHdrServer, server, strnlen(server, kHdrServerSize - 1));
        commit_placed(s, kHeaderLength);
    }
    return flush_log(slot) == 0 ? 1 : 0;
}

int32_t log_chkpnt(int slot, int32_t start, const int32_t* list, int count, int32_t* out) {
    if (!slot_in_use(slot) || count < 0 || count > 0xFFFF) {
        tm_global_error = kTmDown;
        return -1;
    }
    LogSlot& s = log_file[slot];
    if (!s.master_changed && s.master && out == nullptr && count == 0) {
        // Closing the Master files drops their positions, so the next Master change
        // raises the Master flag again. An open transaction may hold Master changes
        // still to undo: the flag stays while any is listed.
        if (!flush_db_set_files(1, 1, 0)) {
            if (tm_global_error == 0) tm_global_error = kSystemIoError;
            return -1;
        }
        s.master = 0;
    }
    s.master_changed = 0;
    const int32_t length = kChkOverhead + 4 * count;
    int32_t position;
    {
        Manipulating guard;
        if (!make_room(s, slot, length)) return -1;
        position = slot_end(s);
        uint8_t* r = place(s, kCheckpoint, length);
        store_le32(r + kChkStart, static_cast<uint32_t>(start == -1 ? position : start));
        DateTime now{};
        timestamp(&now);
        store_le16(r + kChkTime, now.date.year);
        r[kChkTime + 2] = now.date.month;
        r[kChkTime + 3] = now.date.day;
        r[kChkTime + 4] = now.time.hour;
        r[kChkTime + 5] = now.time.minute;
        r[kChkTime + 6] = now.time.second;
        r[kChkTime + 7] = now.time.hundredths;
        r[kChkMaster] = s.master;
        store_le16(r + kChkCount, static_cast<uint16_t>(count));
        for (int i = 0; i < count; ++i) store_le32(r + kChkList + 4 * i, static_cast<uint32_t>(list[i]));
        commit_placed(s, length);
        s.last_checkpoint = position;
    }
    if (flush_log(slot) != 0) return -1;
    if (out != nullptr) *out = position;
    return position;
}

int log_end(TransactionSlot* t, uint16_t type) {
    if (t->log_slot == kNoLogSlot) return 1;  // nothing logged, nothing to end
    const int slot = t->log_slot;
    if (!slot_in_use(slot)) return fail(kLogOverwritten);
    LogSlot& s = log_file[slot];
    Manipulating guard;
    if (!make_room(s, slot, kEndLength)) return 0;
    uint8_t* r = place_trn(s, slot, t, type, kEndLength, -1);
    if (r == nullptr) return 0;
    store_le32(r + kField20, static_cast<uint32_t>(t->last_delete_position));
    if (s.open_transactions > 0) --s.open_transactions;
    // A commit waits in the buffer: the group commit and a crash's dump write it.
    if (s.flush_timer == 0) s.flush_timer = nonzero_ticks();
    return 1;
}

namespace {

ResultCode crash_on_failure(LogSlot& s) {
    // The end mark alone keeps the file ending after its last good flush; the
    // buffer is lost and never counted as written (invariant 2).
    const ResultCode crash = device_failure(s);
    write_end_mark_alone(s);
    s.buffered = 0;
    s.flush_timer = 0;
    tm_global_error = kLogFileIoError;
    rm_crash(crash);
    return kLogFileIoError;
}

}  // namespace

ResultCode flush_log(int slot) {
    if (!slot_in_use(slot)) return kOk;
    LogSlot& s = log_file[slot];
    if (s.buffered == 0 || s.buffer_start < 0) {
        if (s.buffer_start >= 0) s.flush_timer = 0;
        // Bytes written for a sync still running apart are forced here and now.
        if (s.sync_pending && s.buffer_start >= 0) {
            if (dev_flush(s.file) != 0) return crash_on_failure(s);
            QX_CRASH_POINT("log.flush.after_fsync");
            s.sync_pending = 0;
        }
        return kOk;
    }
    const ResultCode code = write_buffer(s);
    if (code != 0) return crash_on_failure(s);
    s.buffer_start += s.buffered;
    s.buffered = 0;
    s.flush_timer = 0;
    s.sync_pending = 0;  // the fsync covered every byte written before
    return kOk;
}

ResultCode write_log(int slot) {
    if (!slot_in_use(slot)) return kOk;
    LogSlot& s = log_file[slot];
    if (s.buffered == 0 || s.buffer_start < 0) return kOk;
    store_le16(s.buffer + s.buffered, kEndMark);
    ResultCode code = extend_by_chunk(s, s.buffer_start, s.buffered + kEndMarkSize);
    if (code == 0) code = dev_write(s.file, s.buffer_start, s.buffer, s.buffered + kEndMarkSize);
    if (code != 0) return crash_on_failure(s);
    QX_CRASH_POINT("log.flush.after_write");
    if (!s.sync_pending) {
        s.sync_pending = 1;
        s.synced_end = s.buffer_start;
    }
    s.buffer_start += s.buffered;
    s.buffered = 0;
    s.flush_timer = 0;
    return kOk;
}

int log_synced(int slot, int32_t restart_id, int32_t log_number, int32_t end, int host_error) {
    if (!slot_in_use(slot)) return 0;
    LogSlot& s = log_file[slot];
    if (s.restart_id != restart_id || s.log_number != log_number || !s.sync_pending) return 0;
    if (host_error != 0) {
        // Nothing after the last forced byte counts: the end mark goes there.
        dev_note_flush_failure(s.file, host_error);
        s.buffer_start = s.synced_end;
        crash_on_failure(s);
        return 1;
    }
    QX_CRASH_POINT("log.flush.after_fsync");
    if (end > s.synced_end) s.synced_end = end;
    if (s.synced_end >= s.buffer_start) s.sync_pending = 0;
    return 1;
}

int flush_log_buffers() {
    int flushed = 0;
    for (int slot = 0; slot < kLogSlots; ++slot) {
        if (!slot_in_use(slot) || log_file[slot].buffered == 0) continue;
        if (flush_log(slot) != 0) break;
        ++flushed;
    }
    answer_commit_waiters(kOk);
    return flushed;
}

void dump_log(int slot) {
    if (!slot_in_use(slot)) return;
    LogSlot& s = log_file[slot];
    if (s.file == nullptr || s.buffered == 0 || s.flush_timer == 0 || s.buffer_start < 0) return;
    store_le16(s.buffer + s.buffered, kEndMark);
    if (dev_write(s.file, s.buffer_start, s.buffer, s.buffered + kEndMarkSize) == 0 &&
        dev_flush(s.file) == 0) {
        s.buffer_start += s.buffered;
        s.sync_pending = 0;
    } else {
        write_end_mark_alone(s);
    }
    s.buffered = 0;
    s.flush_timer = 0;
}

ResultCode end_log_file(DeviceFile* file, const FileDescriptorBlock* fdb, int32_t at, bool mark) {
    static const uint8_t zeros[kChunk] = {};
    const auto failed = [fdb] {
        reg_prev_device_error(reinterpret_cast<const uint8_t*>(fdb));
        return kLogFileIoError;
    };
    bool written = false;
    if (mark) {
        uint8_t end[kEndMarkSize];
        store_le16(end, kEndMark);
        if (dev_write(file, at, end, sizeof(end)) != 0) return failed();
        written = true;
    }
    const int64_t size = dev_eof(file);
    uint8_t bytes[8192];
    for (int64_t from = int64_t{at} + kEndMarkSize; from < size;) {
        int64_t got = std::min<int64_t>(static_cast<int64_t>(sizeof(bytes)), size - from);
        if (dev_read(file, from, bytes, &got, got) != 0) return failed();
        if (std::memcmp(bytes, zeros, static_cast<size_t>(got)) != 0) {
            if (dev_write(file, from, zeros, got) != 0) return failed();
            written = true;
        }
        from += got;
    }
    if (written && dev_flush(file) != 0) return failed();
    return kOk;
}

ResultCode grow_by_chunk(int slot, int32_t position, int32_t length) {
    if (!slot_in_use(slot)) return kOk;
    LogSlot& s = log_file[slot];
    if (extend_by_chunk(s, position, length) != 0) {
        tm_global_error = kLogFileIoError;
        rm_crash(device_failure(s));
        return kLogFileIoError;
    }
    return kOk;
}

}  // namespace qx

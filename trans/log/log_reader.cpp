// Log readers: locking files into reader slots, forward, random and backward reading
// with a window per reader, and the file header (rules in log_reader.h).
#include "trans/log/log_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/files/system_files.h"
#include "trans/log/log_format.h"
#include "trans/log/log_slots.h"

namespace qx {

// The table of kLogReaders readers; a reader number is an index into it. Null before seq_init and
// after seq_exit.
LogReader* local_log = nullptr;
// Counts the reads sent to the device by file_read. Records served from a window or from the
// writer's buffer do not count.
uint64_t log_reader_file_reads = 0;

namespace {

// Turns a reader number into its entry, and a number out of range, a free entry or a missing table
// into null, so the public functions need only one test.
LogReader* reader_at(int reader) {
    if (local_log == nullptr || reader < 0 || reader >= kLogReaders || !local_log[reader].in_use) {
        return nullptr;
    }
    return &local_log[reader];
}

const uint8_t* descriptor_bytes(const LogReader* r) {
    return reinterpret_cast<const uint8_t*>(&r->fdb);
}

// Registers the error against the file, writes the protocol line and returns the code, so that
// callers can report and return in one step. Use it for damage only, not for the normal end of a
// log.
ResultCode corrupt(const LogReader* r, int64_t position, int64_t length) {
    reg_file_error(kLogFileCorrupted, kDevRead, descriptor_bytes(r));
    LogFormat(kLogError, "Log file %s: bad record framing at %lld, %lld bytes\n", r->fdb.name,
              static_cast<long long>(position), static_cast<long long>(length));
    return kLogFileCorrupted;
}

// To be called straight after the failing device or file call, before another one can replace the
// error it registers.
ResultCode io_failure(const LogReader* r) {
    reg_prev_device_error(descriptor_bytes(r));
    return kLogFileIoError;
}

// The writer's slot of a linked reader whose buffer start is known, else null.
const LogSlot* linked_writer(const LogReader* r) {
    // While the writer's buffer start is still negative the link is ignored and the reader goes by
    // the file alone.
    if (r->linked < 0 || !slot_in_use(r->linked)) return nullptr;
    const LogSlot* slot = &log_file[r->linked];
    return slot->buffer_start >= 0 ? slot : nullptr;
}

// Reads [position, position + wanted) of the file, stopping at the writer's buffer
// start + 2 when linked (rule 3). Bytes read, or -1 with *error.
int64_t file_read(LogReader* r, int64_t position, uint8_t* to, int64_t wanted, ResultCode* error) {
    if (const LogSlot* w = linked_writer(r)) {
        // The clipping keeps the file read off bytes that the writer's buffer holds in newer form.
        // With the buffer starting at 4096 and an end mark of 2 bytes the limit is 4098: 512 bytes
        // wanted at 4000 become 98, and a read at 5000 becomes 0.
        const int64_t limit = int64_t{w->buffer_start} + logfmt::kEndMarkSize;
        if (position + wanted > limit) wanted = limit > position ? limit - position : 0;
    }
    if (wanted <= 0) return 0;
    if (r->file == nullptr) {
        *error = kLogFileIoError;
        return -1;
    }
    ++log_reader_file_reads;
    int64_t got = wanted;
    const ResultCode code = dev_read(r->file, position, to, &got, 0);
    // Reaching the end of the file is no failure: the count says how much was there, and the
    // callers judge a short read themselves.
    if (code != 0 && code != kFileEndOfFile) {
        *error = io_failure(r);
        return -1;
    }
    return got;
}

// A record held by the writer's buffer of a linked reader: the pointer, or null with
// *at_end (beyond the buffered bytes) or *error.
const uint8_t* from_writer(const LogReader* r, int32_t position, bool* handled, ResultCode* error) {
    *handled = false;
    const LogSlot* w = linked_writer(r);
    // Positions before the buffer start are left to the file, with handled still false. From the
    // start on the buffer alone decides, even when it has no record there.
    if (w == nullptr || position < w->buffer_start) return nullptr;
    *handled = true;
    const int64_t offset = int64_t{position} - w->buffer_start;
    // With 300 bytes buffered from 4096 on, position 4396 has offset 300: the place where the next
    // record will go, hence the end of the log and no error.
    if (offset >= w->buffered) return nullptr;  // the end of the log
    const uint8_t* record = w->buffer + offset;
    if (check_record_framing(record, w->buffered - offset) != 0) {
        *error = corrupt(r, position, w->buffered - offset);
    }
    // This relies on the caller having set the error to 0 beforehand.
    return *error == 0 ? record : nullptr;
}

// Checks a record in [record, record + available); *length set when the head is whole.
ResultCode frame(const LogReader* r, const uint8_t* record, int64_t available, int32_t position) {
    if (check_record_framing(record, available) == 0) return kOk;
    // The length field may itself be damaged, so the report is limited to the bytes at hand; with
    // fewer than 8 bytes the field is not read.
    const int64_t length = available >= 8 ? load_le32(record + logfmt::kLength) : available;
    return corrupt(r, position, length < available ? length : available);
}

// A start of -1 marks the window as invalid. Zero would not do, as it is the position of the file
// header.
void empty_window(LogReader* r) {
    r->window_start = -1;
    r->window_end = -1;
}

// Loads [start, end) into the reader's buffer as its window. Bytes read or -1.
int64_t load_window(LogReader* r, int32_t start, int32_t end, ResultCode* error) {
    const int64_t got = file_read(r, start, r->buffer, end - start, error);
    // A failed read may have overwritten part of the buffer, so the old window cannot be kept
    // either.
    if (got < 0) {
        empty_window(r);
        return -1;
    }
    r->window_start = start;
    r->window_end = static_cast<int32_t>(start + got);
    return got;
}

// Null together with error 0 is how the end of a log is told from a failure; callers must look at
// both.
const uint8_t* end_of_log(LogReader* r, bool own, ResultCode* error) {
    *error = 0;
    if (own) r->end_reached = 1;
    return nullptr;
}

// Forward reading into the reader's own buffer.
const uint8_t* read_forward(LogReader* r, int32_t position, ResultCode* error) {
    *error = 0;
    // The flag describes the latest read only, so a successful read after an earlier end clears
    // it.
    r->end_reached = 0;
    bool handled;
    const uint8_t* from = from_writer(r, position, &handled, error);
    // When the writer's buffer covers the position its answer is final: a record, an error or the
    // end. The file must not be asked, since it may not have these bytes yet.
    if (handled) return from != nullptr || *error != 0 ? from : end_of_log(r, true, error);
    if (position < 0 || r->buffer == nullptr) {
        *error = corrupt(r, position, 0);
        return nullptr;
    }
    bool inside = r->window_start >= 0 && position >= r->window_start &&
                  int64_t{position} + logfmt::kHeadSize <= r->window_end;
    // From the end mark on, a window may hold bytes the writer has replaced since it was
    // read (the zeros of a grown chunk included): no record there counts before the
    // file is read again (rule 5).
    if (inside && load_le16(r->buffer + (position - r->window_start)) != logfmt::kStartMark) inside = false;
    if (!inside) {
        // Computed in 64 bits so that a position near the largest file position does not overflow;
        // the window is cut off there.
        const int64_t end = std::min<int64_t>(int64_t{position} + r->buffer_size, INT32_MAX);
        const int64_t got = load_window(r, position, static_cast<int32_t>(end), error);
        if (got < 0) return nullptr;
        if (got >= 2 && load_le16(r->buffer) == logfmt::kEndMark) return end_of_log(r, true, error);
        // Fewer bytes than a record head count as the end of the log, as an end mark does. That
        // also covers an empty file.
        if (got < logfmt::kHeadSize) return end_of_log(r, true, error);
    }
    uint8_t* record = r->buffer + (position - r->window_start);
    if (load_le16(record) == logfmt::kEndMark) return end_of_log(r, true, error);
    if (load_le16(record) != logfmt::kStartMark) {
        *error = corrupt(r, position, logfmt::kHeadSize);
        return nullptr;
    }
    const uint32_t length = load_le32(record + logfmt::kLength);
    // The head is in the window but the record runs past it. A record longer than the whole buffer
    // cannot be served; the caller may call seq_open_log with a larger size and read again.
    if (int64_t{position} + length > r->window_end) {
        if (length > static_cast<uint32_t>(r->buffer_size)) {
            *error = kLogBufferTooSmall;
            return nullptr;
        }
        // Move the part present to the front and read the rest behind it.
        const int32_t present = r->window_end - position;
        // With a 4096-byte buffer and window 1000 to 5096, a record of 200 bytes at 5000 has 96
        // bytes present. They move to the front, up to 4000 more are read from 5096, and the
        // window then starts at 5000. The two ranges may overlap, so memmove is needed.
        std::memmove(r->buffer, record, static_cast<size_t>(present));
        r->window_start = position;
        r->window_end = position + present;
        const int64_t got = file_read(r, r->window_end, r->buffer + present,
                                      r->buffer_size - present, error);
        if (got < 0) {
            empty_window(r);
            return nullptr;
        }
        r->window_end = static_cast<int32_t>(r->window_end + got);
        // The move has left the old pointer aimed at other bytes; the record now begins at the
        // buffer's start.
        record = r->buffer;
    }
    // The whole frame is checked last, with the bytes really present. A record that is still cut
    // short after the second read fails here as corrupt, not as the end of the log.
    if ((*error = frame(r, record, r->window_end - position, position)) != 0) return nullptr;
    return record;
}

// Reads the record at a position taken from a chain of previous positions. The position -1 closes
// such a chain and gives the ordinary end answer. Unlike read_forward, it learns the record's
// length first and then places the window so that it ends with the record.
const uint8_t* read_backward(LogReader* r, int32_t position, ResultCode* error) {
    *error = 0;
    r->end_reached = 0;
    if (position == -1) return end_of_log(r, true, error);
    bool handled;
    const uint8_t* from = from_writer(r, position, &handled, error);
    if (handled) return from != nullptr || *error != 0 ? from : end_of_log(r, true, error);
    if (position < 0 || r->buffer == nullptr) {
        *error = corrupt(r, position, 0);
        return nullptr;
    }
    const bool head_inside = r->window_start >= 0 && position >= r->window_start &&
                             int64_t{position} + logfmt::kHeadSize <= r->window_end;
    uint32_t length;
    if (head_inside) {
        length = load_le32(r->buffer + (position - r->window_start) + logfmt::kLength);
        if (load_le16(r->buffer + (position - r->window_start)) == logfmt::kEndMark) {
            return end_of_log(r, true, error);
        }
    } else {
        // The head goes into a local array, so the window stays usable until it is known where the
        // new one should lie.
        uint8_t head[logfmt::kHeadSize];
        const int64_t got = file_read(r, position, head, sizeof(head), error);
        if (got < 0) {
            empty_window(r);
            return nullptr;
        }
        if (got >= 2 && load_le16(head) == logfmt::kEndMark) return end_of_log(r, true, error);
        if (got < logfmt::kHeadSize) return end_of_log(r, true, error);
        if (load_le16(head) != logfmt::kStartMark) {
            *error = corrupt(r, position, got);
            return nullptr;
        }
        length = load_le32(head + logfmt::kLength);
    }
    // The length decides where the window goes, so an impossible one is caught before it is used.
    // The check of the trailer has to wait until the record is loaded.
    if (length < static_cast<uint32_t>(logfmt::kMinRecord) || length % 4 != 0) {
        *error = corrupt(r, position, logfmt::kHeadSize);
        return nullptr;
    }
    if (length > static_cast<uint32_t>(r->buffer_size)) {
        *error = kLogBufferTooSmall;
        return nullptr;
    }
    const int64_t end = int64_t{position} + length;
    if (end > INT32_MAX) {
        *error = corrupt(r, position, length);
        return nullptr;
    }
    if (!head_inside || end > r->window_end) {
        // A window that ends at the record's end keeps the records before it (the
        // chain's next steps) for the following calls.
        const int64_t start = end - r->buffer_size > 0 ? end - r->buffer_size : 0;
        // With a 4096-byte buffer, a record of 200 bytes at 10000 ends at 10200 and loads 6104 to
        // 10200. One at 1000 would start below zero, so 0 to 1200 is loaded.
        const int64_t got = load_window(r, static_cast<int32_t>(start), static_cast<int32_t>(end), error);
        if (got < 0) return nullptr;
        // The head was there, so a file that ends before the record does is damage here and not
        // the end of the log.
        if (r->window_end < end) {
            *error = corrupt(r, position, r->window_end - position);
            return nullptr;
        }
    }
    const uint8_t* record = r->buffer + (position - r->window_start);
    if ((*error = frame(r, record, r->window_end - position, position)) != 0) return nullptr;
    return record;
}

}  // namespace

// The order of the tests keeps each access inside the available bytes: the minimum size comes
// before the head fields are read, and the length is held against what is available before the
// trailer at length - 2 is touched. No report is made, so the function also suits bytes that may
// turn out to be no record.
ResultCode check_record_framing(const uint8_t* record, int64_t available) {
    if (available < logfmt::kMinRecord) return kLogFileCorrupted;
    if (load_le16(record + logfmt::kMark) != logfmt::kStartMark) return kLogFileCorrupted;
    const uint16_t type = load_le16(record + logfmt::kType);
    const uint32_t length = load_le32(record + logfmt::kLength);
    if (!logfmt::known_type(type) || length % 4 != 0) return kLogFileCorrupted;
    // A file header has a larger minimum than other records, because its fields are read at fixed
    // offsets without further checks.
    const uint32_t minimum = type == logfmt::kHeader ? logfmt::kHeaderLength : logfmt::kMinRecord;
    if (length < minimum || length > available) return kLogFileCorrupted;
    if (load_le16(record + length - 2) != logfmt::kTrailer) return kLogFileCorrupted;
    return kOk;
}

// Looks for a sector of nothing but zeros inside the record, which counts as torn only when coding
// is not 0. Only sectors lying wholly within the record are examined. If a sector were 512 bytes,
// a record at 700 with length 1500 would end at 2200, and the sectors at 1024 and 1536 would be
// tested. The full length must be in memory, so check the framing first.
bool record_torn(const uint8_t* record, int32_t position, int coding) {
    if (coding == 0) return false;
    const int64_t end = int64_t{position} + load_le32(record + logfmt::kLength);
    for (int64_t sector = (int64_t{position} + kLogSector - 1) / kLogSector * kLogSector; sector + kLogSector <= end;
         sector += kLogSector) {
        const uint8_t* bytes = record + (sector - position);
        bool zeros = true;
        for (int32_t i = 0; i < kLogSector && zeros; ++i) zeros = bytes[i] == 0;
        if (zeros) return true;
    }
    return false;
}

ResultCode seq_init() {
    // A second call keeps the table and the readers locked in it.
    if (local_log != nullptr) return kOk;
    local_log = static_cast<LogReader*>(sql_calloc(kLogReaders, sizeof(LogReader)));
    if (local_log == nullptr) return kTransNoMemory;
    // Zero would link each reader to log slot 0, so "not linked" must be set after the zeroed
    // allocation.
    for (int i = 0; i < kLogReaders; ++i) local_log[i].linked = -1;
    return kOk;
}

void seq_exit() {
    if (local_log == nullptr) return;
    for (int i = 0; i < kLogReaders; ++i) {
        if (local_log[i].in_use) {
            // With the count at 0 the unlock cannot merely count down; it closes the file and
            // frees the buffer however many sharers there were.
            local_log[i].count = 0;
            seq_unlock_log(i);
        }
    }
    sql_free(local_log);
    local_log = nullptr;
}

// Returns a reader number or an error code in the same int. A file already locked shared is shared
// again through the same reader, so all its holders have one buffer, one window and one end flag:
// a record pointer held by one can be overwritten by another's read.
int seq_lock_log(const FileDescriptorBlock* fdb, int mode) {
    if (local_log == nullptr) return kTmDown;
    int free_slot = -1;
    for (int i = 0; i < kLogReaders; ++i) {
        LogReader& r = local_log[i];
        if (!r.in_use) {
            // The first free entry is only remembered; the search goes on, because the same file
            // may be locked further along the table.
            if (free_slot < 0) free_slot = i;
            continue;
        }
        if (cmp_file_id(&r.fdb, fdb) != 0) continue;
        if (mode == kLockExclusive || r.mode == kLockExclusive) return kObjectLocked;
        ++r.count;
        return i;
    }
    if (free_slot < 0) return kTooManyLogFiles;
    LogReader& r = local_log[free_slot];
    r = LogReader{};
    r.in_use = 1;
    r.mode = static_cast<uint8_t>(mode);
    r.count = mode == kLockShared ? 1 : 0;
    r.linked = -1;
    r.fdb = *fdb;
    // The cleared entry has a window start of 0, which would pass for a window at the file header.
    empty_window(&r);
    return free_slot;
}

ResultCode seq_unlock_log(int reader) {
    LogReader* r = reader_at(reader);
    if (r == nullptr) return kOk;
    // Other sharers remain, so only the count falls and the file, buffer and window stay as they
    // are.
    if (r->mode == kLockShared && r->count > 1) {
        --r->count;
        return kOk;
    }
    drop_locations(r->fdb.database, r->fdb.group, r->fdb.purpose, r->fdb.type);
    ResultCode code = kOk;
    if (r->file != nullptr) {
        SystemFile file{r->fdb, r->file, 0};
        // A failing close is reported, but the buffer and the entry are still released below; the
        // reader number is invalid afterwards either way.
        if (close_system_file(&file) != 0) code = io_failure(r);
    }
    sql_free(r->buffer);
    *r = LogReader{};
    r->linked = -1;
    return code;
}

ResultCode seq_open_log(int reader, int32_t size) {
    LogReader* r = reader_at(reader);
    if (r == nullptr) return kTmDown;
    // The buffer only grows: a request for less keeps the larger one, which another sharer may
    // need. Growing may move the buffer, so record pointers handed out earlier are no longer
    // valid.
    if (size > r->buffer_size || r->buffer == nullptr) {
        if (size < logfmt::kHeaderLength) size = logfmt::kHeaderLength;
        uint8_t* grown = static_cast<uint8_t*>(sql_realloc(r->buffer, static_cast<size_t>(size)));
        // The old buffer is still owned by the reader and freed with it, so nothing is lost when
        // growing fails.
        if (grown == nullptr) return kTransNoMemory;
        r->buffer = grown;
        r->buffer_size = size;
        empty_window(r);
    }
    if (r->file == nullptr) {
        SystemFile file{r->fdb, nullptr, 0};
        if (open_system_file(&file) != 0) return io_failure(r);
        // The descriptor is taken back from the opening, so later reports and comparisons use it
        // as the opening left it.
        r->fdb = file.fdb;
        r->file = file.file;
        dev_set_durable(r->file);
    }
    return kOk;
}

// Gives up the file and the buffer but keeps the lock, so seq_open_log can open the same reader
// again. While other sharers remain it does nothing.
ResultCode seq_close_log(int reader) {
    LogReader* r = reader_at(reader);
    if (r == nullptr) return kOk;
    if (r->mode == kLockShared && r->count > 1) return kOk;
    ResultCode code = kOk;
    if (r->file != nullptr) {
        SystemFile file{r->fdb, r->file, 0};
        if (close_system_file(&file) != 0) code = io_failure(r);
        r->file = nullptr;
    }
    sql_free(r->buffer);
    r->buffer = nullptr;
    r->buffer_size = 0;
    empty_window(r);
    return code;
}

// The descriptor returned lies in the reader table, so it must not be used after the reader is
// unlocked. The file is null while the reader is locked but not open.
const FileDescriptorBlock* seq_get_info(int reader, DeviceFile** file) {
    LogReader* r = reader_at(reader);
    if (file != nullptr) *file = r != nullptr ? r->file : nullptr;
    return r != nullptr ? &r->fdb : nullptr;
}

// Links the reader to a log slot, whose buffer then answers for positions from its start on; a
// negative slot undoes the link.
void seq_set_info(int reader, int log_slot) {
    if (LogReader* r = reader_at(reader)) r->linked = log_slot;
}

// Tells about the last forward or backward read; rnd_read_log does not touch this flag.
int seq_eof_log(int reader) {
    LogReader* r = reader_at(reader);
    return r != nullptr && r->end_reached;
}

int64_t seq_log_size(int reader) {
    LogReader* r = reader_at(reader);
    return r != nullptr && r->file != nullptr ? dev_eof(r->file) : -1;
}

// The record returned lies in the reader's window or in the writer's buffer and belongs to neither
// caller nor call: copy what is needed before reading again.
const uint8_t* seq_read_log(int reader, int32_t position, ResultCode* error) {
    LogReader* r = reader_at(reader);
    if (r == nullptr) {
        *error = kTmDown;
        return nullptr;
    }
    return read_forward(r, position, error);
}

// Copies one record into the caller's memory and leaves the reader's window and end flag alone, so
// it can come between the steps of a forward or backward pass. The end of the log is the code
// kEndOfData here, not a null pointer.
ResultCode rnd_read_log(int reader, int32_t position, void* buffer, int32_t size) {
    LogReader* r = reader_at(reader);
    if (r == nullptr) return kTmDown;
    ResultCode error = 0;
    bool handled;
    const uint8_t* from = from_writer(r, position, &handled, &error);
    if (handled) {
        if (error != 0) return error;
        if (from == nullptr) return kEndOfData;
        const uint32_t length = load_le32(from + logfmt::kLength);
        if (length > static_cast<uint32_t>(size)) return kLogBufferTooSmall;
        std::memcpy(buffer, from, length);
        return kOk;
    }
    if (position < 0 || size < logfmt::kHeadSize) return corrupt(r, position, 0);
    uint8_t* to = static_cast<uint8_t*>(buffer);
    // The record's length is not known yet, so the read fills up to the full size given; bytes
    // after the record may be overwritten too.
    const int64_t got = file_read(r, position, to, size, &error);
    if (got < 0) return error;
    if (got >= 2 && load_le16(to) == logfmt::kEndMark) return kEndOfData;
    if (got < logfmt::kHeadSize) return kEndOfData;
    if (load_le16(to) != logfmt::kStartMark) return corrupt(r, position, logfmt::kHeadSize);
    if (load_le32(to + logfmt::kLength) > static_cast<uint32_t>(size)) return kLogBufferTooSmall;
    return frame(r, to, got, position);
}

const uint8_t* rev_read_log(int reader, int32_t position, ResultCode* error) {
    LogReader* r = reader_at(reader);
    if (r == nullptr) {
        *error = kTmDown;
        return nullptr;
    }
    return read_backward(r, position, error);
}

const uint8_t* seq_log_read_header(int reader, ResultCode* error) {
    LogReader* r = reader_at(reader);
    if (r == nullptr) {
        *error = kTmDown;
        return nullptr;
    }
    const uint8_t* h = read_forward(r, 0, error);
    if (h == nullptr) {
        // A log must begin with its header, so an end of log at position 0 is damage for this
        // caller.
        if (*error == 0) *error = corrupt(r, 0, 0);
        return nullptr;
    }
    // Each check carries the offset of its field, which corrupt reports as the position, so the
    // protocol line shows which field was wrong.
    struct Check {
        int offset;
        bool ok;
    };
    const uint32_t magic = load_le32(h + logfmt::kHdrMagic);
    const Check checks[] = {
        {logfmt::kType, load_le16(h + logfmt::kType) == logfmt::kHeader},
        {logfmt::kPrevious, static_cast<int32_t>(load_le32(h + logfmt::kPrevious)) == -1},
        {logfmt::kHdrMagic, magic == logfmt::kMagic || magic == logfmt::kOldMagic},
        {logfmt::kHdrRestartId, static_cast<int32_t>(load_le32(h + logfmt::kHdrRestartId)) == r->fdb.database},
        {logfmt::kHdrLogNumber, static_cast<int32_t>(load_le32(h + logfmt::kHdrLogNumber)) == r->fdb.group},
    };
    for (const Check& check : checks) {
        if (!check.ok) {
            *error = corrupt(r, check.offset, 4);
            return nullptr;
        }
    }
    const uint16_t version = load_le16(h + logfmt::kHdrVersion);
    // The old magic is accepted with versions below 2 and the current magic with exactly kVersion;
    // a new version therefore needs a change here.
    if ((magic == logfmt::kOldMagic && version >= 2) ||
        (magic == logfmt::kMagic && version != logfmt::kVersion)) {
        *error = kLogFileTooNew;
        return nullptr;
    }
    *error = 0;
    return h;
}

// Needs no reader and reports nothing, so it can be tried on bytes that may not be a header. The
// version is not looked at. Both numbers are set to 0 first and stay so when the answer is 0.
int log_header_identity(const uint8_t* header, int64_t size, int32_t* restart_id, int32_t* log_number) {
    *restart_id = 0;
    *log_number = 0;
    if (size < logfmt::kHeaderLength) return 0;
    const uint32_t magic = load_le32(header + logfmt::kHdrMagic);
    const bool whole = load_le16(header + logfmt::kMark) == logfmt::kStartMark &&
                       load_le16(header + logfmt::kType) == logfmt::kHeader &&
                       load_le32(header + logfmt::kLength) == static_cast<uint32_t>(logfmt::kHeaderLength) &&
                       static_cast<int32_t>(load_le32(header + logfmt::kPrevious)) == -1 &&
                       (magic == logfmt::kMagic || magic == logfmt::kOldMagic) &&
                       load_le16(header + logfmt::kHeaderLength - 2) == logfmt::kTrailer;
    if (!whole) return 0;
    *restart_id = static_cast<int32_t>(load_le32(header + logfmt::kHdrRestartId));
    *log_number = static_cast<int32_t>(load_le32(header + logfmt::kHdrLogNumber));
    return 1;
}

ResultCode seq_log_check_identity(int reader) {
    LogReader* r = reader_at(reader);
    if (r == nullptr) return kTmDown;
    ResultCode error = 0;
    const uint8_t* h = read_forward(r, 0, &error);
    if (h == nullptr) return error != 0 ? error : corrupt(r, 0, 0);
    int32_t restart_id = 0;
    int32_t log_number = 0;
    if (!log_header_identity(h, logfmt::kHeaderLength, &restart_id, &log_number)) return corrupt(r, 0, 4);
    // A sound header that names another log gives kFileNotFound, which keeps a wrong file apart
    // from a damaged one.
    return restart_id == r->fdb.database && log_number == r->fdb.group ? kOk : kFileNotFound;
}

ResultCode seq_log_write_header(int reader, const uint8_t* header) {
    LogReader* r = reader_at(reader);
    if (r == nullptr || r->file == nullptr) return kLogFileIoError;
    uint8_t copy[logfmt::kHeaderLength];
    std::memcpy(copy, header, sizeof(copy));
    // The header counts as written only once the flush has succeeded as well.
    if (dev_write(r->file, 0, copy, sizeof(copy)) != 0 || dev_flush(r->file) != 0) {
        return io_failure(r);
    }
    // A window holding the start of the file would go on showing the old header to later reads, so
    // it is brought up to date too.
    if (r->window_start == 0 && r->window_end >= logfmt::kHeaderLength) {
        std::memcpy(r->buffer, copy, sizeof(copy));
    }
    return kOk;
}

ResultCode seq_log_contains_backup(int reader, int32_t database, int32_t backup, int32_t device,
                                   int32_t medium) {
    ResultCode error = 0;
    const uint8_t* h = seq_log_read_header(reader, &error);
    if (h == nullptr) return error;
    uint8_t copy[logfmt::kHeaderLength];
    // The header just read lies in memory shared with other reads, so the changes are made to a
    // copy and reach the window only after the write succeeded.
    std::memcpy(copy, h, sizeof(copy));
    // The flag is added to those already set, while the four backup fields replace whatever an
    // earlier backup left there.
    store_le16(copy + logfmt::kHdrFlags, load_le16(copy + logfmt::kHdrFlags) | logfmt::kBackupFlag);
    store_le32(copy + logfmt::kHdrBackupDb, static_cast<uint32_t>(database));
    store_le32(copy + logfmt::kHdrBackupNumber, static_cast<uint32_t>(backup));
    store_le32(copy + logfmt::kHdrBackupDevice, static_cast<uint32_t>(device));
    store_le32(copy + logfmt::kHdrBackupMedium, static_cast<uint32_t>(medium));
    return seq_log_write_header(reader, copy);
}

}  // namespace qx

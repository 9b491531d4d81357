// Writing and reading the records of the restart file (invariants in restart_file.h,
// layout in restart_format.h).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "common/text/case_compare.h"
#include "common/time/timestamp.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/files/packed_descriptor.h"
#include "trans/hooks/server_services.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/restart/restart_state.h"
#include "trans/support/support_lists.h"

namespace qx {

// Shared result of the functions that return int or a pointer. Where null can also mean a normal
// end, as in read_record and next_entry, it is cleared first, so 0 afterwards means the end and
// not a failure.
ResultCode last_error = 0;

namespace {

using namespace restartfmt;

constexpr int32_t kFirstWriteBuffer = 4096;
constexpr int32_t kWriteSlack = 128;
// Limits a record both when the write buffer grows and when read_record accepts a length from the
// file.
constexpr int32_t kMaxRecord = 0x40000000;
constexpr char kRootDeviceName[] = "DataServerRoot";
constexpr size_t kRegistryNameSize = 256;

// Returns 0 so that a caller can set the code and report failure in one return statement.
int fail(ResultCode code) {
    last_error = code;
    return 0;
}

// Room for n more bytes (and the end mark) in the write buffer.
bool ensure(int32_t n) {
    RestartState& s = *res_db;
    // The end mark is counted in on each call, which is why commit_record can write it without
    // growing the buffer. The sum is 64 bits wide so that it cannot overflow before the limit is
    // checked.
    const int64_t needed = int64_t{s.write_used} + n + kEndMarkSize;
    if (needed <= s.write_capacity) return true;
    if (needed > kMaxRecord) return fail(kTransNoMemory) != 0;
    // The first allocation is 4096 bytes; later ones come to the needed size plus 128. With 4096
    // bytes held and 5000 needed, the new capacity is 5128.
    int64_t capacity = s.write_capacity == 0 ? kFirstWriteBuffer
                                             : s.write_capacity + (needed - s.write_capacity) + kWriteSlack;
    // Matters for the first allocation, when a single item needs more than 4096 bytes.
    if (capacity < needed) capacity = needed;
    auto* grown = static_cast<uint8_t*>(sql_realloc(s.write_buffer, static_cast<size_t>(capacity)));
    if (grown == nullptr) return fail(kTransNoMemory) != 0;
    // The new pointer and capacity are stored only after the allocation succeeded. Growth can move
    // the buffer, so pointers into it from before are no longer valid.
    s.write_buffer = grown;
    s.write_capacity = static_cast<int32_t>(capacity);
    return true;
}

// The bytes are zeroed, so padding and fields that nobody fills are written as 0. The pointer
// holds only until the next append, which may move the buffer.
uint8_t* append_bytes(int32_t n) {
    if (!ensure(n)) return nullptr;
    uint8_t* at = res_db->write_buffer + res_db->write_used;
    std::memset(at, 0, static_cast<size_t>(n));
    res_db->write_used += n;
    return at;
}

int store_item(uint16_t tag, const void* data, int32_t n) {
    uint8_t* at = append_bytes(kItemHead + padded(n));
    if (at == nullptr) return 0;
    store_le16(at + kItemTag, tag);
    // The length field holds the padded size, not n, so a reader can step straight to the next
    // item but cannot tell how many bytes were padding. The field is 16 bits wide, which limits
    // the size of one item.
    store_le16(at + kItemLength, static_cast<uint16_t>(padded(n)));
    if (n > 0) std::memcpy(at + kItemHead, data, static_cast<size_t>(n));
    return 1;
}

// The length stays 0 from the zeroing, and next_item refuses a list head with any other length.
// The entries follow as items of their own.
int store_list_head(uint16_t tag) {
    uint8_t* at = append_bytes(kItemHead);
    if (at == nullptr) return 0;
    store_le16(at + kItemTag, tag);
    return 1;
}

// An entry of n bytes; its data is filled in by the caller (zeroed here).
uint8_t* store_list_entry(int32_t n) {
    // The caller must fill the entry before storing anything else. An entry with n = 0 is the mark
    // that closes a list.
    uint8_t* at = append_bytes(kItemHead + padded(n));
    if (at == nullptr) return nullptr;
    store_le16(at + kItemTag, kListEntry);
    store_le16(at + kItemLength, static_cast<uint16_t>(padded(n)));
    return at + kItemHead;
}

// Turns kCopyBeingRead into a real index and passes any other value through unchanged.
int resolve_copy(int copy) {
    if (copy != kCopyBeingRead) return copy;
    const int c = res_db->reading;
    // Stays with the current copy while it is open, and moves to the other if only that one is
    // open. For example, reading 0 with copy 0 closed and copy 1 open gives 1. If neither is open
    // the index is kept, and restart_read reports the failure.
    if (c == 0 || c == 1) return res_db->copy[c].file != nullptr || res_db->copy[c ^ 1].file == nullptr ? c : c ^ 1;
    return res_db->copy[0].file != nullptr ? 0 : 1;
}

// The record last read, in the read buffer (read again when the buffer moved).
const uint8_t* current_record() {
    RestartState& s = *res_db;
    if (s.reading < 0 || s.record_length < kHeadSize) return nullptr;
    // The whole record must lie inside the buffered part of the file. With 8192 bytes buffered
    // from position 4000, a record of 200 bytes at 5000 is found at offset 1000.
    if (s.read_buffer != nullptr && s.record_start >= s.read_position &&
        s.record_start + s.record_length <= s.read_position + s.read_valid) {
        return s.read_buffer + (s.record_start - s.read_position);
    }
    int32_t length = s.record_length;
    const uint8_t* record = restart_read(s.reading, s.record_start, &length);
    if (record == nullptr) return nullptr;
    // The record had its full length when it was first read, so fewer bytes now mean the file no
    // longer matches.
    if (length < s.record_length) {
        restart_corrupt(s.reading, s.record_start, length);
        return nullptr;
    }
    return record;
}

// The next item of the current record if it has the tag: its data and size.
const uint8_t* next_item(uint16_t tag, int32_t* size) {
    // Items can be read only in their stored order: the cursor in the state moves past an item
    // once its tag and length have passed the checks, and stays put on a mismatch. The returned
    // pointer leads into the read buffer and must be used before another read replaces it.
    const uint8_t* record = current_record();
    if (record == nullptr) return nullptr;
    RestartState& s = *res_db;
    const int32_t at = s.item;
    // The bounds test comes first so that the tag is never loaded from beyond the record.
    if (int64_t{at} + kItemHead > s.record_length || load_le16(record + at) != tag) {
        restart_corrupt(s.reading, s.record_start + at, kItemHead);
        return nullptr;
    }
    const int32_t length = load_le16(record + at + kItemLength);
    const bool list = (tag & kTagClass) == kListItem;
    // A list head has no data of its own, and the length of any item is a multiple of 4. The
    // 64-bit sum keeps the end check from wrapping.
    if ((list && length != 0) || length % 4 != 0 || int64_t{at} + kItemHead + length > s.record_length) {
        restart_corrupt(s.reading, s.record_start + at, kItemHead + int64_t{length});
        return nullptr;
    }
    s.item = at + kItemHead + length;
    *size = length;
    return record + at + kItemHead;
}

// The next entry of an open list; null at its end with *size 0 and last_error 0.
const uint8_t* next_entry(int32_t* size) {
    // Cleared before the read so that load_db_list and load_devices can tell the closing entry
    // from a failure once their loops end. The closing entry is consumed, which leaves the cursor
    // on the item after the list.
    last_error = 0;
    *size = 0;
    const uint8_t* data = next_item(kListEntry, size);
    if (data == nullptr || *size == 0) return nullptr;
    return data;
}

// Checks the name at `at` of `length` bytes (NUL included, at its place) inside an
// entry of `size` bytes.
bool valid_name(const uint8_t* entry, int32_t at, int32_t length, int32_t size) {
    // The length counts the NUL, so 1 is an empty name and 0 is invalid.
    if (length < 1 || int64_t{at} + length > size) return false;
    const void* nul = std::memchr(entry + at, 0, static_cast<size_t>(length));
    // The first NUL has to be the last byte. A name of length 4 must have its first NUL at index
    // 3; an earlier one or none at all is refused.
    return nul == entry + at + length - 1;
}

// Checks a device-list entry; its description validated, 0 or kRestartFileCorrupted.
bool valid_device_entry(const uint8_t* entry, int32_t size) {
    // The fixed head must fit before the three lengths inside it are read.
    if (size < kDeviceEntryHead) return false;
    const int32_t description = load_le16(entry + kDeviceDescriptionLength);
    const int32_t name = entry[kDeviceNameLength];
    const int32_t location = entry[kDeviceLocationNameLength];
    // The parts may fall short of the entry size, because the entry is padded, but they must not
    // exceed it.
    if (int64_t{kDeviceEntryHead} + description + name + location > size) return false;
    if (!valid_name(entry, kDeviceEntryHead + description, name, size)) return false;
    if (!valid_name(entry, kDeviceEntryHead + description + name, location, size)) return false;
    ResultCode code = 0;
    // The description is unpacked just to see whether it can be, and freed at once. load_devices
    // unpacks it again when it needs the descriptor.
    DeviceDescriptor* d = load_dev_desc_blk(entry + kDeviceEntryHead, static_cast<size_t>(description), &code);
    if (d == nullptr) return false;
    free_alloc_dev_desc_blk(d);
    return true;
}

void copy_name(char* destination, const char* source) {
    if (destination == nullptr) return;
    // The destination must hold kRestartNameSize bytes. Longer names are cut to leave room for the
    // NUL, and a null source gives an empty string.
    const size_t n = source != nullptr ? strnlen(source, kRestartNameSize - 1) : 0;
    if (n > 0) std::memcpy(destination, source, n);
    destination[n] = '\0';
}

}  // namespace

// ---- Writing ------------------------------------------------------------------------

int begin_record(uint16_t kind) {
    // The store functions and commit_record use res_db without testing it, so a record must be
    // started here, and successfully, before any of them is called.
    if (res_db == nullptr) return fail(kRestartFileIoError);
    // Drops whatever an unfinished record left in the buffer.
    res_db->write_used = 0;
    uint8_t* head = append_bytes(kHeadSize);
    if (head == nullptr) return 0;
    store_le16(head + kMark, kStartMark);
    store_le16(head + kKind, kind);
    // Holds the length of the record committed last, which gives the distance back to its start.
    // The record's own length and time stay 0 until commit_record fills them in.
    store_le32(head + kPreviousLength, static_cast<uint32_t>(res_db->last_length));
    return 1;
}

int store_log(int32_t restart_id, int32_t log_number) {
    uint8_t data[kLogItemSize];
    store_le32(data, static_cast<uint32_t>(restart_id));
    store_le32(data + 4, static_cast<uint32_t>(log_number));
    return store_item(kItemLog, data, sizeof(data));
}

int store_fdb(const FileDescriptorBlock* fdb) {
    uint8_t packed[4 + kPackedFdbMax];
    const int32_t size = sizeof_log_fdb(fdb, packed);
    // The data starts after the first four bytes of packed; store_item writes a head of its own in
    // front of it.
    return store_item(kItemFile, packed + 4, size);
}

int store_offset(uint32_t position) {
    uint8_t data[kOffsetItemSize];
    store_le32(data, position);
    return store_item(kItemOffset, data, sizeof(data));
}

int store_backup(int32_t database, int32_t backup_number, const uint8_t* description) {
    uint8_t data[kBackupItemSize] = {};
    store_le32(data + kBackupDatabase, static_cast<uint32_t>(database));
    store_le32(data + kBackupNumber, static_cast<uint32_t>(backup_number));
    // Without a description the field is stored as zeros.
    if (description != nullptr) std::memcpy(data + kBackupDescription, description, kBackupDescriptionSize);
    return store_item(kItemBackup, data, sizeof(data));
}

int store_db(int32_t database) {
    uint8_t data[kDatabaseItemSize];
    store_le32(data, static_cast<uint32_t>(database));
    return store_item(kItemDatabase, data, sizeof(data));
}

int store_db_list(const DbList* list) {
    if (!store_list_head(kListDatabases)) return 0;
    // A null list is allowed and gives an empty one: the head followed directly by the closing
    // entry.
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
        const DbListEntry& e = db_list_entries(list)[i];
        uint8_t* at = store_list_entry(kDbEntrySize);
        if (at == nullptr) return 0;
        store_le32(at + kDbEntryDatabase, static_cast<uint32_t>(e.database));
        store_le16(at + kDbEntryFlags, e.flags);
    }
    return store_list_entry(0) != nullptr;
}

// Writes one location item and the device list that belongs to it, a pair that load_devices later
// reads in one call. On failure the record stays incomplete in the buffer, and the next
// begin_record discards it.
int store_devices(int32_t database, int32_t group, int purpose, int type, int32_t extra_device,
                  int32_t extra_medium) {
    ResultCode code = 0;
    DeviceList* list = list_devices(database, group, purpose, type, &code);
    if (list == nullptr) return fail(code != 0 ? code : kTransNoMemory);
    uint8_t location[kLocationItemSize] = {};
    store_le32(location + kLocationDatabase, static_cast<uint32_t>(database));
    store_le32(location + kLocationGroup, static_cast<uint32_t>(group));
    store_le16(location + kLocationPurpose, static_cast<uint16_t>(purpose));
    store_le16(location + kLocationType, static_cast<uint16_t>(type));
    int ok = store_item(kItemLocation, location, sizeof(location)) && store_list_head(kListDevices);
    // The descriptor's own device joins the listed ones.
    const DeviceListItem* items = device_list_items(list);
    // Device 0 means there is no extra device. One that is already listed with the same medium is
    // not stored twice.
    bool extra = extra_device != 0;
    for (int32_t i = 0; extra && i < list->count; ++i) {
        if (items[i].device == extra_device && items[i].medium == extra_medium) extra = false;
    }
    const int32_t count = list->count + (extra ? 1 : 0);
    for (int32_t i = 0; ok && i < count; ++i) {
        // The extra device comes after the listed ones. With two listed, index 2 is the extra one,
        // and its flags are 0.
        const DeviceListItem item = i < list->count ? items[i] : DeviceListItem{extra_device, extra_medium, 0};
        const DeviceDescriptor* d = describe_device(item.device);
        // A device without a description is left out of the list and does not fail the record.
        if (d == nullptr) continue;
        char name[kRegistryNameSize] = {};
        char medium[kRegistryNameSize] = {};
        // A name that cannot be found is stored as an empty string, so its length is 1 and the
        // entry still passes valid_name.
        if (dsdb_get_name(kNameDevice, item.device, 0, name, sizeof(name) - 1) != 0) name[0] = '\0';
        if (dsdb_get_name(kNameMedium, item.device, item.medium, medium, sizeof(medium) - 1) != 0) {
            medium[0] = '\0';
        }
        const int32_t description = static_cast<int32_t>(dev_desc_blk_size(d));
        const int32_t name_length = static_cast<int32_t>(std::strlen(name)) + 1;
        const int32_t medium_length = static_cast<int32_t>(std::strlen(medium)) + 1;
        uint8_t* at = store_list_entry(kDeviceEntryHead + description + name_length + medium_length);
        if (at == nullptr) {
            ok = 0;
            // Leaves the loop instead of returning, so that the device list is still freed below.
            break;
        }
        store_le32(at + kDeviceId, static_cast<uint32_t>(item.device));
        store_le32(at + kDeviceMedium, static_cast<uint32_t>(item.medium));
        store_le16(at + kDeviceLocationWord, static_cast<uint16_t>(item.flags));
        store_le16(at + kDeviceDescriptionLength, static_cast<uint16_t>(description));
        at[kDeviceNameLength] = static_cast<uint8_t>(name_length);
        at[kDeviceLocationNameLength] = static_cast<uint8_t>(medium_length);
        // The description, device name and medium name follow the head without gaps. Readers find
        // each one by adding up the lengths stored before it.
        std::memcpy(at + kDeviceEntryHead, d, static_cast<size_t>(description));
        std::memcpy(at + kDeviceEntryHead + description, name, static_cast<size_t>(name_length));
        std::memcpy(at + kDeviceEntryHead + description + name_length, medium,
                    static_cast<size_t>(medium_length));
    }
    sql_free(list);
    // The closing entry is written only when all entries before it were stored.
    return ok && store_list_entry(0) != nullptr;
}

// Finishes the record in the buffer and writes it at the same position in each open copy. Only
// after all of them succeed does the append position move, so a failure leaves append, last_start
// and last_length as they were.
int commit_record(DateTime* when, const DateTime* stamp) {
    RestartState& s = *res_db;
    DateTime now{};
    if (stamp != nullptr) {
        now = *stamp;
    } else {
        timestamp(&now);
    }
    // The length leaves out the end mark, so the next record overwrites that mark. A record of 200
    // bytes at 1000 has its end mark at 1200, where the next record will start.
    store_le32(s.write_buffer + kLength, static_cast<uint32_t>(s.write_used));
    store_time_stamp(s.write_buffer + kTime, now);
    store_le16(s.write_buffer + s.write_used, kEndMark);
    for (int c = 0; c < kRestartCopies; ++c) {
        if (s.copy[c].file == nullptr) continue;
        ResultCode code = dev_write(s.copy[c].file, s.append, s.write_buffer, s.write_used + kEndMarkSize);
        // One copy is synced before the other is written, so a crash during a write should find at
        // most one copy half written.
        if (code == 0) code = sync_copy(c);
        if (code != 0) {
            s.write_used = 0;
            restart_io_error(c);
            // A read-only file keeps its own code; any other write or sync failure is reported as
            // a general I/O error.
            last_error = code == kFileReadOnly ? kFileReadOnly : kRestartFileIoError;
            return 0;
        }
        // At this point copy 0 has been written and synced while copy 1 still lacks the record.
        if (c == 0) QX_CRASH_POINT("restart.between_copies");
    }
    s.last_start = s.append;
    s.last_length = s.write_used;
    s.append += s.write_used;
    s.write_used = 0;
    // The buffer may still hold the old end mark at the place where the new record now begins.
    drop_read_buffer();
    if (when != nullptr) *when = now;
    return 1;
}

// ---- Reading ------------------------------------------------------------------------

void drop_read_buffer() {
    if (res_db == nullptr) return;
    // The memory and its capacity are kept. With read_valid at 0 neither restart_read nor
    // current_record finds its bytes in the buffer, so the next access reads the file.
    res_db->read_position = 0;
    res_db->read_valid = 0;
}

// *length is the number of bytes wanted and is lowered when the file ends sooner, so callers must
// check it even when the result is not null. The pointer leads into one shared buffer and is good
// only until the next read.
const uint8_t* restart_read(int copy, int64_t position, int32_t* length) {
    RestartState& s = *res_db;
    copy = resolve_copy(copy);
    if (copy < 0 || copy >= kRestartCopies || s.copy[copy].file == nullptr || position < 0 || *length < 0) {
        fail(kRestartFileIoError);
        return nullptr;
    }
    // The buffer holds bytes of one copy at a time. Choosing another copy also makes it the one
    // that kCopyBeingRead stands for from then on.
    if (copy != s.reading) {
        drop_read_buffer();
        s.reading = copy;
    }
    if (s.read_valid > 0 && position >= s.read_position &&
        position + *length <= s.read_position + s.read_valid) {
        return s.read_buffer + (position - s.read_position);
    }
    if (*length > s.read_capacity) {
        auto* grown = static_cast<uint8_t*>(sql_realloc(s.read_buffer, static_cast<size_t>(*length)));
        if (grown == nullptr) {
            fail(kTransNoMemory);
            return nullptr;
        }
        s.read_buffer = grown;
        s.read_capacity = *length;
    }
    // Asks for as much as the buffer can hold, not just *length, so that following heads and
    // records can often be served without another read.
    int64_t got = s.read_capacity;
    // Cleared before the read, so that a failed one does not leave overwritten bytes marked as
    // valid.
    s.read_valid = 0;
    const ResultCode code = dev_read(s.copy[copy].file, position, s.read_buffer, &got, 0);
    // Reaching the end of the file is not an error here; `got` tells how many bytes arrived.
    if (code != 0 && code != kFileEndOfFile) {
        fail(restart_io_error(copy));
        return nullptr;
    }
    s.read_position = position;
    s.read_valid = static_cast<int32_t>(got);
    if (*length > s.read_valid) *length = s.read_valid;
    return s.read_buffer;
}

// Reads the head first to learn the length, checks that length, and then reads the whole record.
// The position, length and item cursor in the state change only on success, so after an end mark
// or a failure the previous record stays current.
const uint8_t* read_record(int copy, int64_t position) {
    if (res_db == nullptr) {
        fail(kRestartFileIoError);
        return nullptr;
    }
    copy = resolve_copy(copy);
    last_error = 0;
    int32_t length = kHeadSize;
    const uint8_t* head = restart_read(copy, position, &length);
    if (head == nullptr) return nullptr;
    // This is the one null result that leaves last_error at 0. It is tested before the full head
    // size because the end mark may be the last thing in the file, with fewer bytes than a head
    // after it.
    if (length >= kEndMarkSize && load_le16(head + kMark) == kEndMark) return nullptr;
    if (length < kHeadSize || load_le16(head + kMark) != kStartMark) {
        restart_corrupt(copy, position, length);
        return nullptr;
    }
    const uint32_t record_length = load_le32(head + kLength);
    // Compared as unsigned, so a value that would be negative when signed appears as a huge length
    // and is refused.
    if (record_length < static_cast<uint32_t>(kHeadSize) || record_length % 4 != 0 ||
        record_length > static_cast<uint32_t>(kMaxRecord)) {
        restart_corrupt(copy, position, kHeadSize);
        return nullptr;
    }
    length = static_cast<int32_t>(record_length);
    // The file's size bounds the record before any buffer grows for it.
    if (position + length > dev_eof(res_db->copy[copy].file)) {
        restart_corrupt(copy, position, length);
        return nullptr;
    }
    // This read can move or refill the buffer, so the head pointer from the first read must not be
    // used after it.
    const uint8_t* record = restart_read(copy, position, &length);
    if (record == nullptr) return nullptr;
    if (length < static_cast<int32_t>(record_length)) {
        restart_corrupt(copy, position, length);
        return nullptr;
    }
    res_db->record_start = position;
    res_db->record_length = length;
    // Puts the cursor on the first item, just behind the head.
    res_db->item = kHeadSize;
    return record;
}

const uint8_t* first_record(int copy) {
    return read_record(copy, 0);
}

const uint8_t* next_record(int copy) {
    // A length below the head size means no record has been read yet, so there is no position to
    // go on from.
    if (res_db == nullptr || res_db->record_length < kHeadSize) {
        fail(kRestartFileCorrupted);
        return nullptr;
    }
    // The position comes from the record read last, whichever copy it was in; the copies are
    // written at equal positions.
    return read_record(copy, res_db->record_start + res_db->record_length);
}

int64_t current_record_position() {
    return res_db != nullptr ? res_db->record_start : -1;
}

int32_t current_record_length() {
    return res_db != nullptr ? res_db->record_length : 0;
}

int restart_copy_being_read() {
    return res_db != nullptr ? res_db->reading : -1;
}

int restart_copy_open(int copy) {
    return res_db != nullptr && copy >= 0 && copy < kRestartCopies && res_db->copy[copy].file != nullptr;
}

// Like the other load functions, it takes the item at the cursor and must be called in the order
// of the record's layout. It returns 0 when the item does not fit, and then leaves the outputs
// unset.
int load_log(int32_t* restart_id, int32_t* log_number) {
    int32_t size = 0;
    const uint8_t* data = next_item(kItemLog, &size);
    if (data == nullptr) return 0;
    if (size != kLogItemSize) return fail(restart_corrupt(res_db->reading, res_db->record_start, size));
    *restart_id = static_cast<int32_t>(load_le32(data));
    *log_number = static_cast<int32_t>(load_le32(data + 4));
    return 1;
}

int load_fdb(FileDescriptorBlock* fdb, char* device_name, char* location_name) {
    int32_t size = 0;
    const uint8_t* data = next_item(kItemFile, &size);
    if (data == nullptr) return 0;
    // A size that passed next_item still says nothing about the content, so a descriptor that
    // cannot be unpacked is reported as corruption.
    if (from_log_fdb(data, static_cast<size_t>(size), fdb) != 0) {
        return fail(restart_corrupt(res_db->reading, res_db->record_start, size));
    }
    const char* device = nullptr;
    const char* medium = nullptr;
    // The names are found inside the read buffer, so they are copied out before a later read can
    // replace them. Either destination may be null.
    log_fdb_names(data, &device, &medium);
    copy_name(device_name, device);
    copy_name(location_name, medium);
    return 1;
}

int load_offset(uint32_t* position) {
    int32_t size = 0;
    const uint8_t* data = next_item(kItemOffset, &size);
    if (data == nullptr) return 0;
    if (size != kOffsetItemSize) return fail(restart_corrupt(res_db->reading, res_db->record_start, size));
    *position = load_le32(data);
    return 1;
}

int load_backup(int32_t* database, int32_t* backup_number, uint8_t* description) {
    int32_t size = 0;
    const uint8_t* data = next_item(kItemBackup, &size);
    if (data == nullptr) return 0;
    if (size != kBackupItemSize) return fail(restart_corrupt(res_db->reading, res_db->record_start, size));
    *database = static_cast<int32_t>(load_le32(data + kBackupDatabase));
    *backup_number = static_cast<int32_t>(load_le32(data + kBackupNumber));
    // A null description skips the copy, which use_database_backup relies on while it is only
    // searching.
    if (description != nullptr) std::memcpy(description, data + kBackupDescription, kBackupDescriptionSize);
    return 1;
}

int load_db(int32_t* database) {
    int32_t size = 0;
    const uint8_t* data = next_item(kItemDatabase, &size);
    if (data == nullptr) return 0;
    if (size != kDatabaseItemSize) return fail(restart_corrupt(res_db->reading, res_db->record_start, size));
    *database = static_cast<int32_t>(load_le32(data));
    return 1;
}

// Adds each stored entry to *list. If a later entry fails, the earlier ones stay in the list,
// which remains with the caller.
int load_db_list(DbList** list) {
    int32_t size = 0;
    if (next_item(kListDatabases, &size) == nullptr) return 0;
    while (const uint8_t* entry = next_entry(&size)) {
        if (size != kDbEntrySize) return fail(restart_corrupt(res_db->reading, res_db->record_start, size));
        if (!set_db_list(list, static_cast<int32_t>(load_le32(entry + kDbEntryDatabase)),
                         load_le16(entry + kDbEntryFlags))) {
            return fail(kTransNoMemory);
        }
    }
    // The loop ends the same way at the closing entry and on an error; last_error tells which it
    // was.
    return last_error == 0 ? 1 : 0;
}

// Reads one location item with its device list, mounts each device other than the root and adds
// its location. When fdb and a device name are given, it also sets the device and medium of the
// matching entry. Devices handled before a failure are not undone.
int load_devices(FileDescriptorBlock* fdb, const char* device_name, const char* location_name) {
    int32_t size = 0;
    const uint8_t* location = next_item(kItemLocation, &size);
    if (location == nullptr) return 0;
    if (size != kLocationItemSize) return fail(restart_corrupt(res_db->reading, res_db->record_start, size));
    const int32_t database = static_cast<int32_t>(load_le32(location + kLocationDatabase));
    const int32_t group = static_cast<int32_t>(load_le32(location + kLocationGroup));
    const int purpose = load_le16(location + kLocationPurpose);
    const int type = load_le16(location + kLocationType);
    if (next_item(kListDevices, &size) == nullptr) return 0;
    while (const uint8_t* entry = next_entry(&size)) {
        if (!valid_device_entry(entry, size)) {
            return fail(restart_corrupt(res_db->reading, res_db->record_start, size));
        }
        const int32_t description = load_le16(entry + kDeviceDescriptionLength);
        const char* name = reinterpret_cast<const char*>(entry + kDeviceEntryHead + description);
        // The stored name length includes the NUL, so adding it lands on the medium name. With a
        // name length of 6 the medium name starts 6 bytes after the device name.
        const char* medium_name = name + entry[kDeviceNameLength];
        const int32_t medium = static_cast<int32_t>(load_le32(entry + kDeviceMedium));
        const int16_t word = static_cast<int16_t>(load_le16(entry + kDeviceLocationWord));
        // The root device is always number 1 and is not mounted; for other names mount_tmp_device
        // supplies the number, which need not be the one stored in the entry.
        int32_t device = 1;
        if (strcicmp(name, kRootDeviceName) != 0) {
            ResultCode code = 0;
            DeviceDescriptor* d =
                load_dev_desc_blk(entry + kDeviceEntryHead, static_cast<size_t>(description), &code);
            if (d == nullptr) return fail(code);
            code = mount_tmp_device(&device, d);
            if (code != 0) return fail(code);
        }
        // Device names match without regard to case, medium names exactly, and an empty or null
        // location name accepts any medium. If several entries match, the last one wins.
        if (fdb != nullptr && device_name != nullptr && strcicmp(name, device_name) == 0 &&
            (location_name == nullptr || location_name[0] == '\0' ||
             std::strcmp(location_name, medium_name) == 0)) {
            fdb->device = device;
            fdb->medium = medium;
        }
        const ResultCode code = add_location(database, group, purpose, type, device, medium, word);
        if (code != 0) return fail(code);
    }
    return last_error == 0 ? 1 : 0;
}

// ---- Checking a record's layout ----------------------------------------------------------

ResultCode validate_record(const uint8_t* record, int32_t length, int32_t* at) {
    static constexpr uint16_t kHeader[] = {kItemHeader};
    static constexpr uint16_t kLogState[] = {kItemLog, kItemFile, kItemLocation, kListDevices};
    static constexpr uint16_t kLog[] = {kItemLog};
    static constexpr uint16_t kCheckpoint[] = {kItemLog, kItemOffset};
    static constexpr uint16_t kRecovered[] = {kListDatabases};
    static constexpr uint16_t kBackup[] = {kItemLog,      kItemBackup,  kItemLocation, kListDevices,
                                           kItemLocation, kListDevices, kItemLocation, kListDevices,
                                           kItemLocation, kListDevices, kItemLocation, kListDevices,
                                           kItemLocation, kListDevices};
    static constexpr uint16_t kDropped[] = {kItemDatabase};
    struct Layout {
        const uint16_t* tags;
        int count;
    };
    // Indexed by the kind, so the order of the rows is fixed and kLastKind must not go beyond the
    // last one. Row 0 is never used because kind 0 is refused; kind 2 is a record with a head and
    // no items.
    static constexpr Layout kLayouts[] = {
        {nullptr, 0}, {kHeader, 1},     {nullptr, 0},    {kLogState, 4},  {kLogState, 4},
        {kLog, 1},    {kCheckpoint, 2}, {kRecovered, 1}, {kBackup, 14},   {kDropped, 1},
    };
    *at = 0;
    const uint16_t kind = load_le16(record + kKind);
    if (kind == 0 || kind > kLastKind) return kRestartFileCorrupted;
    const Layout& layout = kLayouts[kind];
    int32_t p = kHeadSize;
    for (int i = 0; i < layout.count; ++i) {
        *at = p;
        const uint16_t tag = layout.tags[i];
        // Checks that the item head lies inside the record before its tag is loaded.
        if (int64_t{p} + kItemHead > length || load_le16(record + p) != tag) return kRestartFileCorrupted;
        const int32_t size = load_le16(record + p + kItemLength);
        if (size % 4 != 0 || int64_t{p} + kItemHead + size > length) return kRestartFileCorrupted;
        const uint8_t* data = record + p + kItemHead;
        p += kItemHead + size;
        FileDescriptorBlock fdb{};
        switch (tag) {
            case kItemHeader:
                if (size != kHeaderItemSize) return kRestartFileCorrupted;
                break;
            case kItemLog:
                if (size != kLogItemSize) return kRestartFileCorrupted;
                break;
            case kItemFile:
                // The unpacked descriptor is thrown away; only whether it can be unpacked matters.
                if (from_log_fdb(data, static_cast<size_t>(size), &fdb) != 0) return kRestartFileCorrupted;
                break;
            case kItemOffset:
            case kItemDatabase:
                if (size != 4) return kRestartFileCorrupted;
                break;
            case kItemLocation:
                if (size != kLocationItemSize) return kRestartFileCorrupted;
                break;
            case kItemBackup:
                if (size != kBackupItemSize) return kRestartFileCorrupted;
                break;
            default:  // a list: its entries up to the one of length 0
                if (size != 0) return kRestartFileCorrupted;
                for (;;) {
                    *at = p;
                    if (int64_t{p} + kItemHead > length || load_le16(record + p) != kListEntry) {
                        return kRestartFileCorrupted;
                    }
                    const int32_t n = load_le16(record + p + kItemLength);
                    if (n % 4 != 0 || int64_t{p} + kItemHead + n > length) return kRestartFileCorrupted;
                    const uint8_t* entry = record + p + kItemHead;
                    p += kItemHead + n;
                    // The closing entry is accepted before the content checks, since it has no
                    // data for them to test.
                    if (n == 0) break;
                    // Database entries have one fixed size, while device entries vary and are
                    // checked part by part.
                    if (tag == kListDatabases ? n != kDbEntrySize : !valid_device_entry(entry, n)) {
                        return kRestartFileCorrupted;
                    }
                }
                break;
        }
    }
    *at = p;
    // The items must fill the record exactly, so bytes left over after the last one count as
    // corruption too.
    return p == length ? 0 : kRestartFileCorrupted;
}

}  // namespace qx

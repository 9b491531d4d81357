/*
 * Keeps error records in a fixed byte ring and hands out small negative ids that travel in place
 * of plain codes. Registering runs through allocate_record, which makes room at the write offset,
 * and then register_last, which binds the newest record to the next id and table slot. Qualifying
 * and expanding start from find, which turns an id back into its record or gives null once that is
 * gone. These functions share one Registry, whose last_offset links the two registering steps, so
 * nothing may allocate between them. Until err_init has run, codes pass through unregistered.
 */
#include "common/log/error_registry.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/hooks/service_flags.h"
#include "common/log/error_ring_format.h"
#include "common/memory/server_memory.h"
#include "common/time/timestamp.h"

namespace qx {
namespace {

using namespace error_ring;

// An entry can outlive its record, so its offset is a hint to be checked. Offsets stay below 4096
// and fit 16 bits.
struct IdEntry {
    int16_t id;
    uint16_t offset;
};

struct Registry {
    uint8_t* ring = nullptr;
    IdEntry* table = nullptr;
    // Where the next record is tried. It equals kRingSize after a record that ends exactly at the
    // ring's end, and the next allocation then wraps to 0.
    size_t write_offset = 0;
    size_t last_offset = 0;
    bool have_last = false;  // a record has been allocated since err_init
    int16_t next_id = kFirstErrorId;
    // Slot that the next registration fills. Once the table is full it holds the oldest entry, and
    // the newest is in the slot before it.
    size_t table_position = 0;
    // Where find starts looking. It affects the speed and not the result, because a search covers
    // the whole table.
    size_t cursor = 0;
};

Registry registry;

bool in_id_range(int32_t key) {
    return key >= kFirstErrorId && key <= kLastErrorId;
}

// Integer division drops the remainder, so 193 becomes 200 and 200 stays 200.
size_t round_up(size_t n) {
    return (n + kAlign - 1) / kAlign * kAlign;
}

// A valid record header at the offset (invariant 2, without the id).
bool is_record(size_t offset) {
    // Block starts are multiples of 8, so an offset below the ring size leaves room for the 8-byte
    // header read here.
    if (offset >= kRingSize) return false;
    const uint8_t* block = registry.ring + offset;
    size_t length = load_le16(block + kLength);
    return load_le16(block + kMagic) == kBlockMagic && length != 0 &&
           offset + length <= kRingSize && load_le16(block + kTag) == kTagRecord;
}

// Changes the 8 header bytes alone; the rest of the block keeps its old content. The largest
// length, 4096 for the empty ring, fits the 16-bit field.
void write_header(size_t offset, size_t length, uint16_t tag, int16_t id) {
    uint8_t* block = registry.ring + offset;
    store_le16(block + kMagic, kBlockMagic);
    store_le16(block + kLength, static_cast<uint16_t>(length));
    store_le16(block + kTag, tag);
    store_le16(block + kId, static_cast<uint16_t>(id));
}

void store_time(uint8_t* at, const DateTime& time) {
    store_le16(at, time.date.year);
    at[2] = time.date.month;
    at[3] = time.date.day;
    at[4] = time.time.hour;
    at[5] = time.time.minute;
    at[6] = time.time.second;
    at[7] = time.time.hundredths;
}

DateTime load_time(const uint8_t* at) {
    DateTime time{};
    time.date.year = load_le16(at);
    time.date.month = at[2];
    time.date.day = at[3];
    time.time.hour = at[4];
    time.time.minute = at[5];
    time.time.second = at[6];
    time.time.hundredths = at[7];
    return time;
}

// Allocates a zeroed record of `length` bytes (a multiple of 8) and returns its
// block. Older blocks in the way are overwritten whole (invariant 1).
uint8_t* allocate_record(size_t length, bool described) {
    // A record is not split across the ring's end. With 24-byte records the 170th ends at 4080,
    // the 16 bytes left are too few, and the next starts at 0. The leftover block keeps its
    // header, so the tiling holds.
    if (kRingSize - registry.write_offset < length) registry.write_offset = 0;
    size_t start = registry.write_offset;
    size_t taken = 0;
    // Swallows whole blocks until they cover the record. At least length bytes remain before the
    // ring's end and the blocks tile up to it, so the walk stops inside the ring. It relies on
    // nonzero block lengths.
    while (taken < length) {
        size_t block_length = load_le16(registry.ring + registry.write_offset + kLength);
        taken += block_length;
        registry.write_offset += block_length;
    }
    // The surplus becomes a free block, so that a later walk finds a header there. A 184-byte
    // record laid over eight 24-byte ones takes 192 bytes and leaves 8, just enough for a header.
    if (taken > length) {
        size_t rest = start + length;
        write_header(rest, taken - length, kTagFree, 0);
        registry.write_offset = rest;
    }
    registry.last_offset = start;
    registry.have_last = true;
    uint8_t* record = registry.ring + start;
    // Must come before the fields are written. Fields that a caller leaves out, such as a null
    // descriptor, then read as zero.
    std::memset(record, 0, length);
    write_header(start, length, kTagRecord, 0);
    DateTime now{};
    timestamp(&now);
    store_time(record + kTime, now);
    store_le32(record + kDescribed, described ? 1 : 0);
    return record;
}

// Registers the most recently allocated record under the next id.
int32_t register_last() {
    int16_t id = registry.next_id;
    // Overwrites the oldest entry once the table is full. When reg_prev_error binds the same
    // record again, the header takes the new id and find rejects the earlier one.
    registry.table[registry.table_position] = {id, static_cast<uint16_t>(registry.last_offset)};
    if (is_record(registry.last_offset)) {
        store_le16(registry.ring + registry.last_offset + kId, static_cast<uint16_t>(id));
    }
    registry.table_position = (registry.table_position + 1) % kIdTableSize;
    // After -30000 the ids start again at -32000. With 2001 ids and 128 slots, the former entry of
    // a reused id has long been overwritten, so the table holds no duplicates.
    registry.next_id = id == kLastErrorId ? kFirstErrorId : static_cast<int16_t>(id + 1);
    raise_service_flags(kServiceFlagErrorRegistered);
    return id;
}

int32_t register_plain(int32_t primary, int32_t secondary) {
    uint8_t* record = allocate_record(kPlainSize, false);
    store_le16(record + kPrimary, static_cast<uint16_t>(primary));
    store_le16(record + kSecondary, static_cast<uint16_t>(secondary));
    return register_last();
}

// The valid record registered under the key, or null (invariants 2 and 3). The
// search cursor stays on the entry found.
uint8_t* find(int32_t key) {
    if (registry.ring == nullptr) return nullptr;
    int32_t id = result_primary(key);
    if (!in_id_range(id)) return nullptr;
    // Starts at the last hit, so repeated lookups of one id succeed at the first step. A miss
    // takes 128 steps and brings the cursor back to where it began.
    for (size_t i = 0; i < kIdTableSize; ++i) {
        const IdEntry& entry = registry.table[registry.cursor];
        if (entry.id == id) {
            if (!is_record(entry.offset)) return nullptr;
            uint8_t* record = registry.ring + entry.offset;
            // The offset may belong to a newer record by now; the id in the header tells the two
            // apart.
            return static_cast<int16_t>(load_le16(record + kId)) == id ? record : nullptr;
        }
        registry.cursor = (registry.cursor + 1) % kIdTableSize;
    }
    return nullptr;
}

// The cast through int16_t restores the sign: a stored 0x8300 reads back as -32000.
int32_t field16(const uint8_t* record, size_t at) {
    return static_cast<int16_t>(load_le16(record + at));
}

void set_field16(uint8_t* record, size_t at, int32_t value) {
    store_le16(record + at, static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

bool is_described(const uint8_t* record) {
    return load_le32(record + kDescribed) == 1;
}

}  // namespace

int32_t err_init() {
    // A repeated call keeps the existing records and ids.
    if (registry.ring != nullptr && registry.table != nullptr) return 0;
    if (registry.ring == nullptr) {
        registry.ring = static_cast<uint8_t*>(sql_calloc(kRingSize, 1));
    }
    if (registry.table == nullptr) {
        registry.table = static_cast<IdEntry*>(sql_calloc(kIdTableSize, sizeof(IdEntry)));
    }
    // If one allocation fails, err_exit frees the other, so the registry has both parts or
    // neither.
    if (registry.ring == nullptr || registry.table == nullptr) {
        err_exit();
        return make_result(kTransNoMemory);
    }
    // The zeroed ring holds no block yet. One free block of 4096 bytes gives allocate_record a
    // length to walk over; with a length of 0 its loop would not end.
    write_header(0, kRingSize, kTagFree, 0);
    return 0;
}

void err_exit() {
    if (registry.ring != nullptr) sql_free(registry.ring);
    if (registry.table != nullptr) sql_free(registry.table);
    // Also resets the offsets and the id sequence, so a later err_init starts again at -32000.
    registry = Registry{};
}

int32_t reg_primary_error(int32_t code) {
    if (registry.ring == nullptr) return result_primary(code);
    // A live id is handed back as it is, instead of being wrapped in a second record.
    if (find(code) != nullptr) return result_primary(code);
    return register_plain(result_primary(code), 0);
}

int32_t reg_sql_error(int32_t result) {
    if (!result_has_secondary(result)) return result_primary(result);
    int32_t id = reg_primary_error(result_primary(result));
    // Set in a separate step because the primary may already be a live id, in which case its
    // existing record takes the new secondary code.
    if (uint8_t* record = find(id)) set_field16(record, kSecondary, result_secondary(result));
    return id;
}

int32_t reg_described_error(ResultCode primary, ResultCode secondary,
                            const ErrorDescription& description) {
    if (registry.ring == nullptr) return primary;
    const char* path = description.device_path != nullptr ? description.device_path : "";
    const char* name = description.file_name != nullptr ? description.file_name : "";
    size_t path_length = strnlen(path, kMaxDevicePath);
    size_t name_length = strnlen(name, kMaxFileName);
    // Counts both terminators. Empty texts give 178, rounded up to 184; the longest give 176 +
    // 1023 + 1 + 63 + 1 = 1264.
    size_t length = round_up(kTexts + path_length + 1 + name_length + 1);
    uint8_t* record = allocate_record(length, true);
    set_field16(record, kPrimary, primary);
    set_field16(record, kSecondary, secondary);
    set_field16(record, kSystem, description.system);
    store_le16(record + kOperation, description.operation);
    store_le32(record + kDevice, static_cast<uint32_t>(description.device));
    store_le32(record + kOffset, static_cast<uint32_t>(description.offset));
    store_le32(record + kBytes, static_cast<uint32_t>(description.bytes));
    if (description.descriptor != nullptr) {
        std::memcpy(record + kDescriptor, description.descriptor, kDescriptorSize);
    }
    size_t path_at = kTexts;
    size_t name_at = path_at + path_length + 1;
    // The copies leave out the terminators, which the zeroed record already holds after both
    // texts.
    std::memcpy(record + path_at, path, path_length);
    std::memcpy(record + name_at, name, name_length);
    store_le32(record + kDevicePathRef, static_cast<uint32_t>(path_at));
    store_le32(record + kFileNameRef, static_cast<uint32_t>(name_at));
    return register_last();
}

int32_t reg_db_error(int32_t code, int32_t value) {
    uint8_t descriptor[kDescriptorSize] = {};
    // The value is the descriptor's tenth 32-bit word.
    store_le32(descriptor + 36, static_cast<uint32_t>(value));
    ErrorDescription description;
    description.descriptor = descriptor;
    return reg_described_error(result_primary(code), 0, description);
}

int32_t reg_prev_error(int32_t code) {
    if (registry.ring == nullptr) return result_primary(code);
    if (find(code) != nullptr) return result_primary(code);
    if (!registry.have_last) return result_primary(code);
    // Gives the newest record a fresh id; the code passed in is not stored in it.
    return register_last();
}

int32_t qualify_device_error(int32_t id, int32_t code) {
    if (code == 0) return result_primary(id);
    if (uint8_t* record = find(id)) {
        // Changes a record that still has one code as both primary and system and no secondary.
        // With 13 in both, code -100 gives primary -100, secondary 13 and system 13. A later call
        // with another code finds a secondary and leaves the record alone.
        if (is_described(record) && field16(record, kSecondary) == 0 &&
            field16(record, kPrimary) == field16(record, kSystem)) {
            set_field16(record, kSecondary, field16(record, kPrimary));
            set_field16(record, kPrimary, code);
        }
        // Runs whether or not the codes were changed.
        log_error(id);
    }
    return result_primary(id);
}

int32_t qualify_error(int32_t id, int32_t code) {
    if (code == 0) return result_primary(id);
    // A plain code gets a record first, so that there is something to qualify.
    int32_t used = reg_primary_error(id);
    if (uint8_t* record = find(used)) {
        // The primary must move before it is replaced, and the former secondary is lost.
        // Qualifying -100 with -200 leaves primary -200 and secondary -100.
        set_field16(record, kSecondary, field16(record, kPrimary));
        set_field16(record, kPrimary, code);
    }
    return used;
}

int32_t set_secondary_error(int32_t id, int32_t code) {
    int32_t used = reg_primary_error(id);
    if (uint8_t* record = find(used)) set_field16(record, kSecondary, code);
    return used;
}

void set_system_error(int32_t id, int32_t code) {
    uint8_t* record = find(id);
    // A plain record ends at byte 24, exactly where the system field would begin. Writing there
    // would overwrite the magic of the block that follows.
    if (record != nullptr && is_described(record)) set_field16(record, kSystem, code);
}

int32_t primary_error(int32_t id) {
    const uint8_t* record = find(id);
    return record != nullptr ? field16(record, kPrimary) : result_primary(id);
}

int32_t secondary_error(int32_t id) {
    const uint8_t* record = find(id);
    return record != nullptr ? field16(record, kSecondary) : 0;
}

int32_t system_error(int32_t id) {
    const uint8_t* record = find(id);
    return record != nullptr && is_described(record) ? field16(record, kSystem)
                                                     : result_primary(id);
}

int get_error_details(int32_t id, ErrorDetails* out) {
    const uint8_t* record = find(id);
    if (record == nullptr) return 0;
    // A null out makes the call a test of whether the id is still known.
    if (out != nullptr) {
        out->time = load_time(record + kTime);
        out->primary = static_cast<ResultCode>(field16(record, kPrimary));
        out->secondary = static_cast<ResultCode>(field16(record, kSecondary));
    }
    return 1;
}

int get_error_description(int32_t id, ErrorDescription* out) {
    const uint8_t* record = find(id);
    if (record == nullptr || !is_described(record)) return 0;
    if (out != nullptr) {
        out->system = static_cast<ResultCode>(field16(record, kSystem));
        out->operation = load_le16(record + kOperation);
        out->device = static_cast<int32_t>(load_le32(record + kDevice));
        out->offset = static_cast<int32_t>(load_le32(record + kOffset));
        out->bytes = static_cast<int32_t>(load_le32(record + kBytes));
        out->device_path =
            reinterpret_cast<const char*>(record + load_le32(record + kDevicePathRef));
        out->file_name = reinterpret_cast<const char*>(record + load_le32(record + kFileNameRef));
        out->descriptor = record + kDescriptor;
    }
    return 1;
}

// Counts back from the newest registration, which is n = 0. Entries whose record is gone or now
// carries another id are skipped without being counted.
int32_t get_previous_error(int n) {
    if (registry.ring == nullptr || n < 0) return 0;
    int seen = 0;
    for (size_t back = 1; back <= kIdTableSize; ++back) {
        // Adding kIdTableSize keeps the unsigned difference from going below zero: position 0 and
        // back 1 give slot 127.
        const IdEntry& entry =
            registry.table[(registry.table_position + kIdTableSize - back) % kIdTableSize];
        if (!in_id_range(entry.id) || !is_record(entry.offset)) continue;
        if (field16(registry.ring + entry.offset, kId) != entry.id) continue;
        if (seen++ == n) return entry.id;
    }
    return 0;
}

// The choice depends on which half is a live id. If the low half is one, the high half becomes its
// secondary code. If the high half is one, it is qualified with the low half. Otherwise a new
// plain record holds both, or, with no registry, the low half alone comes back.
int32_t result_to_code(int32_t result) {
    if (!result_has_secondary(result)) return result_primary(result);
    int32_t low = result_primary(result);
    int32_t high = result_secondary(result);
    if (uint8_t* record = find(low)) {
        set_field16(record, kSecondary, high);
        return low;
    }
    if (find(high) != nullptr) return qualify_error(high, low);
    return reg_sql_error(result);
}

}  // namespace qx

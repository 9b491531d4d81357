// The life of the restart file: choosing the two locations, opening and checking the
// copies against each other, repairing a copy a crash left behind the other, making a
// missing copy whole, and closing (invariants in restart_file.h).
#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/time/timestamp.h"
#include "trans/devices/device_manager.h"
#include "trans/devices/system_devices.h"
#include "trans/files/file_names.h"
#include "trans/hooks/server_services.h"
#include "trans/manager/transaction_manager.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/restart/restart_state.h"
#include "trans/settings/trans_settings.h"

namespace qx {

// Runs the restart file's open, hand-over and close phases on one shared state, which db_res_init
// allocates and db_res_exit frees. res_db_open scores the possible folders, opens the copies found
// there, reconciles them into one cache and one append position, and builds an absent copy from
// that result. A new file is marked for deletion until the whole open succeeds, so a failed first
// start leaves through open_failed and res_db_close, which remove it. Once open, res_db_devices
// and res_db_leave_device move the copies between system devices and ordinary ones. A copy whose
// descriptor has device 0 has no location, and a null file pointer means that it is not open.
RestartState* res_db = nullptr;

namespace {

using namespace restartfmt;

constexpr int32_t kReadBuffer = 4096;
constexpr int32_t kCopyBlock = 8192;

// One possible folder for a copy. The text is borrowed and may point into trans_settings, so it
// must be copied before the settings are overwritten. The device stays 0 when no text is given,
// and the score ranges from 0 to 7.
struct Candidate {
    const char* text;
    bool given;
    int32_t device;
    int score;
};

const uint8_t* image(const FileDescriptorBlock* fdb) {
    return reinterpret_cast<const uint8_t*>(fdb);
}

// Each candidate has one system device slot, so the range is half-open: with four candidates the
// numbers kFirstRestartSystemDevice + 0 to + 3 belong to it.
bool is_system_device(int32_t device) {
    return device >= kFirstRestartSystemDevice && device < kFirstRestartSystemDevice + kRestartCandidates;
}

void close_copies() {
    for (int c = 0; c < kRestartCopies; ++c) {
        if (res_db->copy[c].file != nullptr) dev_close(res_db->copy[c].file);
        res_db->copy[c].file = nullptr;
    }
}

// Clears the state, keeping the read buffer.
void clear_state() {
    // Files, cache and write buffer must be released before the assignment below overwrites their
    // pointers. The read buffer and its capacity are carried across it together, so db_res_exit
    // remains the place that frees the buffer.
    close_copies();
    free_restart_cache(&res_db->cache);
    sql_free(res_db->write_buffer);
    uint8_t* read_buffer = res_db->read_buffer;
    const int32_t read_capacity = res_db->read_capacity;
    *res_db = RestartState{};
    res_db->read_buffer = read_buffer;
    res_db->read_capacity = read_capacity;
    // Zero is a valid copy number, so the zeroed state alone would not say that nothing is being
    // read; -1 does.
    res_db->reading = -1;
    res_db->list_head = -1;
    for (int c = 0; c < kRestartCopies; ++c) {
        set_fdb(&res_db->copy[c].fdb, kRestartFileName, 0, 0, c == 0 ? kCurrentStorage : kCurrentBackup,
                kFileRestart);
    }
}

// Makes a rename in the copy's folder durable. Syncing the file covers its contents, while its new
// name is kept by the folder.
ResultCode sync_folder(int copy) {
    const ResultCode code = dev_sync_folder(res_db->copy[copy].fdb.device, "");
    return code == 0 ? kOk : restart_io_error(copy);
}

// Ends the copy at the given position and syncs it. The sync also covers what the caller wrote to
// the file before, which is why cut_torn and repair_copy call this last and do no sync of their
// own.
ResultCode write_end_mark(int copy, int64_t position) {
    drop_read_buffer();  // it may hold the copy's bytes as they were
    uint8_t mark[kEndMarkSize];
    store_le16(mark, kEndMark);
    ResultCode code = dev_write(res_db->copy[copy].file, position, mark, sizeof(mark));
    if (code == 0) code = sync_copy(copy);
    return code == 0 ? kOk : restart_io_error(copy);
}

// The header record (kind 1) in the caller's buffer of kHeaderRecordLength bytes.
void build_header(uint8_t* record) {
    std::memset(record, 0, kHeaderRecordLength);
    store_le16(record + kMark, kStartMark);
    store_le16(record + kKind, kHeaderRecord);
    store_le32(record + kLength, kHeaderRecordLength);
    DateTime now{};
    timestamp(&now);
    store_le16(record + kTime, now.date.year);
    record[kTime + 2] = now.date.month;
    record[kTime + 3] = now.date.day;
    record[kTime + 4] = now.time.hour;
    record[kTime + 5] = now.time.minute;
    record[kTime + 6] = now.time.second;
    record[kTime + 7] = now.time.hundredths;
    uint8_t* item = record + kHeadSize;
    store_le16(item + kItemTag, kItemHeader);
    store_le16(item + kItemLength, kHeaderItemSize);
    const char* server = get_server_name();
    if (server != nullptr) {
        // At most 51 of the 52 bytes are copied, so the zeroed last byte always terminates the
        // name, even a longer one that is cut.
        std::memcpy(item + kItemHead + kHeaderServer, server, strnlen(server, kHeaderServerSize - 1));
    }
    store_le32(item + kItemHead + kHeaderMagic, kMagic);
}

// Copies [from, to) of the source copy to the same place of the target file in blocks
// through the transaction manager's shared buffer.
ResultCode copy_bytes(int source, DeviceFile* target, int target_copy, int64_t from, int64_t to) {
    drop_read_buffer();  // it may hold the target's bytes as they were
    uint8_t own[kCopyBlock];
    // The shared buffer must hold at least kCopyBlock bytes and must not be in use by the caller.
    // Without one, the block on the stack serves.
    uint8_t* buffer = global_buffer != nullptr ? reinterpret_cast<uint8_t*>(global_buffer) : own;
    for (int64_t at = from; at < to;) {
        int64_t n = to - at < kCopyBlock ? to - at : kCopyBlock;
        const int64_t wanted = n;
        ResultCode code = dev_read(res_db->copy[source].file, at, buffer, &n, wanted);
        // A short read counts as a failure of the source, since the range lies within its checked
        // records. Write failures are charged to the target copy, so that the registered error
        // names the right file.
        if (code != 0 || n != wanted) return restart_io_error(source);
        if (dev_write(target, at, buffer, n) != 0) return restart_io_error(target_copy);
        at += n;
        // Reached only between blocks, so a range that fits in one block never passes this point.
        if (at < to) QX_CRASH_POINT("restart.repair.mid");
    }
    return kOk;
}

// Builds the copy whole as RESTART.TMP (the header, or the source copy's bytes up to
// the append position), then renames it into place (invariant 3).
ResultCode build_copy(int copy, int source, const uint8_t* header) {
    RestartCopy& target = res_db->copy[copy];
    const int32_t device = target.fdb.device;
    // A folder named by item 506 or 507 is made (0700) when missing.
    const DeviceDescriptor* descriptor = describe_device(device);
    char folder[kMaxPath];
    ResultCode made = 0;
    if (descriptor == nullptr) return restart_io_error(copy);
    dmcb_create_path(descriptor, 1, folder, sizeof(folder), &made);
    // A folder that is already there is the usual case and no failure.
    if (made != 0 && made != kFileExists) return restart_io_error(copy);
    // An earlier attempt may have left a temporary file behind; it has to go before a new one is
    // created under the same name.
    if (dev_exists(device, 0, kRestartTempName)) {
        const ResultCode code = dev_delete(device, 0, kRestartTempName);
        if (code != 0) return restart_io_error(copy);
    }
    DeviceFile* file = nullptr;
    if (dev_create(device, 0, kRestartTempName, &file, 0) != 0) return restart_io_error(copy);
    dev_set_durable(file);
    ResultCode code = source >= 0 ? copy_bytes(source, file, copy, 0, res_db->append)
                                  : (dev_write(file, 0, header, kHeaderRecordLength) == 0
                                         ? kOk
                                         : restart_io_error(copy));
    uint8_t mark[kEndMarkSize];
    store_le16(mark, kEndMark);
    if (code == 0 && dev_write(file, res_db->append, mark, sizeof(mark)) != 0) code = restart_io_error(copy);
    // The contents must be on disk before the rename. Otherwise a crash could leave the final name
    // on a file whose bytes were never written, and the next open would take it for a real copy.
    if (code == 0 && dev_sync(file) != 0) code = restart_io_error(copy);
    const ResultCode closed = dev_close(file);
    if (code == 0 && closed != 0) code = restart_io_error(copy);
    if (code != 0) return code;
    // A crash here leaves only the temporary name, which the next res_db_open deletes before it
    // looks for copies.
    QX_CRASH_POINT("restart.recreate.before_rename");
    if (dev_rename(device, 0, kRestartTempName, kRestartFileName) != 0) return restart_io_error(copy);
    code = sync_folder(copy);
    if (code != 0) return code;
    // The handle used for writing was closed before the rename, so the copy is opened again under
    // the name it now has.
    if (dev_open(device, 0, kRestartFileName, &target.file, nullptr) != 0) return restart_io_error(copy);
    dev_set_durable(target.file);
    return kOk;
}

// Drops a torn final record: the end mark at its start and zeros over what is left of
// it, synced, so that only zeros follow the end (what tells the next torn append).
ResultCode cut_torn(int copy, int64_t torn) {
    static const uint8_t zeros[kCopyBlock] = {};
    DeviceFile* file = res_db->copy[copy].file;
    const int64_t size = dev_eof(file);
    for (int64_t at = torn + kEndMarkSize; at < size;) {
        const int64_t n = size - at < kCopyBlock ? size - at : kCopyBlock;
        if (dev_write(file, at, zeros, n) != 0) return restart_io_error(copy);
        at += n;
    }
    return write_end_mark(copy, torn);
}

// Completes the shorter copy from the longer (their common part is equal).
ResultCode repair_copy(int shorter, int longer, int64_t from, int64_t to, const char* reason) {
    ResultCode code = copy_bytes(longer, res_db->copy[shorter].file, shorter, from, to);
    if (code == 0) code = write_end_mark(shorter, to);
    if (code != 0) return code;
    LogFormat(kLogError, "Restart file copy %d repaired from copy %d at %ld (%s)\n", shorter, longer,
              static_cast<long>(from), reason);
    return kOk;
}

// Whether the bytes [0, n) of both copies are equal; 0 with *equal, or the failure.
ResultCode same_bytes(int64_t n, bool* equal) {
    uint8_t a[kCopyBlock];
    uint8_t b[kCopyBlock];
    *equal = true;
    for (int64_t at = 0; at < n && *equal;) {
        int64_t want = n - at < kCopyBlock ? n - at : kCopyBlock;
        int64_t got_a = want;
        int64_t got_b = want;
        if (dev_read(res_db->copy[0].file, at, a, &got_a, want) != 0 || got_a != want) return restart_io_error(0);
        if (dev_read(res_db->copy[1].file, at, b, &got_b, want) != 0 || got_b != want) return restart_io_error(1);
        *equal = std::memcmp(a, b, static_cast<size_t>(want)) == 0;
        at += want;
    }
    return kOk;
}

// Reads an open copy to its last whole record, cutting a torn one.
ResultCode check_copy(int copy, RestartCache* cache, RestartEnd* end, bool* torn_cut) {
    int64_t torn = -1;
    *torn_cut = false;
    if (!scan_restart_copy(copy, cache, end, &torn)) return last_error;
    if (torn < 0) return kOk;
    *torn_cut = true;
    const ResultCode code = cut_torn(copy, torn);
    // The other copy is found by flipping the lowest bit, 0 to 1 and back. While it is open this
    // message is held back, since a repair names the torn record as its reason.
    if (code == 0 && !restart_copy_open(copy ^ 1)) {
        LogFormat(kLogError, "Restart file copy %d ends at %ld (torn record dropped)\n", copy,
                  static_cast<long>(torn));
    }
    return code;
}

// Step 8: the open copies checked, repaired and compared; the cache and end taken.
ResultCode check_open_copies() {
    RestartCache caches[kRestartCopies] = {};
    RestartEnd ends[kRestartCopies] = {};
    bool torn[kRestartCopies] = {false, false};
    ResultCode code = kOk;
    for (int c = 0; c < kRestartCopies && code == 0; ++c) {
        if (res_db->copy[c].file != nullptr) code = check_copy(c, &caches[c], &ends[c], &torn[c]);
    }
    const int only = res_db->copy[0].file != nullptr ? 0 : 1;
    if (code == 0 && res_db->copy[0].file != nullptr && res_db->copy[1].file != nullptr) {
        const int shorter = ends[0].end <= ends[1].end ? 0 : 1;
        const int longer = shorter ^ 1;
        bool equal = false;
        // The comparison stops before the shorter copy's end mark, because the longer copy has the
        // start of its next record at that place.
        code = same_bytes(ends[shorter].end, &equal);
        if (code == 0 && !equal) {
            reg_file_error(kRestartFilesDiffer, kOpRead, image(&res_db->copy[0].fdb));
            code = kRestartFilesDiffer;
        }
        if (code == 0 && ends[shorter].end != ends[longer].end) {
            code = repair_copy(shorter, longer, ends[shorter].end, ends[longer].end,
                               torn[shorter] ? "torn record" : "missing records");
            if (code == 0) {
                bool cut = false;
                // The repaired copy is read back from disk, so the comparison below tests what was
                // really written and not what should have been.
                code = check_copy(shorter, &caches[shorter], &ends[shorter], &cut);
            }
        }
        // Both copies must give the same cache and the same end, with or without a repair. After
        // that it does not matter which one is taken, and copy 0 is.
        if (code == 0 && (!equ_cache(&caches[0], &caches[1]) || !equ_pos(&ends[0], &ends[1]))) {
            reg_file_error(kRestartFilesDiffer, kOpRead, image(&res_db->copy[0].fdb));
            code = kRestartFilesDiffer;
        }
    }
    if (code == 0) {
        res_db->cache = caches[only];
        // The cache's storage now belongs to res_db. Emptying the local one keeps the release
        // below from freeing it; on a failure both local caches are released there.
        caches[only] = RestartCache{};
        res_db->append = ends[only].end;
        res_db->last_length = ends[only].last_length;
        res_db->last_start = ends[only].last_start;
    }
    free_restart_cache(&caches[0]);
    free_restart_cache(&caches[1]);
    return code;
}

// Steps 2 to 5: the candidates mounted, scored and chosen; the chosen copies' devices.
ResultCode choose_locations(const char* const* extra, Candidate* candidates, int chosen[2]) {
    const char* texts[kRestartCandidates] = {trans_settings.restart_folder[0], trans_settings.restart_folder[1],
                                             extra != nullptr ? extra[0] : nullptr,
                                             extra != nullptr ? extra[1] : nullptr};
    for (int i = 0; i < kRestartCandidates; ++i) {
        candidates[i] = Candidate{texts[i], texts[i] != nullptr && texts[i][0] != '\0', 0, 0};
        if (!candidates[i].given) continue;
        candidates[i].device = kFirstRestartSystemDevice + i;
        // The device number is passed by address and may come back changed, so later steps compare
        // the returned numbers and not the slots.
        const ResultCode code = mount_system_device(&candidates[i].device, texts[i]);
        if (code != 0) return code;
    }
    for (int i = 0; i < kRestartCandidates; ++i) {
        Candidate& c = candidates[i];
        if (!c.given) continue;
        // An existing file outweighs the other two points together: a settings folder that holds
        // the file on a device of its own scores 4 + 1 = 5, while a new folder from the caller
        // scores 2 + 1 = 3. This keeps the existing records in use.
        if (dev_exists(c.device, 0, kRestartFileName)) c.score += 4;
        if (i >= 2) c.score += 2;
        bool alone = true;
        for (int j = 0; j < kRestartCandidates; ++j) {
            if (j != i && candidates[j].given && candidates[j].device == c.device) alone = false;
        }
        if (alone) c.score += 1;
    }
    chosen[0] = chosen[1] = -1;
    for (int copy = 0; copy < kRestartCopies; ++copy) {
        int best = -1;
        for (int i = 0; i < kRestartCandidates; ++i) {
            if (!candidates[i].given || i == chosen[0] || candidates[i].score <= 0) continue;
            // Only a higher score replaces the best so far, so equal candidates are taken in index
            // order.
            if (best < 0 || candidates[i].score > candidates[best].score) best = i;
        }
        // A score of 0 belongs to a settings folder without a file that shares its device with
        // another candidate. It is taken only when nothing better is left, and for the copy of the
        // same number.
        if (best < 0 && candidates[copy].given && copy != chosen[0]) best = copy;
        chosen[copy] = best;
    }
    for (int i = 0; i < kRestartCandidates; ++i) {
        const int32_t device = candidates[i].device;
        if (!candidates[i].given || !is_system_device(device)) continue;
        bool used = false;
        for (int copy = 0; copy < kRestartCopies; ++copy) {
            if (chosen[copy] >= 0 && candidates[chosen[copy]].device == device) used = true;
        }
        // Two unused candidates can share a device, so the second pass over it must find it
        // already gone and not unmount it again.
        if (!used && describe_device(device) != nullptr) unmount_device(device);
    }
    for (int copy = 0; copy < kRestartCopies; ++copy) {
        res_db->copy[copy].fdb.device = chosen[copy] >= 0 ? candidates[chosen[copy]].device : 0;
    }
    // On one device both copies would be the same file, so the second is given up and the restart
    // file is kept as a single copy.
    if (res_db->copy[1].fdb.device == res_db->copy[0].fdb.device) res_db->copy[1].fdb.device = 0;
    return res_db->copy[0].fdb.device != 0 ? kOk : kRestartFileIoError;
}

// The close also deletes the files when the failed open was creating them; copies that existed
// before are only closed.
ResultCode open_failed(ResultCode code) {
    last_error = code;
    res_db_close();
    return code;
}

}  // namespace

// Whatever code the device returned, callers get kRestartFileIoError, with the details registered
// against the copy's descriptor. The state must exist.
ResultCode restart_io_error(int copy) {
    reg_prev_device_error(image(&res_db->copy[copy].fdb));
    last_error = kRestartFileIoError;
    return kRestartFileIoError;
}

// The error is placed at the append position, where the lacking records would begin. Without a
// state there is no file to name and the plain code is returned; last_error holds the plain code
// in both cases.
ResultCode res_db_behind_log(const char* log_name, const char* shows) {
    LogFormat(kLogError, "Restart file %s lacks records: log file %s %s\n", kRestartFileName, log_name, shows);
    last_error = kRestartFileCorrupted;
    if (res_db == nullptr) return kRestartFileCorrupted;
    const int copy = res_db->copy[0].file != nullptr ? 0 : 1;
    // The registered id: a crash with it names the file wherever it is reported.
    return static_cast<ResultCode>(reg_file_error_at(kRestartFileCorrupted, kOpRead, res_db->append, kEndMarkSize,
                                                     image(&res_db->copy[copy].fdb)));
}

// A copy number outside 0 and 1 skips the registration but still sets and returns the code.
ResultCode restart_corrupt(int copy, int64_t position, int64_t bytes) {
    if (copy >= 0 && copy < kRestartCopies) {
        reg_file_error_at(kRestartFileCorrupted, kOpRead, position, bytes, image(&res_db->copy[copy].fdb));
    }
    last_error = kRestartFileCorrupted;
    return kRestartFileCorrupted;
}

// Returns the device's own code; the caller turns it into a restart file error.
ResultCode sync_copy(int copy) {
    return dev_sync(res_db->copy[copy].file);
}

// A second call changes nothing. The state is allocated zeroed because clear_state releases what
// it finds there, and res_db goes back to null on failure since other functions test it to see
// whether a state exists.
ResultCode db_res_init() {
    if (res_db != nullptr) return kOk;
    res_db = static_cast<RestartState*>(sql_calloc(1, sizeof(RestartState)));
    if (res_db == nullptr) return kTransNoMemory;
    res_db->read_buffer = static_cast<uint8_t*>(sql_malloc(kReadBuffer));
    if (res_db->read_buffer == nullptr) {
        sql_free(res_db);
        res_db = nullptr;
        return kTransNoMemory;
    }
    res_db->read_capacity = kReadBuffer;
    clear_state();
    return kOk;
}

void db_res_exit() {
    if (res_db == nullptr) return;
    res_db_close();
    sql_free(res_db->read_buffer);
    sql_free(res_db);
    res_db = nullptr;
}

int res_db_is_open() {
    return res_db != nullptr && res_db->open;
}

// On entry a nonzero flag permits a new file to be made. On return it is 0 if a copy was found and
// unchanged if the file was created. Calling it while the file is open succeeds without touching
// the flag.
ResultCode res_db_open(int* cold, const char* const* extra) {
    if (res_db == nullptr) return kTransNoMemory;
    if (res_db->open) return kOk;
    clear_state();
    Candidate candidates[kRestartCandidates] = {};
    int chosen[kRestartCopies] = {-1, -1};
    ResultCode code = choose_locations(extra, candidates, chosen);
    if (code != 0) {
        LogFormat(kLogError, "Restart file: no location to keep it in\n");
        return open_failed(code);
    }
    for (int copy = kRestartCopies - 1; copy >= 0; --copy) {
        RestartCopy& c = res_db->copy[copy];
        if (c.fdb.device == 0) continue;
        if (dev_exists(c.fdb.device, 0, kRestartTempName) && dev_delete(c.fdb.device, 0, kRestartTempName) != 0) {
            return open_failed(restart_io_error(copy));
        }
        if (!dev_exists(c.fdb.device, 0, kRestartFileName)) continue;
        if (dev_open(c.fdb.device, 0, kRestartFileName, &c.file, nullptr) != 0) {
            return open_failed(restart_io_error(copy));
        }
        dev_set_durable(c.file);
    }
    const bool none = res_db->copy[0].file == nullptr && res_db->copy[1].file == nullptr;
    uint8_t header[kHeaderRecordLength];
    if (none) {
        if (!*cold) {
            reg_file_error(kFileNotFound, kOpOpen, image(&res_db->copy[0].fdb));
            return open_failed(kRestartFileIoError);
        }
        // Set before the first byte is written, so that any later failure in this open removes
        // what was made.
        res_db->delete_on_close = true;
        res_db->append = kHeaderRecordLength;
        res_db->last_length = kHeaderRecordLength;
        res_db->last_start = 0;
        // Built once for both copies, so they carry the same time stamp and compare equal at the
        // next open.
        build_header(header);
    } else {
        code = check_open_copies();
        if (code != 0) return open_failed(code);
        *cold = 0;
    }
    // Fixed before the loop: a new file has source -1 for both copies, so the second is also
    // written from the header and not copied from the first.
    const int source = res_db->copy[0].file != nullptr ? 0 : (res_db->copy[1].file != nullptr ? 1 : -1);
    for (int copy = 0; copy < kRestartCopies; ++copy) {
        if (res_db->copy[copy].file != nullptr || res_db->copy[copy].fdb.device == 0) continue;
        code = build_copy(copy, source, header);
        if (code != 0) return open_failed(code);
        if (source >= 0) {
            LogFormat(kLogError, "Restart file copy %d recreated from copy %d\n", copy, source);
        }
    }
    // The chosen texts may lie in the settings record itself: copied aside first.
    char texts[kRestartCopies][kRestartFolderSize] = {};
    for (int copy = 0; copy < kRestartCopies; ++copy) {
        const char* text = chosen[copy] >= 0 ? candidates[chosen[copy]].text : "";
        std::memcpy(texts[copy], text, strnlen(text, kRestartFolderSize - 1));
    }
    // Both folder texts are replaced at once, an unchosen one by an empty text. The blocks are
    // zeroed and filled to one byte less than their size, so each text stays terminated.
    std::memcpy(trans_settings.restart_folder, texts, sizeof(texts));
    code = save_restart_loc();
    if (code != 0) return open_failed(code);
    code = res_db_crash();
    // A read-only failure is tolerated only when the cache is marked as checked; every other
    // failure undoes the open.
    if (code != 0 && !(code == kFileReadOnly && res_db->cache.checked)) return open_failed(code);
    res_db->open = true;
    res_db->delete_on_close = false;
    return kOk;
}

ResultCode open_restart_file(int cold, int* created, const char* const* locations) {
    ResultCode code = db_res_init();
    if (code != 0) return code;
    int flag = cold;
    // Only entries 2 and 3 of the locations are handed on as the caller's folders; the first two
    // candidates are read from the settings.
    code = res_db_open(&flag, locations != nullptr ? locations + 2 : nullptr);
    *created = code == 0 ? flag : 0;
    return code;
}

// Moves each open copy from its system device to an ordinary one for the same folder and reports
// the device numbers. With a single copy both outputs get its device. Null outputs are allowed.
ResultCode res_db_devices(int32_t* device0, int32_t* device1) {
    if (res_db == nullptr || !res_db->open) return kRestartFileIoError;
    for (int copy = 0; copy < kRestartCopies; ++copy) {
        RestartCopy& c = res_db->copy[copy];
        if (c.file == nullptr || !is_system_device(c.fdb.device)) continue;
        const DeviceDescriptor* d = describe_device(c.fdb.device);
        if (d == nullptr) return kRestartFileIoError;
        char path[kMaxPath];
        // The path is copied out because the descriptor belongs to the device that is unmounted
        // below. The file is closed before that for the same reason.
        std::snprintf(path, sizeof(path), "%s", device_path(d));
        dev_close(c.file);
        c.file = nullptr;
        unmount_device(c.fdb.device);
        int32_t device = 0;
        int created = 0;
        ResultCode code = create_host_fs_device(&device, nullptr, path, &created, 0);
        if (code != 0) return code;
        c.fdb.device = device;
        if (dev_open(device, 0, kRestartFileName, &c.file, nullptr) != 0) return restart_io_error(copy);
        dev_set_durable(c.file);
    }
    const int32_t d0 = res_db->copy[0].file != nullptr ? res_db->copy[0].fdb.device : 0;
    const int32_t d1 = res_db->copy[1].file != nullptr ? res_db->copy[1].fdb.device : 0;
    if (device0 != nullptr) *device0 = d0 != 0 ? d0 : d1;
    if (device1 != nullptr) *device1 = d1 != 0 ? d1 : d0;
    return kOk;
}

// The reverse of res_db_devices for one device: a copy kept there moves to a free system device on
// the same folder, so the caller can give the device up. It does nothing when the file is closed
// or no copy is there.
ResultCode res_db_leave_device(int32_t device) {
    if (res_db == nullptr || !res_db->open) return kOk;
    for (int copy = 0; copy < kRestartCopies; ++copy) {
        RestartCopy& c = res_db->copy[copy];
        if (c.file == nullptr || c.fdb.device != device) continue;
        // The search ends at the first slot without a descriptor; reaching the end of the range
        // means that none is free.
        int32_t own = kFirstRestartSystemDevice;
        while (own < kFirstRestartSystemDevice + kRestartCandidates && describe_device(own) != nullptr) ++own;
        const DeviceDescriptor* d = describe_device(device);
        if (d == nullptr || own == kFirstRestartSystemDevice + kRestartCandidates) return restart_io_error(copy);
        ResultCode code = 0;
        DeviceDescriptor* descriptor = host_fs_dev_desc_blk("", device_path(d), &code);
        // The new device is mounted before the old file is closed, so a failure up to here leaves
        // the copy open where it was.
        if (descriptor == nullptr || mount_device(own, descriptor) != 0) return restart_io_error(copy);
        dev_close(c.file);
        c.file = nullptr;
        c.fdb.device = own;
        if (dev_open(own, 0, kRestartFileName, &c.file, nullptr) != 0) return restart_io_error(copy);
        dev_set_durable(c.file);
    }
    return kOk;
}

// Deletes nothing yet; the files go at the next res_db_close.
void res_db_delete() {
    if (res_db != nullptr) res_db->delete_on_close = true;
}

void res_db_close() {
    if (res_db == nullptr) return;
    if (res_db->delete_on_close) {
        for (int copy = 0; copy < kRestartCopies; ++copy) {
            RestartCopy& c = res_db->copy[copy];
            if (c.file != nullptr) dev_close(c.file);
            c.file = nullptr;
            // A copy with a location is deleted even if it was not open, which covers a file
            // renamed into place but not yet reopened.
            if (c.fdb.device == 0) continue;
            dev_delete(c.fdb.device, 0, kRestartFileName);
            dev_sync_folder(c.fdb.device, "");
        }
    }
    // Closes what is still open and resets the open and delete flags, so a request to delete holds
    // for one close only. The state itself stays allocated for another res_db_open.
    clear_state();
}

}  // namespace qx

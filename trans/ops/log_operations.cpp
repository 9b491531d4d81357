// The log operations of a transaction: its begin record, user records, its first
// record's name, and the flags of the active log's header.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "trans/log/log_cuts.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/ops/ops_support.h"
#include "trans/ops/recoverable_sets.h"

namespace qx {

namespace {

// Serves a transaction's requests to the log and the header flags of the active log. Each
// operation resolves its handle through op_transaction first and stops there with its code, so the
// log is not touched for a handle that does not resolve. The log writer signals failure by a false
// result and leaves the reason in tm_global_error, which last_error turns into the returned code,
// falling back to kInternalError when none was set. Both flag operations go through read_flags,
// which hands out a private copy of the header, so a change is made in the copy and then written
// back as a whole.
ResultCode last_error() {
    return tm_global_error != 0 ? tm_global_error : kInternalError;
}

// The active log's header flags: 1 with them, 0 when no log is active, -1 on failure.
int read_flags(uint8_t* header) {
    // The caller's buffer stays unfilled for 0 and -1, so callers must test the result before they
    // read the header.
    if (!slot_in_use(active_log)) return 0;
    ResultCode error = 0;
    const uint8_t* h = seq_log_read_header(log_file[active_log].reader, &error);
    if (h == nullptr) {
        tm_global_error = error != 0 ? error : kLogFileCorrupted;
        return -1;
    }
    std::memcpy(header, h, logfmt::kHeaderLength);
    return 1;
}

}  // namespace

ResultCode rm_begin(TransactionHandle handle, uint32_t value, int32_t* restart_id,
                    int32_t* log_number) {
    *restart_id = 0;
    *log_number = 0;
    ResultCode code = kOk;
    TransactionSlot* t = op_transaction(handle, false, &code);
    if (t == nullptr) return code;
    // The log slot may index log_file only after log_begin succeeds, since a transaction without a
    // log carries kNoLogSlot.
    if (!log_begin(t, value)) return last_error();
    *restart_id = log_file[t->log_slot].restart_id;
    *log_number = log_file[t->log_slot].log_number;
    return kOk;
}

ResultCode rm_log(TransactionHandle handle, uint32_t kind, int32_t length, const void* data,
                  int32_t* position) {
    *position = -1;
    ResultCode code = kOk;
    TransactionSlot* t = op_transaction(handle, false, &code);
    if (t == nullptr) return code;
    // The cut comes first because it can change the log the record goes to. If it fails, no record
    // is written and the position stays -1.
    if (!log_cut_before(t) || !log_user(t, kind, length, data)) return last_error();
    *position = t->last_position;
    return kOk;
}

ResultCode rm_trn_lsn(TransactionHandle handle, uint32_t* lsn) {
    *lsn = 0xFFFFFFFF;
    ResultCode code = kOk;
    TransactionSlot* t = op_transaction(handle, false, &code);
    if (t == nullptr) return code;
    // The slot becomes bit 31 and the position the low 31 bits: slot 1 with position 0x200 gives
    // 0x80000200. A transaction with no first record keeps 0xFFFFFFFF and still gets kOk.
    if (t->log_slot != kNoLogSlot && t->first_position >= 0) {
        *lsn = static_cast<uint32_t>(t->log_slot) << 31 | static_cast<uint32_t>(t->first_position);
    }
    return kOk;
}

ResultCode rm_set_log_flags(TransactionHandle handle, int archive, int backup) {
    ResultCode code = kOk;
    if (op_transaction(handle, false, &code) == nullptr) return code;
    uint8_t header[logfmt::kHeaderLength];
    const int state = read_flags(header);
    if (state <= 0) return state == 0 ? kOk : last_error();
    const uint16_t old_flags = load_le16(header + logfmt::kHdrFlags);
    // Both bits are cleared first, so a zero argument turns its flag off while the other bits of
    // the word pass through unchanged.
    uint16_t flags = old_flags & ~(logfmt::kArchiveFlag | logfmt::kBackupFlag);
    if (archive) flags |= logfmt::kArchiveFlag;
    if (backup) flags |= logfmt::kBackupFlag;
    // Equal flags skip the header write, and with it the chance of crashing the manager over a
    // request that changes nothing.
    if (flags == old_flags) return kOk;
    store_le16(header + logfmt::kHdrFlags, flags);
    code = seq_log_write_header(log_file[active_log].reader, header);
    if (code != 0) {
        tm_global_error = code;
        rm_crash(code);
    }
    return code;
}

ResultCode rm_get_log_flags(TransactionHandle handle, int* archive, int* backup) {
    *archive = 0;
    *backup = 0;
    ResultCode code = kOk;
    if (op_transaction(handle, false, &code) == nullptr) return code;
    uint8_t header[logfmt::kHeaderLength];
    const int state = read_flags(header);
    // With no active log the call succeeds and both flags read as 0.
    if (state <= 0) return state == 0 ? kOk : last_error();
    const uint16_t flags = load_le16(header + logfmt::kHdrFlags);
    *archive = (flags & logfmt::kArchiveFlag) != 0;
    *backup = (flags & logfmt::kBackupFlag) != 0;
    return kOk;
}

}  // namespace qx

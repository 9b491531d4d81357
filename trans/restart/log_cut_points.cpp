// The cuts between two logs from the restart file's records (log_cut_points.h).
#include "trans/restart/log_cut_points.h"

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/restart/restart_state.h"

namespace qx {

using namespace restartfmt;

// One forward pass keeps at most one checkpoint of the older log pending and pairs it with the
// next checkpoint of the newer log. After the newer log's activation, older 100, older 160, newer
// 40 reports (160, 40), since a later older checkpoint replaces the pending one.
ResultCode res_db_log_cuts(int32_t older_restart_id, int32_t older_log, int32_t newer_restart_id,
                           int32_t newer_log, int (*fn)(void* data, int32_t older, int32_t newer), void* data) {
    if (res_db == nullptr || !res_db_is_open()) return kRestartFileIoError;
    int64_t position = 0;
    const RestartCache* cache = restart_cache();
    // An older log that is not in the cache leaves the walk starting at position 0.
    for (uint16_t i = 0; i < cache->log_count; ++i) {
        const RestartLogEntry& e = cache->logs[i];
        if (e.restart_id == older_restart_id && e.log_number == older_log) position = e.activation;
    }
    bool newer_active = false;
    // 64 bits hold every uint32_t offset beside -1 for none, and keep the comparisons below
    // signed; a 32-bit -1 would convert to the largest unsigned value and reject every first pair.
    int64_t older = -1;  // the older log's checkpoint waiting for the newer log's
    int64_t last_older = -1;  // the last cut reported
    int64_t last_newer = -1;
    for (;;) {
        const uint8_t* record = read_record(kCopyBeingRead, position);
        if (record == nullptr) return last_error;  // 0 at the end mark
        const int32_t length = current_record_length();
        int32_t at = 0;
        if (validate_record(record, length, &at) != 0) {
            return restart_corrupt(restart_copy_being_read(), position + at, kHeadSize);
        }
        const uint16_t kind = load_le16(record + kKind);
        // Only the pending checkpoint is dropped; the last cut reported still bounds later pairs.
        if (kind == kCrashRecord) older = -1;
        if (kind == kLogActivated || kind == kCheckpointRecord) {
            int32_t restart_id = 0;
            int32_t log_number = 0;
            uint32_t offset = 0;
            if (!load_log(&restart_id, &log_number)) return last_error;
            const bool is_older = restart_id == older_restart_id && log_number == older_log;
            const bool is_newer = restart_id == newer_restart_id && log_number == newer_log;
            if (kind == kLogActivated) {
                if (is_newer) {
                    newer_active = true;
                    older = -1;
                }
            } else if (is_older || is_newer) {
                // Checkpoints of other logs do not get here, so they leave a pending position as
                // it is.
                if (!load_offset(&offset)) return last_error;
                if (is_older && newer_active) {
                    older = offset;
                } else if (is_newer && older >= 0) {
                    // Only pairs rising in both logs order them; another is none of their cuts.
                    if (older > last_older && offset > last_newer) {
                        if (!fn(data, static_cast<int32_t>(older), static_cast<int32_t>(offset))) return kTransNoMemory;
                        // A rejected pair does not move these bounds: after (160, 40), the pair
                        // (200, 30) is skipped and (180, 50) still counts.
                        last_older = older;
                        last_newer = offset;
                    }
                    // Used up even when the pair was rejected, so a second checkpoint of the newer
                    // log cannot pair with the same older one.
                    older = -1;
                } else {
                    older = -1;
                }
            }
        }
        position += length;
    }
}

}  // namespace qx

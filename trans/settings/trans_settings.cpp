/*
 * Loads the settings into trans_settings, writes them back at exit and changes single ones on
 * request. env_init fills the structure, replacing numbers outside their bounds by defaults, and
 * env_exit saves it only if it was loaded. The setters check the new value, skip the write if
 * nothing changes, and store the setting before the running value, so a failed write leaves the
 * running one as it was. The effective log limit is derived from two settings and is recomputed
 * whenever either is loaded or set.
 */
#include "trans/settings/trans_settings.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "trans/files/file_names.h"

namespace qx {

TransSettings trans_settings;

namespace {

using Bounds = bool (*)(int64_t value);

bool any_value(int64_t) {
    return true;
}
bool not_negative(int64_t v) {
    return v >= 0;
}
// Accepts the powers of two from 1 to 128: 64 & 63 is 0 and passes, while 96 & 95 is 64 and fails.
bool granularity_ok(int64_t v) {
    return v >= 1 && v <= 128 && (v & (v - 1)) == 0;
}
bool transactions_ok(int64_t v) {
    return v >= 32 && v <= 255;
}
bool files_ok(int64_t v) {
    return v >= 10 && v <= 18000;
}
bool log_buffer_ok(int64_t v) {
    return v >= 0x9000 && v <= 0x40000000;
}
// The smallest accepted value is 1048576, one more than 0xFFFFF.
bool threshold_ok(int64_t v) {
    return v > 0xFFFFF;
}
bool above_16_bits(int64_t v) {
    return v > 0xFFFF;
}
bool positive(int64_t v) {
    return v > 0;
}
bool flush_delay_ok(int64_t v) {
    return v >= 0 && v <= 720000;
}
bool offline_ok(int64_t v) {
    return v == kOfflineDelete || v == kOfflineArchive;
}

// Rule 1: the item's value within its bounds, else the default.
int32_t load_value(NumberItem item, int32_t default_value, Bounds bounds, bool sixteen_bits = false) {
    int32_t value = setting_value(item, default_value);
    // Only the lower 16 bits count for such items, and they are cut out before the bounds are
    // tested: a stored 65586 (0x10032) is read as 50.
    if (sixteen_bits) value = static_cast<int16_t>(value);
    if (bounds(value)) return value;
    LogFormat(kLogWarning, "Setting %d holds %ld, outside its bounds; %ld is used\n", item.id,
              static_cast<long>(value), static_cast<long>(default_value));
    return default_value;
}

// The item's text, else the text of item 300, else empty.
void load_string(TextItem item, char* buffer, size_t size) {
    if (!setting_text(item, buffer, size) && !setting_text(kItemServerRoot, buffer, size)) {
        buffer[0] = '\0';
    }
}

// Rule 2 for number items: the write first, then the running value.
template <typename T>
ResultCode store(NumberItem item, int32_t item_value, T* running, T value) {
    const ResultCode code = put_setting_value(item, item_value);
    // Only negative codes are failures; a positive one still lets the running value change, and
    // the caller gets kOk.
    if (code < 0) return code;
    *running = value;
    return kOk;
}

}  // namespace

// Works out the limit in force from log_threshold and log_threshold_limit. A negative limit means
// unlimited, shown as 0xFFFFFFFF. A limit not above the threshold is replaced by one and a half
// times the threshold: threshold 4000000 with limit 0 gives 6000000, while limit 10000000 is used
// as it stands.
void set_current_log_limit() {
    TransSettings& s = trans_settings;
    // This test must come first, since the cast in the next branch would turn a negative limit
    // into a large positive one.
    if (s.log_threshold_limit < 0) {
        s.current_log_limit = 0xFFFFFFFF;
    } else if (s.log_threshold >= static_cast<uint32_t>(s.log_threshold_limit)) {
        const uint64_t limit = static_cast<uint64_t>(s.log_threshold) + s.log_threshold / 2;
        // The cap stays one below 0xFFFFFFFF, so a computed limit is not mistaken for unlimited.
        s.current_log_limit = limit > 0xFFFFFFFE ? 0xFFFFFFFEu : static_cast<uint32_t>(limit);
    } else {
        s.current_log_limit = static_cast<uint32_t>(s.log_threshold_limit);
    }
}

void load_environment() {
    TransSettings& s = trans_settings;
    const TransSettings defaults{};
    // Starts again from the defaults, so a repeated load keeps nothing of the earlier values, the
    // loaded flag included.
    s = TransSettings{};
    s.lock_granularity = load_value(kItemLockGranularity, defaults.lock_granularity, granularity_ok);
    s.max_transactions =
        load_value(kItemMaxTransactions, defaults.max_transactions, transactions_ok, true);
    s.max_open_files = load_value(kItemMaxOpenFiles, defaults.max_open_files, files_ok, true);
    s.deadlock_wait = load_value(kItemDeadlockWait, defaults.deadlock_wait, not_negative);
    s.log_buffer_size = static_cast<uint32_t>(
        load_value(kItemLogBufferSize, static_cast<int32_t>(defaults.log_buffer_size), log_buffer_ok));
    s.log_threshold = static_cast<uint32_t>(
        load_value(kItemLogThreshold, static_cast<int32_t>(defaults.log_threshold), threshold_ok));
    // Any value is accepted, because negative limits have a meaning of their own.
    s.log_threshold_limit = load_value(kItemLogThresholdLimit, 0, any_value);
    // Needs both the threshold and its limit, so it must follow their loading.
    set_current_log_limit();
    s.checkpoint_threshold = static_cast<uint32_t>(load_value(
        kItemCheckpointThreshold, static_cast<int32_t>(defaults.checkpoint_threshold), above_16_bits));
    load_string(kItemRestartFolder1, s.restart_folder[0], kRestartFolderSize);
    load_string(kItemRestartFolder2, s.restart_folder[1], kRestartFolderSize);
    s.flush_frequency = static_cast<uint32_t>(
        load_value(kItemFlushFrequency, static_cast<int32_t>(defaults.flush_frequency), not_negative));
    s.cache_size = static_cast<uint32_t>(
        load_value(kItemCacheSize, static_cast<int32_t>(defaults.cache_size), above_16_bits));
    s.sequential_cache_size = static_cast<uint32_t>(load_value(
        kItemSequentialCacheSize, static_cast<int32_t>(defaults.sequential_cache_size), positive));
    s.presize_percent = load_value(kItemPresizePercent, defaults.presize_percent, any_value, true);
    s.offline_function = setting_value(kItemOfflineLogFunction, kOfflineDelete);
    // An unknown function falls back to deleting, here without the warning load_value would log.
    if (!offline_ok(s.offline_function)) s.offline_function = kOfflineDelete;
    // The item holds a tenth of the running value: 5 is loaded as 50. The upper bound of 720000
    // gives 7200000, which fits in 32 bits.
    s.log_flush_delay =
        static_cast<uint32_t>(load_value(kItemLogFlushDelay, 0, flush_delay_ok)) * 10;
    // The count is cut to 16 bits; a zero or negative one leaves the loop unentered and the
    // statistics empty.
    const int32_t count = static_cast<int16_t>(setting_value(kItemAllocStatsCount, 0));
    s.alloc_stats_count = 0;
    for (int i = 0; i < count && i < kAllocStatsRecords; ++i) {
        AllocStatistic& record = s.alloc_stats[i];
        record.element_size = setting_value(alloc_stats_item(i, 0), 0);
        record.elements_provided = setting_value(alloc_stats_item(i, 1), 0);
        if (record.element_size == 0 || record.elements_provided == 0) {
            // One record with a zero field discards all of them, including those already read. As
            // the function returns here, settings loaded after this loop would be skipped in that
            // case.
            s.alloc_stats_count = 0;
            return;
        }
        s.alloc_stats_count = i + 1;
    }
}

// The results of the writes are not looked at, so one failing item does not keep the others from
// being written.
void save_environment() {
    const TransSettings& s = trans_settings;
    put_setting_value(kItemMaxTransactions, s.max_transactions);
    put_setting_value(kItemMaxOpenFiles, s.max_open_files);
    put_setting_value(kItemDeadlockWait, s.deadlock_wait);
    put_setting_value(kItemLockGranularity, s.lock_granularity);
    put_setting_value(kItemLogBufferSize, static_cast<int32_t>(s.log_buffer_size));
    put_setting_value(kItemLogThreshold, static_cast<int32_t>(s.log_threshold));
    put_setting_value(kItemLogThresholdLimit, s.log_threshold_limit);
    put_setting_value(kItemCheckpointThreshold, static_cast<int32_t>(s.checkpoint_threshold));
    put_setting_text(kItemRestartFolder1, s.restart_folder[0]);
    put_setting_text(kItemRestartFolder2, s.restart_folder[1]);
    put_setting_value(kItemPresizePercent, s.presize_percent);
    put_setting_value(kItemCacheSize, static_cast<int32_t>(s.cache_size));
    put_setting_value(kItemOfflineLogFunction, s.offline_function);
    put_setting_value(kItemAllocStatsCount, s.alloc_stats_count);
    for (int i = 0; i < s.alloc_stats_count && i < kAllocStatsRecords; ++i) {
        put_setting_value(alloc_stats_item(i, 0), s.alloc_stats[i].element_size);
        put_setting_value(alloc_stats_item(i, 1), s.alloc_stats[i].elements_provided);
    }
}

ResultCode env_init() {
    load_environment();
    // Must follow the load, which overwrites the whole structure and with it this flag.
    trans_settings.loaded = true;
    return kOk;
}

void env_exit() {
    // Without a completed load the structure does not hold the stored settings, and saving it
    // would overwrite them. Clearing the flag afterwards makes a second call harmless to them.
    if (trans_settings.loaded) save_environment();
    trans_settings.loaded = false;
}

ResultCode save_restart_loc() {
    const Result32 first = put_setting_text(kItemRestartFolder2, trans_settings.restart_folder[1]);
    if (first != 0) {
        // If the settings turn out to be read-only, the call counts as successful and the first
        // folder is not tried. Other failures are returned as their primary code.
        return result_secondary(first) == kFileReadOnly ? kOk : result_primary(first);
    }
    return result_primary(put_setting_text(kItemRestartFolder1, trans_settings.restart_folder[0]));
}

// Changes one of the two restart folders, copy 0 or 1. The text must not be null. A path that
// cmp_path finds equal to the present one is not written again.
ResultCode set_location(int copy, const char* text) {
    if (copy < 0 || copy > 1) return kBadParameterValue;
    // Leaves room for the closing zero, which the strcpy at the end relies on.
    if (std::strlen(text) >= kRestartFolderSize) return kBadParameterValue;
    char* folder = trans_settings.restart_folder[copy];
    if (cmp_path(folder, text) == 0) return kOk;
    const Result32 result =
        put_setting_text(copy == 0 ? kItemRestartFolder1 : kItemRestartFolder2, text);
    if (result != 0) return result_primary(result);
    std::strcpy(folder, text);
    return kOk;
}

ResultCode set_log_threshold(int32_t n) {
    if (!threshold_ok(n)) return kParameterOutOfRange;
    if (static_cast<uint32_t>(n) == trans_settings.log_threshold) return kOk;
    const ResultCode code =
        store(kItemLogThreshold, n, &trans_settings.log_threshold, static_cast<uint32_t>(n));
    // The limit in force may depend on the threshold, so it is recomputed, but only once the new
    // threshold has been stored.
    if (code == 0) set_current_log_limit();
    return code;
}

ResultCode set_log_threshold_limit(int32_t n, int32_t unlimited) {
    // Only the lowest byte of the flag counts: 1 makes the limit -1, while 0x100 leaves n as
    // given. A negative n also means unlimited.
    if ((unlimited & 0xFF) != 0) n = -1;
    if (n == trans_settings.log_threshold_limit) return kOk;
    const ResultCode code = store(kItemLogThresholdLimit, n, &trans_settings.log_threshold_limit, n);
    if (code == 0) set_current_log_limit();
    return code;
}

ResultCode set_log_flush_delay(int32_t n) {
    if (!flush_delay_ok(n)) return kParameterOutOfRange;
    const uint32_t ms = static_cast<uint32_t>(n) * 10;
    if (ms == trans_settings.log_flush_delay) return kOk;
    // The item gets n itself and the running value ten times n, matching the scaling in
    // load_environment.
    return store(kItemLogFlushDelay, n, &trans_settings.log_flush_delay, ms);
}

ResultCode set_flush_frequency(int32_t seconds) {
    // Multiplied in 64 bits so that the range test sees the true product: 2147483 seconds pass,
    // 2147484 would exceed INT32_MAX and are refused.
    const int64_t ms = static_cast<int64_t>(seconds) * 1000;
    if (ms < 0 || ms > INT32_MAX) return kParameterOutOfRange;
    if (static_cast<uint32_t>(ms) == trans_settings.flush_frequency) return kOk;
    // Item 515 holds milliseconds, as loading reads it.
    return store(kItemFlushFrequency, static_cast<int32_t>(ms), &trans_settings.flush_frequency,
                 static_cast<uint32_t>(ms));
}

ResultCode set_chkpnt_threshold(int32_t n) {
    // The same bound as at loading, so a value accepted here is not rejected at the next start;
    // the smallest is 65536.
    if (!above_16_bits(n)) return kParameterOutOfRange;
    if (static_cast<uint32_t>(n) == trans_settings.checkpoint_threshold) return kOk;
    return store(kItemCheckpointThreshold, n, &trans_settings.checkpoint_threshold,
                 static_cast<uint32_t>(n));
}

}  // namespace qx

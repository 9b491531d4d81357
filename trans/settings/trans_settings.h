// The numbered settings of the transaction system in one record, loaded from the
// settings file when the transaction manager starts and saved when it stops, and the
// setters through which the data server changes them while running.
//
// Rules:
// 1. Loading applies each setter's bounds: a stored value outside them reads as the
//    default (with a warning in the protocol log), so a hand-edited item cannot break
//    the log or the cache.
// 2. A setter checks its bounds (else kParameterOutOfRange), does nothing for a value
//    equal to the running one, writes the item first and changes the running value
//    only when the write succeeded.
// 3. Items 515, 517 and 518 are written only by their setters, never by the save.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/settings/setting_items.h"

namespace qx {

inline constexpr int kAllocStatsRecords = 6;
inline constexpr size_t kRestartFolderSize = 1024;  // texts of at most 1023 bytes
inline constexpr int kOfflineDelete = 1;
inline constexpr int kOfflineArchive = 2;

struct AllocStatistic {
    int32_t element_size;
    int32_t elements_provided;
};

struct TransSettings {
    bool loaded = false;
    int32_t lock_granularity = 16;            // item 500, a power of two up to 128
    int32_t max_transactions = 32;            // item 511, 32..255
    int32_t max_open_files = 240;             // item 512, host files the system files may hold
    int32_t deadlock_wait = 3000;             // item 516, ms; 0 never
    uint32_t log_buffer_size = 0x40000;       // item 501
    uint32_t log_threshold = 0x200000;        // item 502
    int32_t log_threshold_limit = 0;          // item 550; negative: none
    uint32_t current_log_limit = 3145728;     // computed by set_current_log_limit
    uint32_t checkpoint_threshold = 0x40000;  // item 503
    char restart_folder[2][kRestartFolderSize] = {};  // items 506, 507
    int32_t offline_function = kOfflineDelete;        // item 510
    uint32_t log_flush_delay = 0;             // item 518 x 10 ms; 0: next idle pass, 4 ticks
    uint32_t flush_frequency = 7200000;       // item 515, ms between timed checkpoints
    uint32_t cache_size = 0x100000;           // item 509
    uint32_t sequential_cache_size = 0x10000; // item 517
    int32_t presize_percent = 50;             // item 508: part of the recorded pools taken at start
    int32_t alloc_stats_count = 0;            // item 519
    AllocStatistic alloc_stats[kAllocStatsRecords] = {};  // items 520 + 2i, 521 + 2i
};

extern TransSettings trans_settings;

// Clears the record, loads it and marks it loaded.
ResultCode env_init();
// Saves the record when it was loaded and clears the mark.
void env_exit();
// Sets the record to the defaults and reads the items over them (rule 1). Items 511,
// 512, 508 and 519 hold 16-bit values. The pool pairs are read up to the count (at
// most six); a pair with a size or a peak of 0 sets the count to 0 and ends the reading.
void load_environment();
// Writes 511, 512, 516, 500, 501, 502, 550, 503, 506, 507, 508, 509, 510, 519 and the
// pairs, in that order.
void save_environment();
void set_current_log_limit();
// Writes item 507, then 506. A first write refused by a read-only file system counts
// as success and 506 is then not written.
ResultCode save_restart_loc();
// Sets restart folder `copy` (0: item 506, 1: item 507) to the text when it names
// another path; kBadParameterValue for a text over 1023 bytes.
ResultCode set_location(int copy, const char* text);

ResultCode set_max_transactions(int32_t n);
ResultCode set_max_files(int32_t n);
ResultCode set_cache_size(int32_t n);
ResultCode set_log_threshold(int32_t n);
ResultCode set_log_threshold_limit(int32_t n, int32_t unlimited);
ResultCode set_log_flush_delay(int32_t n);
ResultCode set_flush_frequency(int32_t seconds);
ResultCode set_chkpnt_threshold(int32_t n);
ResultCode set_log_buffer_size(int32_t n);
// Item 510 is set by set_offline_func(handle, name) of the log archive
// (archive/log_archiver.h): it also changes the active log's header and SysLogs row.

}  // namespace qx

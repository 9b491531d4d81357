// The transaction-system settings this layer reads: items 508, 512 and 519 to 531 of
// the settings file, each field starting at its default until load_trans_settings
// reads them through the settings access (common/hooks/settings_access.h).
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int kAllocStatsRecords = 6;

struct AllocStatistic {
    int32_t element_size;
    int32_t elements_provided;
};

struct TransSettings {
    int32_t max_open_files = 240;   // item 512: host files the system files may hold
    int32_t presize_percent = 50;   // item 508: part of the recorded pools taken at start
    int32_t alloc_stats_count = 0;  // item 519
    AllocStatistic alloc_stats[kAllocStatsRecords] = {};  // items 520 + 2i, 521 + 2i
};

extern TransSettings trans_settings;

// Sets the record to the defaults and reads the items over them. Items 512, 508 and
// 519 hold 16-bit values. The statistics records are read up to the count (at most
// six); a record with a size or a peak of 0 sets the count to 0 and ends the reading.
// Called when the transaction system starts.
void load_trans_settings();

}  // namespace qx

// The transaction-system settings that this layer reads before their loading and
// saving exist: each field starts at its documented default.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int kItemMaxOpenFiles = 512;
inline constexpr int kItemPresizePercent = 508;
inline constexpr int kItemAllocStatsCount = 519;  // then 520 + 2i, 521 + 2i
inline constexpr int kAllocStatsRecords = 6;

struct AllocStatistic {
    int32_t element_size;
    int32_t elements_provided;
};

struct TransSettings {
    int32_t max_open_files = 240;   // item 512: host files the system files may hold
    int32_t presize_percent = 50;   // item 508: part of the recorded pools taken at start
    int32_t alloc_stats_count = 0;  // item 519
    AllocStatistic alloc_stats[kAllocStatsRecords] = {};  // items 520..531
};

extern TransSettings trans_settings;

}  // namespace qx

// Typed keys of the numbered settings that the system's own layers read (the table is
// setting_items.inc). A key says which kind of value its item holds, so a text item
// cannot be read as a number or the other way round; every layer reads and writes
// them through the one accessor of hooks/settings_access.h.
#pragma once

#include <cstdint>

namespace qx {

struct TextItem {
    int16_t id;
};

struct NumberItem {
    int16_t id;
};

// The two special controls of the descriptor table (kinds 100 and 101) hold numbers.
struct DescribeControlItem : NumberItem {};
struct TimestampControlItem : NumberItem {};

#define QX_SETTING(name, id, kind) inline constexpr kind##Item name{id};
#include "common/settings/setting_items.inc"
#undef QX_SETTING

// Element size (field 0) or elements provided (field 1) of pool statistics record i.
constexpr NumberItem alloc_stats_item(int record, int field) {
    return NumberItem{static_cast<int16_t>(kItemAllocStatsFirst.id + 2 * record + field)};
}

}  // namespace qx

#include "trans/settings/trans_settings.h"

#include "common/hooks/settings_access.h"

namespace qx {

TransSettings trans_settings;

namespace {

int32_t read_16bit(NumberItem item, int32_t default_value) {
    return static_cast<int16_t>(setting_value(item, default_value));
}

}  // namespace

void load_trans_settings() {
    TransSettings& s = trans_settings;
    s = TransSettings{};
    s.max_open_files = read_16bit(kItemMaxOpenFiles, s.max_open_files);
    s.presize_percent = read_16bit(kItemPresizePercent, s.presize_percent);
    const int32_t count = read_16bit(kItemAllocStatsCount, 0);
    s.alloc_stats_count = 0;
    for (int i = 0; i < count && i < kAllocStatsRecords; ++i) {
        AllocStatistic& record = s.alloc_stats[i];
        record.element_size = setting_value(alloc_stats_item(i, 0), 0);
        record.elements_provided = setting_value(alloc_stats_item(i, 1), 0);
        if (record.element_size == 0 || record.elements_provided == 0) {
            s.alloc_stats_count = 0;
            return;
        }
        s.alloc_stats_count = i + 1;
    }
}

}  // namespace qx

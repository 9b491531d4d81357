/*
 * Puts items into a fresh settings environment, runs load_environment and checks what arrives in
 * the global trans_settings record. The environment and that record are both process-wide, so the
 * fixture creates the one before a test and drops or resets both after it.
 */
#include "trans/settings/trans_settings.h"

#include <gtest/gtest.h>

#include "common/settings/environment_file.h"
#include "common/settings/setting_items.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class TransSettingsLoad : public test::TempInstallTest {
  protected:
    void SetUp() override { ASSERT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), kEnvCreated); }
    void TearDown() override {
        DeInitEnv();
        trans_settings = TransSettings{};
    }
    static void put(NumberItem item, int32_t value) { ASSERT_EQ(IDPutValue(item.id, value), 0); }
};

TEST_F(TransSettingsLoad, stored_items_reach_the_record) {
    put(kItemMaxOpenFiles, 100);
    // 0x10046 is 65606; only its low 16 bits, 0x0046, survive, which gives 70.
    put(kItemPresizePercent, 0x10046);  // a 16-bit item: 70
    put(kItemAllocStatsCount, 2);
    put(alloc_stats_item(0, 0), 64);
    put(alloc_stats_item(0, 1), 10);
    put(alloc_stats_item(1, 0), 512);
    put(alloc_stats_item(1, 1), 800);
    put(alloc_stats_item(2, 0), 40);  // beyond the count: not read
    // A value unlike both the stored 100 and the default 240, so a load that skipped the field
    // would show.
    trans_settings.max_open_files = 1;
    load_environment();
    EXPECT_EQ(trans_settings.max_open_files, 100);
    EXPECT_EQ(trans_settings.presize_percent, 70);
    ASSERT_EQ(trans_settings.alloc_stats_count, 2);
    EXPECT_EQ(trans_settings.alloc_stats[0].element_size, 64);
    EXPECT_EQ(trans_settings.alloc_stats[0].elements_provided, 10);
    EXPECT_EQ(trans_settings.alloc_stats[1].element_size, 512);
    EXPECT_EQ(trans_settings.alloc_stats[1].elements_provided, 800);
    EXPECT_EQ(trans_settings.alloc_stats[2].element_size, 0);
}

TEST_F(TransSettingsLoad, missing_items_give_the_defaults_and_an_empty_record_ends_the_list) {
    trans_settings.max_open_files = 1;
    // A leftover count must not survive a load that finds no count item.
    trans_settings.alloc_stats_count = 3;
    load_environment();
    EXPECT_EQ(trans_settings.max_open_files, 240);
    EXPECT_EQ(trans_settings.presize_percent, 50);
    EXPECT_EQ(trans_settings.alloc_stats_count, 0);

    put(kItemAllocStatsCount, 9);
    // Sizes run 8, 16, 24 and so on, so record 5 has 48. Record 4 gets a zero peak.
    for (int i = 0; i < 9; ++i) {
        put(alloc_stats_item(i, 0), 8 * (i + 1));
        put(alloc_stats_item(i, 1), i == 4 ? 0 : 5);
    }
    load_environment();
    // Records 0 to 3 are complete, yet the count is 0: one empty record discards the whole list
    // instead of shortening it.
    EXPECT_EQ(trans_settings.alloc_stats_count, 0);  // record 4 has no peak
    put(alloc_stats_item(4, 1), 5);
    load_environment();
    EXPECT_EQ(trans_settings.alloc_stats_count, kAllocStatsRecords);  // six at most
    EXPECT_EQ(trans_settings.alloc_stats[5].element_size, 48);
}

}  // namespace
}  // namespace qx

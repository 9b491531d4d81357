/*
 * Checks that setting reads and writes use the local environment file by default and go to a
 * registered set of three functions while one is installed. The fixture tests create the
 * environment with QXInitEnv, store values through the IDPut calls and read them back through the
 * item constants. The fixture drops the environment after each test, so values stored by one do
 * not reach the next. A separate test walks the item list itself.
 */
#include "common/hooks/settings_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/settings/env_item_descriptors.h"
#include "common/settings/environment_file.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class SettingsAccess : public test::TempInstallTest {
  protected:
    void TearDown() override { DeInitEnv(); }
};

TEST(SettingItems, every_item_read_keeps_the_kind_of_its_descriptor_row) {
    struct Row {
        const char* name;
        int16_t id;
        int16_t kind;
    };
    // The shared item list is expanded here with a local QX_SETTING, so an item added to the list
    // is checked without a change to this test.
    const Row rows[] = {
#define QX_SETTING(name, id, kind) {#name, id, kEnvKind##kind},
#include "common/settings/setting_items.inc"
#undef QX_SETTING
    };
    int16_t previous = 0;
    for (const Row& row : rows) {
        EXPECT_LT(previous, row.id) << row.name << ": ids ascend, each once";
        previous = row.id;
        const EnvVarDescriptor* described = GetEnvInfo(row.id, 0);
        // Ids for which GetEnvInfo finds no descriptor are passed over; only their order is
        // checked.
        if (described != nullptr) {
            EXPECT_EQ(described->kind, row.kind) << row.name;
        }
    }
}

TEST_F(SettingsAccess, without_a_registration_the_local_environment_file_serves) {
    char text[16] = "untouched";
    // No settings file: the caller's defaults, and nothing claims to be stored.
    EXPECT_EQ(setting_value(kItemVmLimit, 77), 77);
    EXPECT_FALSE(setting_text(kItemSwapFolder, text, sizeof text));
    EXPECT_STREQ(text, "");
    EXPECT_EQ(put_setting_value(kItemVmLimit, 5), kEnvNotSet);

    ASSERT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), kEnvCreated);
    ASSERT_EQ(IDPutEnv(kItemSwapFolder.id, "/var/swap/folder"), 0);
    ASSERT_EQ(IDPutEnv(kItemServerRoot.id, ""), 0);
    EXPECT_EQ(put_setting_value(kItemVmLimit, 0x50000), kOk);
    EXPECT_EQ(IDGetValue(kItemVmLimit.id, 0), 0x50000);
    EXPECT_EQ(setting_value(kItemVmLimit, 77), 0x50000);
    EXPECT_EQ(setting_value(kItemGrowBlockSize, 77), 77);
    // The stored path has 16 characters and the buffer holds 15 plus the terminator, so the last
    // letter is lost, yet the read still counts as found.
    EXPECT_TRUE(setting_text(kItemSwapFolder, text, sizeof text));
    EXPECT_STREQ(text, "/var/swap/folde");  // cut to the buffer
    // A stored empty text is no value; a missing item leaves no message behind.
    EXPECT_FALSE(setting_text(kItemServerRoot, text, sizeof text));
    EXPECT_STREQ(text, "");
    // Refilled so that the empty text below must come from the next call.
    std::strcpy(text, "untouched");
    EXPECT_FALSE(setting_text(kItemStartupFile, text, sizeof text));
    EXPECT_STREQ(text, "");
}

// Echoes the id, so the 512 expected below is the id of kItemMaxOpenFiles and shows which item was
// asked for.
int32_t fixed_number(int16_t id, int32_t) {
    return id;
}
int32_t fixed_text(int16_t, char* buffer, uint16_t size) {
    std::snprintf(buffer, size, "registered");
    return 0;
}
int32_t refuse_write(int16_t, int32_t) {
    return make_result(kEnvCannotWrite, 30);
}

TEST_F(SettingsAccess, a_registration_replaces_the_file_until_it_is_withdrawn) {
    ASSERT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), kEnvCreated);
    ASSERT_EQ(IDPutValue(kItemMaxOpenFiles.id, 100), 0);
    {
        ScopedSettingsAccess fixed({fixed_number, fixed_text, refuse_write});
        EXPECT_EQ(setting_value(kItemMaxOpenFiles, 0), 512);
        char text[16];
        EXPECT_TRUE(setting_text(kItemScriptsFolder, text, sizeof text));
        EXPECT_STREQ(text, "registered");
        EXPECT_EQ(put_setting_value(kItemMaxOpenFiles, 7), kEnvCannotWrite);
    }
    // Neither the registered 512 nor the refused write of 7 reached the file, which still holds
    // 100.
    EXPECT_EQ(setting_value(kItemMaxOpenFiles, 0), 100);
}

}  // namespace
}  // namespace qx

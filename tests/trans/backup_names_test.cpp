// Names of backups and the checks of names and folders that reach paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/base/result_code.h"
#include "trans/backup/backup_names.h"
#include "trans/backup/backup_rows.h"

namespace qx {
namespace {

// A good name is the path without its extension, then ".bup/" and the number. A path that starts
// with a slash, climbs with "..", has an empty part or holds a newline gives EINVAL; one that is
// merely too long gives ENAMETOOLONG.
TEST(BackupNames, backup_name_is_the_path_with_bup_and_the_number) {
    struct Case {
        const char* path;
        int32_t number;
        ResultCode code;
        const char* name;
    };
    const std::string longest(29, 'a');  // "<29>.bup/1" has 35 characters
    const std::string too_long(30, 'a');
    const Case cases[] = {
        {"db/sales", 1, kOk, "db/sales.bup/1"},
        {"db/sales.dat", 12, kOk, "db/sales.bup/12"},  // an extension is replaced
        {"sales", 3, kOk, "sales.bup/3"},
        {longest.c_str(), 1, kOk, nullptr},
        {too_long.c_str(), 1, ENAMETOOLONG, ""},
        {longest.c_str(), 10, ENAMETOOLONG, ""},  // the number counts too
        {"../sales", 1, EINVAL, ""},
        {"/db/sales", 1, EINVAL, ""},
        {"db//sales", 1, EINVAL, ""},
        {"", 1, EINVAL, ""},
        {"db/sa\nles", 1, EINVAL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The buffer starts as "x", so an expected empty name shows that the failing call itself
        // cleared it.
        char name[kBackupNameSize] = "x";
        EXPECT_EQ(make_backup_name(c.path, c.number, name, sizeof(name)), c.code);
        // A null name marks the row whose text is not compared here; its length is checked after
        // the loop.
        if (c.name != nullptr) {
            EXPECT_STREQ(name, c.name);
        }
    }
    char name[kBackupNameSize];
    // 29 letters, ".bup/" and one digit make 29 + 5 + 1 = 35, so the limit itself can be reached.
    // The two ENAMETOOLONG rows come to 36.
    ASSERT_EQ(make_backup_name(longest.c_str(), 1, name, sizeof(name)), kOk);
    EXPECT_EQ(std::string(name).size(), kMaxBackupName);
}

// A backup name may hold a slash between its parts, as in "sales.bup/1", but a stored file name
// must be a single part. Both checks refuse empty, "." and ".." parts and control characters.
TEST(BackupNames, stored_names_are_checked_before_they_reach_a_path) {
    struct Case {
        const char* text;
        int backup_name;  // valid_backup_name
        int file_name;    // valid_stored_file_name
    };
    const Case cases[] = {
        {"sales.bup/1", 1, 0}, {"t1.dat", 1, 1},         {"", 0, 0},           {"..", 0, 0},
        {"a/../b", 0, 0},      {"/etc/passwd", 0, 0},    {"a//b", 0, 0},       {"t1\x01.dat", 0, 0},
        {".", 0, 0},           {"sales.bup/", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(valid_backup_name(c.text, 36), c.backup_name);
        EXPECT_EQ(valid_stored_file_name(c.text, 36), c.file_name);
    }
    // No NUL within the field: refused, never read past it.
    const char full[36] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                           'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    EXPECT_EQ(valid_stored_file_name(full, sizeof(full)), 0);
    EXPECT_EQ(valid_backup_name(full, sizeof(full)), 0);
}

TEST(BackupNames, a_backup_folder_has_one_trailing_slash_and_room_for_its_names) {
    // A backup places at most 64 bytes under its folder: "<35>/SysBlobs/blobXX/<12>".
    const std::string fits = "/" + std::string(1023 - 64 - 2, 'f') + "/";
    // The slashes count: the folder above has 1 + 957 + 1 = 959 characters and 959 + 64 = 1023
    // just fits, while this one has 960 and would reach 1024.
    const std::string over = "/" + std::string(1023 - 64 - 1, 'f') + "/";
    struct Case {
        std::string folder;
        ResultCode code;
    };
    const Case cases[] = {
        {"/backups/", kOk},          {"backups/", kOk},          {"/backups", EINVAL},
        {"/backups//", EINVAL},      {"", EINVAL},               {"/back\tups/", EINVAL},
        {fits, kOk},                 {over, ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.substr(0, 40));
        EXPECT_EQ(check_backup_folder(c.folder.c_str()), c.code);
    }
}

TEST(BackupNames, a_description_reads_back_field_by_field) {
    BackupDescription d{};
    std::snprintf(d.name, sizeof(d.name), "%s", "master.bup/4");
    d.committed = DateTime{{2024, 2, 29}, {23, 59, 58, 99}};
    d.restart_id = 3;
    // Four different bytes, so a wrong byte order shows: stored little-endian, the 0x01 lands at
    // offset 3.
    d.log_number = 0x01020304;
    d.first_position = 4096;
    d.flag = 1;
    // Left uninitialised, so the zero checked after the 12 characters of "master.bup/4" must come
    // from the store.
    uint8_t image[kDescSize];
    store_backup_description(image, d);
    EXPECT_EQ(image[kDescRestartId], 3);         // little-endian at its offset
    EXPECT_EQ(image[kDescLogNumber + 3], 0x01);
    EXPECT_EQ(image[kDescName + 12], 0);         // the 44-byte name is zero-filled
    BackupDescription back{};
    ASSERT_EQ(load_backup_description(image, &back), kOk);
    EXPECT_STREQ(back.name, d.name);
    EXPECT_EQ(back.committed.time.hundredths, 99);
    EXPECT_EQ(back.committed.date.year, 2024);
    EXPECT_EQ(back.log_number, d.log_number);
    EXPECT_EQ(back.first_position, 4096);
    // A name that would leave its folder does not read back.
    std::memcpy(image + kDescName, "../../etc", 10);
    // The ten bytes copied include the literal's NUL, so the field reads as "../../etc" and the
    // old "/4" behind it is cut off; the load refuses it for its content.
    EXPECT_EQ(load_backup_description(image, &back), EINVAL);
}

}  // namespace
}  // namespace qx

/*
 * Checks how log, data, blob and restart files get their names and paths, and how a file
 * descriptor is packed into a byte image and read back. Most tests are tables of inputs and
 * expected results: set_fdb or log_file_name fills a FileDescriptorBlock, which then goes to the
 * path, comparison or packing calls. Folder, database, device and medium names come from a
 * FakeNameRegistry, which must be filled before the call that looks them up. The PackedDescriptors
 * fixture prepares one descriptor that its tests pack, alter and unpack.
 */
#include "trans/files/file_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/trans/name_registry_fake.h"
#include "trans/files/packed_descriptor.h"

namespace qx {
namespace {

TEST(FileNames, log_and_restart_names) {
    struct Case {
        int in_use;
        int32_t restart;
        int32_t log;
        const char* name;
        int purpose;
        int32_t device;
    };
    // The second letter follows the restart number and wraps after 26: 26 gives Z, 27 gives A
    // again. The first letter is A for a log in use and Z otherwise, which also goes with purpose
    // 2. The log number wraps at 1048576, so 1048577 prints as 000001. Log 0 gets the fixed name
    // TEMP.LOG and device 1.
    const Case cases[] = {
        {1, 27, 5, "AA000005.LOG", 0, 0},  {0, 27, 5, "ZA000005.LOG", 2, 0},
        {1, 1, 0, "TEMP.LOG", 0, 1},       {1, 2, 1048577, "AB000001.LOG", 0, 0},
        {0, 26, 12, "ZZ000012.LOG", 2, 0},
    };
    for (const Case& c : cases) {
        FileDescriptorBlock fdb;
        // With this fill, a field that log_file_name leaves unset shows up as 0x55 bytes instead
        // of passing as a lucky zero.
        std::memset(&fdb, 0x55, sizeof(fdb));
        log_file_name(c.in_use, c.restart, c.log, &fdb);
        EXPECT_STREQ(fdb.name, c.name);
        EXPECT_EQ(fdb.purpose, c.purpose) << c.name;
        EXPECT_EQ(fdb.type, kFileLog);
        EXPECT_EQ(fdb.database, c.restart);
        EXPECT_EQ(fdb.group, c.log);
        EXPECT_EQ(fdb.device, c.device);
        EXPECT_EQ(fdb.marker, kFdbMarker);
        EXPECT_EQ(fdb.description[63], 0);
    }
    char name[16];
    restart_file_name(name, sizeof(name));
    EXPECT_STREQ(name, "RESTART.SQL");
}

// A name of 35 characters is the longest one kept. With 36 the name becomes empty rather than cut
// short, while the other fields are still set.
TEST(FileNames, set_fdb_leaves_out_long_names) {
    FileDescriptorBlock fdb;
    EXPECT_EQ(set_fdb(&fdb, std::string(35, 'a').c_str(), 7, 2, 1, 2), 2);
    EXPECT_EQ(std::strlen(fdb.name), 35u);
    EXPECT_EQ(fdb.marker, kFdbMarker);
    set_fdb(&fdb, std::string(36, 'a').c_str(), 7, 2, 1, 2);
    EXPECT_STREQ(fdb.name, "");
    EXPECT_EQ(fdb.database, 7);
}

TEST(FileNames, complete_file_name_by_purpose_and_type) {
    test::FakeNameRegistry registry;
    registry.set(kNameDatabaseFolder, 7, 0, "db/sales");
    // This folder ends in a slash and db/sales does not; both must join to the file name with
    // exactly one slash.
    registry.set(kNameBackup, 7, 3, "bk/sales3/");
    registry.set(kNameDatabaseFolder, 8, 0, "/etc");
    registry.set(kNameDatabaseFolder, 9, 0, "db/../../x");
    struct Case {
        const char* name;
        int32_t database;
        int32_t group;
        int purpose;
        int type;
        uint32_t object;
        ResultCode code;
        const char* path;
    };
    // The top byte of a blob's object id picks its folder: 0x2A000001 gives blob2a. A log stays
    // without a folder even for a backup whose folder is registered. An unknown database returns
    // an error but still leaves the bare name in the path, whereas EINVAL leaves the path empty.
    const Case cases[] = {
        {"t12.dat", 7, 0, kCurrentStorage, kFileData, 12, 0, "db/sales/t12.dat"},
        {"00000001.bin", 7, 0, kCurrentStorage, kFileBlob, 0x2A000001, 0,
         "db/sales/SysBlobs/blob2a/00000001.bin"},
        {"t12.dat", 7, 3, kCurrentBackup, kFileData, 12, 0, "bk/sales3/t12.dat"},
        {"AA000001.LOG", 7, 3, kCurrentBackup, kFileLog, 0, 0, "AA000001.LOG"},
        {"RESTART.SQL", 0, 0, kCurrentStorage, kFileRestart, 0, 0, "RESTART.SQL"},
        {"t1.dat", 5, 0, kCurrentStorage, kFileIndex, 1, kUnknownDatabaseObject, "t1.dat"},
        {"t1.dat", 8, 0, kCurrentStorage, kFileData, 1, EINVAL, ""},
        {"t1.dat", 9, 0, kCurrentStorage, kFileData, 1, EINVAL, ""},
        {".", 7, 0, kCurrentStorage, kFileData, 1, EINVAL, ""},
        {"..", 7, 0, kCurrentStorage, kFileData, 1, EINVAL, ""},
        {"a/b", 0, 0, kCurrentStorage, kFileLog, 1, EINVAL, ""},
        {"", 0, 0, kCurrentStorage, kFileLog, 1, EINVAL, ""},
    };
    for (const Case& c : cases) {
        FileDescriptorBlock fdb;
        set_fdb(&fdb, c.name, c.database, c.group, c.purpose, c.type);
        fdb.object_id = c.object;
        // The old content proves that a refused name empties the path instead of leaving the
        // buffer as it was.
        char path[256] = "junk";
        EXPECT_EQ(complete_file_name(&fdb, path, sizeof(path)), c.code)
            << c.name << " " << c.database;
        EXPECT_STREQ(path, c.path);
    }
    FileDescriptorBlock unterminated;
    set_fdb(&unterminated, "x", 0, 0, 0, kFileLog);
    std::memset(unterminated.name, 'x', sizeof(unterminated.name));
    char path[256];
    EXPECT_EQ(complete_file_name(&unterminated, path, sizeof(path)), EINVAL);
    FileDescriptorBlock data;
    set_fdb(&data, "t12.dat", 7, 0, 0, kFileData);
    // The full path db/sales/t12.dat needs 16 characters and a NUL, so 10 bytes are too few.
    EXPECT_EQ(complete_file_name(&data, path, 10), ENAMETOOLONG);
}

TEST(FileNames, counter_and_delete_extensions) {
    struct Case {
        const char* name;
        int counter;
        const char* result;
    };
    // The counter overwrites the end of a three-character extension, and a shorter extension is
    // first filled up with zeros: x with 3 gives x03. Only the last three digits count, so 1234
    // gives 234.
    const Case cases[] = {
        {"work.dat", 0, "work.da0"},   {"work.dat", 5, "work.da5"},    {"work.dat", 10, "work.d10"},
        {"work.dat", 100, "work.100"}, {"work.dat", 1234, "work.234"}, {"work", 7, "work.007"},
        {"a/b.x", 3, "a/b.x03"},       {"log.ab", 12, "log.a12"},
    };
    for (const Case& c : cases) {
        char name[64];
        std::strcpy(name, c.name);
        ASSERT_EQ(modify_file_name(name, sizeof(name), c.counter), 1) << c.name;
        EXPECT_STREQ(name, c.result) << c.name << " " << c.counter;
    }
    char name[64] = "t12.dat";
    ASSERT_EQ(delete_file_name(name, sizeof(name), 42), 1);
    EXPECT_STREQ(name, "t12.042");
    char small[8] = "work";
    // The result work.001 would need 9 bytes with its NUL. The call returns 0 and must not touch
    // the name.
    EXPECT_EQ(modify_file_name(small, sizeof(small), 1), 0);
    EXPECT_STREQ(small, "work");
}

TEST(FileNames, comparisons) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Case and a trailing slash make no difference. The end of the path weighs more than its
    // start: xb sorts after ya because b is greater than a.
    const Case cases[] = {
        {"/a/b/", "/A/B", 0}, {"/", "/", 0},   {"/a/b", "/a/bc", -1},
        {"ab/", "ac", -1},    {"xb", "ya", 1}, {"/", "/a", -1},
    };
    for (const Case& c : cases) {
        int result = cmp_path(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    FileDescriptorBlock a;
    FileDescriptorBlock b;
    set_fdb(&a, "x", 1, 5, 0, 0);
    set_fdb(&b, "a", 1, 6, 0, 0);
    // The group decides before the name: 5 against 6 gives -1 although x sorts after a. Once the
    // groups are equal, the names decide.
    EXPECT_EQ(cmp_file_id(&a, &b), -1);
    b.group = 5;
    EXPECT_GT(cmp_file_id(&a, &b), 0);
    b.database = 0;
    EXPECT_EQ(cmp_file_id(&a, &b), 1);
}

class PackedDescriptors : public ::testing::Test {
  protected:
    void SetUp() override {
        registry_.set(kNameDatabase, 7, 0, "sales");
        registry_.set(kNameDevice, 3, 0, "disk1");
        registry_.set(kNameMedium, 3, 0, "main");
        set_fdb(&fdb_, "t12.dat", 7, 0, 0, kFileData);
        fdb_.object_id = 12;
        fdb_.device = 3;
        std::strcpy(fdb_.description, "sa.orders");
    }
    test::FakeNameRegistry registry_;
    FileDescriptorBlock fdb_;
    // A packed descriptor is a four-byte length followed by the image, hence the extra 4 bytes.
    uint8_t buffer_[4 + kPackedFdbMax];
};

TEST_F(PackedDescriptors, pack_byte_image_and_resolve_names_on_unpack) {
    std::memset(buffer_, 0xEE, sizeof(buffer_));
    // 59 is the 24-byte head plus five strings with their NULs: 8 + 6 + 6 + 5 + 10.
    ASSERT_EQ(sizeof_log_fdb(&fdb_, buffer_), 59);
    const uint8_t* p = buffer_ + 4;
    EXPECT_EQ(buffer_[0], 59);
    EXPECT_EQ(buffer_[1] | buffer_[2] | buffer_[3], 0);
    // Little-endian numbers: database 7 at byte 4, object id 12 at byte 12. The last four bytes
    // are the offsets of the database, device, medium and description strings, counted from byte
    // 24, where the file name starts.
    const uint8_t head[24] = {0,  0, 0, 0, 7, 0, 0, 0, 0, 0,  0,  0,
                              12, 0, 0, 0, 0, 0, 0, 0, 8, 14, 20, 25};
    EXPECT_EQ(std::memcmp(p, head, 24), 0);
    EXPECT_EQ(std::memcmp(p + 24, "t12.dat\0sales\0disk1\0main\0sa.orders\0", 35), 0);
    uint8_t copy[kPackedFdbMax];
    to_log_fdb(copy, buffer_);
    EXPECT_EQ(std::memcmp(copy, p, 59), 0);
    const char* device = nullptr;
    const char* medium = nullptr;
    log_fdb_names(copy, &device, &medium);
    EXPECT_STREQ(device, "disk1");
    EXPECT_STREQ(medium, "main");

    // The same names now also belong to other numbers. Unpacking goes by name, so the result has
    // database 70 and device 9, not the packed 7 and 3.
    registry_.set(kNameDevice, 9, 0, "disk1");
    registry_.set(kNameDatabase, 70, 0, "sales");
    FileDescriptorBlock back;
    ASSERT_EQ(from_log_fdb(copy, 59, &back), 0);
    EXPECT_STREQ(back.name, "t12.dat");
    EXPECT_EQ(back.database, 70);
    EXPECT_EQ(back.device, 9);
    EXPECT_EQ(back.medium, 0);
    EXPECT_EQ(back.object_id, 12u);
    EXPECT_STREQ(back.description, "sa.orders");
    EXPECT_EQ(back.marker, kFdbMarker);
}

TEST_F(PackedDescriptors, unknown_names_pack_empty_and_logs_carry_no_database) {
    fdb_.device = 4;
    fdb_.type = kFileLog;
    // Device 4 has no registered name, so device and medium shrink to one NUL each. A log stores
    // no database name, which offset 0 marks, and unpacking then keeps the stored number 7.
    ASSERT_EQ(sizeof_log_fdb(&fdb_, buffer_), 24 + 8 + 1 + 1 + 10);
    const uint8_t* p = buffer_ + 4;
    EXPECT_EQ(p[20], 0);
    EXPECT_EQ(p[21], 8);
    EXPECT_EQ(p[24 + 8], 0);  // empty device name
    FileDescriptorBlock back;
    ASSERT_EQ(from_log_fdb(p, 44, &back), 0);
    EXPECT_EQ(back.device, 0);
    EXPECT_EQ(back.database, 7);
    // A description that does not fit is left out.
    set_fdb(&fdb_, std::string(35, 'n').c_str(), 7, 0, 0, kFileData);
    fdb_.device = 3;
    registry_.set(kNameDatabase, 7, 0, std::string(120, 'd'));
    registry_.set(kNameDevice, 3, 0, std::string(40, 'v'));
    std::memset(fdb_.description, 'x', 63);
    int32_t length = sizeof_log_fdb(&fdb_, buffer_);
    EXPECT_EQ(p[22], 0);  // under 32 bytes left for the medium
    EXPECT_EQ(p[23], 0);
    EXPECT_EQ(length, 24 + 36 + 121 + 41);
}

TEST_F(PackedDescriptors, malformed_images_are_refused) {
    int32_t length = sizeof_log_fdb(&fdb_, buffer_);
    const uint8_t* good = buffer_ + 4;
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        size_t available;
    };
    // Each row spoils one byte of a good 59-byte image or shortens the available length. Byte 25
    // is the second character of the file name, and byte 58 is the NUL that ends the description.
    const Case cases[] = {
        {"cut short", 0, 0, 30},
        {"head only", 0, 0, 24},
        {"offset outside", 23, 200, size_t(length)},
        {"purpose", 16, 4, size_t(length)},
        {"type", 17, 6, size_t(length)},
        {"name with slash", 25, '/', size_t(length)},
        {"missing NUL", 58, 'x', size_t(length)},
    };
    for (const Case& c : cases) {
        uint8_t image[kPackedFdbMax];
        std::memcpy(image, good, size_t(length));
        // Position 0 means that no byte is changed, so a row cannot spoil byte 0 itself.
        if (c.at != 0) {
            image[c.at] = c.value;
        }
        FileDescriptorBlock back;
        // The marker starts out non-zero, so reading 0 afterwards shows that a refused image
        // clears it.
        std::memset(&back, 0x77, sizeof(back));
        EXPECT_EQ(from_log_fdb(image, c.available, &back), EINVAL) << c.what;
        EXPECT_EQ(back.marker, 0) << c.what;
    }
}

}  // namespace
}  // namespace qx

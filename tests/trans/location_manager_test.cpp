/*
 * Exercises how files are found, created, opened and named across mounted devices, and what error
 * record is left when that fails. The fixture mounts host folders as devices and ties database 7
 * to the folder "sales"; tests then add location entries, place stamped files and call the
 * location or system file functions. A stamp read back tells which copy was opened, and the
 * descriptor's device tells where. Location table, error registry, settings and open file count
 * are process-wide, so setup and teardown bracket them. Tests that need set files open must start
 * the transaction manager first.
 */
#include "trans/files/location_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/base/byte_order.h"
#include "common/files/file_api.h"
#include "common/files/file_driver.h"
#include "common/files/host_driver.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "tests/trans/device_fixture.h"
#include "tests/trans/name_registry_fake.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/system_files.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {
namespace {

// Gives the tests devices 5, 6, 10, 11 and 12 on top of those of the base fixture. No location
// entries are added here, so a test starts with just the entries it adds itself.
class LocationTest : public test::DeviceTest {
  protected:
    // The base fixture goes first because the mounts below use its install folder. Device 5
    // becomes host folder "d5", device 10 "d10", and so on, which lets a test look at the host
    // files directly.
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(loc_init(), 0);
        ASSERT_EQ(err_init(), 0);
        registry_.set(kNameDatabaseFolder, 7, 0, "sales");
        for (int32_t device : {5, 6, 10, 11, 12}) {
            std::string folder = "d" + std::to_string(device);
            ::mkdir(install_.path(folder).c_str(), 0700);
            ASSERT_EQ(mount_device(device, host_device(folder)), 0);
        }
    }
    // The manager goes down before the location table and the error registry, and the base fixture
    // last. The settings are put back because some tests lower max_open_files, which would
    // otherwise limit later tests.
    void TearDown() override {
        tm_exit();
        loc_exit();
        err_exit();
        trans_settings = TransSettings{};
        DeviceTest::TearDown();
    }
    // Makes the file "sales/<name>" on the device with a stamp.
    void place(int32_t device, const char* name, uint32_t stamp) {
        // The handle is closed at once, so a placed file exists on the device but does not count
        // as open when a test checks limits.
        DeviceFile* f = nullptr;
        ASSERT_EQ(dev_create(device, 0, (std::string("sales/") + name).c_str(), &f, stamp), 0);
        dev_close(f);
    }
    // Just the descriptor is filled in. Tests that need a remembered device or a stamp set them
    // afterwards.
    SystemFile file(const char* name, int32_t group = 0) {
        SystemFile sf{};
        set_fdb(&sf.fdb, name, 7, group, kCurrentStorage, kFileData);
        return sf;
    }
    // Looks in the host folder itself, so the answer does not depend on the location or device
    // code under test.
    bool on(int32_t device, const char* name) {
        return install_.exists("d" + std::to_string(device) + "/sales/" + name);
    }
    // The manager up without a log and database 7 recovered: set files of it can be
    // opened, and closed again to free host files.
    static void start_data_sets() {
        ASSERT_EQ(tm_init(nullptr), 0);
        set_rm_state_for_test(1);
        ASSERT_EQ(db_recovered(7, kRecoverNormal), 1);
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void.
    // The set is opened by descriptor first, and its id then leads to the object whose host file
    // is created with the stamp.
    static DataSet* open_set_file(const char* name, uint32_t stamp) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name, 7, 0, kCurrentStorage, kFileData);
        uint32_t id = kNoSetId;
        EXPECT_EQ(rm_open(&fdb, &id), 0) << name;
        DataSet* set = find_set_by_id(id);
        EXPECT_EQ(create_set_file(set, stamp), 1) << name;
        return set;
    }
    test::FakeNameRegistry registry_;
};

TEST_F(LocationTest, search_order_group_then_database_and_default_rule) {
    // Group 2 has its own entry on device 10, while the group 0 entry on 11 serves the whole
    // database.
    ASSERT_EQ(add_location(7, 2, kCurrentStorage, kFileData, 10, 0, kAllocAutomatic), 0);
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 11, 0, kAllocAutomatic), 0);
    place(10, "both.dat", 100);
    place(11, "both.dat", 111);
    place(11, "only11.dat", 112);
    place(5, "remembered.dat", 105);
    place(6, "remembered.dat", 106);
    struct Case {
        const char* name;
        int32_t group;
        int32_t remembered;
        int32_t device;  // where it opens, 0 = fails
        uint32_t stamp;
    };
    // Traced: "both.dat" for group 2 opens on 10 with stamp 100, since the group's entry comes
    // before the database's. "only11.dat" is absent from 10, so the search goes on to 11. Asked
    // for with group 0, "both.dat" skips the group 2 entry and gives stamp 111.
    const Case cases[] = {
        {"both.dat", 2, 0, 10, 100},
        {"only11.dat", 2, 0, 11, 112},
        {"both.dat", 0, 0, 11, 111},
        {"remembered.dat", 2, 5, 0, 0},  // listed devices exist: 5 is never tried
    };
    for (const Case& c : cases) {
        SystemFile sf = file(c.name, c.group);
        sf.fdb.device = c.remembered;
        ResultCode code = loc_open(&sf);
        if (c.device == 0) {
            EXPECT_NE(code, 0) << c.name;
            // A failed open leaves the remembered device as it was.
            EXPECT_EQ(sf.fdb.device, c.remembered);
            continue;
        }
        ASSERT_EQ(code, 0) << c.name;
        EXPECT_EQ(sf.fdb.device, c.device) << c.name;
        EXPECT_EQ(sf.stamp, c.stamp) << c.name;
        dev_close(sf.file);
    }
    // With no location for its key the remembered device alone is tried.
    SystemFile sf = file("remembered.dat", 0);
    // Database 8 has no entries but shares the folder name "sales", so the same host files can be
    // reached. Copies exist on 5 and 6, and stamp 106 proves that 6 was used.
    sf.fdb.database = 8;
    registry_.set(kNameDatabaseFolder, 8, 0, "sales");
    sf.fdb.device = 6;
    ASSERT_EQ(loc_open(&sf), 0);
    EXPECT_EQ(sf.stamp, 106u);
    dev_close(sf.file);
}

TEST_F(LocationTest, entries_replace_and_drop) {
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 10, 0, kAllocAutomatic), 0);
    // Same key and device as the line above, so it replaces that entry instead of adding one. The
    // four calls therefore leave three entries.
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 10, 0, kAllocManual), 0);
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileIndex, 10, 0, kAllocAutomatic), 0);
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 11, 0, kAllocAutomatic), 0);
    EXPECT_EQ(no_of_locations, 3);
    ResultCode code = 0;
    DeviceList* list = list_devices(7, 0, kCurrentStorage, kFileData, &code);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    // The replaced entry keeps its place at the front and carries the new flags.
    EXPECT_EQ(device_list_items(list)[0].flags, kAllocManual);
    // The list is the caller's to free, also when it is empty.
    sql_free(list);
    EXPECT_EQ(device_in_use(11, 0), 1);
    // Removes both data entries, on 10 and 11, and leaves the index entry, so the count goes from
    // 3 to 1.
    drop_locations(7, 0, kCurrentStorage, kFileData);
    EXPECT_EQ(no_of_locations, 1);
    EXPECT_EQ(device_in_use(11, 0), 0);
    drop_location(7, 0, kCurrentStorage, kFileIndex, 10, 0);
    // Dropping the last entry releases the table itself, so an empty table is a null pointer.
    EXPECT_EQ(location_table, nullptr);
}

TEST_F(LocationTest, create_acts_where_the_file_exists_and_never_on_manual_devices) {
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 10, 0, kAllocAutomatic), 0);
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 11, 0, kAllocAutomatic), 0);
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 12, 0, kAllocManual), 0);
    place(11, "there.dat", 55);
    SystemFile sf = file("there.dat");
    // With no stamp set, create succeeds on the device that already holds the file. Device 10 is
    // listed first, yet nothing may be made there, or two copies would exist.
    EXPECT_EQ(loc_create(&sf), 0);
    EXPECT_EQ(sf.fdb.device, 11);
    EXPECT_FALSE(on(10, "there.dat"));
    dev_close(sf.file);
    sf = file("there.dat");
    sf.stamp = 9;
    // With a stamp asked for, the existing file makes create fail, and again no second copy
    // appears on 10.
    EXPECT_EQ(loc_create(&sf), EEXIST);
    EXPECT_FALSE(on(10, "there.dat"));
    // Twelve new names give the choice of device repeated chances to pick 12, which must not
    // happen because its entry is manual.
    for (int i = 0; i < 12; ++i) {
        std::string name = "new" + std::to_string(i) + ".dat";
        sf = file(name.c_str());
        sf.stamp = 1;
        ASSERT_EQ(loc_create(&sf), 0);
        EXPECT_NE(sf.fdb.device, 12);
        dev_close(sf.file);
    }
}

TEST_F(LocationTest, future_locations_rotate_over_groups) {
    // For future storage the first argument is a rotation number instead of a database: rotations
    // 1, 2 and 3 go to devices 21, 22 and 23.
    for (int32_t rotation = 1; rotation <= 3; ++rotation) {
        ASSERT_EQ(add_location(rotation, 0, kFutureStorage, kFileData, 20 + rotation, 0, 0), 0);
    }
    // Rotation 0 applies whatever the group, so device 30 follows the rotation's device in the
    // lists below.
    ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileData, 30, 0, 0), 0);
    struct Case {
        int32_t group;
        int32_t rotation_device;
    };
    // With three rotations the groups wrap round as (group - 1) % 3 + 1: group 4 gives 1 and
    // device 21, group 5 gives 2 and 22, group 3 gives 3 and 23.
    for (Case c : {Case{4, 21}, Case{5, 22}, Case{3, 23}}) {
        ASSERT_EQ(use_future_locations(7, c.group, kCurrentStorage, kFileData), 0);
        ResultCode code = 0;
        DeviceList* list = list_devices(7, c.group, kCurrentStorage, kFileData, &code);
        ASSERT_EQ(list->count, 2) << c.group;
        EXPECT_EQ(device_list_items(list)[0].device, c.rotation_device) << c.group;
        EXPECT_EQ(device_list_items(list)[1].device, 30) << c.group;
        sql_free(list);
    }
    // No future entry matches this storage kind. That is not an error: the call returns 0 and the
    // list exists with a count of 0.
    ASSERT_EQ(use_future_locations(7, 0, kCurrentBackup, kFileData), 0);
    ResultCode code = 0;
    DeviceList* none = list_devices(7, 0, kCurrentBackup, kFileData, &code);
    EXPECT_EQ(none->count, 0);
    sql_free(none);
}

TEST_F(LocationTest, failures_reach_the_registry) {
    SystemFile sf = file("missing.dat");
    // With neither an entry nor a remembered device there is nothing to try, so the code is the
    // location manager's own and not a system error.
    EXPECT_EQ(loc_open(&sf), kLocationNotFound);
    EXPECT_EQ(reg_prev_location_error(), kLocationNotFound);
    // Registering consumes the pending error, so a second call finds nothing and returns 0.
    EXPECT_EQ(reg_prev_location_error(), 0);

    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 10, 0, kAllocAutomatic), 0);
    EXPECT_EQ(loc_open(&sf), ENOENT);
    // Now a device was tried, so the registered error takes its operation, device and file name
    // from the device's record.
    int32_t id = reg_prev_location_error();
    EXPECT_EQ(primary_error(id), ENOENT);
    ErrorDescription description;
    ASSERT_TRUE(get_error_description(id, &description));
    EXPECT_EQ(description.operation, kOpOpen);
    EXPECT_EQ(description.device, 10);
    // The database number sits at byte 36 of the stored descriptor, in little-endian order.
    EXPECT_EQ(load_le32(description.descriptor + 36), 7u);
    EXPECT_STREQ(description.file_name, "sales/missing.dat");

    // The device record already consumed: the location code itself, never 0.
    EXPECT_EQ(loc_open(&sf), ENOENT);
    // Reading the device error clears it, even with every output null.
    dev_error(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(reg_prev_location_error(), ENOENT);

    // A system file's other failures come registered with the device's record.
    sf = file("missing.dat");
    // Returns an id that is already registered, so no call to reg_prev_location_error is needed.
    id = open_system_file(&sf);
    EXPECT_EQ(primary_error(id), ENOENT);
    ASSERT_TRUE(get_error_description(id, &description));
    EXPECT_EQ(description.operation, kOpOpen);
    EXPECT_EQ(description.device, 10);
    EXPECT_STREQ(description.file_name, "sales/missing.dat");
}

TEST_F(LocationTest, file_errors_carry_the_device_path_and_a_cut_full_name) {
    registry_.set(kNameDatabaseFolder, 9, 0, std::string(60, 'f'));
    FileDescriptorBlock fdb;
    set_fdb(&fdb, "t1.dat", 9, 0, kCurrentStorage, kFileData);
    fdb.device = 10;
    int32_t id = reg_file_error(EIO, kOpCreate, reinterpret_cast<const uint8_t*>(&fdb));
    ErrorDescription description;
    ASSERT_TRUE(get_error_description(id, &description));
    // The full name would be 60 + 1 + 6 = 67 characters. It is cut to 63, which leaves "/t1" after
    // the folder.
    EXPECT_EQ(std::string(description.file_name), std::string(60, 'f') + "/t1");
    EXPECT_EQ(std::string(description.device_path), install_.path("d10/"));
    EXPECT_EQ(system_error(id), EIO);
    // Without a device there is no path to report, so the field is an empty string.
    fdb.device = 0;
    id = reg_file_error(EIO, kOpCreate, reinterpret_cast<const uint8_t*>(&fdb));
    ASSERT_TRUE(get_error_description(id, &description));
    EXPECT_STREQ(description.device_path, "");
    EXPECT_EQ(reg_file_error(id, kOpCreate, nullptr), id);      // already registered
    set_fdb(&fdb, "t2.dat", 8, 0, kCurrentStorage, kFileData);  // no folder known for 8
    id = reg_file_error(EIO, kOpCreate, reinterpret_cast<const uint8_t*>(&fdb));
    ASSERT_TRUE(get_error_description(id, &description));
    // When the folder cannot be looked up, the bare file name is reported and registration still
    // succeeds.
    EXPECT_STREQ(description.file_name, "t2.dat");
}

TEST_F(LocationTest, system_files_at_the_limit_close_set_files_first) {
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 10, 0, kAllocAutomatic), 0);
    place(10, "s.dat", 4);
    SystemFile keep = file("s.dat");
    ASSERT_EQ(open_system_file(&keep), 0);
    // The file held by keep is the one open file, so a limit of 1 leaves no room for another.
    trans_settings.max_open_files = 1;  // reached
    // While the manager is down no set file is open to close.
    SystemFile sf = file("s.dat");
    int32_t id = open_system_file(&sf);
    EXPECT_EQ(primary_error(id), kFileTooManyOpen);
    ErrorDescription description;
    ASSERT_TRUE(get_error_description(id, &description));
    EXPECT_EQ(description.operation, kOpOpen);
    sf = file("t.dat");
    sf.stamp = 3;
    id = create_system_file(&sf);
    EXPECT_EQ(primary_error(id), kFileTooManyOpen);
    ASSERT_TRUE(get_error_description(id, &description));
    EXPECT_EQ(description.operation, kOpCreate);
    // Must be closed before the sets are opened, so that the two files counted below are the sets'
    // own.
    EXPECT_EQ(close_system_file(&keep), 0);
    // With the data sets up, the set files open are closed (up to 7, as many as host
    // files are open) before the system file opens.
    start_data_sets();
    DataSet* sets[2] = {open_set_file("a.dat", 5), open_set_file("b.dat", 6)};
    ASSERT_EQ(dev_stat.files_open, 2u);
    trans_settings.max_open_files = 2;  // reached
    sf = file("s.dat");
    EXPECT_EQ(open_system_file(&sf), 0);
    // A null file shows that the set gave up its host file. Both are closed although one would
    // have made room, which leaves just s.dat open.
    for (DataSet* set : sets) EXPECT_EQ(set->file, nullptr);
    EXPECT_EQ(dev_stat.files_open, 1u);
    EXPECT_EQ(close_system_file(&sf), 0);
}

// Number of coming opens that are to fail. It is global because the replacement driver function
// has no parameter to carry test state.
int crowded_opens = 0;
int crowded_open_rw(QxfsMount* mount, int32_t* handle, const char* path) {
    // Counts down on every call, also past zero. Set to 2, the first and second opens fail and the
    // third goes to the real driver, so a test sets it anew before each use.
    if (crowded_opens-- > 0) {
        return kFileTooManyOpen;  // descriptors held elsewhere in the process
    }
    return stdfs_open_rw(mount, handle, path);
}

TEST_F(LocationTest, system_file_open_retries_after_closing_set_files) {
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileLog, 10, 0, kAllocAutomatic), 0);
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_create(10, 0, "AG000001.LOG", &f, 8), 0);
    dev_close(f);
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 10, 0, kAllocAutomatic), 0);
    start_data_sets();
    DataSet* set = open_set_file("c.dat", 9);
    // Installed after the set file is open, so that the failures hit the system file's open and
    // not the set's.
    ScopedFileDriver crowded_driver({.open_rw = crowded_open_rw});
    // Two failures mean that a single retry is not enough for the open to succeed.
    crowded_opens = 2;
    SystemFile sf{};
    log_file_name(1, 7, 1, &sf.fdb);
    ASSERT_EQ(open_system_file(&sf), 0);
    EXPECT_EQ(sf.stamp, 8u);
    EXPECT_EQ(sf.fdb.device, 10);
    EXPECT_TRUE(sf.file->durable);  // a log: every flush reaches the disk
    // Here the set keeps its file object and loses only the host handle, unlike at the open file
    // limit, where set->file becomes null.
    EXPECT_EQ(set->file->handle, -1) << "its host file closed to free a descriptor";
    EXPECT_EQ(close_system_file(&sf), 0);
    set_rm_state_for_test(0);  // the manager down: nothing to close
    crowded_opens = 1;
    // The first open left device 10 in the descriptor. Clearing it makes the second search start
    // from the location entry again.
    sf.fdb.device = 0;
    int32_t id = open_system_file(&sf);
    EXPECT_EQ(primary_error(id), kFileTooManyOpen);
    ErrorDescription description;
    ASSERT_TRUE(get_error_description(id, &description));
    EXPECT_EQ(description.operation, kOpOpen);
    EXPECT_STREQ(description.file_name, "AG000001.LOG");
}

TEST_F(LocationTest, unique_and_deleted_file_names) {
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 10, 0, kAllocAutomatic), 0);
    place(10, "work.da0", 1);
    FileDescriptorBlock fdb;
    set_fdb(&fdb, "work.dat", 7, 0, kCurrentStorage, kFileData);
    fdb.device = 10;  // where the file was made
    ASSERT_EQ(unique_file_name(&fdb), 0);
    // The number replaces the end of the extension: "da0" is taken, so "da1" is the first free
    // name.
    EXPECT_STREQ(fdb.name, "work.da1");
    for (int i = 1; i <= 9; ++i) {
        place(10, ("work.da" + std::to_string(i)).c_str(), 1);
    }
    set_fdb(&fdb, "work.dat", 7, 0, kCurrentStorage, kFileData);
    fdb.device = 10;
    ASSERT_EQ(unique_file_name(&fdb), 0);
    // With da0 to da9 all taken, the number grows to two digits and takes over one more letter of
    // the extension.
    EXPECT_STREQ(fdb.name, "work.d10");
    char name[40];
    fdb.device = 10;
    ASSERT_EQ(get_delete_file_name(&fdb, name, sizeof(name), 1), 0);
    EXPECT_EQ(std::string(name).substr(0, 5), "work.");
    // A name for a deleted file has a numeric extension from 500 upwards, so it stays apart from
    // the low numbers seen above.
    EXPECT_GE(std::stoi(std::string(name).substr(5)), 500);
}

// A name found nowhere leaves the descriptor without a device: the candidates
// are checked where the file would be made, the location's device.
TEST_F(LocationTest, unique_name_is_free_on_the_location_device) {
    ASSERT_EQ(add_location(1, 0, kCurrentStorage, kFileLog, 3, 0, kAllocAutomatic), 0);
    // Takes every candidate from work.000 to work.999 in dev1, the host folder that stands for
    // location device 3 in this test.
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "dev1/work.%03d", i);
        install_.write_file(name, "");
    }
    FileDescriptorBlock fdb;
    set_fdb(&fdb, "work", 1, 0, kCurrentStorage, kFileLog);
    // With all thousand names taken, the search ends with an error instead of running on.
    EXPECT_EQ(unique_file_name(&fdb), EEXIST);
    // Freeing one name leaves a single right answer, whatever number the search starts from.
    ASSERT_EQ(::unlink(install_.path("dev1/work.617").c_str()), 0);
    // The descriptor is built afresh so that the second search starts from "work" and not from
    // what the failed call left in it.
    set_fdb(&fdb, "work", 1, 0, kCurrentStorage, kFileLog);
    ASSERT_EQ(unique_file_name(&fdb), 0);
    EXPECT_STREQ(fdb.name, "work.617");
}

}  // namespace
}  // namespace qx

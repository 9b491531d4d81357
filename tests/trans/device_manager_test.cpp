/*
 * Runs the device manager against real files in a temporary installation and checks results on
 * disk, in dev_error's record and in the global counters. Much of it rests on a DeviceFile
 * outliving its host file: close_device_files or close_a_file shuts the host file, and the next
 * access opens it again and compares the stamp in bytes 48-51. Host failures are produced by
 * replacing single driver functions for a scope. Tests that change descriptor limits or mounts do
 * so in a forked child and report through its exit status.
 */
#include "trans/devices/device_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/files/file_driver.h"
#include "common/files/host_driver.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "tests/trans/device_fixture.h"
#include "trans/files/file_names.h"
#include "trans/hooks/service_hook.h"
#include "trans/devices/system_devices.h"

namespace qx {
namespace {

using test::DeviceTest;

// A path that can't be examined gives -1, which equals no permission value, so a missing file
// fails the comparison without a separate check.
int mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST_F(DeviceTest, stamped_create_makes_folders_and_a_52_byte_head) {
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_create(3, 0, "a/b/c.dat", &f, 0x12345678), 0);
    EXPECT_EQ(mode_of(install_.path("dev1/a")), 0700);
    EXPECT_EQ(mode_of(install_.path("dev1/a/b")), 0700);
    EXPECT_EQ(mode_of(install_.path("dev1/a/b/c.dat")), 0600);
    ASSERT_EQ(dev_close(f), 0);
    std::string head = file("a/b/c.dat");
    ASSERT_EQ(head.size(), 52u);
    EXPECT_EQ(head.substr(0, 48), std::string(48, '\0'));
    // The stamp is stored low byte first behind 48 zero bytes, so 0x12345678 becomes 78 56 34 12.
    EXPECT_EQ(head.substr(48), std::string("\x78\x56\x34\x12"));

    uint32_t stamp = 0;
    ASSERT_EQ(dev_open(3, 0, "a/b/c.dat", &f, &stamp), 0);
    EXPECT_EQ(stamp, 0x12345678u);
    char first[4];
    int64_t size = 4;
    ASSERT_EQ(dev_read(f, 0, first, &size, 4), 0);
    EXPECT_EQ(size, 4);
    dev_close(f);

    // A nonzero stamp asks for a new file, so an existing one gives EEXIST and a null DeviceFile.
    // Stamp 0 opens the existing file and leaves its 52 bytes as they were.
    EXPECT_EQ(dev_create(3, 0, "a/b/c.dat", &f, 7), EEXIST);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(dev_create(3, 0, "a/b/c.dat", &f, 0), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dev_eof(f), 52);
    dev_close(f);
    EXPECT_EQ(file("a/b/c.dat"), head);
}

TEST_F(DeviceTest, names_must_stay_inside_the_device) {
    DeviceFile* f = nullptr;
    struct Case {
        const char* name;
        ResultCode code;
    };
    // Folder and name together come to exactly 1024 characters, which leaves no room for a NUL in
    // 1024 bytes.
    std::string too_long(1024 - install_.path("dev1/").size(), 'n');
    const Case cases[] = {
        {"/etc/passwd", EINVAL},
        {"../x", EINVAL},
        {"a/../../x", EINVAL},
        {too_long.c_str(), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dev_create(3, 0, c.name, &f, 0), c.code) << c.name;
        EXPECT_EQ(dev_open(3, 0, c.name, &f, nullptr), c.code) << c.name;
        EXPECT_EQ(dev_delete(3, 0, c.name), c.code) << c.name;
        // The source "x" doesn't exist, so getting the code of the bad target shows that the names
        // are judged before the source is missed.
        EXPECT_EQ(dev_rename(3, 0, "x", c.name), c.code) << c.name;
    }
    // "../x" taken from dev1 would have landed here, directly in the installation folder.
    EXPECT_FALSE(install_.exists("x"));
    EXPECT_EQ(dev_open(4, 0, "x", &f, nullptr), kDeviceNotFound);
    EXPECT_EQ(dev_create(4, 0, "x", &f, 0), kDeviceNotFound);
}

TEST_F(DeviceTest, delete_removes_emptied_subfolder_and_rename_never_replaces) {
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_create(3, 0, "sub/one.dat", &f, 1), 0);
    dev_close(f);
    ASSERT_EQ(dev_create(3, 0, "top.dat", &f, 2), 0);
    dev_close(f);
    EXPECT_EQ(dev_rename(3, 0, "top.dat", "sub/one.dat"), EEXIST);
    // The length is given because the stamp contains NUL bytes, at which a plain string literal
    // would end.
    EXPECT_EQ(file("top.dat").substr(48), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(file("sub/one.dat").substr(48), std::string("\x01\0\0\0", 4));
    ResultCode code = 0;
    int present = 0;
    int operation = 0;
    const char* name = nullptr;
    // Outputs the caller doesn't want may be null. For a rename the recorded name is the target,
    // not the source.
    dev_error(&code, &present, nullptr, &operation, nullptr, nullptr, nullptr, &name);
    EXPECT_EQ(operation, kDevRename);
    EXPECT_STREQ(name, "sub/one.dat");

    ASSERT_EQ(dev_delete(3, 0, "sub/one.dat"), 0);
    // Deleting the last file of a subfolder removes the subfolder too, while the device's own
    // folder stays even when it is empty, as the check after the second delete shows.
    EXPECT_FALSE(install_.exists("dev1/sub"));
    ASSERT_EQ(dev_delete(3, 0, "top.dat"), 0);
    EXPECT_TRUE(install_.exists("dev1"));
}

TEST_F(DeviceTest, read_past_end_is_recorded_and_registered) {
    ASSERT_EQ(err_init(), 0);
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_create(3, 0, "r.dat", &f, 9), 0);
    char buffer[100];
    int64_t size = 100;
    // The size argument carries the bytes wanted in and the bytes read out; the last argument is
    // the least that will do. The file has 52 bytes, so position 40 leaves 12, fewer than the 20
    // required: the read fails and reports size 0 instead of the 12.
    EXPECT_EQ(dev_read(f, 40, buffer, &size, 20), kFileEndOfFile);
    EXPECT_EQ(size, 0);
    ResultCode code = 0;
    int present = 0;
    int32_t device = 0;
    int operation = -1;
    int64_t position = 0;
    int64_t bytes = 0;
    const char* path = nullptr;
    const char* name = nullptr;
    EXPECT_EQ(dev_error(&code, &present, &device, &operation, &position, &bytes, &path, &name),
              kFileEndOfFile);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(device, 3);
    EXPECT_EQ(operation, kDevRead);
    EXPECT_EQ(position, 40);
    EXPECT_EQ(bytes, 100);
    EXPECT_EQ(std::string(path), install_.path("dev1/"));
    EXPECT_STREQ(name, "r.dat");
    // Asking for the record also clears it, so the second call finds code 0, nothing present and
    // operation -1.
    dev_error(&code, &present, &device, &operation, &position, &bytes, &path, &name);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(operation, -1);

    size = 100;
    // The read is repeated because dev_error has consumed the record that reg_prev_device_error
    // needs. Registering consumes it as well, so the later call with a null block returns 0.
    dev_read(f, 40, buffer, &size, 20);
    FileDescriptorBlock fdb;
    set_fdb(&fdb, "r.dat", 0, 0, 0, kFileRestart);
    fdb.device = 3;
    int32_t id = reg_prev_device_error(reinterpret_cast<const uint8_t*>(&fdb));
    EXPECT_EQ(primary_error(id), kFileEndOfFile);
    EXPECT_EQ(system_error(id), kFileEndOfFile);
    ErrorDescription description;
    ASSERT_TRUE(get_error_description(id, &description));
    EXPECT_EQ(description.operation, kOpRead);
    EXPECT_EQ(description.offset, 40);
    EXPECT_STREQ(description.file_name, "r.dat");
    EXPECT_EQ(reg_prev_device_error(nullptr), 0);

    // This error didn't come from a device call; the device path in its description is that of
    // device 3, the number set in the block.
    int32_t file_id = reg_file_error(EACCES, kOpOpen, reinterpret_cast<const uint8_t*>(&fdb));
    ASSERT_TRUE(get_error_description(file_id, &description));
    EXPECT_EQ(std::string(description.device_path), install_.path("dev1/"));
    EXPECT_STREQ(description.file_name, "r.dat");
    dev_close(f);

    // The qualified record's block names the read and the file's full path.
    auto program = sql_what_am_i;
    // The program type is a global that outlives the test, so it is saved, changed only around the
    // logging and then put back.
    sql_what_am_i = kAppDataServer;
    set_logging_stat(kDefaultLogName, kLogError);
    qualify_device_error(id, -10108);
    set_logging_stat(nullptr, kLogError);
    sql_what_am_i = program;
    std::string log = install_.read_file("db/setup/qxds.log");
    // Qualifying puts -10108 in the place of the primary error, while the system error keeps the
    // code of the failed read.
    EXPECT_NE(log.find("* Primary Error: -10108"), std::string::npos) << log;
    EXPECT_NE(log.find("* System Error:  " + std::to_string(kFileEndOfFile)), std::string::npos)
        << log;
    EXPECT_NE(log.find("* Operation:     READ,  Device: 3, Offset: 40, Bytes: 100\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("* Path/File:     " + install_.path("dev1/") + "r.dat\n"), std::string::npos)
        << log;
    err_exit();
}

TEST_F(DeviceTest, temporary_devices_reuse_equal_descriptors) {
    int32_t number = 0;
    // The descriptor equals that of device 3, so no temporary device is made and 3 comes back. New
    // temporary devices count down from -1; the same folder with another access string is a
    // different device and gets -2.
    ASSERT_EQ(mount_tmp_device(&number, host_device("dev1")), 0);
    EXPECT_EQ(number, 3);
    ::mkdir(install_.path("dev2").c_str(), 0700);
    ASSERT_EQ(mount_tmp_device(&number, host_device("dev2")), 0);
    EXPECT_EQ(number, -1);
    ASSERT_EQ(mount_tmp_device(&number, host_device("dev2", "key")), 0);
    EXPECT_EQ(number, -2);
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_create(-1, 0, "t.dat", &f, 0), 0);
    // The open file doesn't stop unmount_all_tmp_devices from removing its device. The DeviceFile
    // stays valid as an object: writes report kDeviceNotFound, it counts as read-only, and it must
    // still be closed.
    EXPECT_EQ(in_use_device(-1), 1);
    unmount_all_tmp_devices();
    EXPECT_EQ(describe_device(-1), nullptr);
    EXPECT_EQ(describe_device(-2), nullptr);
    char byte = 0;
    EXPECT_EQ(dev_write(f, 0, &byte, 1), kDeviceNotFound);
    EXPECT_EQ(dev_readonly(f), 1);
    dev_close(f);
    EXPECT_EQ(unmount_device(-1), kDeviceNotFound);
}

// A host driver whose folder access answers EROFS, as a read-only mount does.
int erofs_access(QxfsMount*, const char*) {
    return EROFS;
}

TEST_F(DeviceTest, read_only_folder_marks_device_on_first_open) {
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_create(3, 0, "ro.dat", &f, 5), 0);
    dev_close(f);
    // Only access_rw is replaced. The file has to be created before this, since creating on a
    // device marked read-only gives EROFS.
    ScopedFileDriver read_only_driver({.access_rw = erofs_access});
    uint32_t stamp = 0;
    // The open succeeds despite EROFS and still delivers the stamp: the device is marked read-only
    // and reading goes on. Everything that would change the folder or the file is refused from
    // here.
    ASSERT_EQ(dev_open(3, 0, "ro.dat", &f, &stamp), 0);
    EXPECT_EQ(stamp, 5u);
    EXPECT_EQ(dev_readonly(f), 1);
    char byte = 1;
    EXPECT_EQ(dev_write(f, 0, &byte, 1), EROFS);
    EXPECT_EQ(dev_grow(f, 100, 0), EROFS);
    DeviceFile* g = nullptr;
    EXPECT_EQ(dev_create(3, 0, "new.dat", &g, 0), EROFS);
    EXPECT_EQ(dev_delete(3, 0, "ro.dat"), EROFS);
    EXPECT_EQ(dev_rename(3, 0, "ro.dat", "x.dat"), EROFS);
    EXPECT_EQ(dev_mkdir(3, 0, "d"), EROFS);
    dev_close(f);
    EXPECT_EQ(file("ro.dat").size(), 52u);
    uint32_t flags = 0;
    EXPECT_EQ(test_device(3, &flags) & (kDeviceReadOnly | kDeviceWritable), kDeviceReadOnly);
}

TEST_F(DeviceTest, test_device_answers_and_caches) {
    uint32_t flags = 0;
    // An unmounted number answers kDeviceTested alone. For a mounted device the answer also
    // carries the descriptor's flags, here the 4 given by host_device.
    EXPECT_EQ(test_device(9, &flags), kDeviceTested);
    EXPECT_EQ(test_device(3, &flags), kDeviceWritable | 4);
    ASSERT_EQ(mount_device(5, host_device("later")), 0);
    EXPECT_EQ(test_device(5, &flags), kDeviceMissing | 4);
    ::mkdir(install_.path("later").c_str(), 0700);
    // The folder exists by now, but the first answer was kept. Only alter_device with a new
    // descriptor makes the next call look at the folder again.
    EXPECT_EQ(test_device(5, &flags), kDeviceMissing | 4);
    DeviceDescriptor* replacement = host_device("later");
    ASSERT_EQ(alter_device(5, &replacement), 0);
    // After alter_device the caller frees whatever descriptor the pointer then holds.
    free_alloc_dev_desc_blk(replacement);
    EXPECT_EQ(test_device(5, &flags), kDeviceWritable | 4);
}

// A file replaced on disk while its DeviceFile was closed is not read in its place.
TEST_F(DeviceTest, reopen_of_a_replaced_file_fails_stale) {
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_create(3, 0, "s.dat", &f, 0xAABBCCDD), 0);
    // This closes the host file but not the DeviceFile, so the next read has to open the path
    // again and meets the replacement.
    close_device_files();
    EXPECT_EQ(dev_stat.files_open, 0u);
    // The replacement has the right length but stamp 1 instead of 0xAABBCCDD, so the stamp alone
    // gives it away.
    std::string other(52, '\0');
    other[48] = 1;
    install_.write_file("dev1/s.dat", other);
    char byte;
    int64_t size = 1;
    EXPECT_EQ(dev_read(f, 0, &byte, &size, 1), kStaleFile);
    ResultCode code = 0;
    int operation = 0;
    dev_error(&code, nullptr, nullptr, &operation, nullptr, nullptr, nullptr, nullptr);
    // The read failed while reopening, so the record names the open and not the read.
    EXPECT_EQ(operation, kDevOpen);
    dev_close(f);
}

// The server's own writes into bytes 48-51, whole or in part, never lock the
// file out after its host file was closed.
TEST_F(DeviceTest, own_partial_restamp_keeps_the_file_open_to_reopen) {
    struct Case {
        int64_t position;
        const char* bytes;
        int64_t size;
        const char* stamp;  // bytes 48-51 afterwards
    };
    // The writes overlap the stamp at its end, its start, its last byte, exactly, and from both
    // sides. Writing 16 bytes at 40, for example, covers 40-55, so characters 8-11, "89AB", land
    // in bytes 48-51. The stamp remembered for the DeviceFile has to follow each write, or the
    // reopen would report a stale file.
    const Case cases[] = {
        {50, "ZZ", 2, "\x11\x11ZZ"},          {46, "abcd", 4, "cd\x11\x11"},
        {51, "!", 1, "\x11\x11\x11!"},        {48, "WXYZ", 4, "WXYZ"},
        {40, "0123456789ABCDEF", 16, "89AB"},
    };
    for (const Case& c : cases) {
        DeviceFile* f = nullptr;
        ASSERT_EQ(dev_create(3, 0, "s.dat", &f, 0x11111111), 0);
        ASSERT_EQ(dev_write(f, c.position, c.bytes, c.size), 0) << c.position;
        close_device_files();
        char buffer[16];
        int64_t size = 16;
        EXPECT_EQ(dev_read(f, 0, buffer, &size, 16), 0) << c.position;
        EXPECT_EQ(file("s.dat").substr(48, 4), std::string(c.stamp, 4)) << c.position;
        dev_close(f);
        // The next case creates the same name with a nonzero stamp, which would give EEXIST if the
        // file were still there.
        ASSERT_EQ(dev_delete(3, 0, "s.dat"), 0);
    }
}

// A restamp through one DeviceFile of a file refreshes the others; a stamp
// changed by another program still fails every reopen.
TEST_F(DeviceTest, restamp_reaches_every_device_file_of_the_file) {
    DeviceFile* a = nullptr;
    ASSERT_EQ(dev_create(3, 0, "s.dat", &a, 0x11111111), 0);
    DeviceFile* b = nullptr;
    uint32_t stamp = 0;
    ASSERT_EQ(dev_open(3, 0, "s.dat", &b, &stamp), 0);
    ASSERT_EQ(stamp, 0x11111111u);
    // b was opened with the old stamp and takes no part in this call. Without the refresh its next
    // reopen would compare 0x11111111 with 0x22222222 and fail.
    ASSERT_EQ(dev_stamp(a, 0x22222222), 0);
    close_device_files();
    char byte = 0;
    int64_t size = 1;
    EXPECT_EQ(dev_read(b, 0, &byte, &size, 1), 0);
    size = 1;
    EXPECT_EQ(dev_read(a, 0, &byte, &size, 1), 0);

    close_device_files();
    std::string other = file("s.dat");
    // Byte 49 is the second lowest of the stamp, so the value on disk becomes 0x22227F22, which
    // neither DeviceFile expects.
    other[49] = 0x7F;
    install_.write_file("dev1/s.dat", other);
    for (DeviceFile* f : {a, b}) {
        size = 1;
        EXPECT_EQ(dev_read(f, 0, &byte, &size, 1), kStaleFile);
        dev_close(f);
    }
}

int failing_flush(int32_t) {
    return EIO;
}
// Number of opens still to be refused. It goes on falling below zero with later opens, so a test
// sets it afresh before use.
int crowded_opens = 0;
int crowded_open_rw(QxfsMount* mount, int32_t* handle, const char* path) {
    if (crowded_opens-- > 0) {
        return kFileTooManyOpen;
    }
    return stdfs_open_rw(mount, handle, path);
}

// An open that needs a descriptor closes another file and goes on even when that
// file's flush fails: the failure stays with the closed file's owner.
TEST_F(DeviceTest, open_after_emfile_goes_on_when_the_reclaimed_flush_fails) {
    DeviceFile* wanted = nullptr;
    ASSERT_EQ(dev_create(3, 0, "w.dat", &wanted, 1), 0);
    ASSERT_EQ(dev_close(wanted), 0);
    DeviceFile* victim = nullptr;
    ASSERT_EQ(dev_create(3, 0, "v.dat", &victim, 2), 0);
    // With w.dat closed again, v.dat is the only open file and thus the only one a reclaim can
    // choose.
    ASSERT_EQ(dev_stat.files_open, 1u);
    {
        ScopedFileDriver failing_flush_driver(
            {.open_rw = crowded_open_rw, .flush = failing_flush, .force_flush = failing_flush});
        // The first open is refused, v.dat is closed to make room although its flush gives EIO,
        // and the second attempt reaches the real driver. The caller sees only the success and the
        // stamp.
        crowded_opens = 1;
        uint32_t stamp = 0;
        ASSERT_EQ(dev_open(3, 0, "w.dat", &wanted, &stamp), 0);
        EXPECT_EQ(stamp, 1u);
        EXPECT_EQ(victim->handle, -1);
    }
    char byte;
    int64_t size = 1;
    // The real driver is back, so this EIO can only be the one kept from the reclaim. It is
    // delivered once, at the victim's next use; the read after it reopens the file and succeeds,
    // and so does the close.
    EXPECT_EQ(dev_read(victim, 0, &byte, &size, 1), EIO);
    size = 1;
    EXPECT_EQ(dev_read(victim, 0, &byte, &size, 1), 0);
    EXPECT_EQ(dev_close(victim), 0);
    EXPECT_EQ(dev_close(wanted), 0);
}

TEST_F(DeviceTest, reclaimed_file_keeps_its_flush_error_for_its_owner) {
    DeviceFile* victim = nullptr;
    ASSERT_EQ(dev_create(3, 0, "v.dat", &victim, 3), 0);
    {
        ScopedFileDriver failing_flush_driver({.flush = failing_flush, .force_flush = failing_flush});
        // The reclaim reports the flush error to its caller, yet the file is closed all the same
        // and the count drops to 0.
        EXPECT_EQ(close_a_file(), EIO);
        EXPECT_EQ(dev_stat.files_open, 0u);
    }
    char byte;
    int64_t size = 1;
    EXPECT_EQ(dev_read(victim, 0, &byte, &size, 1), EIO);
    ResultCode code = 0;
    int operation = 0;
    dev_error(&code, nullptr, nullptr, &operation, nullptr, nullptr, nullptr, nullptr);
    // The kept error is recorded as a flush, though it was a read that delivered it.
    EXPECT_EQ(operation, kDevFlush);
    size = 1;
    EXPECT_EQ(dev_read(victim, 0, &byte, &size, 1), 0);  // once only
    EXPECT_EQ(dev_close(victim), 0);
    // With no open host file left there is nothing to reclaim, and the answer is the same code
    // that a refused open gives.
    EXPECT_EQ(close_a_file(), kFileTooManyOpen);
}

// fsync of /proc/uptime (a regular file of the process file system) fails with EINVAL,
// which shows whether a flush reached it.
TEST_F(DeviceTest, durable_flushes_ignore_the_flushing_switch) {
    ResultCode code = 0;
    if (::geteuid() != 0) GTEST_SKIP() << "only root opens /proc/uptime for writing";
    ASSERT_EQ(mount_device(
                  4, alloc_dev_desc_blk("proc", kDeviceFileSystem, 4, 0, 0, 0, "", "/proc", &code)),
              0);
    struct Case {
        bool durable;
        int flushing;
        ResultCode flush;
    };
    // EINVAL means the flush reached the file and 0 that it was skipped. Only a file that isn't
    // durable, with the switch off, skips it.
    const Case cases[] = {
        {false, 1, EINVAL},
        {false, 0, 0},
        {true, 1, EINVAL},
        {true, 0, EINVAL},
    };
    for (const Case& c : cases) {
        DeviceFile* f = nullptr;
        ASSERT_EQ(dev_open(4, 0, "uptime", &f, nullptr), 0);
        if (c.durable) dev_set_durable(f);
        quib_set_flushing(c.flushing);
        EXPECT_EQ(dev_flush(f), c.flush) << c.durable << c.flushing;
        // The flush inside a reclaim behaves alike; its error is kept for the owner.
        EXPECT_EQ(close_a_file(), c.flush) << c.durable << c.flushing;
        // The switch is on again before the close, but the reclaim has already closed the host
        // file. The close therefore returns the error kept from the reclaim, or 0 where that flush
        // was skipped, instead of flushing again.
        quib_set_flushing(1);
        EXPECT_EQ(dev_close(f), c.flush) << c.durable << c.flushing;
    }
}

// A reclaim closes the newest file while it is open, else the oldest open one.
TEST_F(DeviceTest, reclaim_takes_the_newest_then_the_oldest_open_file) {
    DeviceFile* files[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(dev_create(3, 0, ("o" + std::to_string(i)).c_str(), &files[i], 1), 0);
    }
    // Closing all three and reopening them in order leaves every file open, so the order in which
    // they are reclaimed can be seen.
    close_device_files();
    for (DeviceFile* f : files) {
        EXPECT_EQ(dev_eof(f), 52);  // reopens it
    }
    ASSERT_EQ(dev_stat.files_open, 3u);
    // File 2 is the newest and goes first. Once it is closed the choice moves to the oldest open
    // file, which is 0 and then 1.
    const int closed_in_turn[] = {2, 0, 1};
    for (int victim : closed_in_turn) {
        ASSERT_EQ(close_a_file(), 0);
        EXPECT_EQ(files[victim]->handle, -1) << victim;
    }
    EXPECT_EQ(dev_stat.files_open, 0u);
    EXPECT_EQ(close_a_file(), kFileTooManyOpen);
    for (DeviceFile* f : files) {
        dev_close(f);
    }
}

// Fifty files under a descriptor limit near 20, in a child process.
TEST_F(DeviceTest, files_outnumber_the_descriptor_limit) {
    // The lowered limit and the closed descriptors stay in the child. It leaves with _exit, so it
    // doesn't run the fixture's cleanup on the folder the parent still uses.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Failed expectations in the child wouldn't reach the parent's test result, so failures
        // are counted and returned as the exit status. That holds only 8 bits, hence the cap at
        // 255; 256 would otherwise read as 0.
        int failures = 0;
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Inherited descriptors would leave gaps below the limit.
        for (int fd = 3; fd < 1024; ++fd) {
            ::close(fd);
        }
        // The three standard descriptors plus 20 for files, which is why files_open must never
        // pass 20 below.
        limit.rlim_cur = 3 + 20;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<DeviceFile*> files(50);
        for (int i = 0; i < 50; ++i) {
            std::string name = "p/f" + std::to_string(i);
            failures += dev_create(3, 0, name.c_str(), &files[i], 1000 + i) != 0;
            failures += dev_stat.files_open > 20;
        }
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 50; ++i) {
                // A failed create has been counted already; its null pointer must not be used.
                if (files[i] == nullptr) {
                    continue;
                }
                // Position 60 lies behind the stamp in bytes 48-51, so the writes leave the stamp
                // alone. A different value per file shows up any mix-up between files after a
                // reopen.
                uint32_t value = 5000 + i;
                failures += dev_write(files[i], 60, &value, 4) != 0;
                uint32_t back = 0;
                int64_t size = 4;
                failures += dev_read(files[i], 60, &back, &size, 4) != 0 || back != value;
                failures += dev_stat.files_open > 20;
            }
            // Closing everything makes the second round start with no host file open, so each file
            // has to be reopened by its own path.
            close_device_files();
            failures += dev_stat.files_open != 0;
        }
        uint32_t opened = dev_stat.files_open;
        DeviceFile* extra = nullptr;
        failures += dev_create(3, 0, "p/extra", &extra, 0) != 0;
        // Opening and closing one more file must bring the count back to where it was, which would
        // show a count that is dropped twice or not at all.
        failures += dev_close(extra) != 0 || dev_stat.files_open != opened;
        ::_exit(failures > 255 ? 255 : failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to compare, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks in the child";
}

// The registrar's lambdas capture nothing, so what they receive is kept in these variables at
// namespace scope.
int registered_list = 0;
uint32_t registered_interval = 0;
ServiceRoutine registered_routine = nullptr;

TEST(DeviceManagerLife, init_registers_the_idle_service_and_exit_without_init_does_nothing) {
    dev_exit();
    register_service_registrar({[](ServiceRoutine routine, int list, uint32_t interval) {
                                    registered_list = list;
                                    registered_interval = interval;
                                    registered_routine = routine;
                                    return 7;
                                },
                                [](ServiceRoutine) { registered_routine = nullptr; }});
    // dev_init passes on the registrar's result; 7 is an arbitrary value that shows it came
    // through unchanged.
    EXPECT_EQ(dev_init(), 7);
    EXPECT_EQ(registered_list, 2);
    EXPECT_EQ(registered_interval, 60000u);
    EXPECT_EQ(registered_routine, service_dev_manager);
    dev_exit();
    EXPECT_EQ(registered_routine, nullptr);
    // The registrar is global; left in place it would also serve later tests, among them the one
    // that needs none.
    unregister_service_registrar();
}

// Without a registrar nothing can be scheduled, and the caller is told so;
// dev_init goes on without the idle service.
TEST(DeviceManagerLife, without_a_registrar_scheduling_fails_and_init_goes_on) {
    // This puts the manager in the stopped state whatever ran before, and is harmless when
    // dev_init hasn't been called.
    dev_exit();
    EXPECT_EQ(register_service_func(service_dev_manager, kDevManagerServiceList, 1),
              kFunctionNotImplemented);
    EXPECT_EQ(dev_init(), 0);
    dev_exit();
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

TEST_F(DeviceTest, device_folder_is_made_on_request) {
    ASSERT_EQ(mount_device(8, host_device("fresh/deep")), 0);
    char path[1024];
    ResultCode code = -1;
    // With 0 as the second argument the path is only written out, with its closing slash, and
    // nothing is created. With 1 the missing folders are made, both levels of them, and the result
    // 1 says so; once they exist the same call returns 0.
    EXPECT_EQ(dmcb_create_path(describe_device(8), 0, path, sizeof(path), &code), 0);
    EXPECT_EQ(std::string(path), install_.path("fresh/deep/"));
    EXPECT_FALSE(install_.exists("fresh"));
    EXPECT_EQ(dmcb_create_path(describe_device(8), 1, path, sizeof(path), &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(mode_of(install_.path("fresh/deep")), 0700);
    EXPECT_EQ(dmcb_create_path(describe_device(8), 1, path, sizeof(path), &code), 0);
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_create(8, 0, "x", &f, 0), 0);
    EXPECT_EQ(find_dbcb(f), 1);
    dev_close(f);
}

TEST_F(DeviceTest, system_device_of_a_mounted_folder_reuses_its_number) {
    // The number is a wish going in and the answer coming out. dev1 is already mounted, so 3
    // replaces the 12; a folder not yet mounted keeps the number asked for.
    int32_t device = 12;
    ASSERT_EQ(mount_system_device(&device, (install_.path("dev1") + "/").c_str()), 0);
    EXPECT_EQ(device, 3);
    ::mkdir(install_.path("restart").c_str(), 0700);
    device = 12;
    ASSERT_EQ(mount_system_device(&device, install_.path("restart").c_str()), 0);
    EXPECT_EQ(device, 12);
    EXPECT_EQ(device_flags(describe_device(12)), 4u);
    EXPECT_EQ(std::string(device_path(describe_device(12))), install_.path("restart/"));
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A real read-only mount, in a private mount namespace of a child process.
TEST_F(DeviceTest, read_only_bind_mount_is_detected_on_first_open) {
    // The file is written before the fork, while the folder can still be changed, and carries
    // stamp 5 in bytes 48-51.
    install_.write_file("ro/stamped.dat", std::string(48, '\0') + std::string("\x05\0\0\0", 4));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string folder = install_.path("ro");
        // The root is made private first so that the new mounts don't spread to the parent's
        // namespace. The bind takes two steps because Linux ignores the read-only flag on the
        // initial bind and applies it on the remount.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
            ::_exit(100);  // mounting is not allowed here
        }
        // At most five checks can fail, so a failure count can't be mistaken for the status 100,
        // which says that mounting isn't allowed.
        int failures = 0;
        failures += mount_device(7, host_device("ro")) != 0;
        DeviceFile* f = nullptr;
        uint32_t stamp = 0;
        failures += dev_open(7, 0, "stamped.dat", &f, &stamp) != 0 || stamp != 5;
        failures += dev_readonly(f) != 1;
        char byte = 0;
        failures += dev_write(f, 0, &byte, 1) != EROFS;
        DeviceFile* g = nullptr;
        failures += dev_create(7, 0, "new.dat", &g, 0) != EROFS;
        dev_close(f);
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) {
        GTEST_SKIP() << "bind mounts are not allowed in this environment";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks in the child";
}

}  // namespace
}  // namespace qx

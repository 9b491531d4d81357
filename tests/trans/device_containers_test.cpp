/*
 * Exercises the device manager with two devices, 20 and 21, mounted on folders inside one
 * container file, box.qx, which lies on host device 3. The fixture puts a settable clock in place,
 * creates the container and its folders, and then mounts the devices; teardown goes the other way.
 * Tests reach the same container by both routes: through 20 and 21 for the files in it, through
 * device 3 for the container as a whole. Open files and the tick count decide when it may be
 * unmounted or deleted.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/files/file_api.h"
#include "common/files/file_switch.h"
#include "common/process/ticks_and_wait.h"
#include "tests/trans/device_fixture.h"
#include "trans/devices/device_manager.h"

namespace qx {
namespace {

// The tick source is registered as a plain function, so the value it returns has to live outside
// the fixture. SetUp resets it to 1000 for each test.
uint32_t fake_ticks = 0;
uint32_t read_fake_ticks() {
    return fake_ticks;
}

class ContainerDeviceTest : public test::DeviceTest {
  protected:
    void SetUp() override {
        fake_ticks = 1000;
        // The fake clock goes in before the base set-up and comes out after the base teardown, so
        // the device manager sees one clock for its whole life.
        register_tick_source({read_fake_ticks});
        DeviceTest::SetUp();
        ASSERT_EQ(dev_create_qxfs(3, 0, "box.qx", 1), 0);
        ASSERT_EQ(dev_mkdir(3, 0, "box.qx/data"), 0);
        ASSERT_EQ(dev_mkdir(3, 0, "box.qx/other"), 0);
        mount_inside(20, "data");
        mount_inside(21, "other");
    }
    void TearDown() override {
        DeviceTest::TearDown();
        unregister_tick_source();
    }
    void mount_inside(int32_t device, const char* folder) {
        // The path runs straight through the container, as in dev1/box.qx/data, where box.qx is a
        // file to the host. The folder must already exist in the container, so SetUp makes it
        // first.
        std::string path = install_.path("dev1/box.qx/") + folder;
        DeviceDescriptor* d =
            alloc_dev_desc_blk(folder, kDeviceQxFileSystem, 4, 0, 0, 0, "", path.c_str());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(mount_device(device, d), 0);
    }
    void write_file(int32_t device, const char* name, uint32_t stamp) {
        DeviceFile* f = nullptr;
        ASSERT_EQ(dev_create(device, 0, name, &f, stamp), 0) << name;
        ASSERT_EQ(dev_close(f), 0);
    }
};

TEST_F(ContainerDeviceTest, two_devices_into_one_container_work_side_by_side) {
    write_file(20, "a/f.dat", 0x20);
    write_file(21, "f.dat", 0x21);
    DeviceFile* first = nullptr;
    DeviceFile* second = nullptr;
    uint32_t stamp = 0;
    ASSERT_EQ(dev_open(20, 0, "a/f.dat", &first, &stamp), 0);
    EXPECT_EQ(stamp, 0x20u);
    ASSERT_EQ(dev_open(21, 0, "f.dat", &second, &stamp), 0);
    EXPECT_EQ(stamp, 0x21u);
    EXPECT_EQ(dev_stat.files_open, 0u);  // no host descriptor per file
    // Files in a container use no host descriptor of their own, so there is none that could be
    // closed to make room and the call reports failure.
    EXPECT_EQ(close_a_file(), kFileTooManyOpen);
    uint32_t value = 77;
    ASSERT_EQ(dev_write(first, 100, &value, 4), 0);
    uint32_t back = 0;
    int64_t size = 4;
    ASSERT_EQ(dev_read(first, 100, &back, &size, 4), 0);
    EXPECT_EQ(back, 77u);
    // The second file has only been created, so 52 is its size before any write; the write to the
    // first file has not changed it.
    EXPECT_EQ(dev_eof(second), 52);
    uint32_t flags = 0;
    EXPECT_EQ(test_device(20, &flags) & kDeviceWritable, kDeviceWritable);
    EXPECT_EQ(dev_is_qxfs(3, 0, "box.qx"), 1);
    EXPECT_EQ(dev_is_qxfs(3, 0, "box.qx/data"), 0);
    EXPECT_EQ(dev_rmdir(3, 0, "box.qx"), kFileSystemInUse);  // files of devices 20, 21
    dev_close(first);
    dev_close(second);
    // The folder inside a container stays when its last file goes.
    ASSERT_EQ(dev_delete(20, 0, "a/f.dat"), 0);
    ResultCode code = 0;
    EXPECT_EQ(dev_is_dir(20, 0, "a", &code), 1);
}

TEST_F(ContainerDeviceTest, idle_containers_unmount_after_300000_ticks_across_the_wrap) {
    fake_ticks = 0xFFFFFFF0u;
    // The set-up's mounts date from tick 1000. Dropping them lets the idle time start with the
    // write below, which mounts the container at 0xFFFFFFF0.
    free_mount_list();  // the set-up's own mounts
    write_file(20, "f.dat", 1);
    EXPECT_EQ(service_dev_manager(0), 0);
    // The sum wraps to 299983, less than the start value, but the unsigned difference is still
    // 299999, one short of the limit. One tick later the call returns 1, the number of containers
    // unmounted.
    fake_ticks = 0xFFFFFFF0u + 299999u;
    EXPECT_EQ(service_dev_manager(0), 0);
    fake_ticks = 0xFFFFFFF0u + 300000u;
    EXPECT_EQ(service_dev_manager(0), 1);
    DeviceFile* f = nullptr;
    uint32_t stamp = 0;
    ASSERT_EQ(dev_open(20, 0, "f.dat", &f, &stamp), 0);  // mounts again
    EXPECT_EQ(stamp, 1u);
    fake_ticks += 1000000;
    EXPECT_EQ(service_dev_manager(0), 0);  // a file is open
    dev_close(f);
}

TEST_F(ContainerDeviceTest, deleting_a_container_waits_for_its_last_file) {
    write_file(20, "f.dat", 1);
    DeviceFile* f = nullptr;
    ASSERT_EQ(dev_open(20, 0, "f.dat", &f, nullptr), 0);
    EXPECT_EQ(dev_rmdir(3, 0, "box.qx"), kFileSystemInUse);
    // Unlike dev_rmdir, this call accepts a container in use: it returns 0 at once and the host
    // file disappears only when the last open file is closed.
    EXPECT_EQ(dev_delete_qxfs(3, 0, "box.qx"), 0);
    EXPECT_TRUE(install_.exists("dev1/box.qx"));
    dev_close(f);
    EXPECT_FALSE(install_.exists("dev1/box.qx"));

    install_.write_file("dev1/plain.dat", "not a container");
    EXPECT_EQ(dev_delete_qxfs(3, 0, "plain.dat"), kNotQxfs);
    EXPECT_TRUE(install_.exists("dev1/plain.dat"));
}

// The device manager's mount keeps the container locked against other processes.
TEST_F(ContainerDeviceTest, mounted_container_stays_locked_for_another_process) {
    write_file(20, "f.dat", 1);
    EXPECT_EQ(dev_is_qxfs(3, 0, "box.qx"), 1);
    std::string container = install_.path("dev1/box.qx");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A description of its own: the inherited ones share the parent's locks.
        for (int fd = 3; fd < 1024; ++fd) {
            ::close(fd);
        }
        // The child reports through its exit code, as its own test assertions would not reach the
        // parent. It leaves by _exit so that no exit handlers of the parent's test program run
        // twice.
        uint8_t is_container = 0;
        int32_t length = 0;
        if (get_file_system_info(container.c_str(), &is_container, &length) != kFileSystemInUse) {
            ::_exit(2);
        }
        int fd = ::open(container.c_str(), O_RDWR);
        // The braces zero the structure: a length of 0 covers the file to its end, and F_OFD_SETLK
        // requires a zero l_pid. Such a lock belongs to the open description, so the child's fresh
        // open competes with the parent's mount.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ::_exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "another process took the container's lock";
    EXPECT_NE(WEXITSTATUS(status), 2) << "another process was not told -16009";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

TEST_F(ContainerDeviceTest, folder_sync_reaches_host_folders_and_containers) {
    write_file(20, "log/A000001.LOG", 0);
    EXPECT_EQ(dev_sync_folder(20, "log"), 0);  // inside the container: its file forced out
    EXPECT_EQ(dev_sync_folder(20, ""), 0);
    EXPECT_EQ(dev_sync_folder(3, ""), 0);     // the host device folder
    EXPECT_EQ(dev_sync_folder(3, "missing"), ENOENT);
    EXPECT_EQ(dev_sync_folder(99, ""), kDeviceNotFound);
    // Leaving the device folder by ".." and naming an absolute path must give the same code. The
    // next line makes sure that this shared code is an error and not 0.
    EXPECT_EQ(dev_sync_folder(3, "../escape"), dev_sync_folder(3, "/abs"));  // names stay inside
    EXPECT_NE(dev_sync_folder(3, "../escape"), 0);
}

}  // namespace
}  // namespace qx

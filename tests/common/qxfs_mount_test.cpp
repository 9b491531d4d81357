/*
 * Creates, damages and mounts containers in a temporary installation directory and compares the
 * answered codes, the bytes on disk and the protocol log with what the driver has to give. Damage
 * is done through plain host file calls, and only while the container is not mounted. Locking is
 * judged from separate processes, because a mount by the same process shares the existing one.
 * Where a mount is refused, the tests also look for what it might leave behind: an open host file,
 * a lock or a wrong number of log lines.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/base/byte_order.h"
#include "common/files/file_switch.h"
#include "common/files/host_driver.h"
#include "common/log/protocol_log.h"
#include "tests/common/child_process.h"
#include "tests/common/qxfs_test_support.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class QxfsMountTest : public test::TempInstallTest {
  protected:
    void SetUp() override { ASSERT_EQ(reset_logging("qxfs.log", kLogError), 1); }
    void TearDown() override { set_logging_stat(nullptr, kLogNone); }
    // Lines of the protocol log written since the last call.
    size_t new_log_lines() {
        std::string log = install_.read_file("qxfs.log");
        size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
        // The subtraction is unsigned, so the log may only grow between calls; a shorter file
        // would wrap to a huge count. With 2 lines seen and 5 in the file the answer is 3.
        size_t fresh = lines - seen_;
        seen_ = lines;
        return fresh;
    }
    // Overwrites bytes of a host file.
    void patch(const char* path, int64_t at, const void* bytes, size_t n) {
        int fd = ::open(path, O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes, n, at), static_cast<ssize_t>(n));
        ::close(fd);
    }
    void patch32(const char* path, int64_t at, uint32_t v) {
        uint8_t b[4];
        // Header fields are little-endian in the file, whatever the byte order of the host.
        store_le32(b, v);
        patch(path, at, b, 4);
    }
    size_t seen_ = 0;
};

TEST_F(QxfsMountTest, new_container_has_the_documented_layout) {
    ASSERT_EQ(create_qxfs_file_system("c", 0, 0, 0, 0), 0);
    std::string bytes = install_.read_file("c");
    // This is 133 units of 4096 bytes.
    ASSERT_EQ(bytes.size(), 544768u);
    const uint8_t head[] = {0x51, 0x58, 0x46, 0x53, 0xBD, 0xC1, 0xE9, 0x7B, 0x01, 0xAA,
                            0xAA, 0xAA, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                            0x03, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bytes.data(), head, sizeof head), 0);
    EXPECT_EQ(bytes[36], 1);
    uint32_t root = load_le32(bytes.data() + 96);
    uint32_t list = load_le32(bytes.data() + 88);
    // The inode table starts at byte 88 with four bytes for a slot, so 32768 slots end at 88 +
    // 131072 = 131160. The root header cannot lie before that.
    EXPECT_GE(root, 131160u);
    EXPECT_EQ(load_le32(bytes.data() + root), root);     // the header names itself
    EXPECT_EQ(load_le32(bytes.data() + root + 8), 2u);   // as inode 2
    EXPECT_EQ(load_le32(bytes.data() + root + 12), 2u);  // its own parent
    ASSERT_GT(list, root);
    EXPECT_EQ(load_le32(bytes.data() + list), load_le32(bytes.data() + list + 4));

    // The positive codes match errno values: 17 is EEXIST, 22 EINVAL and 28 ENOSPC. A refused
    // creation must not leave a partial file, hence the check that "d" does not exist.
    EXPECT_EQ(create_qxfs_file_system("c", 0, 0, 0, 0), 17);
    EXPECT_EQ(create_qxfs_file_system("d", 2, 0, 0, 0), 22);
    EXPECT_EQ(create_qxfs_file_system("d", 0, 0, 0, 55), 22);
    EXPECT_EQ(create_qxfs_file_system("d", 16, 4096, 0, 4096), 28);
    EXPECT_FALSE(install_.exists("d"));

    QxfsMount* m = nullptr;
    ASSERT_EQ(mount_qxfs_file_system("c", 0, &m), 0);
    QxfsInfo info;
    get_qxfs_info(m, &info);
    EXPECT_EQ(info.version, kQxfsVersion);
    EXPECT_EQ(info.unit, 4096u);
    EXPECT_EQ(info.slots, 32768u);
    // An empty container already counts three files, and the other tests build on this number.
    EXPECT_EQ(info.files, 3u);
    EXPECT_EQ(info.free_count, 1u);  // one free extent after the root's
    EXPECT_TRUE(test::extents_tile(m));
    unmount_qxfs_file_system(m);
}

TEST_F(QxfsMountTest, files_that_are_not_containers_or_of_another_version_do_not_mount) {
    // "short" stops one byte before the end of the eight leading bytes, while "other" is long
    // enough but differs in the eighth. Both the length and the whole mark are thereby tested.
    install_.write_file("short", "QXFS\xBD\xC1\xE9");
    install_.write_file("other", std::string("QXFS\xBD\xC1\xE9\x7C") + std::string(100, '\0'));
    ASSERT_EQ(create_qxfs_file_system("v", 16, 0, 0, 128), 0);
    // The leading mark stays intact, so the file is still taken for a container and the answer is
    // -16000 instead of -16007.
    patch32("v", kQxfsVersionAt, 0xAAAAAA02);
    QxfsMount* m = nullptr;
    EXPECT_EQ(mount_qxfs_file_system("short", 0, &m), -16007);
    EXPECT_EQ(mount_qxfs_file_system("other", 0, &m), -16007);
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);  // opening it would wait for a writer
    EXPECT_EQ(test_qxfs_file_system("pipe", nullptr, nullptr), 0);
    EXPECT_EQ(mount_qxfs_file_system("pipe", 0, &m), -16007);
    EXPECT_EQ(mount_qxfs_file_system("v", 0, &m), -16000);
    EXPECT_EQ(m, nullptr);
    // Unlocked and closed: another process locks it at once.
    EXPECT_EQ(test::run_in_child([] {
                  int fd = ::open("v", O_RDWR);
                  // Zeroed fields make the lock cover the whole file from its start, and
                  // F_OFD_SETLK requires l_pid to be 0. The call fails at once instead of waiting
                  // if a refused mount still holds a conflicting lock.
                  struct flock fl = {};
                  fl.l_type = F_WRLCK;
                  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(stdfs_files_in_use, 0);
}

TEST_F(QxfsMountTest, unsound_headers_are_refused_with_a_logged_check) {
    struct Case {
        const char* name;
        int64_t at;
        uint32_t value;
    };
    // 0x40000000 slots of four bytes make 2^32, which is 0 in 32-bit arithmetic, so a size check
    // done in 32 bits would not notice it. 200000 slots make 800000 bytes, which tests the plain
    // comparison with the file's end. The offset -1 marks the case whose position has to be read
    // from the file first.
    const Case cases[] = {
        {"huge inode count", kQxfsInodesAt, 0x40000000},
        {"unit zero", kQxfsUnitAt, 0},
        {"table past the end", kQxfsInodesAt, 200000},
        {"root header outside", -1, 0xFFFFFF00},
    };
    for (const Case& c : cases) {
        // Creation answers 17 for an existing file, so the container of the previous case has to
        // go first. In the first case there is nothing to remove, and the result is ignored.
        std::remove("u");
        ASSERT_EQ(create_qxfs_file_system("u", 16, 0, 0, 128), 0);
        if (c.at >= 0) {
            patch32("u", c.at, c.value);
        } else {  // the root header's extent length runs past the end
            std::string bytes = install_.read_file("u");
            // Slot 2 of the inode table holds the offset of the root's header, and the length
            // field is found relative to that.
            patch32("u", load_le32(bytes.data() + qxfs_inode_at(2)) + kFhLengthAt, c.value);
        }
        // Drops whatever was logged up to here, so that the count below belongs to the mount
        // alone.
        new_log_lines();
        QxfsMount* m = nullptr;
        EXPECT_EQ(mount_qxfs_file_system("u", 0, &m), -16000) << c.name;
        EXPECT_EQ(new_log_lines(), 1u) << c.name;
    }
    EXPECT_EQ(stdfs_files_in_use, 0);
}

TEST_F(QxfsMountTest, crash_leftover_slots_count_as_free) {
    ASSERT_EQ(create_qxfs_file_system("c", 8, 0, 0, 128), 0);
    QxfsMount* m = nullptr;
    ASSERT_EQ(mount_qxfs_file_system("c", 0, &m), 0);
    ASSERT_EQ(qxfs_create(m, "f", 0), 0);
    uint32_t inode = 0;
    // The slot given to "f" is looked up instead of assumed, since the patch below must hit
    // exactly that one.
    ASSERT_EQ(find_name(m, 2, "f", 0, &inode), 0);
    unmount_qxfs_file_system(m);
    patch32("c", qxfs_inode_at(inode), kQxfsInodeReserved);  // alloc_inode's mark
    patch32("c", qxfs_inode_at(6), 200);                     // inside the inode table
    patch32("c", qxfs_inode_at(7), 4000);                    // not a header
    ASSERT_EQ(mount_qxfs_file_system("c", 0, &m), 0);
    // One line for each of the three patched slots. The log was not counted earlier in this test,
    // so creating the container and the first mount must have logged nothing.
    EXPECT_EQ(new_log_lines(), 3u);
    int32_t h = -1;
    EXPECT_EQ(qxfs_open_ro(m, &h, "f"), 2);
    QxfsInfo info;
    get_qxfs_info(m, &info);
    // Back to the count of an empty container: "f" is gone as well, and its space must be covered
    // again for the extents to tile.
    EXPECT_EQ(info.files, 3u);
    EXPECT_TRUE(test::extents_tile(m));
    unmount_qxfs_file_system(m);
}

TEST_F(QxfsMountTest, mounts_of_one_container_share_a_record_and_its_lock) {
    ASSERT_EQ(create_qxfs_file_system("c", 16, 0, 0, 128), 0);
    ASSERT_EQ(::mkdir("sub", 0700), 0);
    QxfsMount* a = nullptr;
    QxfsMount* b = nullptr;
    QxfsMount* c = nullptr;
    ASSERT_EQ(mount_qxfs_file_system("c", 0, &a), 0);
    ASSERT_EQ(mount_qxfs_file_system("sub/../c", 0, &b), 0);
    // A hard link has a path of its own that resolves to no other name, so the shared record can
    // be found only through the identity of the host file, not by comparing paths.
    ASSERT_EQ(::link("c", "hard"), 0);
    ASSERT_EQ(mount_qxfs_file_system("hard", 0, &c), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(qxfs_mount_references(a), 3);
    int locked = 0;
    EXPECT_EQ(test_qxfs_file_system("c", nullptr, &locked), 1);
    EXPECT_EQ(locked, 0);  // this process's own mount
    // Also after this process's test opened and closed a descriptor of the file.
    uint8_t is_container = 0;
    int32_t length = 0;
    EXPECT_EQ(get_file_system_info("c", &is_container, &length), 0);
    EXPECT_EQ(is_container, 1);
    // Traditional fcntl locks belong to the process and vanish when it closes any descriptor of
    // the file. The probe runs as another process and shows that the container's lock outlives
    // such a close.
    EXPECT_EQ(test::probe("locked", "c", 1), 0);
    EXPECT_EQ(test::probe("mount", "c", -16009), 0);
    unmount_qxfs_file_system(a);
    unmount_qxfs_file_system(b);
    // Two of three references are gone, and the lock must still hold until the last one goes.
    EXPECT_EQ(test::probe("mount", "hard", -16009), 0);
    int before = stdfs_files_in_use;
    unmount_qxfs_file_system(c);
    EXPECT_EQ(stdfs_files_in_use, before - 1);
    EXPECT_EQ(qxfs_mount_references(a), 0);
    EXPECT_EQ(test::probe("mount", "c", 0), 0);
}

TEST_F(QxfsMountTest, read_only_mounts_lock_and_refuse_every_change) {
    ASSERT_EQ(create_qxfs_file_system("c", 16, 0, 0, 128), 0);
    QxfsMount* m = nullptr;
    ASSERT_EQ(mount_qxfs_file_system("c", 0, &m), 0);
    ASSERT_EQ(qxfs_create(m, "f", 0), 0);
    ASSERT_EQ(test::write_file_at(m, "f", 0, "data"), 0);
    unmount_qxfs_file_system(m);
    std::string before = install_.read_file("c");
    ASSERT_EQ(mount_qxfs_file_system("c", 1, &m), 0);
    int32_t h = -1;
    // Calls that take a path answer -16006 on a read-only mount, while changes through an open
    // handle answer 30, which is EROFS.
    EXPECT_EQ(qxfs_open_rw(m, &h, "f"), -16006);
    EXPECT_EQ(qxfs_create(m, "g", 0), -16006);
    EXPECT_EQ(qxfs_mkdir(m, "d"), -16006);
    EXPECT_EQ(qxfs_delete(m, "f"), -16006);
    EXPECT_EQ(qxfs_rmdir(m, "f"), -16006);
    EXPECT_EQ(qxfs_rename(m, "f", "g"), -16006);
    EXPECT_EQ(qxfs_access_rw(m, "f"), -16006);
    EXPECT_EQ(qxfs_readonly(m, "f"), 1);
    ASSERT_EQ(qxfs_open_ro(m, &h, "f"), 0);
    EXPECT_EQ(qxfs_write(h, "x", 1), 30);
    EXPECT_EQ(qxfs_grow(h, 100, 0), 30);
    EXPECT_EQ(qxfs_set_eof(h, 0), 30);
    qxfs_close(h);
    EXPECT_EQ(test::read_all(m, "f"), "data");
    // A read-only mount still shuts out other processes.
    EXPECT_EQ(test::probe("mount", "c", -16009), 0);
    unmount_qxfs_file_system(m);
    // Compared after the unmount, so that anything written while closing would show up too.
    EXPECT_EQ(install_.read_file("c"), before);
}

TEST_F(QxfsMountTest, a_file_openable_only_read_only_mounts_only_read_only) {
    ASSERT_EQ(create_qxfs_file_system("c", 16, 0, 0, 128), 0);
    ASSERT_EQ(::chmod("c", 0444), 0);
    // Root ignores mode bits, so the result depends on the child running without root's
    // privileges. Mode 0755 lets a different user enter the directory and reach the file.
    ASSERT_EQ(::chmod(install_.root().c_str(), 0755), 0);
    EXPECT_EQ(test::run_in_child(
                  [] {
                      QxfsMount* m = nullptr;
                      int ro = 0;
                      // Return values 1 and 2 tell which step failed; otherwise the child returns
                      // the code of the read-only mount, which must be 0.
                      if (test_qxfs_file_system("c", &ro, nullptr) != 1 || ro != 1) return 1;
                      if (mount_qxfs_file_system("c", 0, &m) != 30) return 2;
                      return mount_qxfs_file_system("c", 1, &m);
                  },
                  true),
              0);
}

}  // namespace
}  // namespace qx

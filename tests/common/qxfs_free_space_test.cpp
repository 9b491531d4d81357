/*
 * Tests the list of free extents in a mounted qxfs container: merging, splitting, growth up to the
 * size limit and rebuilding at mount. Two tests replace the list in the mount with invented
 * extents to reach exact border cases and clear it before the unmount. The others get their free
 * space from real files and from growing the container.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/common/qxfs_test_support.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class QxfsFreeSpace : public test::TempInstallTest {
  protected:
    void mount(uint32_t limit = 0) {
        ASSERT_EQ(create_qxfs_file_system("c", 16, limit, 2 * 128, 128), 0);
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
    }
    void TearDown() override {
        if (m_ != nullptr) unmount_qxfs_file_system(m_);
    }
    QxfsMount* m_ = nullptr;
};

TEST_F(QxfsFreeSpace, freeing_merges_with_both_neighbours) {
    mount();
    const uint32_t a = 1000;
    // The list is kept in order of offset. These extents leave a hole from 1100 to 1200, which the
    // first call fills exactly, joining 1000 to 1300 into one.
    m_->free_list = {{a, 100}, {a + 200, 100}, {a + 1000, 50}};
    qxfs_free_seg(m_, a + 100, 100);
    ASSERT_EQ(m_->free_list.size(), 2u);
    EXPECT_EQ(m_->free_list[0].offset, a);
    EXPECT_EQ(m_->free_list[0].length, 300u);
    // 1900 to 2000 ends where the last extent starts, so that one grows downwards to 150 bytes and
    // the number of extents stays at 2.
    qxfs_free_seg(m_, a + 900, 100);  // touches only the one behind it
    EXPECT_EQ(m_->free_list[1].offset, a + 900);
    EXPECT_EQ(m_->free_list[1].length, 150u);
    qxfs_free_seg(m_, a + 500, 10);  // touches nothing
    EXPECT_EQ(m_->free_list.size(), 3u);
    m_->free_list.clear();  // made up: not written back
    m_->leak = 1;
}

TEST_F(QxfsFreeSpace, allocation_takes_a_short_leftover_and_splits_a_long_one) {
    ASSERT_EQ(create_qxfs_file_system("c", 16, 0, 0, 4096), 0);
    ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
    // A leftover below 512 bytes is handed out with the request: 4500 - 4096 = 404, so 4500 are
    // taken. 4608 leaves exactly 512, which stays in the list as an extent of its own.
    struct Case {
        uint32_t free_length;
        uint32_t taken;
        size_t left;
    } const cases[] = {{4500, 4500, 0}, {4608, 4096, 1}, {4096, 4096, 0}};
    for (const Case& c : cases) {
        m_->free_list = {{200000, c.free_length}};
        // Starts at -1 so that the check for 0 proves the call sets it.
        int code = -1;
        QxfsExtent e = qxfs_alloc_seg(m_, nullptr, 4096, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(e.offset, 200000u);
        EXPECT_EQ(e.length, c.taken) << c.free_length;
        EXPECT_EQ(m_->free_list.size(), c.left) << c.free_length;
    }
    m_->free_list.clear();
    m_->leak = 1;
}

TEST_F(QxfsFreeSpace, growth_stops_at_the_size_limit) {
    mount(8192);
    // The amount to grow by in the next line must be positive for the test to reach the limit
    // exactly.
    ASSERT_LT(m_->host_size, 8192);
    EXPECT_EQ(grow_file_system(m_, 8192 - m_->host_size), 0);
    EXPECT_EQ(m_->host_size, 8192);
    EXPECT_EQ(grow_file_system(m_, 1), 28);
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    int32_t h = -1;
    ASSERT_EQ(qxfs_open_rw(m_, &h, "f"), 0);
    // The container as a whole may have 8192 bytes and its own tables and headers take some of
    // them, so a file of that size cannot fit.
    EXPECT_EQ(qxfs_grow(h, 8192, 0), 28);
    qxfs_close(h);
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsFreeSpace, remounting_rebuilds_the_same_figures_and_ignores_the_stored_list) {
    mount();
    ASSERT_EQ(qxfs_mkdir(m_, "d"), 0);
    for (int i = 0; i < 6; ++i) {
        std::string name = "d/f" + std::to_string(i);
        ASSERT_EQ(qxfs_create(m_, name.c_str(), 0), 0);
        ASSERT_EQ(test::write_file_at(m_, name.c_str(), 0, std::string(100 + 150 * i, 'x')), 0);
    }
    // f1 and f4 were not created next to each other, so their deletion leaves separate holes and
    // the count checked below is above 1.
    ASSERT_EQ(qxfs_delete(m_, "d/f1"), 0);
    ASSERT_EQ(qxfs_delete(m_, "d/f4"), 0);
    ASSERT_EQ(grow_file_system(m_, 128 * 200), 0);  // room for the stored list
    int64_t total = 0, count = 0, largest = 0;
    qxfs_get_free_info(m_, &total, &count, &largest);
    uint32_t in_use = qxfs_in_use(m_);
    ASSERT_GT(count, 1);
    for (int round = 0; round < 2; ++round) {
        unmount_qxfs_file_system(m_);
        std::string bytes = install_.read_file("c");
        // The entry of slot 0 holds the offset of the stored free list. It is read after the
        // unmount, which writes the list and sets the clean mark.
        uint32_t stored = load_le32(bytes.data() + qxfs_inode_at(0));
        ASSERT_NE(stored, 0u);
        EXPECT_EQ(bytes[kQxfsCleanAt], 1);
        // The first round mounts with the stored list intact, the second with its start
        // overwritten. Equal figures in both show that the mount works out the free space from the
        // files in use.
        if (round == 1) {  // garbage where the stored list was
            int fd = ::open("c", O_WRONLY);
            std::string junk(64, '\x5A');
            ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), stored), 64);
            ::close(fd);
        }
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
        int64_t t = 0, c = 0, l = 0;
        qxfs_get_free_info(m_, &t, &c, &l);
        EXPECT_EQ(t, total);
        EXPECT_EQ(c, count);
        EXPECT_EQ(l, largest);
        EXPECT_EQ(qxfs_in_use(m_), in_use);
        EXPECT_TRUE(test::extents_tile(m_));
    }
}

}  // namespace
}  // namespace qx

/*
 * Checks reading, writing, growing and shortening of files in a qxfs container, and how their
 * storage is split into segments, shared between handles and given back. The fixture creates the
 * host file "c" on the first mount and keeps the mount in m_. Tests write through handles or the
 * append() helper, then compare the content with a copy built in memory and look at header fields
 * such as the allocated size and the segment count. Many repeat the comparison after a remount,
 * when headers and the free list have been read anew.
 */
#include <cstring>
#include <string>

#include "tests/common/qxfs_test_support.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class QxfsFileIo : public test::TempInstallTest {
  protected:
    // Creates the container if the host file is missing and mounts it. The sizes count only at
    // creation; for an existing file they have no effect.
    void mount(uint32_t unit = 128, uint32_t inodes = 32) {
        if (!install_.exists("c")) {
            ASSERT_EQ(create_qxfs_file_system("c", inodes, 0, 0, unit), 0);
        }
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
    }
    void remount() {
        unmount_qxfs_file_system(m_);
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
    }
    void TearDown() override {
        if (m_ != nullptr) unmount_qxfs_file_system(m_);
    }
    // Opens, writes and closes for each call, so the file's header is not held open between two
    // appends. Returns the first code that is not 0; the handle is closed also when the seek or
    // the write fails.
    int append(const char* path, const std::string& data) {
        int32_t h = -1;
        int code = qxfs_open_rw(m_, &h, path);
        if (code != 0) return code;
        code = qxfs_seek_eof(h);
        if (code == 0) code = qxfs_write(h, data.data(), static_cast<int64_t>(data.size()));
        qxfs_close(h);
        return code;
    }
    int64_t free_total() {
        int64_t total = 0;
        qxfs_get_free_info(m_, &total, nullptr, nullptr);
        return total;
    }
    QxfsMount* m_ = nullptr;
};

// Makes text in which misplaced bytes stand out: the letters step by 7, so seed 0 gives a, h, o,
// v, c, and repeat after 26. Seeds that differ by a multiple of 26 give the same text.
std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

TEST_F(QxfsFileIo, empty_file_reads_end_of_file_and_one_byte_takes_one_unit) {
    mount();
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    int32_t h = -1;
    ASSERT_EQ(qxfs_open_rw(m_, &h, "f"), 0);
    char buffer[10];
    int code = 0;
    // With 1 as the fourth argument the read at the end reports 29; with 0 the same read returns
    // nothing and counts as success.
    EXPECT_EQ(qxfs_read(h, buffer, 10, 1, &code), 0);
    EXPECT_EQ(code, 29);
    EXPECT_EQ(qxfs_read(h, buffer, 10, 0, &code), 0);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(qxfs_write(h, "x", 1), 0);
    EXPECT_EQ(qxfs_eof(h, &code), 1);
    uint32_t allocated = fh_u32(qxfs_handle_file(h)->header, kFhAllocatedAt);
    // The allocation is at least one unit of 128. When the free extent would keep a leftover of
    // under 512 bytes, the file gets that too, hence the upper bound of 128 + 511.
    EXPECT_GE(allocated, 128u);
    EXPECT_LE(allocated, 128u + 511u);
    qxfs_close(h);
    // After the close the handle number is refused by reading, writing and closing alike, so a
    // second close does no harm to other handles.
    EXPECT_EQ(qxfs_read(h, buffer, 10, 1, &code), 0);
    EXPECT_EQ(code, -16001);
    EXPECT_EQ(qxfs_write(h, "x", 1), -16001);
    EXPECT_EQ(qxfs_close(h), -16001);
}

TEST_F(QxfsFileIo, appends_extend_in_place_and_interleaved_appends_make_segments) {
    mount();
    ASSERT_EQ(qxfs_create(m_, "a", 0), 0);
    ASSERT_EQ(qxfs_create(m_, "b", 0), 0);
    ASSERT_EQ(qxfs_create(m_, "alone", 0), 0);
    std::string a, b, alone;
    unsigned seed = 7;
    for (int i = 0; i < 12; ++i) {
        // A fixed start value makes each run use the same sizes. They lie between 60 and 259
        // bytes, so an append sometimes fits the unit already allocated and sometimes needs more.
        seed = seed * 1103515245 + 12345;
        size_t n = 60 + (seed >> 16) % 200;  // around U
        std::string pa = pattern(n, i), pb = pattern(n + 3, i + 100);
        ASSERT_EQ(append("a", pa), 0);
        ASSERT_EQ(append("b", pb), 0);
        a += pa;
        b += pb;
    }
    // Written after a and b are finished, so nothing else takes the space behind this file and its
    // five appends grow a single segment.
    for (int i = 0; i < 5; ++i) {
        std::string p = pattern(300, i);
        ASSERT_EQ(append("alone", p), 0);
        alone += p;
    }
    EXPECT_GT(fh_count(test::header_of(m_, "a")), 1u);
    EXPECT_GT(fh_count(test::header_of(m_, "b")), 1u);
    EXPECT_EQ(fh_count(test::header_of(m_, "alone")), 1u);  // free space behind its last segment
    EXPECT_TRUE(test::extents_tile(m_));
    remount();
    EXPECT_EQ(test::read_all(m_, "a"), a);
    EXPECT_EQ(test::read_all(m_, "b"), b);
    EXPECT_EQ(test::read_all(m_, "alone"), alone);
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsFileIo, bytes_exposed_without_a_write_read_as_zeros) {
    mount();
    ASSERT_EQ(qxfs_create(m_, "old", 0), 0);
    ASSERT_EQ(append("old", std::string(4000, '\xFF')), 0);
    ASSERT_EQ(qxfs_delete(m_, "old"), 0);  // its bytes stay in the free space
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    int32_t h = -1;
    ASSERT_EQ(qxfs_open_rw(m_, &h, "f"), 0);
    ASSERT_EQ(qxfs_write(h, "ab", 2), 0);
    // Leaves a gap of 998 bytes that was never written. The space may hold the 0xFF bytes of the
    // deleted file, so the gap has to be cleared rather than just counted into the size.
    ASSERT_EQ(qxfs_seek(h, 1000), 0);
    ASSERT_EQ(qxfs_write(h, "cd", 2), 0);
    int code = 0;
    EXPECT_EQ(qxfs_eof(h, &code), 1002);
    ASSERT_EQ(qxfs_grow(h, 1500, 0), 0);  // a grow without fill zeroes too
    qxfs_close(h);
    // 2 + 998 + 2 + 498 = 1500 bytes: the two writes, the gap between them and the part added by
    // the grow.
    std::string expected = "ab" + std::string(998, '\0') + "cd" + std::string(498, '\0');
    EXPECT_EQ(test::read_all(m_, "f"), expected);
}

TEST_F(QxfsFileIo, writes_run_past_the_allocated_end_and_seek_eof_appends) {
    mount();
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    ASSERT_EQ(qxfs_create(m_, "g", 0), 0);
    ASSERT_EQ(append("f", pattern(100, 1)), 0);
    ASSERT_EQ(append("g", pattern(100, 2)), 0);  // takes the space behind f's segment
    int32_t h = -1;
    ASSERT_EQ(qxfs_open_rw(m_, &h, "f"), 0);
    ASSERT_EQ(qxfs_seek(h, 50), 0);
    std::string big = pattern(1000, 3);
    // Overwrites the last 50 of the 100 bytes and runs on to 1050. With g behind the first
    // segment, the rest has to continue in another one, within a single write call.
    ASSERT_EQ(qxfs_write(h, big.data(), 1000), 0);
    ASSERT_EQ(qxfs_seek_eof(h), 0);
    ASSERT_EQ(qxfs_write(h, "END", 3), 0);
    qxfs_close(h);
    // A handle opened for reading changes nothing, also on a writable mount.
    ASSERT_EQ(qxfs_open_ro(m_, &h, "f"), 0);
    EXPECT_EQ(qxfs_write(h, "x", 1), 30);
    EXPECT_EQ(qxfs_grow(h, 5000, 0), 30);
    EXPECT_EQ(qxfs_set_eof(h, 1), 30);
    qxfs_close(h);
    EXPECT_EQ(test::read_all(m_, "f"), pattern(100, 1).substr(0, 50) + big + "END");
    EXPECT_EQ(test::read_all(m_, "g"), pattern(100, 2));
}

TEST_F(QxfsFileIo, shortening_releases_whole_units_from_the_end) {
    mount(128);
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    int32_t h = -1;
    ASSERT_EQ(qxfs_open_rw(m_, &h, "f"), 0);
    ASSERT_EQ(qxfs_grow(h, 3 * 128, 1), 0);
    // A reference to the header the handle works with, so the checks below see each change without
    // opening the file again. It is used only while the handle is open.
    const QxfsHeader& hdr = qxfs_handle_file(h)->header;
    ASSERT_EQ(fh_u32(hdr, kFhAllocatedAt), 3u * 128);
    int64_t before = free_total();
    // One byte needs one unit, so two of the three go back to the free space: 2 * 128 = 256 bytes.
    EXPECT_EQ(qxfs_set_eof(h, 1), 0);
    EXPECT_EQ(fh_u32(hdr, kFhAllocatedAt), 128u);
    EXPECT_EQ(free_total(), before + 2 * 128);
    EXPECT_EQ(qxfs_set_eof(h, 0), 0);
    EXPECT_EQ(fh_u32(hdr, kFhAllocatedAt), 128u);  // one unit kept
    // The end is at 0 here. Setting it to 5 would lengthen the file, which this call refuses with
    // -1, leaving the end as it was.
    EXPECT_EQ(qxfs_set_eof(h, 5), -1);
    int code = 0;
    EXPECT_EQ(qxfs_eof(h, &code), 0);
    qxfs_close(h);
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsFileIo, a_full_segment_table_extends_its_header_in_place_then_moves_it) {
    // f, spacer and thirty g files need 32 slots besides the first three, more than the default of
    // 32 would give.
    mount(128, 64);
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    ASSERT_EQ(qxfs_create(m_, "spacer", 0), 0);  // its header lies right behind f's
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(qxfs_create(m_, ("g" + std::to_string(i)).c_str(), 0), 0);
    std::string f;
    int next = 0;
    // Each append to f takes one full unit and the g file then takes the space behind it, so the
    // next append to f cannot extend its last segment. The counter next goes on across calls and
    // picks a new g file each time; 26 rounds use g0 to g25.
    auto interleave = [&](int rounds) {  // each round gives f a new segment
        for (int i = 0; i < rounds; ++i, ++next) {
            std::string p = pattern(128, static_cast<int>(f.size()));
            ASSERT_EQ(append("f", p), 0);
            ASSERT_EQ(append(("g" + std::to_string(next)).c_str(), pattern(128, i)), 0);
            f += p;
        }
    };
    interleave(10);
    // A copy of the header, so it is fetched again after each step.
    QxfsHeader h = test::header_of(m_, "f");
    EXPECT_EQ(fh_capacity(h), 10u);
    EXPECT_EQ(fh_count(h), 10u);
    uint32_t first_offset = fh_u32(h, kFhOffsetAt);

    // Frees the header extent right behind that of f. The eleventh segment finds the table of 10
    // full, and the header grows into this space: the offset stays and the capacity rises by 16 to
    // 26.
    ASSERT_EQ(qxfs_delete(m_, "spacer"), 0);
    interleave(1);
    h = test::header_of(m_, "f");
    EXPECT_EQ(fh_u32(h, kFhOffsetAt), first_offset);
    EXPECT_EQ(fh_capacity(h), 26u);
    EXPECT_EQ(fh_count(h), 11u);

    // Brings the count from 11 to 26, which fills the table again. The next segment finds no room
    // behind the header, so the header moves.
    interleave(15);
    std::string last = pattern(128, 99);
    ASSERT_EQ(append("f", last), 0);  // the 27th segment
    f += last;
    h = test::header_of(m_, "f");
    uint32_t moved = fh_u32(h, kFhOffsetAt);
    EXPECT_NE(moved, first_offset);
    EXPECT_EQ(fh_capacity(h), 26u + 64u);
    EXPECT_EQ(fh_count(h), 27u);
    uint32_t inode = 0;
    ASSERT_EQ(find_name(m_, kQxfsRootInode, "f", 0, &inode), 0);
    // The inode slot has to point to the new place, otherwise the next mount would look for the
    // header in space that is now free.
    EXPECT_EQ(qxfs_slot(m_, inode), moved);
    size_t i = find_segment(first_offset, m_->free_list.data(), m_->free_list.size());
    ASSERT_LT(i, m_->free_list.size());
    EXPECT_EQ(m_->free_list[i].offset, first_offset);  // the old extent is free
    EXPECT_TRUE(test::extents_tile(m_));
    remount();
    EXPECT_EQ(test::read_all(m_, "f"), f);
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsFileIo, handles_of_one_file_share_its_header) {
    mount();
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    // b is opened while the file is empty and closed last. With a header of its own it would store
    // size 0 over the 10000 bytes written through a.
    int32_t b = -1, a = -1;
    ASSERT_EQ(qxfs_open_rw(m_, &b, "f"), 0);
    ASSERT_EQ(qxfs_open_rw(m_, &a, "f"), 0);
    std::string data = pattern(10000, 5);
    ASSERT_EQ(qxfs_write(a, data.data(), 10000), 0);
    ASSERT_EQ(qxfs_close(a), 0);
    ASSERT_EQ(qxfs_close(b), 0);  // writes the same header, not an older copy
    remount();
    EXPECT_EQ(test::read_all(m_, "f"), data);
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsFileIo, a_file_deleted_while_open_keeps_its_data_until_the_last_close) {
    mount();
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    ASSERT_EQ(qxfs_create(m_, "other", 0), 0);
    std::string data = pattern(3000, 9);
    ASSERT_EQ(append("f", data), 0);
    ASSERT_EQ(append("other", pattern(500, 1)), 0);
    int64_t before = free_total();
    // Read before the deletion, while the name still leads to the header.
    uint32_t old_allocated = fh_u32(test::header_of(m_, "f"), kFhAllocatedAt);
    int32_t h = -1;
    ASSERT_EQ(qxfs_open_rw(m_, &h, "f"), 0);
    ASSERT_EQ(qxfs_delete(m_, "f"), 0);
    EXPECT_EQ(qxfs_exists(m_, "f"), 0);
    // The new f must be independent of the open one: writing to either must not touch the other,
    // even with the same name and perhaps the same slot.
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);  // may reuse the inode slot
    ASSERT_EQ(append("f", "new"), 0);
    std::string got(3000, '\0');
    int code = 0;
    EXPECT_EQ(qxfs_read(h, got.data(), 3000, 3000, &code), 3000);
    EXPECT_EQ(got, data);
    // A deleted file stays writable through its handle. Even at the end of the data, 3000 + 4
    // bytes stay within 24 units of 128, which is 3072, so the allocated size noted above still
    // holds.
    ASSERT_EQ(qxfs_write(h, "more", 4), 0);
    qxfs_close(h);
    EXPECT_EQ(test::read_all(m_, "f"), "new");
    EXPECT_EQ(test::read_all(m_, "other"), pattern(500, 1));
    EXPECT_TRUE(test::extents_tile(m_));
    ASSERT_EQ(qxfs_delete(m_, "f"), 0);
    // The second f was created and deleted after the first total was taken, so it cancels out and
    // the gain is the old file alone.
    EXPECT_EQ(free_total(), before + old_allocated + 128);  // the old data and header
}

TEST_F(QxfsFileIo, open_bytes_set_by_someone_else_mark_the_file_in_use) {
    mount();
    // The two bytes stand for an opening by someone other than this mount. Mode 1 still lets
    // others read, mode 2 shuts out readers and writers, and with both bytes 0 the file is unused.
    struct Case {
        uint8_t reference;
        uint8_t mode;
        int read_code;
        int write_code;
    } const cases[] = {{0, 0, 0, 0}, {1, 1, 0, -16009}, {1, 2, -16009, -16009}};
    for (const Case& c : cases) {
        ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
        uint32_t inode = 0;
        ASSERT_EQ(find_name(m_, kQxfsRootInode, "f", 0, &inode), 0);
        const uint8_t bytes[2] = {c.reference, c.mode};
        // Written straight into the stored header, past the handle calls, so this mount has no
        // open handle that would explain the mark.
        ASSERT_EQ(write_pos(m_, int64_t{qxfs_slot(m_, inode)} + kFhOpenRefAt, bytes, 2), 0);
        int32_t h = -1;
        int code = qxfs_open_ro(m_, &h, "f");
        EXPECT_EQ(code, c.read_code) << int{c.mode};
        if (code == 0) qxfs_close(h);
        code = qxfs_open_rw(m_, &h, "f");
        EXPECT_EQ(code, c.write_code) << int{c.mode};
        if (code == 0) qxfs_close(h);
        int64_t before = 0, after = 0;
        qxfs_get_free_info(m_, &before, nullptr, nullptr);
        ASSERT_EQ(qxfs_delete(m_, "f"), 0);
        qxfs_get_free_info(m_, &after, nullptr, nullptr);
        // The deletion takes the name away in every case, which lets the next round create f
        // again. The storage is freed at once only if the reference byte is 0.
        EXPECT_EQ(after > before, c.reference == 0) << "storage freed";
    }
    remount();  // the marked headers no longer name themselves: their storage is free
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsFileIo, nothing_grows_to_four_gigabytes) {
    mount();
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    int32_t h = -1;
    ASSERT_EQ(qxfs_open_rw(m_, &h, "f"), 0);
    // Seeking this far is allowed, as it changes nothing in the file. One byte written there would
    // make the size 0x100000000, which no longer fits the 32-bit size field.
    ASSERT_EQ(qxfs_seek(h, 0xFFFFFFFFLL), 0);
    EXPECT_EQ(qxfs_write(h, "x", 1), 28);
    EXPECT_EQ(qxfs_grow(h, 0x100000000LL, 0), 28);
    int code = 0;
    // Rounding this length up to whole units of 128 would pass the 32-bit range, so the request
    // has to fail with an empty extent and not wrap to a small one.
    QxfsExtent e = qxfs_alloc_seg(m_, nullptr, 0xFFFFFFFFLL, &code);
    EXPECT_EQ(code, 28);
    EXPECT_EQ(e.length, 0u);
    qxfs_close(h);
}

}  // namespace
}  // namespace qx

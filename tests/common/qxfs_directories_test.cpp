/*
 * Exercises the directory side of a qxfs container: creating, listing, renaming and removing
 * names, and the answer to damaged entries. The fixture keeps the host file "c" mounted in m_, and
 * its helpers replace that mount when they remount, rebuild or patch the container. A typical test
 * builds a small tree through path calls, checks the return codes, then remounts and looks again,
 * which shows that the result reached the host file and not just memory. Damage is made by editing
 * the host file between two mounts.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/qxfs_test_support.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// m_ holds the mounted container from SetUp to TearDown. The helpers that do more work between
// unmount and mount set it to null first, so an assertion failing in between leaves TearDown
// nothing to unmount a second time.
class QxfsDirectories : public test::TempInstallTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(create_qxfs_file_system("c", 12, 0, 0, 128), 0);
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
    }
    // Starts over with an empty container. Slots below 3 do not go to files, so 24 slots give room
    // for 21 files and directories together.
    void fresh(uint32_t slots) {
        unmount_qxfs_file_system(m_);
        m_ = nullptr;
        ASSERT_EQ(delete_qxfs_file_system("c"), 0);
        ASSERT_EQ(create_qxfs_file_system("c", slots, 0, 0, 128), 0);
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
    }
    // Drops the state held in memory and reads the container back, so later checks see what was
    // stored in the host file.
    void remount() {
        unmount_qxfs_file_system(m_);
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
    }
    void TearDown() override {
        if (m_ != nullptr) unmount_qxfs_file_system(m_);
    }
    // The names of a directory in scan order, "/" after directories.
    std::string list(const char* path) {
        DirectoryScan scan;
        // A list is either empty or ends in a space, so this text cannot equal one and a failed
        // scan shows up in the comparison.
        if (qxfs_scan_dir(m_, path, &scan, 0) != 0) return "<error>";
        std::string out;
        char name[80];
        int is_file = 0, code = 0;
        name[0] = '\0';
        // The scan does not deliver "." and "..", so an empty directory gives an empty string. The
        // longest allowed name, 64 characters, fits the buffer with its terminator.
        while (qxfs_scan_next(&scan, &is_file, name, sizeof name, &code) == 1) {
            out += std::string(name) + (is_file ? " " : "/ ");
            name[0] = '\0';
        }
        qxfs_scan_close(&scan);
        return out;
    }
    uint32_t size_of(const char* path) { return fh_u32(test::header_of(m_, path), kFhSizeAt); }
    // Host offset of a byte of a directory file (its first segment holds its first page).
    int64_t dir_byte(const char* path, int64_t at) {
        return fh_seg_offset(test::header_of(m_, path), 0) + at;
    }
    // Changes bytes of the host file while the container is unmounted.
    void patch(int64_t at, const std::string& bytes) {
        // Unmounting writes to the host file too, so the image is read after it; in the other
        // order that write could undo the patch or be lost under it.
        unmount_qxfs_file_system(m_);
        m_ = nullptr;
        std::string image = install_.read_file("c");
        // Keeps the patch inside the file. Without this check, replace would lengthen the image,
        // or throw for a position beyond its end.
        ASSERT_LE(at + bytes.size(), image.size());
        image.replace(static_cast<size_t>(at), bytes.size(), bytes);
        install_.write_file("c", image);
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
    }
    QxfsMount* m_ = nullptr;
};

// Builds the bytes of a header field for patch(), lowest byte first: 3 becomes 03 00 00 00. The
// length is passed explicitly because a zero byte would otherwise end the string early.
std::string le32(uint32_t v) {
    uint8_t b[4];
    store_le32(b, v);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

TEST_F(QxfsDirectories, creating_names_follows_the_lookup_rules) {
    DirectoryScan scan;
    ASSERT_EQ(qxfs_mkdir(m_, "x/"), 0);
    ASSERT_EQ(qxfs_scan_dir(m_, "x", &scan, 0), 0);
    // The scan counts 2 entries in a new directory although list() shows none, because "." and
    // ".." are counted but not delivered.
    EXPECT_EQ(scan.count, 2);
    EXPECT_EQ(list("x"), "");
    std::string name64(64, 'n'), name65(65, 'n');
    // The cases run in order on one directory, so the second "x/y" meets the file made by the
    // first. A file used as a parent ("x/y/z") and an empty path component ("x//z") both give 2,
    // as a missing parent does. The empty path is the root, which exists, hence 17. A name may
    // have 64 characters; 65 give -16004.
    struct Case {
        std::string path;
        int is_dir;
        int code;
    } const cases[] = {
        {"x/y", 0, 0},
        {"x/y", 0, 17},
        {"x/y/", 1, 17},
        {"q/y", 0, 2},
        {"x/y/z", 0, 2},
        {"x/" + name64, 0, 0},
        {"x/" + name65, 0, -16004},
        {"x/d", 1, 0},
        {"", 1, 17},
        {"x//z", 0, 2},
    };
    for (const Case& c : cases) {
        int code = c.is_dir ? qxfs_mkdir(m_, c.path.c_str()) : qxfs_create(m_, c.path.c_str(), 0);
        EXPECT_EQ(code, c.code) << c.path;
    }
    int code = 0;
    EXPECT_EQ(qxfs_is_path(m_, "x/d", &code), 1);
    EXPECT_EQ(qxfs_is_path(m_, "x/y", &code), 0);
    EXPECT_EQ(qxfs_is_path(m_, "", &code), 1);
    EXPECT_EQ(qxfs_exists(m_, ("x/" + name64).c_str()), 1);
    // Deleting a file and removing a directory are separate calls: qxfs_delete refuses a directory
    // with its own code, while a missing name gives 2.
    EXPECT_EQ(qxfs_delete(m_, "x/d"), -16008);
    EXPECT_EQ(qxfs_delete(m_, "x/none"), 2);
    remount();
    // The order is by name, not by creation: "y" was made first and comes last.
    EXPECT_EQ(list("x"), "d/ " + name64 + " y ");
    EXPECT_EQ(qxfs_create(m_, "x/y", 0), 17);
}

TEST_F(QxfsDirectories, a_long_name_takes_an_eighty_byte_entry_and_slack_is_reused) {
    ASSERT_EQ(qxfs_mkdir(m_, "x"), 0);
    ASSERT_EQ(qxfs_create(m_, ("x/" + std::string(64, 'n')).c_str(), 0), 0);
    std::string dir = test::read_all(m_, "x");
    ASSERT_EQ(dir.size(), 512u);
    // placeholder 16, "." 16, ".." 16, then the new entry of 12 + 68 bytes
    const auto* d = reinterpret_cast<const uint8_t*>(dir.data());
    // The name area holds the name and its terminator, rounded up to a multiple of four: 64 + 1 =
    // 65 becomes 68. With the 12 bytes before it the entry takes 80.
    EXPECT_EQ(load_le16(d + 48 + kDeNameAreaAt), 68u);
    EXPECT_EQ(load_le16(d + 32 + kDeRecordAt), 16u);
    // The record length of the last entry runs to the end of the page and so includes the unused
    // room: 512 - 48 = 464 for an entry that needs 80. The ".." entry before it has no room to
    // spare, as its 16 bytes end where this entry starts.
    EXPECT_EQ(load_le16(d + 48 + kDeRecordAt), 512u - 48u);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(qxfs_create(m_, "x/f", 0), 0);
        ASSERT_EQ(qxfs_delete(m_, "x/f"), 0);
    }
    EXPECT_EQ(size_of("x"), 512u);
    // Filling the page adds a second one only when no entry has room.
    int made = 0;
    // A 60-character name takes 12 + 64 = 76 bytes. Behind the first 48 bytes and the 80-byte
    // entry 384 are left, so five names use 380 and the sixth needs a new page. The bound of 9
    // ends the loop if the directory does not grow.
    while (size_of("x") == 512u && made < 9) {
        ASSERT_EQ(
            qxfs_create(m_, ("x/" + std::string(60, static_cast<char>('a' + made))).c_str(), 0), 0);
        ++made;
    }
    EXPECT_EQ(made, 6);  // five 76-byte entries fit beside the 80-byte one
    EXPECT_EQ(size_of("x"), 1024u);
}

// Compares the free total before the tree is built with the total after its removal, so a leaked
// header, data unit or directory page would show as a difference. The removal has to go down three
// levels of directories.
TEST_F(QxfsDirectories, removing_a_tree_returns_its_space_and_slots) {
    int64_t before = 0;
    qxfs_get_free_info(m_, &before, nullptr, nullptr);
    ASSERT_EQ(qxfs_mkdir(m_, "t"), 0);
    ASSERT_EQ(qxfs_mkdir(m_, "t/a"), 0);
    ASSERT_EQ(qxfs_mkdir(m_, "t/a/b"), 0);
    ASSERT_EQ(qxfs_create(m_, "t/a/b/f", 0), 0);
    ASSERT_EQ(test::write_file_at(m_, "t/a/b/f", 0, std::string(1000, 'z')), 0);
    ASSERT_EQ(qxfs_create(m_, "t/g", 0), 0);
    ASSERT_EQ(qxfs_create(m_, "keep", 0), 0);
    ASSERT_EQ(test::write_file_at(m_, "keep", 0, "kept"), 0);
    ASSERT_EQ(qxfs_rmdir(m_, "keep"), 0);  // a file: deleted
    EXPECT_EQ(qxfs_exists(m_, "keep"), 0);
    ASSERT_EQ(qxfs_rmdir(m_, "t"), 0);
    int64_t after = 0;
    qxfs_get_free_info(m_, &after, nullptr, nullptr);
    EXPECT_EQ(after, before);
    EXPECT_EQ(list(""), "");
    // The root cannot be removed, even when it is empty.
    EXPECT_EQ(qxfs_rmdir(m_, ""), 16);
    QxfsInfo info;
    get_qxfs_info(m_, &info);
    // With nothing but the root left the count is still 3, which matches the slots 0 to 2 that lie
    // below the first one given to files.
    EXPECT_EQ(info.files, 3u);
    EXPECT_TRUE(test::extents_tile(m_));
    remount();
    EXPECT_EQ(qxfs_exists(m_, "t"), 0);
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsDirectories, slots_run_out_and_are_reused_from_three_upward) {
    // 12 slots: 3 to 11 are for files.
    for (int i = 3; i < 12; ++i)
        ASSERT_EQ(qxfs_create(m_, ("f" + std::to_string(i)).c_str(), 0), 0);
    // Nine files fill slots 3 to 11. Directories draw on the same slots, so mkdir fails with the
    // same code.
    EXPECT_EQ(qxfs_create(m_, "more", 0), -16005);
    EXPECT_EQ(qxfs_mkdir(m_, "more"), -16005);
    ASSERT_EQ(qxfs_delete(m_, "f5"), 0);
    ASSERT_EQ(qxfs_delete(m_, "f3"), 0);
    // After the remount the free slots can be known only from the stored table, not from a list
    // kept in memory since the deletions.
    remount();
    ASSERT_EQ(qxfs_create(m_, "a", 0), 0);
    ASSERT_EQ(qxfs_create(m_, "b", 0), 0);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(find_name(m_, kQxfsRootInode, "a", 0, &a), 0);
    ASSERT_EQ(find_name(m_, kQxfsRootInode, "b", 0, &b), 0);
    // The lowest free slot goes first: a gets 3 and b gets 5, although slot 5 was freed before
    // slot 3.
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 5u);
    EXPECT_EQ(qxfs_create(m_, "c", 0), -16005);
    // Slot 1 stays empty even when the file slots are used up.
    EXPECT_EQ(qxfs_slot(m_, 1), 0u);
}

TEST_F(QxfsDirectories, renames_follow_the_rules) {
    ASSERT_EQ(qxfs_mkdir(m_, "d"), 0);
    ASSERT_EQ(qxfs_mkdir(m_, "d/sub"), 0);
    ASSERT_EQ(qxfs_mkdir(m_, "e"), 0);
    ASSERT_EQ(qxfs_create(m_, "a", 0), 0);
    ASSERT_EQ(qxfs_create(m_, "b", 0), 0);
    ASSERT_EQ(test::write_file_at(m_, "a", 0, "A"), 0);
    ASSERT_EQ(test::write_file_at(m_, "b", 0, std::string(5000, 'B')), 0);
    int64_t free_before = 0;
    qxfs_get_free_info(m_, &free_before, nullptr, nullptr);
    // The order matters, since the cases change one tree. A rename to the same path succeeds and
    // does nothing, also for a directory, while a target below the moved directory gives 22. The
    // seventh case moves d into e because e is an existing directory, so later cases say "e/d".
    // Then a replaces the file b.
    struct Case {
        const char* from;
        const char* to;
        int code;
    } const cases[] = {
        {"a", "a", 0},       {"d", "d/sub/e", 22},  {"d", "d", 0},  {"", "x", 16},
        {"missing", "x", 2}, {"a", "q/r", 2},       {"d", "e/", 0}, {"e/d", "e/d/sub", 22},
        {"a", "b", 0},       {"e", "e/d/sub/", 22},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxfs_rename(m_, c.from, c.to), c.code) << c.from << " -> " << c.to;
    EXPECT_EQ(test::read_all(m_, "b"), "A");  // replaced
    EXPECT_EQ(qxfs_exists(m_, "a"), 0);
    int64_t free_after = 0;
    qxfs_get_free_info(m_, &free_after, nullptr, nullptr);
    EXPECT_GT(free_after, free_before + 4000);  // the old storage of b
    // d moved into e: still a directory, its header names e as parent.
    int code = 0;
    EXPECT_EQ(qxfs_is_path(m_, "e/d/sub", &code), 1);
    uint32_t e = 0;
    ASSERT_EQ(find_name(m_, kQxfsRootInode, "e", 1, &e), 0);
    // The parent is stored in the header of the moved directory as well as in its entries, so a
    // move has to update it. It must hold the slot number of e, not of the root.
    EXPECT_EQ(fh_u32(test::header_of(m_, "e/d"), kFhParentAt), e);
    ASSERT_EQ(qxfs_mkdir(m_, "e2"), 0);
    ASSERT_EQ(qxfs_mkdir(m_, "e2/d"), 0);
    // The target is a directory, so the name is kept and the real target is e/d. An existing
    // directory is not replaced, unlike an existing file.
    EXPECT_EQ(qxfs_rename(m_, "e2/d", "e"), 17);  // e/d exists as a directory
    remount();
    EXPECT_EQ(list("e"), "d/ ");
    EXPECT_EQ(list(""), "b e/ e2/ ");
    EXPECT_EQ(qxfs_rename(m_, "b", "e/d/sub"), 0);  // into the directory
    EXPECT_EQ(test::read_all(m_, "e/d/sub/b"), "A");
    EXPECT_TRUE(test::extents_tile(m_));
}

// A scan must cope with changes to its directory while it is open: added names must not make it
// endless, and removal must end it without an error.
TEST_F(QxfsDirectories, scans_survive_new_names_and_end_when_their_directory_goes) {
    ASSERT_EQ(qxfs_mkdir(m_, "d"), 0);
    ASSERT_EQ(qxfs_create(m_, "d/m", 0), 0);
    DirectoryScan scan;
    ASSERT_EQ(qxfs_scan_dir(m_, "d", &scan, 0), 0);
    char name[80] = "";
    int is_file = 0, code = 0;
    ASSERT_EQ(qxfs_scan_next(&scan, &is_file, name, sizeof name, &code), 1);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(qxfs_create(m_, ("d/" + std::to_string(i)).c_str(), 0), 0);
    int seen = 0;
    while (qxfs_scan_next(&scan, &is_file, name, sizeof name, &code) == 1 && seen < 20) ++seen;
    EXPECT_LT(seen, 20);
    qxfs_scan_reset(&scan);
    ASSERT_EQ(qxfs_scan_next(&scan, &is_file, name, sizeof name, &code), 1);
    ASSERT_EQ(qxfs_rmdir(m_, "d"), 0);
    // Returns 0 with code 0, an ordinary end. Starting a new scan on the removed directory does
    // fail, with 2.
    EXPECT_EQ(qxfs_scan_next(&scan, &is_file, name, sizeof name, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(qxfs_scan_dir(m_, "d", &scan, 0), 2);
    ASSERT_EQ(qxfs_create(m_, "file", 0), 0);
    EXPECT_EQ(qxfs_scan_dir(m_, "file", &scan, 0), 2);
}

TEST_F(QxfsDirectories, properties_report_the_header_times_and_allocation) {
    ASSERT_EQ(qxfs_create(m_, "f", 0), 0);
    ASSERT_EQ(test::write_file_at(m_, "f", 0, std::string(300, 'p')), 0);
    QxfsHeader h = test::header_of(m_, "f");
    FileProperties props;
    // Word 0 asks for properties by bit and comes back with the bits that were answered: here 8,
    // 32 and 256 are cleared. Word 9 starts at 77 so that the later check for 0 proves the call
    // wrote to it.
    props.word[0] = 2 | 4 | 8 | 16 | 32 | 128 | 256 | 1024;
    props.word[9] = 77;
    ASSERT_EQ(qxfs_get_prop(m_, "f", &props), 0);
    EXPECT_EQ(props.word[0], 2u | 4 | 16 | 128 | 1024);
    EXPECT_EQ(props.word[1], fh_u32(h, kFhCreatedAt));
    EXPECT_EQ(props.word[2], fh_u32(h, kFhStampAt));
    EXPECT_EQ(props.word[4], fh_u32(h, kFhOpenedAt));
    EXPECT_EQ(props.word[6], fh_u32(h, kFhAllocatedAt));
    EXPECT_EQ(props.word[9], 0u);
    int code = 0;
    EXPECT_EQ(qxfs_stamp(m_, "f", &code), fh_u32(h, kFhStampAt));
    // The return value 0 alone does not tell a missing file from a zero time; the code does.
    EXPECT_EQ(qxfs_created(m_, "none", &code), 0u);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(qxfs_get_prop(m_, "none", &props), 2);
    EXPECT_EQ(qxfs_set_prop(m_, "f", &props), 0);
    // Setting properties reports success but returns an empty mask.
    EXPECT_EQ(props.word[0], 0u);
    int32_t handle = -1;
    EXPECT_EQ(qxfs_open_resource_ro(m_, &handle, "f"), -10114);
    EXPECT_EQ(qxfs_resolve_path(m_, "f", 0), -1);
}

TEST_F(QxfsDirectories, a_removal_that_leads_back_up_the_tree_stops_with_the_damage_code) {
    // The ".." entry of a directory (third entry: 32 bytes in, name at 12) becomes ".x":
    // still a directory entry naming the parent, but no longer skipped as "..".
    struct Case {
        const char* patched;  // the directory whose ".." is renamed
        const char* removed;
    } const cases[] = {{"d", "d"}, {"d/e", "d"}, {"d/e", "d/e"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.patched) + ", removing " + c.removed);
        // Each case damages its container, so the next one needs a new one.
        fresh(12);
        for (const char* dir : {"d", "d/e"}) ASSERT_EQ(qxfs_mkdir(m_, dir), 0);
        for (const char* file : {"a", "d/a", "d/e/a"}) ASSERT_EQ(qxfs_create(m_, file, 0), 0);
        ASSERT_EQ(test::write_file_at(m_, "a", 0, "root data"), 0);
        // The second dot of "..": 32 + 12 + 1 = 45 bytes into the directory. For d this gives
        // 0x3B5 = 949, so its page starts at 904.
        int64_t dots = dir_byte(c.patched, 32 + kDeNameAt + 1);
        if (std::string(c.patched) == "d") {
            EXPECT_EQ(dots, 0x3B5);  // the byte of the report
        }
        // Confirms that the offset hits a dot before it is overwritten, so a changed layout fails
        // here and not in a confusing way later.
        ASSERT_EQ(install_.read_file("c")[static_cast<size_t>(dots)], '.');
        patch(dots, "x");
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(qxfs_rmdir(m_, c.removed), -16000);
        // Nothing outside the removed directory went.
        EXPECT_EQ(list(""), "a d/ ");
        EXPECT_EQ(test::read_all(m_, "a"), "root data");
        remount();
        EXPECT_EQ(test::read_all(m_, "a"), "root data");
        EXPECT_TRUE(test::extents_tile(m_));
    }
}

TEST_F(QxfsDirectories, damaged_entries_and_parents_never_reach_the_root) {
    ASSERT_EQ(qxfs_mkdir(m_, "p"), 0);
    ASSERT_EQ(qxfs_mkdir(m_, "p/q"), 0);
    ASSERT_EQ(qxfs_mkdir(m_, "r"), 0);
    ASSERT_EQ(qxfs_create(m_, "a", 0), 0);
    uint32_t p = 0, q = 0;
    ASSERT_EQ(find_name(m_, kQxfsRootInode, "p", 1, &p), 0);
    ASSERT_EQ(find_name(m_, p, "q", 1, &q), 0);
    // p's header names q as its parent: the parents of q loop without reaching the root.
    patch(qxfs_slot(m_, p) + kFhParentAt, le32(q));
    EXPECT_EQ(qxfs_rename(m_, "r", "p/q/r"), -16000);
    // p's ".." becomes a file entry ".x" naming the root: deleting it would free the
    // root's storage.
    int64_t dots = dir_byte("p", 32);
    patch(dots + kDeFlagAt, std::string(1, '\0'));
    patch(dots + kDeNameAt + 1, "x");
    // The damaged entry is refused both when it is named directly and when the removal of p comes
    // across it.
    EXPECT_EQ(qxfs_delete(m_, "p/.x"), -16000);
    EXPECT_EQ(qxfs_rmdir(m_, "p"), -16000);
    EXPECT_EQ(list(""), "a p/ r/ ");
    remount();
    EXPECT_EQ(list(""), "a p/ r/ ");
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsDirectories, dot_names_are_never_removed_or_moved) {
    ASSERT_EQ(qxfs_mkdir(m_, "d"), 0);
    ASSERT_EQ(qxfs_mkdir(m_, "d/e"), 0);
    ASSERT_EQ(qxfs_create(m_, "d/e/f", 0), 0);
    // A path ending in "." or ".." is refused by its last component, even where it leads to an
    // ordinary directory: "d/e/.." is d, yet gives 22. "d/.." leads to the root and gives 16, the
    // code for removing the root.
    struct Case {
        const char* from;
        const char* to;  // null: removal
        int code;
    } const cases[] = {
        {"d/.", nullptr, 22}, {"d/e/..", nullptr, 22}, {"d/.", "z", 22},
        {"d/e/..", "z", 22},  {"d/..", nullptr, 16},   {"d/.", "d/e", 22},
    };
    for (const Case& c : cases) {
        int code = c.to ? qxfs_rename(m_, c.from, c.to) : qxfs_rmdir(m_, c.from);
        EXPECT_EQ(code, c.code) << c.from << " -> " << (c.to ? c.to : "(removed)");
    }
    EXPECT_EQ(list(""), "d/ ");
    EXPECT_EQ(list("d/e"), "f ");
    remount();
    EXPECT_EQ(list("d/e"), "f ");
    EXPECT_TRUE(test::extents_tile(m_));
}

TEST_F(QxfsDirectories, a_freed_entry_in_an_early_page_takes_the_next_name) {
    // The 12 slots of SetUp leave nine for files; this test needs x and fifteen names at once, and
    // one more later.
    fresh(24);
    ASSERT_EQ(qxfs_mkdir(m_, "x"), 0);
    auto name = [](int i) { return std::string(60, static_cast<char>('a' + i)); };
    std::vector<std::string> names;
    for (int i = 0; i < 15; ++i) names.push_back(name(i));
    for (const std::string& n : names) ASSERT_EQ(qxfs_create(m_, ("x/" + n).c_str(), 0), 0);
    // Six 76-byte entries to a page: the first page keeps 8 bytes, the last 268.
    ASSERT_EQ(size_of("x"), 3u * kDirPageSize);
    // name(1) was the second one created and lies in the first page, so its deletion opens a
    // 76-byte hole there, the exact size of another 60-character name.
    ASSERT_EQ(qxfs_delete(m_, ("x/" + name(1)).c_str()), 0);
    remount();
    // The room the deletion left in the first page is known after a remount ...
    ASSERT_EQ(qxfs_create(m_, ("x/" + name(20)).c_str(), 0), 0);
    auto first_page = [&] { return test::read_all(m_, "x").substr(0, kDirPageSize); };
    // The last page has room for this name as well, so finding it in the first page shows that the
    // earlier hole was preferred.
    EXPECT_NE(first_page().find(name(20)), std::string::npos);
    // ... and at once after a deletion.
    ASSERT_EQ(qxfs_delete(m_, ("x/" + name(20)).c_str()), 0);
    ASSERT_EQ(qxfs_create(m_, ("x/" + name(21)).c_str(), 0), 0);
    EXPECT_NE(first_page().find(name(21)), std::string::npos);
    ASSERT_EQ(qxfs_create(m_, "x/n", 0), 0);  // into the slack of the last page
    EXPECT_EQ(size_of("x"), 3u * kDirPageSize);
    names.erase(names.begin() + 1);
    names.push_back(name(21));
    names.push_back("n");
    // Scans deliver names in sorted order, so the expected list is sorted too. The short "n" comes
    // before the name of sixty n's, as a prefix sorts first.
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string& n : names) expected += n + " ";
    EXPECT_EQ(list("x"), expected);
    remount();
    EXPECT_EQ(list("x"), expected);
}

}  // namespace
}  // namespace qx

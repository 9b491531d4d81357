/*
 * Runs the client blob store against real files in a temporary install folder. Each test starts
 * the page cache and then the blob manager, works through ids handed out by CLNewBlob, and stops
 * the two in reverse order. Written bytes wait in cached pages until a flush or the closing of the
 * file puts them on disk, so the tests flush before they look at a file and drop pages before they
 * read back from it. Many checks look straight into blob_store, where the blob with id n sits in
 * table[n - 1].
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store.h"
#include "client/blobs/blob_store_state.h"
#include "common/files/work_files.h"
#include "common/memory/server_memory.h"
#include "tests/client/blobs/blob_test_support.h"
#include "tests/support/temp_install.h"

namespace qx::client {
namespace {

using test_support::owned;
using test_support::read_all;

// Starts and stops the store around each test and holds the process folder path, which TearDown
// needs after the manager has gone.
class BlobStore : public test::TempInstallTest {
  protected:
    void SetUp() override {
        CLInitBlobCache();
        ASSERT_EQ(CLInitBlobManager(), 0);
        // Taken while the manager runs; a test that restarts the manager must fetch it again, or
        // TearDown checks the wrong folder.
        folder_ = blob_temporary_folder();
    }
    void TearDown() override {
        CLExitBlobManager();
        CLExitBlobCache();
        EXPECT_EQ(blob_store.table, nullptr);
        struct stat st {};
        // A failing stat is the good outcome here: stopping the manager removes the folder with
        // whatever a test left in it.
        EXPECT_NE(::stat(folder_.c_str(), &st), 0) << "the process folder stays: " << folder_;
    }
    bool file_exists(const std::string& path) const {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    std::string folder_;
};

TEST_F(BlobStore, temporary_files_are_named_by_id_in_base_32_inside_the_process_folder) {
    // The name is the letter A and seven base 32 digits, 0 to 9 and then A to V. 33 is 1 * 32 + 1,
    // so it ends in 11; 31 is the single digit V; 0x7FFFFFFF has 31 bits, which make one leading 1
    // and six Vs.
    const std::pair<int32_t, const char*> names[] = {
        {1, "A0000001.tmp"}, {33, "A0000011.tmp"}, {31, "A000000V.tmp"}, {0x7FFFFFFF, "A1VVVVVV.tmp"}};
    for (const auto& [id, name] : names) {
        // A name takes 12 characters and a terminator, so 16 bytes hold it.
        char made[16];
        blob_temporary_name(made, id);
        EXPECT_STREQ(made, name);
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string expected_tail =
        "/binary/" + std::to_string(::getpid()) + ".";
    EXPECT_NE(folder_.find(expected_tail), std::string::npos) << folder_;

    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    ASSERT_EQ(id, 1);
    ASSERT_EQ(CLWriteBlob(id, 0, 3, "abc"), 0);
    // Without the flush the three bytes could still be waiting in the page cache, and the stat
    // below would find no file.
    ASSERT_EQ(CLFlushBlob(id), 0);
    const std::string file = folder_ + "A0000001.tmp";
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 3);
    // The blob has the one reference CLNewBlob gave it, so this release deletes the blob together
    // with its temporary file.
    CLDeRefBlob(id);
    EXPECT_FALSE(file_exists(file));
}

TEST_F(BlobStore, ids_are_slots_handed_out_round_robin_and_counts_delete_at_zero) {
    int16_t error = 0;
    std::vector<int32_t> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(CLNewBlob(&error));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Nine blobs are in use, but the table already has room for 16.
    EXPECT_EQ(blob_store.size, 16);
    const ClientBlob* b = &blob_store.table[0];
    EXPECT_EQ(b->refs, 1);
    EXPECT_EQ(b->flags, 0x0B);
    EXPECT_EQ(b->mode, kBlobPlain);

    CLDeRefBlob(3);
    EXPECT_EQ(CLReferenceBlob(3), nullptr);
    EXPECT_EQ(CLNewBlob(&error), 10);  // after the last one handed out, not the freed 3
    // The count of blob 2 goes from 1 to 2 here, then to 1, 2 and 1 again, before it is set to 0
    // by hand.
    ASSERT_NE(CLReferenceBlob(2), nullptr);
    CLDeRefBlob(2);
    EXPECT_NE(CLReferenceBlob(2), nullptr);  // one reference left, then two again
    CLDeRefBlob(2);
    blob_store.table[1].refs = 0;  // a count already 0 deletes too
    CLDeRefBlob(2);
    EXPECT_EQ(CLReferenceBlob(2), nullptr);
    // Valid ids run from 1 to the table size, so 0 and 99 both fall outside and give null instead
    // of an entry.
    EXPECT_EQ(CLReferenceBlob(0), nullptr);
    EXPECT_EQ(CLReferenceBlob(99), nullptr);

    // The table pointer is tested on each round because releasing the last blob, id 10, frees the
    // table while the loop still has 11 to 16 to go.
    for (int32_t id = 1; id <= 16; ++id) {
        if (blob_store.table != nullptr && id <= blob_store.size && blob_store.table[id - 1].id != 0) {
            CLDeRefBlob(id);
        }
    }
    EXPECT_EQ(blob_store.table, nullptr);  // the table goes with its last blob
    // With the table gone the round robin starts over, so the next id is 1 and not 11.
    EXPECT_EQ(CLNewBlob(&error), 1);
}

TEST_F(BlobStore, reads_and_writes_cross_pages_and_past_the_end_read_zeros) {
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    std::string bytes(40000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    ASSERT_EQ(CLWriteBlob(id, 100, 40000, bytes.data()), 0);
    uint32_t size = 0;
    EXPECT_EQ(CLBlobSize(id, &size), 0);
    EXPECT_EQ(size, 40100u);
    ASSERT_EQ(CLFlushBlob(id), 0);
    // The flush has put the bytes in the file; dropping the pages then forces the read below to
    // load them from disk.
    CLDropBlobPages(id);  // read back from the file
    // The buffer starts full of x, so the zeros expected before byte 100 and from byte 40100 on
    // must have been stored by the read itself.
    std::string back(40200, 'x');
    ASSERT_EQ(CLReadBlob(id, 0, 40200, back.data()), 0);
    EXPECT_EQ(back.substr(0, 100), std::string(100, '\0'));
    EXPECT_EQ(back.substr(100, 40000), bytes);
    EXPECT_EQ(back.substr(40100), std::string(100, '\0'));

    // A write far past the end grows the file to the write position first.
    ASSERT_EQ(CLWriteBlob(id, 100000, 2, "zz"), 0);
    ASSERT_EQ(CLFlushBlob(id), 0);
    struct stat st {};
    ASSERT_EQ(::stat((folder_ + "A0000001.tmp").c_str(), &st), 0);
    // The write position 100000 plus the two bytes written.
    EXPECT_EQ(st.st_size, 100002);

    char page[16];
    // No blob has id 77, so both disk calls fail with one result code, which the last two checks
    // split into its primary and secondary parts.
    EXPECT_EQ(CLDiskReadBlob(77, 0, sizeof page, page), -77690);
    EXPECT_EQ(CLDiskWriteBlob(77, 0, sizeof page, page), -77690);
    EXPECT_EQ(result_primary(kUnknownBlobResult), kNoSuchFile);
    EXPECT_EQ(result_secondary(kUnknownBlobResult), -2);
}

TEST_F(BlobStore, mapping_binds_host_files) {
    install_.write_file("host.txt", "0123456789");
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    ASSERT_EQ(CLWriteBlob(id, 0, 4, "temp"), 0);
    // Puts a temporary file on disk, so that the mapping has one to remove.
    ASSERT_EQ(CLFlushBlob(id), 0);
    ASSERT_TRUE(file_exists(folder_ + "A0000001.tmp"));

    ASSERT_EQ(CLMapBlob(id, owned(install_.path("host.txt")), kBlobRead | kBlobWrite), 0);
    EXPECT_FALSE(file_exists(folder_ + "A0000001.tmp"));  // the temporary file went
    EXPECT_EQ(read_all(id), "0123456789");
    // The first write overwrites the file from its start.
    ASSERT_EQ(CLWriteBlob(id, 0, 3, "new"), 0);
    ASSERT_EQ(CLFlushBlob(id), 0);
    // The old digits after the third byte are gone as well: the file holds just the three bytes
    // written.
    EXPECT_EQ(install_.read_file("host.txt"), "new");

    // Flag 0x10 empties the file; a host file is kept when its blob goes.
    ASSERT_EQ(CLMapBlob(id, owned(install_.path("host.txt")), kBlobWrite | kBlobEmpty), 0);
    EXPECT_EQ(read_all(id), "");
    EXPECT_EQ(install_.read_file("host.txt"), "");
    // Unlike the temporary file of an unmapped blob, the mapped file must outlive this last
    // release.
    CLDeRefBlob(id);
    EXPECT_TRUE(install_.exists("host.txt"));
}

TEST_F(BlobStore, a_missing_file_is_created_only_with_flag_1_and_reading_creates_nothing) {
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    ASSERT_EQ(CLMapBlob(id, owned(install_.path("missing.dat")), kBlobRead), cl_io_error(ENOENT));
    EXPECT_FALSE(install_.exists("missing.dat"));
    // The failed mapping leaves the blob usable, so the same id can be mapped again.
    ASSERT_EQ(CLMapBlob(id, owned(install_.path("made.dat")), kBlobCreate | kBlobWrite), 0);
    EXPECT_TRUE(install_.exists("made.dat"));
    CLDeRefBlob(id);
}

TEST_F(BlobStore, at_most_32_files_are_open_and_the_least_recent_blob_is_closed_first) {
    int16_t error = 0;
    std::vector<int32_t> ids;
    // One blob more than the 32 files allowed; the flush in each round forces the file open.
    for (int i = 0; i < 33; ++i) {
        ids.push_back(CLNewBlob(&error));
        const std::string text = "blob " + std::to_string(i);
        ASSERT_EQ(CLWriteBlob(ids.back(), 0, text.size(), text.data()), 0);
        ASSERT_EQ(CLFlushBlob(ids.back()), 0);
        EXPECT_LE(blob_store.handles_in_use, 32);
    }
    EXPECT_EQ(blob_store.handles_in_use, 32);
    EXPECT_EQ(blob_store.table[ids[0] - 1].file[0], -1);  // the oldest was closed
    EXPECT_GE(blob_store.table[ids[1] - 1].file[0], 0);
    // A blob closed for another has its dirty pages written first.
    ASSERT_EQ(CLWriteBlob(ids[1], 0, 5, "fresh"), 0);
    // Referencing a blob counts as using it. After this loop ids[1] is the least recently used
    // open blob, although it was written just before.
    for (int i = 2; i < 33; ++i) {
        ASSERT_NE(CLReferenceBlob(ids[i]), nullptr);
        CLDeRefBlob(ids[i]);
    }
    ASSERT_EQ(CLWriteBlob(ids[0], 0, 1, "Z"), 0);  // its page is cached: no open yet
    ASSERT_EQ(CLFlushBlob(ids[0]), 0);             // opens, closing ids[1]
    EXPECT_EQ(blob_store.table[ids[1] - 1].file[0], -1);
    // Without its cached page the blob must be read from its file, which shows that closing it
    // wrote the dirty page.
    CLDropBlobPages(ids[1]);
    // The old text was "blob 1", six bytes, so a last byte remains after the five new ones and is
    // left out.
    EXPECT_EQ(read_all(ids[1]).substr(0, 5), "fresh");
    for (int32_t id : ids) CLDeRefBlob(id);
}

// In a child whose file limit leaves room for a few blob files only: an open that
// fails with EMFILE lowers the maximum by one, closes the oldest and retries.
TEST_F(BlobStore, too_many_open_files_lowers_the_maximum_and_retries) {
    // The lowered limit holds for a whole process, so a child takes it and the other tests keep
    // theirs. The child leaves through _exit, which skips the fixture's TearDown, and its exit
    // code tells which check failed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fds = 0;
        for (int fd = 0; fd < 1024; ++fd) fds += ::fcntl(fd, F_GETFD) != -1;
        struct rlimit limit {};
        // Leaves about eight free descriptors, fewer than the 12 blobs opened below.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fds + 8);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
        int16_t error = 0;
        std::vector<int32_t> ids;
        for (int i = 0; i < 12; ++i) {
            ids.push_back(CLNewBlob(&error));
            if (CLWriteBlob(ids.back(), 0, 1, "x") != 0 || CLFlushBlob(ids.back()) != 0) ::_exit(11);
        }
        // The maximum must have come down from 32, but not below 6, as each failed open lowers it
        // by just one.
        if (blob_store.most_handles >= 32 || blob_store.most_handles < 6) ::_exit(12);
        if (blob_store.handles_in_use > blob_store.most_handles) ::_exit(13);
        // Dropping the page makes the read go to the file of the first blob, opening it again if
        // it was closed for a later one.
        CLDropBlobPages(ids[0]);
        char c = 0;
        if (CLReadBlob(ids[0], 0, 1, &c) != 0 || c != 'x') ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(BlobStore, folders_of_processes_that_ended_are_removed_at_start) {
    // folder_ ends in a slash, so the search starts before it: "/x/binary/42.7/" gives
    // "/x/binary".
    const std::string binary = folder_.substr(0, folder_.rfind('/', folder_.size() - 2));
    // The part before the dot is a process id, here one far above those Linux hands out, so no
    // such process runs.
    const std::string stale = binary + "/999999999.12345";
    const std::string reused = binary + "/1.1";  // pid 1 lives, under another stamp
    for (const std::string& f : {stale, reused}) {
        ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
        // A file inside means that the folder must be emptied before it can be removed.
        const int fd = ::open((f + "/A0000001.tmp").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Old folders are looked for when the manager starts, so it is restarted after they were made.
    CLExitBlobManager();
    ASSERT_EQ(CLInitBlobManager(), 0);
    folder_ = blob_temporary_folder();
    EXPECT_FALSE(file_exists(stale));
    EXPECT_FALSE(file_exists(reused));
    EXPECT_TRUE(file_exists(folder_));
}

}  // namespace
}  // namespace qx::client

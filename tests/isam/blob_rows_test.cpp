// Blobs with rows: insertion and deletion rename under the transaction, refuse
// foreign references and conflicting locks, and follow commits and rollbacks.
#include "isam/blobs/blob_store.h"
#include "tests/isam/blob_fixture.h"
#include "trans/locks/lock_manager.h"
#include "trans/sets/data_set.h"

namespace qx::test {
namespace {

using BlobRows = BlobStoreTest;

TEST_F(BlobRows, references_of_another_kind_are_refused_with_nothing_touched) {
    BlobReference r = make_blob("client side");
    for (uint16_t kind : {uint16_t{0}, uint16_t{1}, uint16_t{5}}) {
        // Each round changes the kind on a fresh copy, so r stays a valid reference for the file
        // checks at the end.
        BlobReference other = r;
        set_blob_ref_kind(other, kind);
        const BlobReference before = other;
        begin_current();
        EXPECT_EQ(insert_blob(fake_process().transaction, &other, 7), kServerNotImplemented) << kind;
        EXPECT_EQ(delete_blob(fake_process().transaction, &other, 7), kFunctionNotImplemented) << kind;
        commit_current();
        // All 64 bytes are compared, so a refused call may not change any field, the temporary
        // flag included.
        EXPECT_EQ(std::memcmp(before.bytes, other.bytes, 64), 0) << kind;
    }
    EXPECT_TRUE(has_file(blob_ref_id(r), true));
    EXPECT_FALSE(has_file(blob_ref_id(r), false));
    // The one entry is that of the blob's creation; the three refused deletions added none.
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(BlobRows, insertion_makes_the_file_permanent_and_its_rollback_brings_it_back) {
    BlobReference r = make_blob(pattern(5000));
    const uint32_t id = blob_ref_id(r);
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &r, 7), 0);
    EXPECT_EQ(blob_ref_temporary(r), 0);
    // A temporary blob keeps its id when it is inserted: the same file goes from ".tmp" to ".bin".
    // Only a reference that is already permanent gets a new blob.
    EXPECT_EQ(blob_ref_id(r), id);
    EXPECT_TRUE(has_file(id, false));
    EXPECT_FALSE(has_file(id, true));
    rollback_current();
    EXPECT_TRUE(has_file(id, true));
    EXPECT_FALSE(has_file(id, false));
    EXPECT_EQ(contents(id, true), pattern(5000));

    begin_current();
    // This blob is made inside the transaction that inserts it, while the first one was made
    // before its transaction began.
    BlobReference again = make_blob("kept");
    ASSERT_EQ(insert_blob(fake_process().transaction, &again, 7), 0);
    commit_current();
    EXPECT_EQ(contents(blob_ref_id(again), false), "kept");
}

TEST_F(BlobRows, insertion_forces_the_bytes_to_disk_before_the_rename) {
    BlobReference r = make_blob(pattern(3000));
    // The mark is set after the blob is made, so an fsync during its creation does not count; the
    // one looked for belongs to the insertion.
    const size_t mark = CrashSim::journal().size();
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    const std::vector<std::string> lines = journal_since(mark);
    const std::string tmp = blob_name(blob_ref_id(r), true);
    const long synced = find_line(lines, "fsync", tmp);
    const long renamed = find_line(lines, "rename", tmp);
    ASSERT_GE(synced, 0) << "no fsync of " << tmp;
    ASSERT_GE(renamed, 0) << "no rename of " << tmp;
    // With the rename first, a power loss between the two could leave a file under its permanent
    // name without all its bytes.
    EXPECT_LT(synced, renamed);
}

TEST_F(BlobRows, a_blob_held_by_another_transaction_is_refused_without_waiting) {
    BlobReference r = make_blob("contended");
    // The holder is a second transaction beside the process's own. Both run on this one thread, so
    // an insertion that waited for the lock would never return: the holder is rolled back only
    // further down.
    const TransactionHandle holder = begin();
    FileDescriptorBlock fdb;
    set_blob_fdb(&fdb, 7, 1, blob_ref_id(r));
    uint32_t set_id = kNoSetId;
    ASSERT_EQ(rm_open(&fdb, &set_id), 0);
    // A shared lock is enough to refuse the insertion, which therefore needs a lock that does not
    // go along with other holders.
    ASSERT_EQ(result_primary(sql_lock_set(holder, set_id, SetLockMode::SharedLock, nullptr, nullptr)), 0);
    begin_current();
    BlobReference attempt = r;
    EXPECT_EQ(insert_blob(fake_process().transaction, &attempt, 7), kObjectLocked);
    // The refusal comes before any change: the reference is still temporary and the file still has
    // its ".tmp" name.
    EXPECT_EQ(blob_ref_temporary(attempt), 1);
    EXPECT_TRUE(has_file(blob_ref_id(r), true));
    rollback_current();
    tm_rollback(holder);
    rm_close(set_id);
}

TEST_F(BlobRows, a_permanent_reference_is_copied_so_each_row_keeps_its_own_blob) {
    BlobReference first = make_blob("shared text");
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &first, 7), 0);
    commit_current();
    // The reference is no longer temporary, so its file already belongs to a row. Inserting it
    // again writes a second file under a new id and puts that id into second.
    BlobReference second = first;  // a row inserted with the other row's blob
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &second, 7), 0);
    commit_current();
    ASSERT_NE(blob_ref_id(second), blob_ref_id(first));
    EXPECT_EQ(contents(blob_ref_id(second), false), "shared text");

    begin_current();
    ASSERT_EQ(delete_blob(fake_process().transaction, &first, 7), 0);
    commit_current();
    clock_.advance(kBlobTimeout + 1);
    while (blob_queue.count > 0) ASSERT_EQ(delete_next(), 0);
    EXPECT_FALSE(has_file(blob_ref_id(first), true));
    EXPECT_FALSE(has_file(blob_ref_id(first), false));
    // Had both rows shared one file, deleting the first row's blob would have taken the text from
    // the second row as well.
    EXPECT_EQ(contents(blob_ref_id(second), false), "shared text");
}

TEST_F(BlobRows, deletion_makes_the_file_temporary_and_queues_it_with_the_transaction) {
    BlobReference r = make_blob("to go");
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    while (blob_queue.count > 0) ASSERT_EQ(delete_next(), 0);  // the creation's entry

    const TransactionHandle t = begin_current();
    ASSERT_EQ(delete_blob(t, &r, 7), 0);
    EXPECT_EQ(blob_ref_temporary(r), 1);
    EXPECT_TRUE(has_file(blob_ref_id(r), true));
    EXPECT_FALSE(has_file(blob_ref_id(r), false));
    const std::vector<BlobQueueEntry> q = queued();
    ASSERT_EQ(q.size(), 1u);
    // The entry carries the handle of the deleting transaction, by which a later step can tell
    // whether that transaction still lives. The queued reference is already flagged temporary and
    // so names the ".tmp" file.
    EXPECT_EQ(q[0].transaction, t);
    EXPECT_EQ(blob_ref_temporary(q[0].reference), 1);
    commit_current();
    ASSERT_EQ(delete_next(), 0);
    EXPECT_FALSE(has_file(blob_ref_id(r), true));
}

TEST_F(BlobRows, a_rolled_back_deletion_keeps_the_blob_and_its_entry_deletes_nothing) {
    BlobReference r = make_blob("survivor");
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    while (blob_queue.count > 0) ASSERT_EQ(delete_next(), 0);

    // The deletion works on a copy, so r still describes the permanent blob when the files are
    // checked.
    BlobReference row = r;
    begin_current();
    ASSERT_EQ(delete_blob(fake_process().transaction, &row, 7), 0);
    rollback_current();
    EXPECT_TRUE(has_file(blob_ref_id(r), false));
    // The rollback renames the file back but leaves the entry in the queue. When it is stepped
    // there is no ".tmp" of that id any more, so it is used up with result 0 and the ".bin" stays.
    ASSERT_EQ(blob_queue.count, 1);
    ASSERT_EQ(delete_next(), 0);
    EXPECT_EQ(blob_queue.count, 0);
    EXPECT_EQ(contents(blob_ref_id(r), false), "survivor");
}

TEST_F(BlobRows, deleting_a_blob_whose_file_is_gone_is_no_error) {
    BlobReference r = make_blob("never kept");
    set_blob_ref_temporary(r, 0);
    // The exclusive or changes only the low 16 bits: an id of 0x00000001 would become 0x00005A5B.
    // The top byte stays, so the missing file would belong in the same blob folder.
    set_blob_ref_id(r, blob_ref_id(r) ^ 0x5A5A);  // a ".bin" that no device holds
    begin_current();
    EXPECT_EQ(delete_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    // One entry comes from making the blob and one from the deletion, which is queued even though
    // there was no file to rename.
    EXPECT_EQ(blob_queue.count, 2);
}

}  // namespace
}  // namespace qx::test

// The deferred-deletion queue on the manual clock: pages, ticks, the timeout across
// the tick wrap, live transactions going to the back, and the end of the store.
#include "isam/blobs/blob_store.h"
#include "isam/blobs/deletion_queue.h"
#include "tests/isam/blob_fixture.h"

namespace qx::test {
namespace {

using BlobQueueTest = BlobStoreTest;

// A reference to a temporary server blob with no file behind it. That is enough to fill the queue,
// since stepping an entry whose file does not exist still answers 0.
BlobReference reference_of(uint32_t id) {
    BlobReference r{};
    init_blob_reference(&r);
    set_blob_ref_kind(r, kServerBlobKind);
    set_blob_ref_database(r, 7);
    set_blob_ref_id(r, id);
    set_blob_ref_temporary(r, 1);
    return r;
}

TEST_F(BlobQueueTest, pages_hold_24_entries_and_go_when_emptied) {
    for (uint32_t i = 0; i < 24; ++i) {
        const BlobReference r = reference_of(100 + i);
        ASSERT_EQ(delete_this_later(kNoTransaction, &r, 7), 0);
    }
    EXPECT_EQ(page_counts(), (std::vector<int>{24}));
    // The 25th entry no longer fits on the first page, so a second page is chained behind it.
    const BlobReference r25 = reference_of(124);
    ASSERT_EQ(delete_this_later(kNoTransaction, &r25, 7), 0);
    EXPECT_EQ(page_counts(), (std::vector<int>{24, 1}));
    EXPECT_EQ(blob_queue.count, 25);
    // Taking the 24 entries of the front page frees that page, and the counts go from 24 and 1 to
    // a single 1. Entries leave in the order they came: ids 100 to 123 are gone and 124 remains.
    for (int i = 0; i < 24; ++i) ASSERT_EQ(delete_next(), 0);
    EXPECT_EQ(page_counts(), (std::vector<int>{1}));
    EXPECT_EQ(blob_queue.first, blob_queue.last);
    const std::vector<BlobQueueEntry> q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(blob_ref_id(q[0].reference), 124u);
    ASSERT_EQ(delete_next(), 0);
    // An empty queue has 0 for both page handles and for its tick.
    EXPECT_EQ(blob_queue.first, 0u);
    EXPECT_EQ(blob_queue.last, 0u);
    EXPECT_EQ(blob_queue.tick, 0u);
}

TEST_F(BlobQueueTest, a_tick_of_zero_is_queued_as_one_and_the_queue_tick_follows_the_front) {
    clock_.advance(0x100);  // the manual clock starts at 0xFFFFFF00: now 0
    ASSERT_EQ(clock_.now(), 0u);
    const BlobReference a = reference_of(1);
    ASSERT_EQ(delete_this_later(kNoTransaction, &a, 7), 0);
    // The entry is stored with tick 1 although the clock reads 0, so the queue's tick stays
    // distinct from the 0 of an empty queue.
    EXPECT_EQ(queued()[0].tick, 1u);
    EXPECT_EQ(blob_queue.tick, 1u);
    clock_.advance(500);
    const BlobReference b = reference_of(2);
    ASSERT_EQ(delete_this_later(kNoTransaction, &b, 7), 0);
    // The second entry, queued at 500, leaves the queue's tick alone, for the tick belongs to the
    // front entry. It becomes 500 once the first entry is taken.
    EXPECT_EQ(blob_queue.tick, 1u);
    ASSERT_EQ(delete_next(), 0);
    EXPECT_EQ(blob_queue.tick, 500u);
}

TEST_F(BlobQueueTest, polling_steps_only_after_two_hours_across_the_tick_wrap) {
    // Queued 0x80 ticks before the wrap of the 32-bit counter.
    clock_.advance(0x80);
    // Making a blob queues its deletion at once, here with tick 0xFFFFFF80; unless a row takes the
    // blob, that entry removes its file.
    const BlobReference r = make_blob("forgotten");
    const uint32_t id = blob_ref_id(r);
    // The clock now reads kBlobTimeout - 0x80, a smaller number than the entry's tick, yet the age
    // must come out as exactly kBlobTimeout. That is not enough: the entry is due only one tick
    // later.
    clock_.advance(kBlobTimeout);
    EXPECT_EQ(ds_poll_blobs(), 0);
    EXPECT_TRUE(has_file(id, true));
    clock_.advance(1);
    EXPECT_EQ(ds_poll_blobs(), 1);
    EXPECT_FALSE(has_file(id, true));
    EXPECT_EQ(blob_queue.count, 0);
    EXPECT_EQ(ds_poll_blobs(), 0);
}

TEST_F(BlobQueueTest, an_entry_of_a_live_transaction_goes_to_the_back_with_a_new_tick) {
    BlobReference kept = make_blob("row");
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &kept, 7), 0);
    commit_current();
    while (blob_queue.count > 0) ASSERT_EQ(delete_next(), 0);

    const TransactionHandle t = begin_current();
    ASSERT_EQ(delete_blob(t, &kept, 7), 0);
    clock_.advance(1000);
    const BlobReference other = make_blob("other");
    // Both entries are now past the timeout, kept by 1001 ticks and other by 1. One poll takes one
    // step, and that step goes to the front entry, kept.
    clock_.advance(kBlobTimeout + 1);
    const uint32_t now = clock_.now();
    ASSERT_EQ(ds_poll_blobs(), 1);
    std::vector<BlobQueueEntry> q = queued();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(blob_ref_id(q[0].reference), blob_ref_id(other));
    EXPECT_EQ(blob_ref_id(q[1].reference), blob_ref_id(kept));
    EXPECT_EQ(q[1].tick, now);
    EXPECT_TRUE(has_file(blob_ref_id(kept), true));  // nothing deleted while t lives
    commit_current();
    // These steps do not look at the age: the entry of kept got its new tick just now, yet it is
    // carried out as soon as its transaction has ended.
    ASSERT_EQ(delete_next(), 0);
    ASSERT_EQ(delete_next(), 0);
    EXPECT_FALSE(has_file(blob_ref_id(other), true));
    EXPECT_FALSE(has_file(blob_ref_id(kept), true));
}

TEST_F(BlobQueueTest, entries_of_a_cleared_database_delete_nothing) {
    const BlobReference r = make_blob("stays");
    const BlobReference queued_ref = reference_of(blob_ref_id(r));
    // Dropping the queue discards the creation's entry without touching the file, so the entry
    // queued next is the only one that could delete it.
    free_blob_queue();
    // The entry is queued for database 0 while the reference itself still names database 7. The
    // database of the entry decides, so no file is deleted.
    ASSERT_EQ(delete_this_later(kNoTransaction, &queued_ref, 0), 0);
    ASSERT_EQ(delete_next(), 0);
    EXPECT_TRUE(has_file(blob_ref_id(r), true));
}

TEST_F(BlobQueueTest, an_earlier_entry_of_a_blob_renamed_again_later_deletes_nothing) {
    // The creation's entry (255) comes due while a later deletion of the same blob by
    // a live transaction is queued: that transaction's rollback needs the ".tmp".
    BlobReference r = make_blob("contested");
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    const TransactionHandle t = begin_current();
    ASSERT_EQ(delete_blob(t, &r, 7), 0);
    clock_.advance(kBlobTimeout + 1);
    // The step is counted as done, but the file must stay: the ".tmp" it names now belongs to the
    // later deletion, and without it the rollback would have nothing to rename back.
    ASSERT_EQ(ds_poll_blobs(), 1);
    EXPECT_TRUE(has_file(blob_ref_id(r), true));
    rollback_current();
    EXPECT_TRUE(has_file(blob_ref_id(r), false));
    EXPECT_EQ(contents(blob_ref_id(r), false), "contested");
}

TEST_F(BlobQueueTest, the_log_is_on_disk_before_a_file_is_deleted) {
    BlobReference r = make_blob("gone");
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    while (blob_queue.count > 0) ASSERT_EQ(delete_next(), 0);
    begin_current();
    ASSERT_EQ(delete_blob(fake_process().transaction, &r, 7), 0);
    commit_current();  // the commit record placed, not yet flushed
    // The mark is set after the commit, so an fsync of the log found behind it was caused by
    // delete_next. Were the file removed first, a power loss could lose the commit record and
    // leave a row whose blob is gone.
    const size_t mark = CrashSim::journal().size();
    ASSERT_EQ(delete_next(), 0);
    const std::vector<std::string> lines = journal_since(mark);
    const long log_synced = find_line(lines, "fsync", log_name());
    const long deleted = find_line(lines, "delete", blob_name(blob_ref_id(r), true));
    ASSERT_GE(log_synced, 0) << "the log was not forced";
    ASSERT_GE(deleted, 0);
    EXPECT_LT(log_synced, deleted);
}

TEST_F(BlobQueueTest, the_end_of_the_store_returns_with_a_transaction_still_live) {
    BlobReference held = make_blob("held");
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &held, 7), 0);
    commit_current();
    while (blob_queue.count > 0) ASSERT_EQ(delete_next(), 0);
    begin_current();
    ASSERT_EQ(delete_blob(fake_process().transaction, &held, 7), 0);
    const BlobReference young = make_blob("young");
    // Two entries are queued, held's deletion and young's creation. The end deletes young without
    // waiting for the timeout. The entry of a live transaction goes to the back each time it is
    // stepped, so stepping until the queue is empty would never return.
    ds_exit_blobs();
    EXPECT_EQ(blob_queue.count, 0);
    EXPECT_EQ(blob_queue.first, 0u);
    EXPECT_FALSE(has_file(blob_ref_id(young), true));  // never inserted: gone at the end
    EXPECT_TRUE(has_file(blob_ref_id(held), true));    // its transaction still lives
    // The rollback still finds the ".tmp" and renames it back, although the store has already
    // ended.
    rollback_current();
    EXPECT_TRUE(has_file(blob_ref_id(held), false));
}

}  // namespace
}  // namespace qx::test

// Page operations on sets: unlogged writes, read-only files, new and deleted blocks,
// 32-bit block ranges, growth and bad set ids.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/log/protocol_log.h"
#include "tests/trans/system_fixture.h"
#include "trans/cache/cache_internal.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/image_coding.h"

namespace qx {
namespace {

using namespace logfmt;

// Drives the page calls of the recoverable sets and checks the cached page, the set file, the log
// records and the result codes. Most tests start with committed_set, which leaves block b on disk
// filled with 0x10 + b, then save log_end_position, run calls under a transaction from begin, and
// compare what log_records finds past that mark. The mark has to be taken after the set is built,
// or the set's own create and write records would be counted. Contents are checked through
// read_block, through disk_block for the file itself, and through decoded for the images in a
// record.
class PageOperations : public test::RecoverableTest {
  protected:
    // Gives the cache's own page, so dirty, log_slot and last_position are seen as they stand now;
    // the tests take null to mean that no page is cached there.
    CachePage* cached(uint32_t id, uint32_t address) { return find_cached_page(find_set_by_id(id), address); }
    uint32_t dirty_pages(uint32_t id) {
        uint32_t pages = 0;
        uint32_t dirty = 0;
        CountRecordsCached(find_set_by_id(id), &pages, &dirty);
        return dirty;
    }
    // The journal argument is the journal's size saved earlier. A line counts when it starts with
    // "write " and names a path under /logs/, so writes to the set files under dev1/sales are left
    // out.
    size_t log_writes_since(size_t journal) {
        size_t n = 0;
        for (const std::string& line : journal_since(journal)) n += line.rfind("write ", 0) == 0 && line.find("/logs/") != std::string::npos;
        return n;
    }
};

TEST_F(PageOperations, a_write_without_transaction_to_an_unlogged_set_changes_the_cache_only) {
    const uint32_t id = committed_set("u.dat");
    // With logging still on, the same call without a transaction would be refused with
    // kBadTransactionId, as a later test shows.
    ASSERT_EQ(rm_set_logging(id, 0), 0);
    const int32_t mark = log_end_position();
    const size_t journal = test::CrashSim::journal().size();
    ASSERT_EQ(rm_write(kNoTransaction, id, block_at(0), block(0x99).data(), 512), 0);
    CachePage* page = cached(id, block_at(0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->dirty, 1);
    // No log slot is tied to the page, in keeping with the empty record list below.
    EXPECT_EQ(page->log_slot, kNoLog);
    EXPECT_EQ(disk_block("u.dat", 0), filled(0x10)) << "the file is not written";
    EXPECT_TRUE(log_records(mark).empty());
    // log_records sees the writer's buffer; the journal shows in addition that nothing reached the
    // log file itself.
    EXPECT_EQ(log_writes_since(journal), 0u);
}

// The locks that cover a logged change stay when the set is unlocked before the end;
// an unchanged set's go.
TEST_F(PageOperations, a_logged_change_keeps_its_locks_until_the_transaction_ends) {
    const uint32_t changed = committed_set("c.dat");
    const uint32_t read = committed_set("r.dat");
    const TransactionHandle h = begin();
    // Both sets get the same lock on block 0, so the only difference between them is the write
    // that follows.
    for (uint32_t id : {changed, read}) {
        ASSERT_EQ(result_primary(sql_lock_obj(h, id, block_at(0), ObjectLockMode::ExclusiveLock, nullptr, nullptr)), 0);
    }
    ASSERT_EQ(rm_write(h, changed, block_at(0), block(0x42).data(), 512), 0);
    for (uint32_t id : {changed, read}) unlock_set(h, id);
    // The object lock taken above also put an intent lock on the set; both are still held for the
    // changed set, while the set that was only read has none left.
    EXPECT_EQ(result_primary(set_lock(h, changed)), kSetIX);
    EXPECT_EQ(result_primary(obj_lock(h, changed, block_at(0))), kObjX);
    EXPECT_EQ(result_primary(set_lock(h, read)), 0);
    ASSERT_EQ(tm_commit(h), 0);
    // Only the end of the transaction gives up the locks that unlock_set left in place.
    EXPECT_EQ(find_set_by_id(changed)->lock.mode, 0);
}

TEST_F(PageOperations, a_write_without_transaction_to_a_logged_set_is_refused) {
    const uint32_t id = committed_set("l.dat");
    EXPECT_EQ(rm_write(kNoTransaction, id, block_at(0), block(0x99).data(), 512), kBadTransactionId);
    EXPECT_EQ(read_block(id, 0), block(0x10));
}

TEST_F(PageOperations, a_read_only_file_refuses_changes_logged_or_not_before_cache_or_log_change) {
    // Database 8 lives on a read-only device holding one stamped file.
    ::mkdir(install_.path("rodev").c_str(), 0700);
    // The file is 52 + 4096 = 4148 bytes long, so the write of bytes 1024 to 1535 lies inside it
    // and its refusal has nothing to do with growth.
    std::string head(52, '\0');
    head[48] = 9;
    install_.write_file("rodev/arch/ro.dat", head + std::string(4096, 'r'));
    mount("rodev", 4, kDeviceReadOnly);
    drop_locations(8, 0, kCurrentStorage, kFileData);
    ASSERT_EQ(add_location(8, 0, kCurrentStorage, kFileData, 4, 0, kAllocAutomatic), 0);
    registry_.set(kNameDatabaseFolder, 8, 0, "arch");
    recover(8);
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, "ro.dat", 8, 0, kCurrentStorage, kFileData);
    uint32_t id = kNoSetId;
    ASSERT_EQ(rm_open(&fdb, &id), 0);
    const TransactionHandle h = begin();
    // The logged pass has to come first: logging is switched off for the second pass and not
    // switched on again.
    for (int logged : {1, 0}) {
        if (!logged) {
            ASSERT_EQ(rm_set_logging(id, 0), 0);
        }
        for (TransactionHandle who : {h, kNoTransaction}) {
            // Three combinations remain: logged under h, unlogged under h, and unlogged without a
            // transaction. The fourth would fail for want of a transaction and say nothing about
            // the device.
            if (logged && who == kNoTransaction) continue;
            const int32_t mark = log_end_position();
            const ResultCode code = rm_write(who, id, 1024, block(0x01).data(), 512);
            EXPECT_EQ(primary_error(code), kSystemIoError) << logged;
            EXPECT_EQ(system_error(code), EROFS) << logged;
            ErrorDescription what{};
            // The code also leads to a stored description, which must name the place and length of
            // the refused write.
            ASSERT_EQ(get_error_description(code, &what), 1);
            EXPECT_EQ(what.offset, 1024);
            EXPECT_EQ(what.bytes, 512);
            EXPECT_EQ(dirty_pages(id), 0u) << logged;
            EXPECT_TRUE(log_records(mark).empty()) << logged;
            // No before image may stay pending under the transaction, or the rollback at the end
            // would have a change to undo that was never made.
            EXPECT_EQ(slot_of(h)->deferred_images, nullptr);
        }
    }
    EXPECT_EQ(rm_state, 1) << "a refused change is no crash";
    tm_rollback(h);
}

TEST_F(PageOperations, a_new_block_is_logged_at_once_and_blank_means_a_zero_first_image) {
    // Only block 0 is written, so block 5 lies past the data of the set, while block 0 has old
    // content, 0x10, to be read.
    const uint32_t id = committed_set("n.dat", 1);
    const TransactionHandle h = begin();
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_new(h, id, block_at(5), block(0x42).data(), 512, 1), 0);
    ASSERT_EQ(rm_new(h, id, block_at(0), block(0x43).data(), 512, 0), 0);
    const auto records = log_records(mark);
    // Both records are there before the commit, in call order; a plain rm_write can leave its
    // update pending instead.
    ASSERT_EQ(types_of(records), (std::vector<uint16_t>{kNewBlockImage, kNewBlockImage}));
    // decoded starts from the new bytes and applies the first image, which must turn them back
    // into what the record holds as the old content.
    EXPECT_EQ(decoded(records[0], kApplyFirstImage, block(0x42)), block(0x00));
    EXPECT_EQ(decoded(records[1], kApplyFirstImage, block(0x43)), block(0x10)) << "not blank: the block read";
    // The page remembers the position of the record that describes its newest change.
    EXPECT_EQ(cached(id, block_at(5))->last_position, static_cast<uint32_t>(records[0].at));
    ASSERT_EQ(tm_commit(h), 0);
}

// Blank blocks of growing lengths among blocks read and logged: every blank one's
// first image is zeros over its whole length, whatever was logged before it.
TEST_F(PageOperations, blank_blocks_of_any_length_log_zero_first_images_between_other_records) {
    // Eight blocks hold every case without overlap: the 1024-byte ones at 2 and 6 cover blocks 2
    // to 3 and 6 to 7, and the last ends at 8192, the end of the written data.
    const uint32_t id = committed_set("z.dat", 8);
    struct Case {
        int block;
        uint32_t length;
        int blank;
        uint8_t fill;
    };
    // The blank lengths run 512, 1024, 256, 1024, so a shorter one also follows a longer one, and
    // blocks 1 and 4 put old content into the log between them.
    const Case cases[] = {
        {0, 512, 1, 0x51},  {1, 512, 0, 0x52},  {2, 1024, 1, 0x53},
        {4, 512, 0, 0x54},  {5, 256, 1, 0x55},  {6, 1024, 1, 0x56},
    };
    const TransactionHandle h = begin();
    const int32_t mark = log_end_position();
    for (const Case& c : cases) {
        ASSERT_EQ(rm_new(h, id, block_at(c.block), block(c.fill, c.length).data(), c.length, c.blank), 0)
            << c.block;
    }
    const auto records = log_records(mark);
    // One record for each call, so records[i] belongs to cases[i] in the loop below.
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<uint8_t> first = decoded(records[i], kApplyFirstImage, block(c.fill, c.length));
        if (c.blank) {
            EXPECT_EQ(first, block(0x00, c.length)) << "blank block " << c.block;
        } else {
            // Block 4, for example, was committed with 0x10 + 4 = 0x14, and its first image must
            // give that back.
            EXPECT_EQ(first, block(static_cast<uint8_t>(0x10 + c.block), c.length)) << "block " << c.block;
        }
        // Starting from zeros, the second image alone must yield the new content over the whole
        // length.
        EXPECT_EQ(decoded(records[i], kApplySecondImage, block(0x00, c.length)), block(c.fill, c.length))
            << c.block;
    }
    tm_rollback(h);
    EXPECT_EQ(read_block(id, 1), block(0x11)) << "a block read gets its first image back";
}

// A new block over a cached page whose change is still pending (its before image not
// logged): the update goes to the log before the new block, blank or not, and the
// page read afterwards is the new block.
TEST_F(PageOperations, a_new_block_logs_the_pending_update_of_its_page_first) {
    const uint32_t id = committed_set("p.dat", 4);
    for (const int blank : {1, 0}) {
        const TransactionHandle h = begin();
        const int32_t mark = log_end_position();
        // Block 3 for the blank pass and block 2 for the other, so neither pass works on a page
        // the other has touched.
        const int at = 2 + blank;
        ASSERT_EQ(rm_write(h, id, block_at(at), block(0x61).data(), 512), 0);
        ASSERT_EQ(rm_new(h, id, block_at(at), block(0x62).data(), 512, blank), 0);
        const auto records = log_records(mark);
        ASSERT_EQ(types_of(records), (std::vector<uint16_t>{kUpdateImage, kNewBlockImage})) << blank;
        // The update's old content is the committed one, 0x13 for block 3 and 0x12 for block 2.
        EXPECT_EQ(decoded(records[0], kApplyFirstImage, block(0x61)), block(static_cast<uint8_t>(0x10 + at))) << blank;
        EXPECT_EQ(read_block(id, at), block(0x62)) << blank;
        // The pending image was used up by the logging; left there, it could be logged a second
        // time.
        EXPECT_EQ(slot_of(h)->deferred_images, nullptr) << blank;
        tm_rollback(h);
        // Two records are undone, the newest first. In the blank pass the new block goes back to
        // zeros, and only the update's first image then restores 0x13.
        EXPECT_EQ(read_block(id, at), block(static_cast<uint8_t>(0x10 + at))) << blank;
    }
}

// A logged write or new block goes into the page its request found unless that page
// cannot take it as it is: each way the write still lands in the one page at the address, the other
// bytes of the page unchanged, and the rollback gives the first content back.
TEST_F(PageOperations, a_logged_write_or_new_block_lands_in_the_page_at_its_address_however_it_was_found) {
    struct Case {
        const char* what;
        // Brings the page at block 1 into the state under test. A failed ASSERT in one of these
        // lambdas leaves only the lambda, so the test marks the failure and goes on.
        std::function<void(TransactionHandle, uint32_t)> before;
        bool before_changes;  // a logged change of the block
    };
    const Case cases[] = {
        {"the page as fetched", [](TransactionHandle, uint32_t) {}, false},
        {"a longer page at the address", [](TransactionHandle, uint32_t id) {
             // 1024 bytes from block 1 also cover block 2, so a write of 512 bytes must leave the
             // second half at 0x12.
             ASSERT_NE(cm_fetch(find_set_by_id(id), block_at(1), 1024), nullptr);
         }, false},
        {"a barred page", [](TransactionHandle h, uint32_t id) {
             ASSERT_EQ(rm_del(h, id, block_at(1), block(0x00).data(), 512), 0);
         }, true},
        {"a page pending under the transaction", [](TransactionHandle h, uint32_t id) {
             ASSERT_EQ(rm_write(h, id, block_at(1), block(0x33).data(), 512), 0);
         }, true},
        {"the set's pages dropped", [](TransactionHandle, uint32_t id) {
             // The flush comes first so that the pages hold no unwritten change when they are
             // dropped.
             ASSERT_EQ(rm_flush(id), 0);
             ASSERT_TRUE(free_set_cache(find_set_by_id(id)));
         }, false},
    };
    for (const Case& c : cases) {
        // The index of the case makes the name, "w0.dat" to "w4.dat", so each case gets a set that
        // no earlier case has changed.
        const uint32_t id = committed_set(std::string("w") + std::to_string(&c - cases) + ".dat", 4);
        const TransactionHandle h = begin();
        c.before(h, id);
        ASSERT_EQ(rm_write(h, id, block_at(1), block(0x71).data(), 512), 0) << c.what;
        EXPECT_EQ(read_block(id, 1), block(0x71)) << c.what;
        EXPECT_EQ(read_block(id, 2), block(0x12)) << c.what;
        tm_rollback(h);
        // This holds as well when the preparing step deleted or wrote the block, since that was
        // done under the same transaction.
        EXPECT_EQ(read_block(id, 1), block(0x11)) << c.what;
    }
    // A new block, blank or not, goes into the page its request found in the same ways.
    for (const int blank : {1, 0}) {
        // Here the name carries blank and the index, "n10.dat" or "n04.dat" for instance, so the
        // two passes share no set.
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (blank ? ", blank" : ", not blank");
            const uint32_t id = committed_set("n" + std::to_string(blank) + std::to_string(&c - cases) + ".dat", 4);
            const TransactionHandle h = begin();
            c.before(h, id);
            ASSERT_EQ(rm_new(h, id, block_at(1), block(0x72).data(), 512, blank), 0) << what;
            EXPECT_EQ(read_block(id, 1), block(0x72)) << what;
            EXPECT_EQ(read_block(id, 2), block(0x12)) << what;
            tm_rollback(h);
            // A blank block's first image is zeros; an earlier change's undo comes after.
            EXPECT_EQ(read_block(id, 1), block(blank && !c.before_changes ? 0x00 : 0x11)) << what;
        }
    }
}

TEST_F(PageOperations, a_deleted_block_logs_its_pending_update_before_the_delete_and_is_purged) {
    const uint32_t id = committed_set("d.dat");
    const TransactionHandle h = begin();
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_write(h, id, block_at(1), block(0x21).data(), 512), 0);
    ASSERT_EQ(rm_del(h, id, block_at(1), block(0x00).data(), 512), 0);
    const auto records = log_records(mark);
    ASSERT_EQ(types_of(records), (std::vector<uint16_t>{kUpdateImage, kDeleteBlockImage}));
    // The delete's first image is 0x21 from the pending write, not the 0x11 on disk; undoing the
    // delete has to lead back to the state just before it.
    EXPECT_EQ(decoded(records[1], kApplyFirstImage, block(0x00)), block(0x21)) << "the cached content first";
    CachePage* page = cached(id, block_at(1));
    // Either outcome will do: the page has left the cache, or it is still there but barred from
    // use.
    EXPECT_TRUE(page == nullptr || page->place == kPlaceBarred);
    EXPECT_EQ(slot_of(h)->deferred_images, nullptr);
    ASSERT_EQ(tm_commit(h), 0);
}

TEST_F(PageOperations, blocks_past_32_bit_positions_are_refused_with_efbig) {
    const uint32_t id = committed_set("big.dat", 1);
    const TransactionHandle h = begin();
    std::vector<uint8_t> buffer(512);
    // The start still fits in 32 bits, but 0xFFFFFF00 + 512 = 0x100000100 is past the end of the
    // range. All three calls run while the list is built, before the first check.
    for (const ResultCode code : {rm_read(h, id, 0xFFFFFF00u, buffer.data(), 512),
                                  rm_write(h, id, 0xFFFFFF00u, buffer.data(), 512),
                                  rm_new(h, id, 0xFFFFFF00u, buffer.data(), 512, 1)}) {
        EXPECT_EQ(primary_error(code), kSystemIoError);
        EXPECT_EQ(system_error(code), EFBIG);
    }
    tm_rollback(h);
}

TEST_F(PageOperations, a_file_only_grows_and_each_growth_is_logged) {
    const uint32_t id = committed_set("g.dat", 1);
    const TransactionHandle h = begin();
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_grow(h, id, 65536, 1), 0);
    EXPECT_EQ(set_file("g.dat").size(), 65536u);
    // A size below the present one is no error; the call answers 0 and changes nothing.
    ASSERT_EQ(rm_grow(h, id, 8192, 1), 0);
    EXPECT_EQ(set_file("g.dat").size(), 65536u) << "never cut";
    const auto records = log_records(mark);
    // One record for two calls: the request that did not lengthen the file left none.
    ASSERT_EQ(types_of(records), (std::vector<uint16_t>{kGrow}));
    EXPECT_EQ(load_le32(records[0].bytes.data() + kGrowSize), 65536u);
    ASSERT_EQ(tm_commit(h), 0);
}

TEST_F(PageOperations, a_bad_set_id_is_logged_and_crashes_the_manager_except_for_close_fd) {
    const std::string path = install_.path("protocol.log");
    ASSERT_EQ(reset_logging(path.c_str(), kLogDebug), 1);
    const uint32_t id = committed_set("b.dat");
    // Only the upper half of the id changes: 0x10001 would become 0x20001 and be printed as (2,1).
    // The lower half still matches the open set.
    const uint32_t stale = id + 0x10000;
    // Reads the whole file anew at each call, so lines added since the last call are seen.
    auto text = [&] {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // The text stops before the line number, so moving code within the source file does not break
    // the test.
    const std::string line = ": Bad set id:  (" + std::to_string(stale >> 16) + "," + std::to_string(stale & 0xFFFF) +
                             "), file trans/recmgr, line ";
    rm_close_fd(stale);
    EXPECT_NE(text().find(line), std::string::npos);
    EXPECT_EQ(rm_state, 1);
    // The transaction must begin while the manager still runs; the write below stops it.
    const TransactionHandle h = begin();
    expect_running_ = false;
    // rm_close_fd has already left the same text in the file, so only what comes after this length
    // shows that rm_write logged it too.
    const size_t before = text().size();
    EXPECT_EQ(rm_write(h, stale, block_at(0), block(1).data(), 512), kInternalError);
    EXPECT_NE(text().substr(before).find(line), std::string::npos);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, kInternalError);
}

}  // namespace
}  // namespace qx

// Scans in file order: an empty table, every live row once (expanded when compressed),
// short rows with their missing count behind them, items too long for the buffer, the
// scan's row made current and locked, and what SeqErr reports.
#include <algorithm>
#include <memory>

#include "tests/isam/row_fixture.h"

namespace qx::test {
namespace {

// Scans tables in file order with SeqFirst and SeqNext and checks the rows, the error state and
// the handover to the table's current record. The open scan is kept in scan_, so TearDown can
// close it when an assertion ends a test early. A test that closes the scan itself must set scan_
// back to null, or it would be closed twice. A read that returns 0 may mean the end or a refused
// row, and SeqErr tells the two apart.
class RowScanTest : public RowTest {
  protected:
    void TearDown() override {
        if (scan_ != nullptr) SeqClose(scan_);
        RowTest::TearDown();
    }
    // The ids of a whole scan.
    std::vector<int32_t> scanned(IsamTable* t) {
        std::vector<int32_t> ids;
        Bytes r(t->record_length);
        for (int ok = SeqFirst(t, &scan_, r.data()); ok; ok = SeqNext(scan_, r.data())) ids.push_back(load_value<int32_t>(r.data()));
        // Checked before SeqClose, while the state is still what the last read left: the raw code
        // names the end of the scan, and SeqErr turns it into 0.
        EXPECT_EQ(isam_error_state.iserr, kBlockScanEnd);
        EXPECT_EQ(SeqErr(), 0);
        // Reaching the end does not close the scan, so that is done here.
        if (scan_ != nullptr) {
            EXPECT_EQ(SeqClose(scan_), 1);
        }
        scan_ = nullptr;
        return ids;
    }
    IsamScan* scan_ = nullptr;
};

TEST_F(RowScanTest, an_empty_table_has_no_scan_and_no_error_to_report) {
    IsamTable* t = people();
    Bytes r(kPersonLength);
    // A non-null dummy shows that SeqFirst itself sets the pointer to null. It is a local, so
    // TearDown never tries to close it.
    IsamScan* scan = reinterpret_cast<IsamScan*>(this);
    EXPECT_EQ(SeqFirst(t, &scan, r.data()), 0);
    EXPECT_EQ(scan, nullptr);
    EXPECT_EQ(isam_error_state.isfunc, kFnSeqFirst);
    EXPECT_EQ(SeqErr(), 0);
}

TEST_F(RowScanTest, every_live_row_comes_once_in_file_order_expanded_when_compressed) {
    for (bool compressed : {false, true}) {
        IsamTable* t = people(compressed, 0, compressed ? "packed" : "plain");
        // Keyed by block, so walking the map gives the ids in file order whatever blocks the rows
        // were given.
        std::map<int32_t, int32_t> id_by_block;
        for (int32_t id = 1; id <= 6; ++id) id_by_block[add(t, {id, "n", "note", id, "b"})] = id;
        Bytes r(kPersonLength);
        ASSERT_EQ(IsRecLk(t, id_key(3).data(), 0, r.data()), 1);
        // The block is taken from the lock before IsDel removes the row; ids 1, 2, 4, 5 and 6
        // remain.
        id_by_block.erase(t->locked_record);
        ASSERT_EQ(IsDel(t), 1);
        std::vector<int32_t> expected;
        for (const auto& [block, id] : id_by_block) expected.push_back(id);
        EXPECT_EQ(scanned(t), expected) << (compressed ? "compressed" : "plain");
        ASSERT_EQ(SeqFirst(t, &scan_, r.data()), 1);
        // Compares the whole record, where the scan above looked only at ids.
        EXPECT_EQ(r, person({1, "n", "note", 1, "b"}));
        ASSERT_EQ(SeqClose(scan_), 1);
        scan_ = nullptr;
    }
}

class WideScanTest : public RowScanTest {
  protected:
    // More than 255, so that the missing count of a very short row does not fit in one byte.
    static constexpr uint16_t kWide = 300;
    void SetUp() override {
        RowScanTest::SetUp();
        t_ = make_table("wide", kWide, {}, 0);
        ASSERT_NE(t_, nullptr);
    }
    uint32_t item(const Bytes& bytes) {
        uint32_t block = 0;
        EXPECT_EQ(BLK_new(t_->data_file, &block, bytes.data(), static_cast<uint32_t>(bytes.size()), 10), 0);
        return block;
    }
    IsamTable* t_ = nullptr;
};

TEST_F(WideScanTest, a_short_row_is_followed_by_its_missing_count_and_the_rest_left_alone) {
    item(Bytes(10, 'a'));
    // Exactly the record length: nothing is written behind the buffer.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kWide]);
    std::fill(buffer.get(), buffer.get() + kWide, 0xEE);
    ASSERT_EQ(SeqFirst(t_, &scan_, buffer.get()), 1);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + 10), Bytes(10, 'a'));
    // 290 bytes are missing, and the single count byte holds 290 - 256 = 34.
    EXPECT_EQ(buffer[10], (kWide - 10) % 256);
    EXPECT_EQ(Bytes(buffer.get() + 11, buffer.get() + kWide), Bytes(kWide - 11, 0xEE));
}

TEST_F(WideScanTest, an_item_longer_than_the_record_is_refused_and_the_scan_goes_on) {
    // An item of exactly the record length still fits; the differing fill characters show which
    // item was read.
    item(Bytes(kWide, '1'));
    item(Bytes(kWide + 10, '2'));
    item(Bytes(kWide, '3'));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kWide]);
    ASSERT_EQ(SeqFirst(t_, &scan_, buffer.get()), 1);
    EXPECT_EQ(buffer[0], '1');
    std::fill(buffer.get(), buffer.get() + kWide, 0);
    // The refused item is passed over all the same, so the next call returns the third one.
    EXPECT_EQ(SeqNext(scan_, buffer.get()), 0);
    EXPECT_EQ(isam_error_state.isfunc, kFnSeqNext);
    EXPECT_EQ(isam_error_state.iserr, kDecompressedRowTooLarge);
    EXPECT_EQ(SeqErr(), kDecompressedRowTooLarge);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + kWide), Bytes(kWide, 0)) << "nothing copied";
    ASSERT_EQ(SeqNext(scan_, buffer.get()), 1);
    EXPECT_EQ(buffer[0], '3');
    EXPECT_EQ(SeqNext(scan_, buffer.get()), 0);
    EXPECT_EQ(SeqErr(), 0);
}

TEST_F(RowScanTest, the_scans_row_becomes_the_current_and_locked_record) {
    IsamTable* t = people();
    for (int32_t id : {1, 2}) add(t, {id, "n"});
    // Releases the lock first, so the locked record seen below must come from SeqLkCurr.
    ASSERT_EQ(IsRecUlk(t), 1);
    Bytes r(kPersonLength);
    ASSERT_EQ(SeqFirst(t, &scan_, r.data()), 1);
    ASSERT_EQ(SeqNext(scan_, r.data()), 1);
    ASSERT_EQ(SeqLkCurr(t, scan_), 1);
    EXPECT_EQ(t->position.record, static_cast<int32_t>(scan_->blocks.block));
    EXPECT_EQ(t->locked_record, static_cast<int32_t>(scan_->blocks.block));
    EXPECT_EQ(Bytes(t->indexes[0].key_buffer, t->indexes[0].key_buffer + 4), id_key(2));
    EXPECT_EQ(SeqLkCurr(nullptr, scan_), 0);
    // The failure is recorded under the function code of IsLkCurr, and a null table and a null
    // scan give the same error.
    EXPECT_EQ(isam_error_state.isfunc, kFnIsLkCurr);
    EXPECT_EQ(isam_error_state.iserr, kBadIsamHandle);
    EXPECT_EQ(SeqLkCurr(t, nullptr), 0);
    EXPECT_EQ(isam_error_state.iserr, kBadIsamHandle);
}

TEST(SeqErrTest, the_end_codes_are_reported_as_no_error) {
    // Only the forward end and a missing key count as no error; kStartOfIndex is passed through
    // unchanged.
    const std::pair<ResultCode, ResultCode> cases[] = {{kBlockScanEnd, 0}, {kEndOfIndex, 0}, {kKeyNotFound, 0},
                                                      {kDecompressedRowTooLarge, kDecompressedRowTooLarge},
                                                      {kStartOfIndex, kStartOfIndex}};
    for (const auto& [error, reported] : cases) {
        SetIsErr(kFnSeqNext, error);
        EXPECT_EQ(SeqErr(), reported) << error;
    }
    // The error state is global, so it is cleared for the tests that run afterwards.
    ClrIsErr();
}

}  // namespace
}  // namespace qx::test

// The log operations of a transaction: its first record's name, begin and user
// records, and the flags of the active log's header.
#include <gtest/gtest.h>

#include "tests/trans/system_fixture.h"

namespace qx {
namespace {

using namespace logfmt;

// Both tests drive the calls through a transaction handle and then check what reached the log,
// either its decoded records or the journal of file writes. The helper counts a header rewrite as
// a journalled write to the active log at offset 0. The space closing its prefix makes the whole
// offset field match, so appends at other positions don't count.
class LogOperations : public test::RecoverableTest {
  protected:
    size_t header_writes_since(size_t mark) {
        size_t n = 0;
        const std::string prefix = "write " + install_.path("logs/" + log_name()) + " 0 ";
        for (const std::string& line : journal_since(mark)) n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(LogOperations, the_first_record_names_the_transaction_and_begin_and_user_records_are_placed) {
    const TransactionHandle h = begin();
    uint32_t lsn = 0;
    ASSERT_EQ(rm_trn_lsn(h, &lsn), 0);
    EXPECT_EQ(lsn, 0xFFFFFFFFu) << "no record yet";
    int32_t restart_id = 0;
    int32_t log_number = 0;
    // Taken before the first record, so the records read back from here are just the two this
    // transaction logs.
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_begin(h, 77, &restart_id, &log_number), 0);
    EXPECT_EQ(restart_id, 2);
    EXPECT_EQ(log_number, 1);
    const uint8_t entry[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int32_t at = -1;
    ASSERT_EQ(rm_log(h, 7, sizeof(entry), entry, &at), 0);
    const auto records = log_records(mark);
    ASSERT_EQ(types_of(records), (std::vector<uint16_t>{kBegin, kUser}));
    EXPECT_EQ(at, records[1].at);
    EXPECT_EQ(load_le32(records[0].bytes.data() + kBeginValue), 77u);
    EXPECT_EQ(std::vector<uint8_t>(records[1].bytes.begin() + kUserData, records[1].bytes.begin() + kUserData + 12),
              std::vector<uint8_t>(entry, entry + 12));
    ASSERT_EQ(rm_trn_lsn(h, &lsn), 0);
    // The low 31 bits hold the position of the first record and log 1 sets the top bit, so a
    // record at 172 gives 0x800000AC. The later user record leaves this value unchanged.
    EXPECT_EQ(lsn, 1u << 31 | static_cast<uint32_t>(records[0].at));
    ASSERT_EQ(tm_commit(h), 0);
    EXPECT_EQ(rm_trn_lsn(h, &lsn), kTransactionAborted) << "an ended transaction";
}

TEST_F(LogOperations, the_header_is_rewritten_only_when_a_flag_changes) {
    const TransactionHandle h = begin();
    int archive = -1;
    int backup = -1;
    ASSERT_EQ(rm_get_log_flags(h, &archive, &backup), 0);
    EXPECT_EQ(archive, 0);
    EXPECT_EQ(backup, 0);
    size_t mark = test::CrashSim::journal().size();
    ASSERT_EQ(rm_set_log_flags(h, 0, 0), 0);
    EXPECT_EQ(header_writes_since(mark), 0u);
    ASSERT_EQ(rm_set_log_flags(h, 1, 1), 0);
    EXPECT_EQ(header_writes_since(mark), 1u);
    ASSERT_EQ(rm_get_log_flags(h, &archive, &backup), 0);
    EXPECT_EQ(archive, 1);
    EXPECT_EQ(backup, 1);
    // Read from the file itself, so flags changed only in memory would fail here.
    EXPECT_EQ(load_le16(install_.read_file("logs/" + log_name()).data() + kHdrFlags), kArchiveFlag | kBackupFlag);
    mark = test::CrashSim::journal().size();
    ASSERT_EQ(rm_set_log_flags(h, 1, 1), 0);
    // Clearing one flag is a change too: of these two calls only this one writes the header.
    ASSERT_EQ(rm_set_log_flags(h, 1, 0), 0);
    EXPECT_EQ(header_writes_since(mark), 1u);
    ASSERT_EQ(tm_commit(h), 0);
}

}  // namespace
}  // namespace qx

// The record-size correction of a data file when a request opens its table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/base/byte_order.h"
#include "common/log/protocol_log.h"
#include "isam/table/isam_table.h"
#include "isam/table/table_format.h"
#include "query/process/query_tables.h"
#include "server/answers/table_steps.h"
#include "tests/isam/block_fixture.h"

namespace qx::test {
namespace {

// The row size and column count a table's description gives.
int32_t described_size = 0;
int32_t described_columns = 0;

// Size and column count come from the two variables above, which keep their values between calls
// and tests, so a test must set them before it calls this.
ResultCode correct(QueryObject* entry) {
    return correct_record_size_to(entry, described_size, described_columns);
}

class RecordSize : public BlockFileTest {
  protected:
    // Logging is set back before the base teardown, because a failed ASSERT can leave a test while
    // logging still goes to its protocol file.
    void TearDown() override {
        set_logging_stat(nullptr, kLogError);
        BlockFileTest::TearDown();
    }
    // A data file whose header holds the record length and flag word.
    void make_data_file(const std::string& name, uint16_t length, uint16_t flag) {
        create_file(name, 1);
        BlockFile* file = open_file(name);
        ASSERT_NE(file, nullptr);
        // The header is read, two 16-bit little-endian fields are replaced and the whole is
        // written back, so the other header bytes stay as they were. A failed ASSERT returns from
        // this helper only, not from the calling test.
        uint8_t header[blkfmt::kHeaderSize];
        begin_current();
        ASSERT_EQ(BLKhdrd(file, header), 0);
        store_le16(header + tblfmt::kDataRecordLength, length);
        store_le16(header + tblfmt::kDataCompressed, flag);
        ASSERT_EQ(BLKhdwr(file, header), 0);
        commit_current();
        close_file(file);
    }
    std::string header_of(const std::string& name) {
        BlockFile* file = open_file(name);
        uint8_t header[blkfmt::kHeaderSize]{};
        // ASSERT needs a void function, so here a failed open gives an empty string, and a failed
        // read is recorded without ending the test.
        if (file == nullptr) return {};
        EXPECT_EQ(BLKhdrd(file, header), 0);
        close_file(file);
        return std::string(reinterpret_cast<char*>(header), sizeof header);
    }
    static size_t warnings(const std::string& log, const std::string& name) {
        const std::string line = " WARNING: Record size corrected in data file '" + name + "'\n";
        size_t count = 0;
        for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++count;
        return count;
    }
};

TEST_F(RecordSize, a_differing_record_size_is_written_to_the_data_file) {
    struct Case {
        uint16_t stored;
        uint16_t stored_flag;
        int32_t size;
        int32_t columns;
        uint16_t flag;  // expected after the correction
    };
    // The flag is expected when the size exceeds 100 or the columns exceed 20: 60 bytes with 21
    // columns get 0x100, 60 with 20 get 0. The stored size differs from the described one in each
    // case, so each needs a correction.
    const Case cases[] = {
        {80, 0, 120, 3, 0x100},     // beyond 100 bytes
        {80, 0, 100, 3, 0},         // 100 bytes is not beyond
        {80, 0, 60, 21, 0x100},     // beyond 20 columns
        {80, 0, 60, 20, 0},
        {120, 0x100, 60, 3, 0},     // the flag is cleared
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string name = "rs" + std::to_string(n++) + ".dat";
        make_data_file(name, c.stored, c.stored_flag);
        ASSERT_EQ(reset_logging(install_.path("prot.log").c_str(), kLogWarning), 1);
        described_size = c.size;
        described_columns = c.columns;
        IsamTable table{};
        // The open table starts with the length stored in its file. The first call must change
        // both, so that the second finds no difference.
        table.record_length = c.stored;
        table.data_file = open_file(name);
        ASSERT_NE(table.data_file, nullptr);
        QueryObject entry{};
        entry.table = &table;
        begin_current();
        EXPECT_EQ(correct(&entry), 0);
        EXPECT_EQ(correct(&entry), 0) << "a corrected file is left alone";
        commit_current();
        EXPECT_EQ(table.record_length, c.size);
        close_file(table.data_file);
        // Read through a newly opened file after commit and close, so the checks see the stored
        // header and not the table in memory.
        const std::string header = header_of(name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
        EXPECT_EQ(load_le16(bytes + tblfmt::kDataRecordLength), c.size);
        EXPECT_EQ(load_le16(bytes + tblfmt::kDataCompressed), c.flag);
        set_logging_stat(nullptr, kLogError);
        // Two calls, one warning. The count goes by file name, so lines about the other cases'
        // files do not disturb it.
        EXPECT_EQ(warnings(install_.read_file("prot.log"), name), 1u);
    }
}

TEST_F(RecordSize, an_equal_record_size_writes_nothing) {
    // The stored flag 0x100 does not fit 80 bytes and 3 columns, for which a correction would
    // store 0. The header must still come back unchanged, so a differing flag alone causes no
    // write.
    make_data_file("same.dat", 80, 0x100);
    const std::string before = header_of("same.dat");
    ASSERT_EQ(reset_logging(install_.path("prot.log").c_str(), kLogWarning), 1);
    described_size = 80;
    described_columns = 3;
    IsamTable table{};
    table.record_length = 80;
    table.data_file = open_file("same.dat");
    ASSERT_NE(table.data_file, nullptr);
    QueryObject entry{};
    entry.table = &table;
    EXPECT_EQ(correct(&entry), 0) << "no transaction needed: nothing is written";
    EXPECT_EQ(correct_record_size(&entry), 0) << "no description: nothing is checked";
    close_file(table.data_file);
    EXPECT_EQ(header_of("same.dat"), before);
    set_logging_stat(nullptr, kLogError);
    EXPECT_EQ(warnings(install_.read_file("prot.log"), "same.dat"), 0u);
}

}  // namespace
}  // namespace qx::test

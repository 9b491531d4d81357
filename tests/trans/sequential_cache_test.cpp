// The sequential method: one moving window and the header buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log/error_registry.h"
#include "tests/trans/cache_walker.h"
#include "tests/trans/data_set_fixture.h"
#include "trans/cache/cache_internal.h"
#include "trans/devices/device_manager.h"

namespace qx {
namespace {

using test::CrashSim;
using test::walk_cache;

// Drives one unlogged set in sequential cache mode and compares what its window and header buffer
// hold with what reaches the disk. Bytes go in by cm_write, or by changing a buffer in place and
// marking it with cm_dirty, and come back through cm_fetch. Device read counts, the driver's
// journal and the file's own bytes show when a real read or write happened.
class SequentialCacheTest : public test::DataSetTest {
  protected:
    void SetUp() override {
        DataSetTest::SetUp();
        set_ = created_set("bulk.dat", 12);
        ASSERT_NE(set_, nullptr);
        ASSERT_EQ(rm_set_logging(set_->set_id, 0), 0);
        ASSERT_EQ(rm_set_cache_mode(set_->set_id, kCacheSequential), 0);
        mark_journal();
    }
    // Valid only while the set is in sequential mode: a switch to random leaves the cache pointer
    // null.
    SequentialCache* seq() { return static_cast<SequentialCache*>(set_->cache); }
    int write(uint32_t at, char c, uint32_t n) {
        std::vector<char> bytes(n, c);
        return cm_write(set_, at, kNoLog, kNoPosition, bytes.data(), n);
    }
    DataSet* set_ = nullptr;
};

// The writes join end to end from offset 16, so four quarters fit the window. The fifth does not:
// the window goes out as one write of 4 x quarter bytes at 16, then starts again holding the new
// quarter alone.
TEST_F(SequentialCacheTest, four_quarter_writes_stay_in_the_window_and_the_fifth_writes_it) {
    const uint32_t quarter = trans_settings.sequential_cache_size / 4;
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(write(16 + i * quarter, static_cast<char>('a' + i), quarter), 1);
    EXPECT_TRUE(writes_to("bulk.dat").empty());
    ASSERT_EQ(write(16 + 4 * quarter, 'e', quarter), 1);
    const std::vector<std::string> writes = writes_to("bulk.dat");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find(" 16 " + std::to_string(4 * quarter)), std::string::npos) << writes[0];
    EXPECT_EQ(seq()->window_position, 16 + 4 * quarter);
    EXPECT_EQ(seq()->window_length, quarter);
    EXPECT_TRUE(writes_to(log_path_part()).empty()) << "window writes never wait for the log";
    EXPECT_EQ(walk_cache(), "");
}

// The file ends at 120, so 50 bytes asked for at 100 find only 20. The error must carry the 50
// requested; under tolerant recovery the same fetch succeeds with a window of 20.
TEST_F(SequentialCacheTest, a_short_read_registers_the_position_and_length) {
    ASSERT_EQ(dev_write(set_->file, 0, std::string(120, 'f').data(), 120), 0);
    recovering_for_test(7, kRecoverNormal);  // check_restart stops the work
    EXPECT_EQ(cm_fetch(set_, 100, 50), nullptr);
    EXPECT_EQ(primary_error(tm_global_error), kSystemIoError);
    ErrorDescription description;
    ASSERT_EQ(get_error_description(tm_global_error, &description), 1);
    EXPECT_EQ(description.offset, 100);
    EXPECT_EQ(description.bytes, 50);
    recovering_for_test(7, kRecoverTolerant);
    uint8_t* bytes = cm_fetch(set_, 100, 50);
    ASSERT_NE(bytes, nullptr) << "check_restart lets the work go on";
    EXPECT_EQ(seq()->window_length, 20u);
    recovering_for_test(7, kRecoverNormal);
    // Offset 110 lies in the window (100 to 119), but the request runs to 159, so it needs another
    // read, which is short again.
    EXPECT_EQ(cm_fetch(set_, 110, 50), nullptr);
    recovering_for_test(7, 0);
}

TEST_F(SequentialCacheTest, a_request_longer_than_the_window_fails) {
    EXPECT_EQ(cm_fetch(set_, 16, trans_settings.sequential_cache_size + 1), nullptr);
    EXPECT_EQ(tm_global_error, kCacheNoMemory);
}

TEST_F(SequentialCacheTest, a_header_of_another_length_is_read_again) {
    ASSERT_EQ(dev_write(set_->file, 0, std::string(1024, 'h').data(), 1024), 0);
    const uint32_t read = dev_stat.bytes_read;
    ASSERT_NE(cm_fetch(set_, 0, 512), nullptr);
    EXPECT_EQ(cm_fetch(set_, 0, 512), seq()->header);
    EXPECT_EQ(dev_stat.bytes_read - read, 512u);
    uint8_t* header = cm_fetch(set_, 0, 1024);
    ASSERT_NE(header, nullptr);
    // The longer header is read whole, not just its missing half: 512 + 1024 = 1536 bytes.
    EXPECT_EQ(dev_stat.bytes_read - read, 1536u);
    EXPECT_EQ(header[1000], 'h');
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(SequentialCacheTest, header_and_window_agree_where_they_overlap) {
    ASSERT_NE(cm_fetch(set_, 0, 512), nullptr);
    ASSERT_EQ(write(256, 'w', 64), 1);  // the window starts inside the header
    EXPECT_EQ(seq()->header[256], 'w');
    ASSERT_EQ(write(0, 'H', 512), 1);
    uint8_t* window = cm_fetch(set_, 256, 64);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window[0], 'H');
    // In-place change of the window, marked: the header follows.
    window[1] = 'X';
    // The mark carries the direct change over to the header; without it the two buffers would
    // disagree about byte 257 when they are flushed.
    ASSERT_EQ(cm_dirty(set_, 256, kNoLog, kNoPosition), 1);
    EXPECT_EQ(seq()->header[257], 'X');
    ASSERT_EQ(flush_set_cache(set_), 1);
    const std::string on_disk = file_bytes("bulk.dat");
    EXPECT_EQ(on_disk[256], 'H');
    EXPECT_EQ(on_disk[257], 'X');
    EXPECT_EQ(on_disk[511], 'H');
}

TEST_F(SequentialCacheTest, blanks_zero_without_reading_and_switching_back_writes_everything) {
    ASSERT_EQ(dev_write(set_->file, 0, std::string(8192, 'o').data(), 8192), 0);
    const uint32_t read = dev_stat.bytes_read;
    uint8_t* bytes = cm_blank(set_, 4096, 100);
    // The file is full of 'o' here, so a zero byte with an unchanged read count proves that the
    // range was blanked in memory.
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[50], 0);
    EXPECT_EQ(dev_stat.bytes_read, read);
    std::memset(bytes, 'n', 100);
    ASSERT_EQ(cm_dirty(set_, 4096, kNoLog, kNoPosition), 1);
    ASSERT_EQ(rm_set_cache_mode(set_->set_id, kCacheRandom), 0);
    EXPECT_EQ(set_->cache, nullptr);
    EXPECT_EQ(file_bytes("bulk.dat").substr(4096, 100), std::string(100, 'n'));
    EXPECT_EQ(walk_cache(), "");
}

}  // namespace
}  // namespace qx

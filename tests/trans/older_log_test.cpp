// A log of the older coding (the fixture in tests/data/trans): read with ImageDelta,
// continued with it, and the header versions a reader accepts.
#include <fstream>
#include <iterator>

#include "tests/trans/system_fixture.h"
#include "tests/trans/old_log/older_log.h"
#include "trans/log/image_coding.h"

namespace qx::test {
namespace {

using namespace logfmt;
namespace old = older_log;

// Loads the generated log into fixture_ before each test, which then writes its own copy into the
// installation. One test activates the copy, reads its image and appends a transaction. The other
// patches magic and version in the header and checks only whether the header is accepted. Both
// image checks go through expect_decodes, which takes the lengths from the record itself.
class OlderLogTest : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/" + old::kFixture, std::ios::binary);
        fixture_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The last record ends at 352 and the two-byte end mark follows, so the file has 354
        // bytes. A fixture that cannot be opened gives an empty string and stops here, before the
        // test body runs.
        ASSERT_EQ(fixture_.size(), static_cast<size_t>(old::kEnd + 2));
    }

    // Both images decoded from a coded image record: undo onto the second image must
    // give the first, redo onto the first the second.
    static void expect_decodes(const uint8_t* record, const uint8_t* first, const uint8_t* second) {
        const int32_t length = static_cast<int32_t>(load_le32(record + kImageLength));
        // For the fixture's image the block is 64 bytes and the coding 22: skip 3 with 3 changed
        // words takes 14, skip 24 with 1 changed takes 6, and the final skip 1 with none takes 2.
        const int32_t coded = static_cast<int32_t>(load_le32(record + kImageCoded));
        const uint16_t type = load_le16(record + kType);
        std::vector<uint8_t> block(second, second + length);
        ASSERT_EQ(extract_image(kApplyFirstImage, block.data(), length, type, record + kImageData, coded), 1);
        EXPECT_EQ(std::memcmp(block.data(), first, static_cast<size_t>(length)), 0) << "undo";
        // extract_image works in place, so the block is reset; a failed undo then cannot disturb
        // the redo check.
        block.assign(first, first + length);
        ASSERT_EQ(extract_image(kApplySecondImage, block.data(), length, type, record + kImageData, coded), 1);
        EXPECT_EQ(std::memcmp(block.data(), second, static_cast<size_t>(length)), 0) << "redo";
    }

    std::string fixture_;
};

TEST_F(OlderLogTest, an_older_log_is_read_and_continued_in_its_own_coding) {
    install_.write_file("logs/AC000007.LOG", fixture_);
    // The restart file knows the log as activated, with its first checkpoint.
    FileDescriptorBlock fdb{};
    log_file_name(1, old::kRestartId, old::kLogNumber, &fdb);
    fdb.device = 1;
    DateTime when{};
    ASSERT_EQ(res_db_activate_log(&fdb, &when), 0);
    ASSERT_EQ(res_db_checkpoint(old::kRestartId, old::kLogNumber, 132), 0);
    ASSERT_EQ(rm_activate(old::kRestartId, old::kLogNumber), 0);
    LogSlot& s = log_file[1];
    EXPECT_EQ(s.coding, 0);
    // The commit at 324 is 28 bytes long, so new records continue at 352, where the end mark
    // stood.
    EXPECT_EQ(s.buffer_start, old::kEnd);
    EXPECT_EQ(s.last_record, old::kCommit);

    uint8_t first[old::kBlockLength];
    uint8_t second[old::kBlockLength];
    old::first_image(first);
    old::second_image(second);
    ResultCode error = 0;
    const uint8_t* stored = seq_read_log(s.reader, old::kImage, &error);
    ASSERT_NE(stored, nullptr) << error;
    EXPECT_EQ(load_le16(stored + kType), kUpdateImage);
    expect_decodes(stored, first, second);

    // New image records of this file are ImageDelta too: no NodeImage flags.
    ASSERT_EQ(rm_recover(7, 0), 0);
    const uint32_t set = add_set(9, 7);
    const TransactionHandle h = begin();
    int32_t position = -1, needed = 0;
    // The images are passed in reverse order, second before first, so the check at the end expects
    // them swapped too.
    ASSERT_EQ(log_update(kUpdateImage, slot_of(h), set, 4096, second, first, old::kBlockLength, &position, &needed),
              1);
    ASSERT_EQ(tm_commit(h), 0);
    ASSERT_EQ(flush_log(1), 0);
    int32_t end = 0;
    const auto records = walk_records("AC000007.LOG", &end);
    EXPECT_EQ(end, s.buffer_start);
    ASSERT_EQ(records.size(), 6u + 3u);  // the fixture's, a set record, the image, the commit
    // Indexes 0 to 5 are the fixture's records and 6 is the new set record, which puts the image
    // at 7.
    EXPECT_EQ(records[7].at, position);
    EXPECT_EQ(records[7].type, kUpdateImage);
    const std::string f = file("AC000007.LOG");
    // The comparison stops before the end mark, since appending starts at its offset.
    EXPECT_EQ(f.compare(0, static_cast<size_t>(old::kEnd), fixture_, 0, static_cast<size_t>(old::kEnd)), 0)
        << "the older records stay as they were";
    expect_decodes(reinterpret_cast<const uint8_t*>(f.data()) + position, second, first);
}

TEST_F(OlderLogTest, a_reader_accepts_version_1_of_the_current_magic_and_below_2_of_the_older) {
    // The accepted versions depend on the magic: version 0 passes with the older one but is
    // refused as too new with the current one. An unknown magic counts as corruption, even with
    // version 1.
    const struct {
        uint32_t magic;
        uint16_t version;
        ResultCode expected;
    } cases[] = {{kOldMagic, 0, 0},           {kOldMagic, 1, 0},           {kOldMagic, 2, kLogFileTooNew},
                 {kMagic, 1, 0},              {kMagic, 0, kLogFileTooNew}, {kMagic, 2, kLogFileTooNew},
                 {0x12345678, 1, kLogFileCorrupted}};
    for (const auto& c : cases) {
        // Each case patches a fresh copy, so no magic or version carries over.
        std::string bytes = fixture_;
        store_le32(bytes.data() + kHdrMagic, c.magic);
        store_le16(bytes.data() + kHdrVersion, c.version);
        install_.write_file("logs/V.LOG", bytes);
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, "V.LOG", old::kRestartId, old::kLogNumber, kCurrentStorage, kFileLog);
        fdb.device = 1;
        const int r = seq_lock_log(&fdb, kLockExclusive);
        ASSERT_GE(r, 0);
        ASSERT_EQ(seq_open_log(r, 4096), 0);
        ResultCode error = 0;
        const uint8_t* header = seq_log_read_header(r, &error);
        // The error counts only when no header came back; an expected 0 therefore means that a
        // header was returned.
        EXPECT_EQ(header == nullptr ? error : 0, c.expected) << std::hex << c.magic << " version " << c.version;
        seq_unlock_log(r);
    }
}

}  // namespace
}  // namespace qx::test

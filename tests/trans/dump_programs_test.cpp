// The dump programs on hand-made log and restart files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "tests/support/temp_install.h"
#include "tests/trans/dump_run.h"
#include "trans/log/image_coding.h"

namespace qx {
namespace {

using test::DumpRun;
using test::run_dump;

// Little-endian file images, built field by field.
struct Image {
    std::vector<unsigned char> bytes;
    // Appends n zero bytes and returns where they start, so fields a builder doesn't set read as
    // 0. Callers keep offsets, not pointers, because a later resize may move the bytes.
    size_t at(size_t n) {
        const size_t start = bytes.size();
        bytes.resize(start + n, 0);
        return start;
    }
    // Overwrites bytes that an earlier call of at() must already have appended.
    void u16(size_t offset, uint16_t v) { store_le16(bytes.data() + offset, v); }
    void u32(size_t offset, uint32_t v) { store_le32(bytes.data() + offset, v); }
    // Built from a range, so zero bytes inside the image don't cut the string short.
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// A log record of the given type and length; returns its offset.
size_t log_record(Image& log, uint16_t type, uint32_t length, int32_t previous) {
    const size_t r = log.at(length);
    log.u16(r, 0xA1A1);
    log.u16(r + 2, type);
    log.u32(r + 4, length);
    log.u32(r + 8, static_cast<uint32_t>(previous));
    // The trailer mark takes the last 2 bytes of the length, so the length must cover head, data
    // and trailer.
    log.u16(r + length - 2, 0xA2A2);
    return r;
}

// Builds five records at offsets 0, 132, 168, 232 and 260, with the end mark at 304. The tests
// below name these offsets as plain numbers, so changing any record length here shifts them.
Image sample_log() {
    Image log;
    // The first record has no predecessor and carries -1. The next one carries 0, the offset of
    // this header.
    const size_t h = log_record(log, 0x0A00, 132, -1);
    log.u16(h + 12, 1);
    log.u32(h + 16, 0x9A5BCD1E);
    log.u32(h + 20, 3);
    log.u32(h + 24, 17);
    std::memcpy(log.bytes.data() + h + 80, "qxserver", 8);
    const size_t begin = log_record(log, 0x0001, 36, 0);
    log.u32(begin + 12, static_cast<uint32_t>(begin));
    log.u32(begin + 16, 0xFFFFFFFF);
    log.u32(begin + 24, 0xFFFFFFFF);
    log.u32(begin + 28, 77);
    // The data starts at 40 and the trailer takes 2 bytes; adding 3 more and masking rounds up to
    // a multiple of 4. For 20 data bytes, 65 becomes 64.
    const size_t image = log_record(log, 0x3002, (20 + 45) & ~3u, static_cast<int32_t>(begin));
    log.u32(image + 12, static_cast<uint32_t>(begin));
    log.u32(image + 16, static_cast<uint32_t>(begin));
    log.u32(image + 28, 8192);
    log.u32(image + 32, 4096);
    log.u32(image + 36, 20);
    // NodeImage runs: words 5 and 6 changed (two compact runs), then a full run that
    // changes nothing.
    const unsigned char runs[20] = {1, 5, 1, 0, 2, 0, 1, 0, 3, 0, 4, 0, 0, 0, 20, 0, 0, 0, 0, 0};
    std::memcpy(log.bytes.data() + image + 40, runs, sizeof(runs));
    const size_t commit = log_record(log, 0x0200, 28, static_cast<int32_t>(image));
    log.u32(commit + 12, static_cast<uint32_t>(begin));
    log.u32(commit + 16, static_cast<uint32_t>(image));
    log.u32(commit + 20, 0xFFFFFFFF);
    const size_t checkpoint = log_record(log, 0x0500, 44, static_cast<int32_t>(commit));
    log.u32(checkpoint + 16, 132);
    // One entry follows at +36 and holds the offset of the begin record, which the dump shows as
    // "open 1: 132".
    log.u16(checkpoint + 34, 1);
    log.u32(checkpoint + 36, static_cast<uint32_t>(begin));
    const size_t end = log.at(2);
    log.u16(end, 0xA3A3);
    return log;
}

class DumpPrograms : public test::TempInstallTest {};

TEST_F(DumpPrograms, log_dump_prints_every_record_of_a_sound_log) {
    const Image log = sample_log();
    install_.write_file("A000017.LOG", log.text());
    const DumpRun run = run_dump("log_dump", install_.path("A000017.LOG"));
    EXPECT_EQ(run.status, 0) << run.output;
    // Each text is searched for on its own, so the order of the output isn't checked, only that
    // every piece is there.
    for (const char* expected : {"       0 file header length 132 version 1", "restart 3 log 17 server \"qxserver\"",
                                 "     132 begin type 0001 length 36 previous 0", " value 77",
                                 "     168 update image type 3002 length 64 previous 132",
                                 " block 8192 block length 4096 coded 20",
                                 "    compact run, words 5-5\n      first: 0001\n      second: 0002\n",
                                 "    compact run, words 6-6\n      first: 0003\n      second: 0004\n",
                                 "    full run, no change up to word 27\n", "    3 runs, 2 of 2048 words changed",
                                 "     232 commit type 0200 length 28 previous 168", " last delete -1",
                                 "     260 checkpoint type 0500 length 44", "open 1: 132",
                                 "     304 end mark; 5 records"}) {
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    }
}

TEST_F(DumpPrograms, log_dump_stops_at_the_first_bad_framing) {
    const Image log = sample_log();
    // Offsets are written as record start plus field. For example, 232 + 26 is the first trailer
    // byte of the 28-byte commit record, and 168 + 32 turns the block length 4096 into 4097.
    // Keeping 270 bytes leaves 10 of the 44 bytes of the record at 260.
    const struct {
        const char* what;
        size_t cut;       // bytes kept (0: all)
        size_t poke;      // offset changed (0: none)
        const char* expected;
    } cases[] = {
        {"torn last record", 270, 0, "bad framing at offset 260"},
        {"broken trailer", 0, 232 + 26, "bad framing at offset 232: no trailer"},
        {"no end mark", 304, 0, "bad framing at offset 304: no end mark"},
        {"wrong previous position", 0, 168 + 8, "bad framing at offset 168: previous position"},
        {"image run longer than its data", 0, 168 + 40 + 12 + 5, "bad framing at offset 168: image run data cut short"},
        {"odd block length", 0, 168 + 32, "bad framing at offset 168: odd block length"},
    };
    for (const auto& c : cases) {
        // Every case damages a fresh copy, so an earlier change can't cause a later message.
        Image copy = log;
        if (c.cut != 0) copy.bytes.resize(c.cut);
        // Flipping one bit changes the byte whatever it held before.
        if (c.poke != 0) copy.bytes[c.poke] ^= 0x01;
        install_.write_file("bad.log", copy.text());
        const DumpRun run = run_dump("log_dump", install_.path("bad.log"));
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << c.what << "\n" << run.output;
    }
}

TEST_F(DumpPrograms, log_dump_decodes_deflated_node_images_and_the_older_coding) {
    // The log's own coder: words 100-499 of a zero block changed, deflated.
    std::vector<uint8_t> first(4096, 0), second(4096, 0);
    // Words are 2 bytes, so this fills bytes 200 to 999 and gives the 400 changed words expected
    // below.
    for (int w = 100; w < 500; ++w) store_le16(second.data() + 2 * w, 0x5A5A);
    std::vector<uint8_t> coded(8192);
    uint16_t type = 0x3002;
    // The type is passed by address because the coder marks in it how the data was coded. The
    // record below must carry the updated value, not 0x3002.
    const int32_t n = compress_node(&type, coded.data(), static_cast<int32_t>(coded.size()), first.data(),
                                    second.data(), 4096, 0);
    // A result of 0 or less would make no usable length in the casts that follow.
    ASSERT_GT(n, 0);
    ASSERT_NE(type & 0x4000, 0) << "deflated";
    Image log;
    const size_t h = log_record(log, 0x0A00, 132, -1);
    log.u16(h + 12, 1);
    log.u32(h + 16, 0x9A5BCD1E);
    // Same rounding as in sample_log: 40 bytes before the data, n coded bytes, padding and the
    // 2-byte trailer. The previous offset is 0, that of the header.
    const size_t image = log_record(log, type, (static_cast<uint32_t>(n) + 45) & ~3u, 0);
    log.u32(image + 12, static_cast<uint32_t>(image));
    log.u32(image + 16, 0xFFFFFFFF);
    log.u32(image + 24, 0xFFFFFFFF);
    log.u32(image + 32, 4096);
    // The exact coded length, since the record length alone also counts the padding.
    log.u32(image + 36, static_cast<uint32_t>(n));
    std::memcpy(log.bytes.data() + image + 40, coded.data(), static_cast<size_t>(n));
    log.u16(log.at(2), 0xA3A3);
    install_.write_file("deflated.log", log.text());
    DumpRun run = run_dump("log_dump", install_.path("deflated.log"));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* expected : {"    deflated ", "    full run, words 100-499\n", "second: 5a5a 5a5a",
                                 "400 of 2048 words changed"}) {
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    }

    // This log comes from the test data directory and is not built here. Its header has another
    // magic, and its runs are printed without "compact" or "full".
    run = run_dump("log_dump", std::string(QX_TEST_DATA_DIR) + "/trans/older.log");
    EXPECT_EQ(run.status, 0) << run.output;
    // Words 3-5 and word 30 make the 4 changed words, so the third run changes nothing.
    for (const char* expected : {"magic 9a5bcd0e", "    run, words 3-5\n      first: 0103 0104 0105\n"
                                                   "      second: e003 e004 e005\n",
                                 "    run, words 30-30\n", "3 runs, 4 of 32 words changed", "end mark; 6 records",
                                 "stamp 4660 descriptor database 7 group 0 purpose 0 type 0 file \"older.dat\""}) {
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    }
}

// Appends the head only and leaves length and time stamp 0. The items come next, then
// finish_record.
size_t restart_record(Image& file, uint16_t kind, uint32_t previous) {
    const size_t r = file.at(24);
    file.u16(r, 0xA1A1);
    file.u16(r + 2, kind);
    file.u32(r + 4, previous);
    return r;
}
void finish_record(Image& file, size_t r) {
    // Counts from the record's head to the end of the file, so it must run after the last item and
    // before the next record is begun.
    file.u32(r + 8, static_cast<uint32_t>(file.bytes.size() - r));
}
// Returns the offset of the data, 4 past the item head. The length is stored as given and must be
// a multiple of 4, or the dump rejects the item.
size_t plain_item(Image& file, uint16_t tag, uint16_t length) {
    const size_t i = file.at(4 + length);
    file.u16(i, tag);
    file.u16(i + 2, length);
    return i + 4;
}

// Builds a header at 0 (172 bytes), a log record at 172 (120 bytes) and a checkpoint at 292 (44
// bytes), then the end mark at 336.
Image sample_restart() {
    Image file;
    const size_t header = restart_record(file, 1, 0);
    const size_t data = plain_item(file, 0x1001, 144);
    std::memcpy(file.bytes.data() + data + 24, "qxserver", 8);
    file.u32(data + 76, 0x9A5AAA0A);
    finish_record(file, header);
    // 172 is the length of the header record: head 24, item head 4 and data 144. It has to follow
    // any change to that item.
    const size_t log = restart_record(file, 3, 172);
    size_t item = plain_item(file, 0x1002, 8);
    file.u32(item, 1);
    file.u32(item + 4, 2);
    // Left all zero: the dump has no fields to print for this tag, but must step over it to reach
    // the next item.
    plain_item(file, 0x1003, 20);
    item = plain_item(file, 0x1005, 12);
    file.u32(item, 1);
    file.u32(item + 4, 2);
    file.u16(item + 10, 3);
    const size_t list = file.at(4);
    file.u16(list, 0x2001);
    // This is the offset of the entry's head, unlike what plain_item returns, so the data fields
    // below add 4.
    const size_t entry = file.at(4 + 32);
    file.u16(entry, 0x3000);
    file.u16(entry + 2, 32);
    file.u32(entry + 4, 7);
    file.u16(entry + 4 + 10, 8);
    // Its length stays 0, which ends the list.
    const size_t last = file.at(4);
    file.u16(last, 0x3000);
    finish_record(file, log);
    // Taken before the checkpoint is appended, as the size would otherwise count that record's
    // head too.
    const uint32_t log_length = static_cast<uint32_t>(file.bytes.size() - log);
    const size_t checkpoint = restart_record(file, 6, log_length);
    item = plain_item(file, 0x1002, 8);
    file.u32(item, 1);
    file.u32(item + 4, 2);
    item = plain_item(file, 0x1004, 4);
    file.u32(item, 4096);
    finish_record(file, checkpoint);
    file.u16(file.at(2), 0xA3A3);
    return file;
}

TEST_F(DumpPrograms, restart_dump_prints_records_items_and_lists) {
    const Image file = sample_restart();
    install_.write_file("RESTART.SQL", file.text());
    const DumpRun run = run_dump("restart_dump", install_.path("RESTART.SQL"));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* expected : {"       0 header kind 1 length 172 previous 0", "server \"qxserver\" magic 9a5aaa0a",
                                 "     172 log activated kind 3", "log restart 1 number 2",
                                 "location database 1 group 2 purpose 0 type 3", "list 2001",
                                 "device 7 medium 0 description 8 bytes", "checkpoint kind 6",
                                 "offset 4096", "end mark; 3 records"}) {
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    }
}

TEST_F(DumpPrograms, restart_dump_stops_at_a_torn_last_record) {
    Image file = sample_restart();
    // Steps back over the 2-byte end mark and the 44-byte checkpoint: 338 - 2 - 44 gives 292.
    const size_t checkpoint_start = file.bytes.size() - 2 - (24 + 12 + 8);
    // Dropping 10 bytes removes the end mark and the last 8 bytes of the checkpoint. Its head
    // stays whole, so the dump fails on a length that runs past the file's end.
    file.bytes.resize(file.bytes.size() - 10);
    install_.write_file("RESTART.SQL", file.text());
    const DumpRun run = run_dump("restart_dump", install_.path("RESTART.SQL"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("bad framing at offset " + std::to_string(checkpoint_start)), std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace qx

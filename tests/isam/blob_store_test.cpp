// Blob files as files: creation, ids, pieces, the rename fallback, copies and the data
// server's blob reader.
#include <sys/stat.h>

#include <cstring>

#include "common/time/clock.h"
#include "isam/blobs/blob_store.h"
#include "tests/isam/blob_fixture.h"
#include "values/conversion_control.h"
#include "trans/files/system_files.h"
#include "values/conversion_matrix.h"

namespace qx::test {
namespace {

using BlobFiles = BlobStoreTest;

// The id new_blob tries after n earlier tries since the store's start, by the rule
// of ids: seconds since (1997-01-01 + start tick) in bits 0-18, the counter (start
// tick + tries) above.
uint32_t id_after(uint32_t start_tick, uint32_t tries) {
    // The start tick counts twice: it moves the origin of the seconds forward and it seeds the
    // counter. The current time is read when this helper runs, so the result matches an id made
    // earlier only while the seconds have not moved on in between.
    DateTime origin{};
    origin.date = {1997, 1, 1};
    DateTime now{};
    get_datetime(&now);
    const uint32_t start = static_cast<uint32_t>(get_datetime_in_seconds(&origin)) + start_tick;
    const uint32_t seconds = static_cast<uint32_t>(get_datetime_in_seconds(&now)) - start;
    // The seconds wrap at 2^19 and the counter keeps the 13 bits above them. With start tick 3,
    // one earlier try and 10 seconds elapsed, the id is 4 << 19 | 10 = 2097162.
    return (seconds & 0x7FFFF) | (start_tick + tries) << 19;
}

TEST_F(BlobFiles, a_new_blob_is_a_temporary_file_and_a_queued_reference) {
    const std::string bytes = pattern(1000);
    BlobReference r{};
    // The first 1000 is the length of the whole blob, the second the size of the piece written at
    // once, so here creation leaves nothing to add.
    ASSERT_EQ(new_blob(&r, 7, 1000, bytes.data(), 1000), 0);
    EXPECT_EQ(blob_ref_following(r), 62);
    EXPECT_EQ(blob_ref_kind(r), 2);
    EXPECT_EQ(blob_ref_length(r), 1000u);
    EXPECT_EQ(blob_ref_reserved(r), 0u);
    EXPECT_EQ(blob_ref_database(r), 7u);
    EXPECT_EQ(blob_ref_id(r), id_after(clock_.now(), 0));
    EXPECT_EQ(blob_ref_temporary(r), 1);
    EXPECT_EQ(blob_ref_header_size(r), 0);
    // Bytes 24 to 63, the rest of the 64-byte reference, must be zero. The queue check below
    // compares all 64 bytes, so stray content there would matter.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes) + 24, 40), std::string(40, '\0'));
    // Big-endian on the wire: the length 1000 reads 00 00 03 E8.
    EXPECT_EQ(r.bytes[6], 0x03);
    EXPECT_EQ(r.bytes[7], 0xE8);

    ASSERT_TRUE(has_file(blob_ref_id(r), true));
    EXPECT_FALSE(has_file(blob_ref_id(r), false));
    EXPECT_EQ(contents(blob_ref_id(r), true), bytes);
    struct stat st{};
    ASSERT_EQ(::stat(install_.path(blob_file(blob_ref_id(r), true)).c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::vector<BlobQueueEntry> q = queued();
    ASSERT_EQ(q.size(), 1u);
    // new_blob was given no transaction, so the queued reference belongs to none until a row takes
    // the blob.
    EXPECT_EQ(q[0].transaction, kNoTransaction);
    EXPECT_EQ(q[0].database, 7);
    EXPECT_EQ(std::memcmp(q[0].reference.bytes, r.bytes, 64), 0);
}

TEST_F(BlobFiles, ids_skip_those_taken_under_either_name_on_any_device) {
    const uint32_t start = clock_.now();
    // The next two ids are taken: the first as a permanent file on one device, the
    // second as a temporary one on the other.
    const uint32_t first = id_after(start, 0);
    // Both expected ids are computed before any blob is made. They differ in the counter part by
    // one, which is how a retry moves on from a taken id.
    const uint32_t second = id_after(start, 1);
    char folder[64];
    // The folder is named after the top eight bits of the id in hex: an id of 0x05280001 lies in
    // "blob05". It is built anew for the second id, whose top bits may differ.
    std::snprintf(folder, sizeof(folder), "dev2/sales/SysBlobs/blob%02x/", first >> 24);
    install_.write_file(folder + blob_name(first, false), "another row's blob");
    std::snprintf(folder, sizeof(folder), "dev1/sales/SysBlobs/blob%02x/", second >> 24);
    install_.write_file(folder + blob_name(second, true), "a client's blob");

    const BlobReference r = make_blob("fresh");
    // Two taken ids cost two tries, so the third candidate wins. The reads below show that neither
    // existing file was overwritten on the way.
    EXPECT_EQ(blob_ref_id(r), id_after(start, 2));
    EXPECT_EQ(contents(first, false), "another row's blob");
    EXPECT_EQ(contents(second, true), "a client's blob");
    EXPECT_EQ(read_all(r), "fresh");
}

TEST_F(BlobFiles, pieces_are_written_and_read_at_their_offsets) {
    BlobReference r{};
    // The blob is declared 300 bytes long but gets 4 at creation; the other pieces arrive through
    // write_blob at their own offsets.
    ASSERT_EQ(new_blob(&r, 7, 300, "head", 4), 0);
    ASSERT_EQ(write_blob(&r, 7, 100, 5, "hello"), 0);
    // This piece ends exactly at the declared length, 295 + 5 = 300, which is why the file below
    // has 300 bytes although the gaps were not written.
    ASSERT_EQ(write_blob(&r, 7, 295, 5, "tail!"), 0);
    int64_t size = -1;
    char piece[5];
    ASSERT_EQ(read_blob(&r, 7, &size, 100, 5, piece), 0);
    EXPECT_EQ(std::string(piece, 5), "hello");
    EXPECT_EQ(size, 300);
    // The size pointer may be null when the caller does not need the blob's length.
    ASSERT_EQ(read_blob(&r, 7, nullptr, 0, 4, piece), 0);
    EXPECT_EQ(std::string(piece, 4), "head");
    const std::string file = contents(blob_ref_id(r), true);
    ASSERT_EQ(file.size(), 300u);
    EXPECT_EQ(file.substr(295), "tail!");
}

TEST_F(BlobFiles, a_permanent_blob_is_never_written) {
    BlobReference r = make_blob("row data");
    begin_current();
    // insert_blob takes the reference by pointer because it changes it: after the commit the
    // temporary flag is clear and the file bears its permanent name.
    ASSERT_EQ(insert_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    ASSERT_EQ(blob_ref_temporary(r), 0);
    EXPECT_EQ(write_blob(&r, 7, 0, 3, "XXX"), kFunctionNotImplemented);
    EXPECT_EQ(contents(blob_ref_id(r), false), "row data");
    EXPECT_FALSE(has_file(blob_ref_id(r), true));
    // A reference still flagged temporary reaches only the ".tmp" name: no fallback.
    BlobReference stale = r;
    // The flag alone decides which name write_blob opens. Setting it by hand imitates a client
    // that kept its reference from before the insert.
    set_blob_ref_temporary(stale, 1);
    const ResultCode code = write_blob(&stale, 7, 0, 3, "XXX");
    EXPECT_EQ(primary_error(code), kSystemIoError);
    EXPECT_EQ(contents(blob_ref_id(r), false), "row data");
}

TEST_F(BlobFiles, a_reader_finds_a_file_renamed_meanwhile_under_the_other_name) {
    BlobReference r = make_blob("moved");
    const BlobReference before = r;  // the reader's copy, still ".tmp"
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    // The old copy says temporary while the file is already permanent, so the read succeeds
    // through the other name.
    EXPECT_EQ(read_all(before), "moved");
    BlobReference permanent_view = before;
    set_blob_ref_temporary(permanent_view, 0);
    begin_current();
    // The opposite direction: deleting takes the file back to its temporary name, and a reference
    // flagged permanent must still reach the bytes.
    ASSERT_EQ(delete_blob(fake_process().transaction, &r, 7), 0);
    commit_current();
    EXPECT_EQ(read_all(permanent_view), "moved");
}

TEST_F(BlobFiles, file_errors_are_system_io_errors_naming_the_file) {
    const BlobReference r = make_blob("short");
    char buffer[16];
    // The blob holds 5 bytes and 16 are asked for. A short read is an error here, not a partial
    // success.
    const ResultCode past_end = read_blob(&r, 7, nullptr, 0, 16, buffer);
    EXPECT_EQ(primary_error(past_end), kSystemIoError);
    ErrorDescription described;
    ASSERT_EQ(get_error_description(past_end, &described), 1);
    EXPECT_NE(std::string(described.file_name).find(blob_name(blob_ref_id(r), true)), std::string::npos)
        << described.file_name;

    BlobReference missing = r;
    // Only one blob was made, so the next id names no file under either name, and the system error
    // is ENOENT.
    set_blob_ref_id(missing, blob_ref_id(r) + 1);
    const ResultCode absent = read_blob(&missing, 7, nullptr, 0, 1, buffer);
    EXPECT_EQ(primary_error(absent), kSystemIoError);
    EXPECT_EQ(system_error(absent), ENOENT);
}

TEST_F(BlobFiles, a_copy_is_a_new_temporary_blob_of_the_same_bytes) {
    const std::string bytes = pattern(70000, 3);  // three pieces of at most 32000
    BlobReference r = make_blob(bytes);
    // copy_blob replaces the reference in place, so the original id must be saved before the call.
    const uint32_t original = blob_ref_id(r);
    ASSERT_EQ(copy_blob(&r, 7), 0);
    EXPECT_NE(blob_ref_id(r), original);
    EXPECT_EQ(blob_ref_temporary(r), 1);
    EXPECT_EQ(blob_ref_length(r), 70000u);
    EXPECT_EQ(contents(blob_ref_id(r), true), bytes);
    EXPECT_EQ(contents(original, true), bytes);
    // The original and its copy are both temporary and each has its own queue entry.
    EXPECT_EQ(queued().size(), 2u);
}

// The length argument goes in as the buffer's capacity and comes back as the bytes left from the
// offset on, not as the bytes delivered. Capacity 40 at offset 0 of 100 bytes delivers 40, returns
// 100 and reports truncation; an offset at or past the end delivers nothing and is no error.
TEST_F(BlobFiles, the_blob_reader_delivers_what_fits_and_tells_what_remains) {
    const std::string bytes = pattern(100, 5);
    const BlobReference r = make_blob(bytes);
    struct Case {
        uint32_t offset;
        uint32_t capacity;
        uint32_t delivered;
        uint32_t remaining;
        int16_t code;
    };
    const Case cases[] = {
        {0, 100, 100, 100, 0},  {0, 40, 40, 100, kValueTruncated}, {60, 40, 40, 40, 0},
        {90, 40, 10, 10, 0},    {99, 1, 1, 1, 0},                  {100, 10, 0, 0, 0},
        {250, 10, 0, 0, 0},     {10, 0, 0, 90, kValueTruncated},
    };
    for (const Case& c : cases) {
        // Four extra '#' bytes stand behind the capacity, so a write past the end of the buffer
        // shows up in the last check.
        std::string out(c.capacity + 4, '#');
        uint32_t length = c.capacity;
        EXPECT_EQ(get_ds_blob_data(r.bytes, c.offset, out.data(), &length), c.code) << c.offset << "/" << c.capacity;
        EXPECT_EQ(length, c.remaining) << c.offset << "/" << c.capacity;
        // The offset is clamped to 100 because substr throws when it starts past the end, as it
        // would for offset 250.
        EXPECT_EQ(out.substr(0, c.delivered), bytes.substr(std::min<size_t>(c.offset, 100), c.delivered));
        EXPECT_EQ(out.substr(c.delivered), std::string(c.capacity + 4 - c.delivered, '#'));
    }
}

TEST_F(BlobFiles, a_longchar_value_converts_to_char_through_the_installed_reader) {
    const BlobReference r = make_blob("hello blob");
    // The reader is a shared setting, so it is saved and put back before the expectations run, and
    // later tests find it as it was.
    const BlobReader saved = cc.blob_reader;
    cc.blob_reader = &get_ds_blob_data;
    uint8_t dest_null = 0;
    uint8_t src_null = 0;
    char out[6] = {};
    const int32_t code =
        convert(make_type_word(kTypeChar, 0, 5), &dest_null, out, make_type_word(kTypeLongchar, 0, 64), &src_null, r.bytes);
    cc.blob_reader = saved;
    // "hello blob" has 10 characters and the destination takes 5, so the conversion fills it and
    // reports the truncation.
    EXPECT_EQ(code, kValueTruncated);
    EXPECT_EQ(std::string(out, 5), "hello");
}

TEST_F(BlobFiles, the_file_header_writes_nothing) {
    const BlobReference r = make_blob("abc");
    SystemFile file{};
    ASSERT_EQ(open_blob(&file, &r, 7), 0);
    // write_header reports success without touching the file: a blob file is its bytes from offset
    // 0, and a header would shift them.
    EXPECT_EQ(write_header(&file), 0);
    EXPECT_EQ(close_system_file(&file), 0);
    EXPECT_EQ(contents(blob_ref_id(r), true), "abc");
}

}  // namespace
}  // namespace qx::test

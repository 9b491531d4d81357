/*
 * Maps host files through the client blob calls as AppleSingle views, where one stream carries a
 * header, the resource fork and then the data fork. Each test puts files into a temporary install,
 * maps a blob onto a path, reads or writes the stream through the blob, and then looks at the host
 * files. Written content is compared on disk only after CLFlushBlob, which splits a recognised
 * stream into the plain file and a side file of the same name under ".AppleDouble". Streams that
 * don't parse as AppleSingle, flag combinations and partial writes are covered too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/blobs/apple_single_view.h"
#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store.h"
#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "tests/client/blobs/blob_test_support.h"
#include "tests/support/temp_install.h"

namespace qx::client {
namespace {

using test_support::owned;
using test_support::read_all;
using test_support::side_file;

// Does no bounds check: at + 4 must not exceed the string's size, so tests assert a stream's
// length before reading from it.
uint32_t be32(const std::string& s, size_t at) {
    return load_be32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// The descriptor of `id` in a header: {offset, length}; {0, 0} when absent.
std::pair<uint32_t, uint32_t> entry(const std::string& header, uint32_t id) {
    // The count is the 16-bit word at byte 24 and the 12-byte descriptors follow from byte 26, as
    // id, offset, length. The second one (i = 1) thus has its id at 38, its offset at 42 and its
    // length at 46.
    const uint32_t count = load_be16(reinterpret_cast<const uint8_t*>(header.data()) + 24);
    for (uint32_t i = 0; i < count; ++i) {
        if (be32(header, 26 + 12 * i) == id) return {be32(header, 30 + 12 * i), be32(header, 34 + 12 * i)};
    }
    return {0, 0};
}

// The page cache is set up before the blob manager and taken down after it. Tests drop their own
// blobs with CLDeRefBlob before TearDown.
class AppleSingleView : public test::TempInstallTest {
  protected:
    void SetUp() override {
        CLInitBlobCache();
        ASSERT_EQ(CLInitBlobManager(), 0);
    }
    void TearDown() override {
        CLExitBlobManager();
        CLExitBlobCache();
    }
    // Creates a blob and maps it onto a path inside the install; the caller releases the returned
    // id. The check is an EXPECT because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    int32_t mapped(const std::string& name, uint8_t flags) {
        int16_t error = 0;
        const int32_t id = CLNewBlob(&error);
        EXPECT_EQ(CLMapBlob(id, owned(install_.path(name)), flags), 0);
        return id;
    }
};

TEST_F(AppleSingleView, a_host_file_with_a_fork_reads_as_a_stream_and_writes_back_the_same) {
    const std::string data = "the data fork of the file";
    const std::string fork = "RSRC-fork-bytes";
    // The third date is 0x80000000, the value that stands for an unknown date, so it has to
    // survive the trip like an ordinary one.
    const uint32_t dates[4] = {1000, 2000, 0x80000000u, 3000};
    install_.write_file("a/report.txt", data);
    install_.write_file("a/.AppleDouble/report.txt", side_file(fork, dates));

    const int32_t view = mapped("a/report.txt", kBlobAppleSingle | kBlobRead);
    const std::string stream = read_all(view);
    ASSERT_EQ(stream.size(), kAppleHeaderSize + fork.size() + data.size());
    EXPECT_EQ(be32(stream, 0), 0x00051600u);
    EXPECT_EQ(be32(stream, 4), 0x00020000u);
    EXPECT_EQ(entry(stream, 3), (std::pair<uint32_t, uint32_t>{122, 10}));
    EXPECT_EQ(stream.substr(122, 10), "report.txt");
    EXPECT_EQ(entry(stream, 8).first, 226u);
    EXPECT_EQ(entry(stream, 2), (std::pair<uint32_t, uint32_t>{278, static_cast<uint32_t>(fork.size())}));
    // With the 15-byte fork at 278, the data fork starts at 293 and its 25 bytes end the stream at
    // 318.
    EXPECT_EQ(entry(stream, 1).first, 278 + fork.size());
    EXPECT_EQ(stream.substr(278, fork.size()), fork);
    EXPECT_EQ(stream.substr(278 + fork.size()), data);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(be32(stream, 226 + 4 * i), dates[i]) << "date " << i;

    install_.write_file("b/other.txt", "");  // the folder of the copy
    const int32_t copy = mapped("b/copy.txt", kBlobAppleSingle | kBlobCreate | kBlobWrite | kBlobEmpty);
    ASSERT_EQ(CLWriteBlob(copy, 0, static_cast<uint32_t>(stream.size()), stream.data()), 0);
    ASSERT_EQ(CLFlushBlob(copy), 0);
    EXPECT_EQ(install_.read_file("b/copy.txt"), data);
    const std::string side = install_.read_file("b/.AppleDouble/copy.txt");
    ASSERT_GE(side.size(), kAppleHeaderSize);
    EXPECT_EQ(be32(side, 0), 0x00051607u);
    // Offsets in the side file are taken from its own descriptors, so the check doesn't depend on
    // it being laid out like the stream.
    const auto rsrc = entry(side, 2);
    EXPECT_EQ(side.substr(rsrc.first, rsrc.second), fork);
    const auto when = entry(side, 8);
    ASSERT_EQ(when.second, 16u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(be32(side, when.first + 4 * i), dates[i]) << "date " << i;
    CLDeRefBlob(view);
    CLDeRefBlob(copy);
}

TEST_F(AppleSingleView, streams_that_are_not_apple_single_are_written_unchanged) {
    // Not the magic; a count running past the bytes; a fork before the descriptors end.
    std::string bad_count(40, '\0');
    store_be32(reinterpret_cast<uint8_t*>(bad_count.data()), 0x00051600);
    // 3000 descriptors would end at 26 + 12 * 3000 = 36026, far past the 40 bytes present.
    store_be16(reinterpret_cast<uint8_t*>(bad_count.data()) + 24, 3000);
    std::string early_fork(60, 'f');
    auto* e = reinterpret_cast<uint8_t*>(early_fork.data());
    // Only the 38 bytes of header and single descriptor are cleared; the other 22 stay 'f'.
    std::memset(e, 0, 38);
    store_be32(e, 0x00051600);
    store_be16(e + 24, 1);
    store_be32(e + 26, 1);
    // The data fork claims bytes 10 to 29, which fit in the 60 bytes but begin before the
    // descriptors end at 38. Only the start makes this stream invalid.
    store_be32(e + 30, 10);
    store_be32(e + 34, 20);
    const std::string cases[] = {"plain text, not a stream", bad_count, early_fork};
    int n = 0;
    for (const std::string& bytes : cases) {
        const std::string name = "plain" + std::to_string(n++) + ".dat";
        const int32_t id = mapped(name, kBlobAppleSingle | kBlobCreate | kBlobWrite | kBlobEmpty);
        ASSERT_EQ(CLWriteBlob(id, 0, static_cast<uint32_t>(bytes.size()), bytes.data()), 0);
        ASSERT_EQ(CLFlushBlob(id), 0);
        EXPECT_EQ(install_.read_file(name), bytes) << name;
        // An unrecognised stream has no fork or dates to keep, so its bytes go whole into the file
        // and no side file appears.
        EXPECT_FALSE(install_.exists(".AppleDouble/" + name));
        CLDeRefBlob(id);
    }
}

TEST_F(AppleSingleView, reading_a_view_creates_no_side_file_and_an_emptied_file_reads_zeros) {
    install_.write_file("plain.txt", "abc");
    const int32_t id = mapped("plain.txt", kBlobAppleSingle | kBlobRead);
    const std::string stream = read_all(id);
    ASSERT_EQ(stream.size(), kAppleHeaderSize + 3);
    EXPECT_EQ(entry(stream, 2), (std::pair<uint32_t, uint32_t>{278, 0}));
    EXPECT_EQ(stream.substr(278), "abc");
    EXPECT_EQ(be32(stream, 226), 0x80000000u);  // no side file: dates unknown
    EXPECT_FALSE(install_.exists(".AppleDouble"));

    // Maps the same blob again onto the same file, now with kBlobEmpty, so nothing of the view
    // read above may show through.
    ASSERT_EQ(CLMapBlob(id, owned(install_.path("plain.txt")), kBlobAppleSingle | kBlobWrite | kBlobEmpty), 0);
    // 300 bytes reach past the 281 of the earlier view, and the 'x' fill shows that the read
    // itself stored the zeros.
    char page[300];
    std::memset(page, 'x', sizeof page);
    ASSERT_EQ(CLReadBlob(id, 0, sizeof page, page), 0);
    EXPECT_EQ(std::string(page, sizeof page), std::string(sizeof page, '\0'));
    CLDeRefBlob(id);
}

// Whatever flags open the view (with or without 0x10, with or without 0x04), a stream
// written from its start replaces the file: bytes without the AppleSingle magic become
// its data exactly, an AppleSingle stream its forks; the written bytes read back
// before the flush and the file keeps nothing of its old content.
TEST_F(AppleSingleView, a_stream_written_from_the_start_replaces_the_file_whatever_the_flags) {
    // Longer than the 11 bytes of data either replacement leaves, so a file that wasn't cut short
    // would show a tail of it.
    const std::string old_content = "the old content of the file, longer than what replaces it";
    const std::string hello = "hello world";
    install_.write_file("source.txt", "forked data");
    const int32_t source = mapped("source.txt", kBlobAppleSingle | kBlobRead);
    const std::string stream = read_all(source);  // an AppleSingle stream of the data
    CLDeRefBlob(source);
    // source.txt has no side file, so the fork is empty and the 11 data bytes follow the header
    // directly.
    ASSERT_EQ(stream.size(), kAppleHeaderSize + 11);
    const uint8_t flag_sets[] = {
        kBlobAppleSingle | kBlobRead | kBlobCreate,                           // 0x43
        kBlobAppleSingle | kBlobRead | kBlobWrite | kBlobCreate,              // 0x47
        kBlobAppleSingle | kBlobRead | kBlobCreate | kBlobEmpty,              // 0x53
    };
    int n = 0;
    for (const uint8_t flags : flag_sets) {
        for (const bool exists : {true, false}) {
            // Pointers let the checks below tell the two streams apart by address. Three flag
            // sets, two file states and two streams give twelve files, f0.txt to f11.txt.
            for (const std::string* written : {&hello, &stream}) {
                const std::string name = "f" + std::to_string(n++) + ".txt";
                SCOPED_TRACE(name + " flags " + std::to_string(flags) + (exists ? " over a file" : " new") +
                             (written == &hello ? " plain" : " AppleSingle"));
                if (exists) install_.write_file(name, old_content);
                const int32_t id = mapped(name, flags);
                // This must succeed even for 0x43, which lacks the kBlobWrite bit.
                ASSERT_EQ(CLWriteBlob(id, 0, static_cast<uint32_t>(written->size()), written->data()), 0);
                EXPECT_EQ(read_all(id), *written) << "read back before the flush";
                ASSERT_EQ(CLFlushBlob(id), 0);
                EXPECT_EQ(install_.read_file(name), written == &hello ? hello : std::string("forked data"));
                CLDeRefBlob(id);
            }
        }
    }
    // A first write elsewhere than the start changes the view in place: the data fork
    // keeps its length.
    install_.write_file("patched.txt", "abcdefgh");
    const int32_t id = mapped("patched.txt", kBlobAppleSingle | kBlobRead | kBlobWrite);
    const std::string view = read_all(id);
    ASSERT_EQ(view.size(), kAppleHeaderSize + 8);
    // There is no fork, so data byte 2 lies at header size + 2 and "XY" replaces "cd". The write
    // doesn't start at 0, so the header and the other six data bytes stay.
    ASSERT_EQ(CLWriteBlob(id, kAppleHeaderSize + 2, 2, "XY"), 0);
    ASSERT_EQ(CLFlushBlob(id), 0);
    EXPECT_EQ(install_.read_file("patched.txt"), "abXYefgh");
    CLDeRefBlob(id);
}

}  // namespace
}  // namespace qx::client

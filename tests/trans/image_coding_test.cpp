// NodeImage and ImageDelta coding: both images decode back exactly, the sizes of the
// documented cases, and corrupt codings leave the block as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "trans/log/image_coding.h"
#include "trans/log/log_format.h"
#include "trans/manager/transaction_manager.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

void put_word(Bytes& b, size_t index, uint16_t value) {
    store_le16(b.data() + 2 * index, value);
}

struct Coded {
    Bytes data;
    int32_t length;
    uint16_t type;
};

Coded code_node(const Bytes& first, const Bytes& second, int file_type, int32_t capacity = 0,
                uint16_t type = 0x3002) {
    if (capacity == 0) capacity = static_cast<int32_t>(first.size()) * 3 + 64;
    Coded c{Bytes(static_cast<size_t>(capacity)), 0, type};
    c.length = compress_node(&c.type, c.data.data(), capacity, first.data(), second.data(),
                             static_cast<int32_t>(first.size()), file_type);
    return c;
}

void expect_both_decode(const Bytes& first, const Bytes& second, const Coded& c) {
    ASSERT_GT(c.length, 0);
    Bytes block = first;
    ASSERT_EQ(extract_node(kApplySecondImage, block.data(), static_cast<int32_t>(block.size()),
                           c.type, c.data.data(), c.length), 1);
    EXPECT_EQ(block, second) << "redo";
    ASSERT_EQ(extract_node(kApplyFirstImage, block.data(), static_cast<int32_t>(block.size()),
                           c.type, c.data.data(), c.length), 1);
    EXPECT_EQ(block, first) << "undo";
}

// Random pairs: scattered edits, zero tails, insertions and deletions of 32-bit units.
Bytes random_block(std::mt19937& rng, size_t length) {
    Bytes b(length);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    return b;
}

Bytes mutate(std::mt19937& rng, const Bytes& first, int kind) {
    Bytes second = first;
    const size_t n = first.size();
    switch (kind) {
        case 0:  // scattered edits
            for (int i = 0, k = 1 + rng() % 20; i < k; ++i) second[rng() % n] ^= static_cast<uint8_t>(1 + rng() % 255);
            break;
        case 1: {  // a zero tail
            const size_t from = (rng() % (n / 2)) * 2;
            std::fill(second.begin() + static_cast<long>(from), second.end(), 0);
            break;
        }
        case 2:
        case 3: {  // units inserted (2) or deleted (3) after a changed header word
            const size_t units = n / 4;
            const size_t at = 1 + rng() % (units - 1);
            const size_t k = 1 + rng() % 8;
            put_word(second, 0, static_cast<uint16_t>(rng()));
            Bytes rest(first.begin() + static_cast<long>(4 * at), first.end());
            if (kind == 2) {
                Bytes inserted(4 * k);
                for (auto& x : inserted) x = static_cast<uint8_t>(rng() | 1);
                rest.insert(rest.begin(), inserted.begin(), inserted.end());
            } else {
                rest.erase(rest.begin(), rest.begin() + static_cast<long>(std::min(4 * k, rest.size())));
            }
            rest.resize(n - 4 * at, 0);
            std::copy(rest.begin(), rest.end(), second.begin() + static_cast<long>(4 * at));
            break;
        }
    }
    return second;
}

TEST(ImageCoding, random_pairs_decode_both_ways_in_both_codings) {
    std::mt19937 rng(18);
    for (int round = 0; round < 400; ++round) {
        const size_t length = 64 * (1 + rng() % 256);  // 64 .. 16384
        const Bytes first = random_block(rng, length);
        const int kind = round % 4;
        const Bytes second = mutate(rng, first, kind);
        const int file_type = kind >= 2 ? 1 : static_cast<int>(rng() % 2);
        SCOPED_TRACE(testing::Message() << "round " << round << " length " << length << " kind " << kind);
        expect_both_decode(first, second, code_node(first, second, file_type));

        Bytes out(length * 3 + 64);
        const int32_t coded = compress_image(0x3002, out.data(), static_cast<int32_t>(out.size()),
                                             first.data(), second.data(), static_cast<int32_t>(length));
        ASSERT_GT(coded, 0);
        Bytes block = first;
        ASSERT_EQ(extract_image(kApplySecondImage, block.data(), static_cast<int32_t>(length), 0x3002, out.data(), coded), 1);
        EXPECT_EQ(block, second);
        ASSERT_EQ(extract_image(kApplyFirstImage, block.data(), static_cast<int32_t>(length), 0x3002, out.data(), coded), 1);
        EXPECT_EQ(block, first);
    }
}

TEST(ImageCoding, insertion_in_an_index_block_is_one_short_run) {
    Bytes first(4096, 0);
    for (size_t i = 0; i < 2048; ++i) put_word(first, i, static_cast<uint16_t>(i + 1));
    std::fill(first.begin() + 3000, first.end(), 0);  // free space at the block's end
    Bytes second = first;
    put_word(second, 0, 0x7777);
    std::copy(first.begin() + 400, first.begin() + 3000, second.begin() + 408);
    for (int i = 0; i < 8; ++i) second[400 + i] = 0xEE;
    const Coded index = code_node(first, second, 1);
    expect_both_decode(first, second, index);
    const Coded data = code_node(first, second, 0);
    expect_both_decode(first, second, data);
    Bytes runs(16384);
    const int32_t with_insertion = diff_compress_node(runs.data(), 16384, first.data(), second.data(), 4096, 1);
    const int32_t plain = diff_compress_node(runs.data(), 16384, first.data(), second.data(), 4096, 0);
    EXPECT_LT(with_insertion, plain / 2 + 64) << "the insertion run stores one image, not two";
}

TEST(ImageCoding, documented_sizes) {
    // Identical images: one 8-byte full run that changes nothing.
    Bytes same(1024, 0x5A);
    Coded c = code_node(same, same, 0);
    EXPECT_EQ(c.length, 8);
    EXPECT_EQ(c.type & 0xC000, 0x8000);
    EXPECT_EQ(load_le16(c.data.data() + 2), 512);
    expect_both_decode(same, same, c);

    // Word 300 changed: skip 300 needs a full run, 8 + 4 bytes.
    Bytes second = same;
    put_word(second, 300, 0x1234);
    c = code_node(same, second, 0);
    EXPECT_EQ(c.length, 12);
    expect_both_decode(same, second, c);

    // Six changed words whose first image ends in three zero words: flag 4, x = 3.
    Bytes a(64, 0x11), b(64, 0x11);
    for (int i = 0; i < 6; ++i) put_word(b, 2 + i, static_cast<uint16_t>(0x2000 + i));
    for (int i = 3; i < 6; ++i) put_word(a, 2 + i, 0);
    c = code_node(a, b, 0);
    ASSERT_EQ(c.data[0], 0);
    EXPECT_EQ(c.data[1], 4);
    EXPECT_EQ(load_le16(c.data.data() + 6), 3);
    EXPECT_EQ(c.length, 8 + 2 * (3 + 6));
    expect_both_decode(a, b, c);
}

TEST(ImageCoding, deflate_replaces_runs_only_when_smaller) {
    // 600 bytes of runs that compress well: stored deflated, 0x40.
    Bytes first(2048, 0x11), second(2048, 0x11);
    for (int i = 0; i < 148; ++i) put_word(second, i, 0xABCD);
    const int32_t plain = diff_compress_node(std::vector<uint8_t>(4096).data(), 4096, first.data(),
                                             second.data(), 2048, 0);
    ASSERT_GE(plain, 512);
    Coded c = code_node(first, second, 0, 4096);
    EXPECT_EQ(c.type & 0xC000, 0x4000);
    EXPECT_LT(c.length, plain);
    EXPECT_EQ(c.length % 2, 0);
    expect_both_decode(first, second, c);

    // Random words do not shrink: plain runs with 0x80 and their own length.
    std::mt19937 rng(7);
    Bytes noise(2048), other(2048);
    for (auto& x : noise) x = static_cast<uint8_t>(rng());
    for (auto& x : other) x = static_cast<uint8_t>(rng());
    Bytes runs(8192);
    const int32_t noise_runs = diff_compress_node(runs.data(), 8192, other.data(), noise.data(), 2048, 0);
    c = code_node(other, noise, 0, 8192);
    EXPECT_EQ(c.type & 0xC000, 0x8000);
    EXPECT_EQ(c.length, noise_runs);
    expect_both_decode(other, noise, c);
    Bytes zero(2048, 0);

    // A new block's record keeps its plain runs however well they would deflate.
    Coded fresh = code_node(first, second, 0, 4096, 0x3003);
    EXPECT_EQ(fresh.type, 0xB003);
    EXPECT_EQ(fresh.length, plain);
    expect_both_decode(first, second, fresh);
    fresh = code_node(zero, second, 1, 4096, 0x3003);
    EXPECT_EQ(fresh.type, 0xB003);
    expect_both_decode(zero, second, fresh);

    // Capacity of at most twice the runs: the plain runs that fit are stored.
    c = code_node(first, second, 0, plain + 4);
    EXPECT_EQ(c.length, plain);
    EXPECT_EQ(c.type & 0xC000, 0x8000);
    // Runs that do not fit: 0, not an error.
    tm_global_error = 0;
    c = code_node(zero, noise, 0, 100);
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(tm_global_error, 0);
}

// One changed word at each place of blocks shorter and longer than the eight bytes
// compared at once, its low or its high byte changed: one compact run starting there.
TEST(ImageCoding, one_changed_word_is_one_run_at_its_place) {
    for (const size_t words : {size_t{1}, size_t{3}, size_t{4}, size_t{11}, size_t{64}}) {
        for (size_t p = 0; p < words; ++p) {
            Bytes first(2 * words, 0x5A);
            Bytes second = first;
            const uint16_t changed = p % 2 == 0 ? 0x5A12 : 0x125A;
            put_word(second, p, changed);
            Bytes runs(64 + 8 * words);
            const int32_t r = diff_compress_node(runs.data(), static_cast<int32_t>(runs.size()), first.data(),
                                                 second.data(), static_cast<int32_t>(2 * words), 0);
            ASSERT_EQ(r, 6) << words << " words, changed at " << p;
            EXPECT_EQ(runs[0], 1) << words << " words, changed at " << p;
            EXPECT_EQ(runs[1], p) << words << " words, changed at " << p;
            EXPECT_EQ(load_le16(runs.data() + 2), 0x5A5A);
            EXPECT_EQ(load_le16(runs.data() + 4), changed);
        }
    }
}

// The record of a new block (first image zeros) or of a deleted one (second image
// zeros): every stretch of non-zero words is one run from the word where it starts,
// storing only the non-zero image when longer than four words, both images (the zeros
// too) when shorter; a run of non-zero words against 64 or more zero words ends at
// the first word where the zero image turns non-zero (rule 5), at a multiple of four
// words or not. Each case is run with
// the images swapped, as both records are coded alike.
TEST(ImageCoding, new_and_deleted_blocks_are_runs_of_their_non_zero_words) {
    struct Case {
        const char* name;
        size_t words;
        std::vector<std::pair<size_t, size_t>> non_zero;  // [from, to) of the second image
        std::pair<size_t, size_t> first_non_zero;  // [from, to) of the first image
        std::vector<std::array<uint32_t, 3>> runs;  // skip, words, bytes of each run
    };
    const Case cases[] = {
        {"a row behind its head", 112, {{4, 44}}, {}, {{4, 40, 8 + 80}}},
        {"three words: compact, zeros stored", 40, {{9, 12}}, {}, {{9, 3, 2 + 12}}},
        {"stretches split by zero words", 64, {{0, 6}, {7, 13}, {14, 21}}, {},
         {{0, 6, 8 + 12}, {1, 6, 8 + 12}, {1, 7, 8 + 14}}},
        {"a stretch longer than the zero stretch", 300, {{1, 201}}, {}, {{1, 200, 8 + 400}}},
        {"a stretch at the block's end", 67, {{60, 67}}, {}, {{60, 7, 8 + 14}}},
        {"the zero image turning non-zero after 72 words", 96, {{0, 80}}, {72, 80},
         {{0, 72, 8 + 144}, {0, 8, 2 + 32}}},
        {"the zero image turning non-zero after 70 words", 96, {{0, 80}}, {70, 80},
         {{0, 70, 8 + 140}, {0, 10, 2 + 40}}},
    };
    for (const Case& c : cases) {
        Bytes zero(2 * c.words, 0);
        Bytes image = zero;
        for (const auto& [from, to] : c.non_zero) {
            for (size_t w = from; w < to; ++w) put_word(image, w, static_cast<uint16_t>(0x0101 + 37 * w));
        }
        for (size_t w = c.first_non_zero.first; w < c.first_non_zero.second; ++w) {
            put_word(zero, w, static_cast<uint16_t>(0x8001 + 11 * w));
        }
        for (const bool deleted : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (deleted ? ", deleted block" : ", new block"));
            const Bytes& first = deleted ? image : zero;
            const Bytes& second = deleted ? zero : image;
            Bytes runs(64 + 8 * c.words);
            const int32_t r = diff_compress_node(runs.data(), static_cast<int32_t>(runs.size()), first.data(),
                                                 second.data(), static_cast<int32_t>(2 * c.words), 0);
            size_t at = 0;
            for (const auto& [skip, words, bytes] : c.runs) {
                ASSERT_LT(at, static_cast<size_t>(r)) << "a run is missing";
                if (runs[at] != 0) {
                    EXPECT_EQ(runs[at + 1], skip);
                    EXPECT_EQ(runs[at], words);
                } else {
                    EXPECT_EQ(load_le16(runs.data() + at + 2), skip);
                    EXPECT_EQ(load_le16(runs.data() + at + 4), words);
                    EXPECT_EQ(runs[at + 1], deleted ? 8 : 4) << "the zero image is not stored";
                }
                at += bytes;
            }
            EXPECT_EQ(static_cast<size_t>(r), at);
            const uint16_t type = deleted ? logfmt::kDeleteBlockImage : logfmt::kNewBlockImage;
            expect_both_decode(first, second, code_node(first, second, 0, 0, type));
        }
    }
}

// Zeros of one image inside a run of changed words (a block rewritten over its free
// space, an index node whose entries hold zeros), coded plain as when deflate has no
// room behind the runs: the runs never hold a 512-byte stretch of zeros, which the log
// takes for a sector a power loss left unwritten (a torn record), and decode both ways.
TEST(ImageCoding, plain_runs_never_hold_a_sector_of_zeros) {
    constexpr size_t kLength = 8192;
    std::mt19937 rng(5);
    const auto noise = [&rng] {
        Bytes b(kLength);
        for (size_t i = 0; i < kLength; i += 2) put_word(b, i / 2, static_cast<uint16_t>(rng() | 1));
        return b;
    };
    const auto zeros = [](Bytes b, size_t from, size_t to) {
        std::fill(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to), 0);
        return b;
    };
    // An index node: 32-bit entries, zeros among them, free space at the end; the
    // second has a unit inserted at byte 400 and its header word changed.
    Bytes node = zeros(zeros(noise(), 2000, 3200), 6000, kLength);
    Bytes inserted = node;
    std::copy(node.begin() + 400, node.end() - 4, inserted.begin() + 404);
    put_word(inserted, 200, 0x5151);
    put_word(inserted, 201, 0x5252);
    put_word(inserted, 0, 0x7777);
    struct Case {
        const char* what;
        Bytes first;
        Bytes second;
        int file_type;
    };
    const Case cases[] = {
        {"the first image's zeros inside the run", zeros(noise(), 1000, 4000), noise(), 0},
        {"the second image's zeros inside the run", noise(), zeros(noise(), 1000, 4000), 0},
        {"zeros of each image in turn", zeros(noise(), 1000, 3000), zeros(noise(), 3000, 6000), 0},
        {"the first image zeros up to the block's last word", zeros(noise(), 100, kLength - 2), noise(), 0},
        {"an insertion into an index node holding zeros", node, inserted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes runs(4 * kLength);
        const int32_t r = diff_compress_node(runs.data(), static_cast<int32_t>(runs.size()), c.first.data(),
                                             c.second.data(), static_cast<int32_t>(kLength), c.file_type);
        ASSERT_GT(r, 0);
        const Coded coded = code_node(c.first, c.second, c.file_type, r + 4);
        EXPECT_EQ(coded.type & 0xC000, 0x8000) << "stored plain";
        expect_both_decode(c.first, c.second, coded);
        size_t longest = 0;
        for (size_t i = 0, run = 0; i < static_cast<size_t>(coded.length); ++i) {
            run = coded.data[i] == 0 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 512u) << "zero bytes in a row";
    }
}

TEST(ImageCoding, image_delta_covers_the_block_with_runs_of_at_most_255) {
    Bytes same(2000, 3);
    Bytes out(64);
    const int32_t coded = compress_image(0x3002, out.data(), 64, same.data(), same.data(), 2000);
    ASSERT_EQ(coded, 8);
    const uint8_t expected[8] = {255, 0, 255, 0, 255, 0, 235, 0};
    EXPECT_EQ(std::memcmp(out.data(), expected, 8), 0);
}

TEST(ImageCoding, corrupt_codings_fail_and_leave_the_block_untouched) {
    std::mt19937 rng(3);
    Bytes first = random_block(rng, 512);
    Bytes second = mutate(rng, first, 0);
    const Coded good = code_node(first, second, 0);
    struct Case {
        const char* what;
        Bytes coded;
        uint16_t type;
    };
    Bytes beyond = {0, 0, 0x00, 0x01, 0x10, 0x00, 0, 0};  // skip 256 + 16 words > 256 words
    Bytes bad_flags = {0, 5, 0, 0, 1, 0, 0, 0, 1, 2};
    Bytes short_data = {3, 0, 1, 2};
    Bytes trimmed_too_far = {0, 4, 0, 0, 2, 0, 3, 0};
    Bytes cut = good.data;
    cut.resize(static_cast<size_t>(good.length - 2));
    const Case cases[] = {
        {"run past the block", beyond, 0x8000},
        {"unknown flags", bad_flags, 0x8000},
        {"data past the coded length", short_data, 0x8000},
        {"x above m", trimmed_too_far, 0x8000},
        {"cut coding", cut, 0x8000},
        {"garbage that is no deflate stream", Bytes(40, 0xFF), 0x4000},
    };
    for (const Case& c : cases) {
        Bytes block = first;
        tm_global_error = 0;
        EXPECT_EQ(extract_node(kApplySecondImage, block.data(), 512, c.type, c.coded.data(),
                               static_cast<int32_t>(c.coded.size())), 0) << c.what;
        EXPECT_NE(tm_global_error, 0) << c.what;
        EXPECT_EQ(block, first) << c.what;
    }
    Bytes block = first;
    const Bytes delta_past = {200, 100, 0, 0};
    EXPECT_EQ(extract_image(kApplySecondImage, block.data(), 512, 0, delta_past.data(), 4), 0);
    EXPECT_EQ(tm_global_error, kLogFileCorrupted);
    EXPECT_EQ(block, first);
}

// The bytes a new raw deflate stream of level 2 gives (by default with the coder's
// memory level for the input's length).
Bytes fresh_deflate(const Bytes& in, int memory_level = 0) {
    if (memory_level == 0)
        memory_level = static_cast<int32_t>(in.size()) <= kZipSmallRun ? kZipMemoryLevel : kZipLargeMemoryLevel;
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 2, Z_DEFLATED, -15, memory_level, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(in.size() + 64);
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Each memory level's state is reset for the next image: a node zips to the bytes of a
// new stream whatever was zipped before it, short runs and long ones alike.
TEST(ImageCoding, zipped_node_is_the_same_after_other_and_refused_images) {
    std::mt19937 random(3);
    Bytes short_noise(4087), long_noise(12000);
    for (uint8_t& b : short_noise) b = static_cast<uint8_t>(random());
    for (uint8_t& b : long_noise) b = static_cast<uint8_t>(random());
    for (const size_t size : {size_t{4087}, size_t{9000}}) {
        Bytes node(size);
        for (size_t i = 0; i < node.size(); ++i) node[i] = static_cast<uint8_t>(i % 97 < 40 ? random() % 4 : i);
        const Bytes expected = fresh_deflate(node);
        struct Before {
            const char* what;
            const Bytes* image;  // zipped before the node, or null
            int32_t room;
            ResultCode code;
        };
        const Before cases[] = {
            {"nothing", nullptr, 0, 0},
            {"another short image", &short_noise, 16384, 0},
            {"another long image", &long_noise, 16384, 0},
            {"a short image whose output did not fit", &short_noise, 16, kCompressionInflates},
            {"a long image whose output did not fit", &long_noise, 16, kCompressionInflates},
        };
        Bytes out(16384);
        for (const Before& c : cases) {
            SCOPED_TRACE(size);
            if (c.image != nullptr) {
                int32_t room = c.room;
                EXPECT_EQ(zip_node(out.data(), &room, c.image->data(), static_cast<int32_t>(c.image->size())), c.code)
                    << c.what;
            }
            int32_t length = static_cast<int32_t>(out.size());
            ASSERT_EQ(zip_node(out.data(), &length, node.data(), static_cast<int32_t>(node.size())), 0) << c.what;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected) << "after " << c.what;
        }
    }
}

// Node images deflated at any memory level decode alike: those of logs written with the
// library's default level (8), and runs longer than one block of the coder's level.
TEST(ImageCoding, deflated_runs_of_every_memory_level_and_length_decode) {
    std::mt19937 rng(11);
    for (const size_t length : {size_t{2048}, size_t{16384}}) {
        Bytes first(length);
        for (size_t i = 0; i < length; ++i) first[i] = static_cast<uint8_t>(i % 8 < 4 ? rng() % 251 : i / 8);
        Bytes second = first;
        // An insertion of 6 bytes near the start: the run stores the block's whole tail.
        second.insert(second.begin() + 64, {1, 2, 3, 4, 5, 6});
        second.resize(length);
        Bytes runs(4 * length);
        const int32_t r = diff_compress_node(runs.data(), static_cast<int32_t>(runs.size()), first.data(),
                                             second.data(), static_cast<int32_t>(length), 0);
        ASSERT_GT(r, 1024) << length;
        runs.resize(static_cast<size_t>(r));
        for (const int level : {kZipMemoryLevel, 8, 1}) {
            const Bytes zipped = fresh_deflate(runs, level);
            ASSERT_LT(zipped.size(), runs.size());
            Bytes block = first;
            ASSERT_EQ(extract_node(kApplySecondImage, block.data(), static_cast<int32_t>(length), 0x4000,
                                   zipped.data(), static_cast<int32_t>(zipped.size())), 1)
                << length << " at memory level " << level;
            EXPECT_EQ(block, second);
            ASSERT_EQ(extract_node(kApplyFirstImage, block.data(), static_cast<int32_t>(length), 0x4000,
                                   zipped.data(), static_cast<int32_t>(zipped.size())), 1);
            EXPECT_EQ(block, first);
        }
        const Coded c = code_node(first, second, 0);
        EXPECT_EQ(c.type & 0xC000, 0x4000) << length;
        expect_both_decode(first, second, c);
    }
}

TEST(ImageCoding, inflate_is_bounded_by_twice_the_block_plus_200) {
    // A valid stream whose output is far larger than the block allows.
    Bytes big(8192, 0);
    Bytes zipped(8192);
    int32_t length = static_cast<int32_t>(zipped.size());
    ASSERT_EQ(zip_node(zipped.data(), &length, big.data(), static_cast<int32_t>(big.size())), 0);
    Bytes block(256, 9);
    const Bytes before = block;
    tm_global_error = 0;
    EXPECT_EQ(extract_node(kApplyFirstImage, block.data(), 256, 0x4000, zipped.data(), length), 0);
    EXPECT_EQ(tm_global_error, kBadCompressedData);
    EXPECT_EQ(block, before);
}

}  // namespace
}  // namespace qx

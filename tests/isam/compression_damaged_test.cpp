// Cut and hostile compressed data: what DSdecomp produces and reports, what DSlen
// counts, and random byte strings that must stay inside their buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "tests/isam/compression_bytes.h"

namespace qx::test {
namespace {

struct DamagedCase {
    const char* what;
    Bytes data;
    uint16_t capacity;
    ResultCode code;
    Bytes produced;
    uint16_t length;  // DSlen
};

TEST(CompressionDamaged, cut_and_odd_data_gives_its_code_the_bytes_so_far_and_a_safe_length) {
    const DamagedCase cases[] = {
        {"a literal block running past the end", {3, 'x', 0, 5, 'a', 'b'}, 100, kRecordInconsistent, text("xxx"), 8},
        {"a lone trailing byte", {3, 'x', 7}, 100, kRecordInconsistent, text("xxx"), 3},
        {"a lone byte only", {0}, 100, kRecordInconsistent, {}, 0},
        {"a literal header with no bytes", {2, 'x', 0, 4}, 100, kRecordInconsistent, text("xx"), 6},
        {"input left once the capacity is reached is ignored", {3, 'x', 0, 2, 'a', 'b', 9}, 3, 0, text("xxx"), 5},
        {"a cut block after the capacity is reached is ignored", {3, 'x', 0, 9, 'a'}, 3, 0, text("xxx"), 12},
        {"a literal block over the capacity, cut as well", {0, 9, 'a'}, 4, kDecompressedRowTooLarge, {}, 9},
        {"an empty literal block is skipped", {0, 0, 2, 'x', 0, 0}, 100, 0, text("xx"), 2},
        {"a capacity of zero produces nothing", {3, 'x'}, 0, 0, {}, 3},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = expand(c.data, c.capacity);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.bytes, c.produced) << "produced " << hex(out.bytes);
        EXPECT_EQ(expanded_length(c.data), c.length);
    }
}

TEST(CompressionDamaged, the_length_saturates_instead_of_wrapping) {
    Bytes runs;
    for (int i = 0; i < 300; ++i) runs.insert(runs.end(), {0xFF, 'x'});  // 76500 bytes: 10964 if wrapped
    EXPECT_EQ(expanded_length(runs), 65535);
    Bytes literals;
    for (int i = 0; i < 258; ++i) {  // 65790 bytes in complete blocks
        literals.insert(literals.end(), {0x00, 0xFF});
        literals.insert(literals.end(), 255, 'y');
    }
    EXPECT_EQ(expanded_length(literals), 65535);
}

// Random strings, half of them random bytes and half damaged compressed rows: every
// call stays inside its exact-size buffers (the sanitizer's part), codes are the
// documented ones, and the outcomes agree with each other and with DSlen.
TEST(CompressionDamaged, random_data_stays_inside_its_buffers_and_agrees_with_its_length) {
    std::mt19937_64 random(1105);
    auto below = [&](size_t limit) { return std::uniform_int_distribution<size_t>(0, limit - 1)(random); };
    for (int round = 0; round < 2000; ++round) {
        Bytes data;
        if (round % 2 == 0) {
            data.resize(below(700));
            for (uint8_t& b : data) b = static_cast<uint8_t>(below(4) == 0 ? below(3) : below(256));
        } else {
            Bytes row(below(600));
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(below(3) == 0 ? ' ' : 'a' + i % 7);
            data = compress(row).bytes;
            if (below(2) == 0) data.resize(below(data.size() + 1));
            if (!data.empty() && below(2) == 0) data[below(data.size())] ^= static_cast<uint8_t>(1 + below(255));
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + hex(data));
        const uint16_t length = expanded_length(data);
        // Nothing expands beyond DSlen, so one more byte of room is as good as 65535.
        const Outcome whole = expand(data, static_cast<uint16_t>(std::min<size_t>(size_t{length} + 1, 65535)));
        ASSERT_TRUE(whole.code == 0 || whole.code == kRecordInconsistent || whole.code == kDecompressedRowTooLarge)
            << whole.code;
        if (whole.code == 0) {
            EXPECT_EQ(whole.bytes.size(), length);
        } else {
            EXPECT_LE(whole.bytes.size(), length);
        }
        const uint16_t capacity = static_cast<uint16_t>(std::min<size_t>(below(size_t{length} + 2), 65535));
        const Outcome part = expand(data, capacity);
        ASSERT_TRUE(part.code == 0 || part.code == kRecordInconsistent || part.code == kDecompressedRowTooLarge);
        EXPECT_LE(part.bytes.size(), capacity);
        EXPECT_TRUE(is_prefix(part.bytes, whole.bytes)) << "a smaller capacity produced other bytes";
    }
}

// The expansion of a leading part: for random and damaged data, every capacity and part
// length, the same code and length as DSdecomp, the same bytes below the part length,
// and nothing written past the pair that reaches it.
TEST(CompressionDamaged, expanding_a_leading_part_reports_as_the_whole_and_writes_only_the_part) {
    std::mt19937_64 random(1151);
    auto below = [&](size_t limit) { return std::uniform_int_distribution<size_t>(0, limit - 1)(random); };
    constexpr uint8_t kUntouched = 0xA5;
    for (int round = 0; round < 3000; ++round) {
        Bytes data;
        if (round % 3 == 0) {
            data.resize(below(400));
            for (uint8_t& b : data) b = static_cast<uint8_t>(below(4) == 0 ? below(3) : below(256));
        } else {
            Bytes row(below(300));
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(below(3) == 0 ? ' ' : 'a' + i % 5);
            data = compress(row).bytes;
            if (round % 3 == 2 && !data.empty()) {
                if (below(2) == 0) data.resize(below(data.size() + 1));
                if (!data.empty() && below(2) == 0) data[below(data.size())] ^= static_cast<uint8_t>(1 + below(255));
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + hex(data));
        const uint16_t length = expanded_length(data);
        const uint16_t capacity = static_cast<uint16_t>(std::min<size_t>(below(size_t{length} + 2), 65535));
        const Outcome whole = expand(data, capacity);
        const size_t wanted = below(size_t{capacity} + 2);
        const Exact in(data);
        Bytes out(capacity, kUntouched);
        uint16_t size = capacity;
        const ResultCode code = DSdecomp_prefix(in.data.get(), data.size(), out.data(), &size, wanted);
        ASSERT_EQ(code, whole.code) << "wanted " << wanted;
        ASSERT_EQ(size, whole.bytes.size()) << "wanted " << wanted;
        // The pairs written are those DSdecomp writes first: a prefix of its bytes, at
        // least the part asked for, followed by untouched bytes.
        size_t written = 0;
        while (written < capacity && written < whole.bytes.size() && out[written] == whole.bytes[written]) ++written;
        EXPECT_GE(written, std::min<size_t>(wanted, whole.bytes.size()));
        for (size_t i = written; i < capacity; ++i) {
            if (out[i] != kUntouched) {
                ADD_FAILURE() << "byte " << i << " written past the part, wanted " << wanted;
                break;
            }
        }
    }
}

TEST(CompressionDamaged, a_leading_part_of_a_row_stops_writing_after_the_pair_that_reaches_it) {
    // "ab" literal, 5 x 'x', "cd" literal, 4 x ' ': 13 bytes.
    const Bytes row = cat({text("ab"), repeat(5, 'x'), text("cd"), repeat(4, ' ')});
    const Bytes data = {0, 2, 'a', 'b', 5, 'x', 0, 2, 'c', 'd', 4, ' '};
    struct Case {
        size_t wanted;
        size_t written;  // bytes of the pairs that start below wanted
    };
    const Case cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 7}, {7, 7}, {8, 9}, {10, 13}, {13, 13}, {40, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE("wanted " + std::to_string(c.wanted));
        const Exact in(data);
        Bytes out(20, 0xA5);
        uint16_t size = 20;
        ASSERT_EQ(DSdecomp_prefix(in.data.get(), data.size(), out.data(), &size, c.wanted), 0);
        EXPECT_EQ(size, 13);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.written), Bytes(row.begin(), row.begin() + c.written));
        EXPECT_EQ(Bytes(out.begin() + c.written, out.end()), repeat(20 - c.written, 0xA5));
    }
}

}  // namespace
}  // namespace qx::test

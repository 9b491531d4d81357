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

}  // namespace
}  // namespace qx::test

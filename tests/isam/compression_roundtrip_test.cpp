// Properties over seeded rows of every length up to 65535 built from runs at odd and
// even offsets, blank-padded text, zero-padded integers, NULL columns (bytes of 1) and
// incompressible stretches: the compressed form expands back, DSlen gives the length,
// the form fits DSmaxlen, and a short capacity fails or cuts at a pair boundary with
// what it wrote a true prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "tests/isam/compression_bytes.h"

namespace qx::test {
namespace {

class RowMaker {
  public:
    explicit RowMaker(uint64_t seed) : random_(seed) {}

    size_t below(size_t limit) { return std::uniform_int_distribution<size_t>(0, limit - 1)(random_); }

    Bytes row(size_t length) {
        Bytes bytes;
        bytes.reserve(length + 1024);
        while (bytes.size() < length) {
            switch (below(5)) {
            case 0:  // a run of any length, starting wherever the row stands
                bytes.insert(bytes.end(), 1 + below(600), static_cast<uint8_t>(below(256)));
                break;
            case 1: {  // a text column padded with blanks
                const size_t width = 1 + below(80);
                const size_t used = below(width + 1);
                for (size_t i = 0; i < width; ++i) bytes.push_back(i < used ? static_cast<uint8_t>('a' + below(26)) : ' ');
                break;
            }
            case 2: {  // an indicator and a 4- or 8-byte integer, NULL as bytes of 1
                const bool null = below(4) == 0;
                const size_t width = below(2) == 0 ? 4 : 8;
                const uint64_t value = below(1000);
                bytes.push_back(null ? 1 : 0);
                for (size_t i = 0; i < width; ++i) bytes.push_back(null ? 1 : static_cast<uint8_t>(value >> (8 * i)));
                break;
            }
            case 3:  // a text column padded with zeros
                for (size_t i = 0, used = below(20); i < 40; ++i) bytes.push_back(i < used ? static_cast<uint8_t>(below(256)) : 0);
                break;
            default:  // incompressible
                for (size_t i = 0, n = 1 + below(1000); i < n; ++i) bytes.push_back(static_cast<uint8_t>(below(256)));
                break;
            }
        }
        bytes.resize(length);
        return bytes;
    }

  private:
    std::mt19937_64 random_;
};

// Largest length whose worst case, n + 2 x ceil(n / 255), still fits 65535 bytes.
constexpr size_t kAlwaysFits = 65025;

void check_row(const Bytes& x, RowMaker& maker) {
    const size_t n = x.size();
    const Outcome packed = compress(x);
    if (packed.code != 0) {
        // Only a row too long to hold its literal blocks in 65535 bytes may fail; what
        // was written is still a valid form of a prefix.
        EXPECT_EQ(packed.code, kDecompressedRowTooLarge);
        EXPECT_GT(n, kAlwaysFits);
        const Outcome part = expand(packed.bytes, 65535);
        EXPECT_EQ(part.code, 0);
        EXPECT_TRUE(is_prefix(part.bytes, x));
        return;
    }
    const Bytes& form = packed.bytes;
    EXPECT_LE(form.size(), DSmaxlen(n));
    EXPECT_LE(form.size(), n + 2 * ((n + 254) / 255));
    EXPECT_EQ(expanded_length(form), n);
    const Outcome back = expand(form, static_cast<uint16_t>(n));
    EXPECT_EQ(back.code, 0);
    EXPECT_TRUE(back.bytes == x) << "row of " << n << " bytes came back as " << back.bytes.size() << " bytes";
    EXPECT_EQ(expand(form, 65535).bytes.size(), n);
    if (n == 0) return;

    const Outcome tight = compress(x, static_cast<uint16_t>(form.size() - 1));
    EXPECT_EQ(tight.code, kDecompressedRowTooLarge);
    EXPECT_TRUE(is_prefix(tight.bytes, form));

    // A short expansion fails, or stops exactly at the capacity when that falls between
    // pairs (the rest of the input is then ignored); either way a prefix of the row.
    for (const size_t capacity : {n - 1, maker.below(n)}) {
        const Outcome cut = expand(form, static_cast<uint16_t>(capacity));
        EXPECT_TRUE(is_prefix(cut.bytes, x));
        if (cut.code == 0) {
            EXPECT_EQ(cut.bytes.size(), capacity);
        } else {
            EXPECT_EQ(cut.code, kDecompressedRowTooLarge);
            EXPECT_LT(cut.bytes.size(), capacity);
        }
    }
}

TEST(CompressionRoundTrip, seeded_rows_of_every_length_expand_back_and_fit_their_capacity) {
    const uint64_t seed = 20270;
    RowMaker maker(seed);
    std::vector<size_t> lengths = {0,   1,   2,   5,   6,   7,   8,    9,     15,    16,    254,   255,
                                   256, 257, 509, 510, 511, 512, 4096, 61643, 65024, 65025, 65026, 65535};
    for (int i = 0; i < 400; ++i) lengths.push_back(maker.below(2048));
    for (int i = 0; i < 40; ++i) lengths.push_back(maker.below(65536));
    for (const size_t length : lengths) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", length " + std::to_string(length));
        check_row(maker.row(length), maker);
        if (HasFailure()) return;
    }
}

TEST(CompressionRoundTrip, incompressible_rows_fit_up_to_65025_bytes_and_fail_cleanly_above) {
    RowMaker maker(7);
    for (const size_t length : {1000, 65025, 65026, 65535}) {
        Bytes x(length);
        // No two neighbours equal: not a single run anywhere.
        for (size_t i = 0; i < length; ++i) x[i] = static_cast<uint8_t>(i % 2 == 0 ? maker.below(128) : 128 + maker.below(128));
        const Outcome packed = compress(x);
        if (length <= kAlwaysFits) {
            EXPECT_EQ(packed.code, 0) << length;
            EXPECT_EQ(packed.bytes.size(), length + 2 * ((length + 254) / 255)) << length;
        } else {
            EXPECT_EQ(packed.code, kDecompressedRowTooLarge) << length;
        }
        check_row(x, maker);
    }
}

}  // namespace
}  // namespace qx::test

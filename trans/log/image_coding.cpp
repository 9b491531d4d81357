// NodeImage and ImageDelta coding (layouts and rules in image_coding.h).
#include "trans/log/image_coding.h"

#include <bit>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/log/log_format.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

namespace {

// A full run's skip, m and x are 16-bit fields, so 65535 words is the most one run can state;
// longer gaps and longer changes are split over several runs.
constexpr int32_t kMaxRunWords = 0xFFFF;
// Bounds the search for the shift, so a large block without an insertion costs at most 399
// comparisons.
constexpr int32_t kInsertionSearch = 400;
constexpr int32_t kZeroStretch = 64;  // rule 5
constexpr int kFlagsPlain = 0;
constexpr int kFlagsFirstTrimmed = 4;
constexpr int kFlagsSecondTrimmed = 8;
constexpr int kFlagsInsertFirst = 1;
constexpr int kFlagsInsertSecond = 3;
constexpr int32_t kZipMinimum = 512;
constexpr int32_t kZipMaximum = 65536;

uint16_t word(const uint8_t* block, int32_t index) {
    return load_le16(block + 2 * static_cast<int64_t>(index));
}
// Reads a 32-bit unit counted from start_word, which may be odd: with start_word 3, unit 2 is the
// four bytes from byte 14 on (2*3 + 4*2).
uint32_t unit(const uint8_t* block, int32_t start_word, int32_t index) {
    return load_le32(block + 2 * static_cast<int64_t>(start_word) + 4 * static_cast<int64_t>(index));
}

// The number of equal words of the two images from word i on (before n), compared
// eight bytes at a time: most of a node's words are unchanged.
int32_t equal_words(const uint8_t* first, const uint8_t* second, int32_t i, int32_t n) {
    int32_t k = i;
    while (n - k >= 4) {
        const uint64_t a = load_le64(first + 2 * static_cast<int64_t>(k));
        const uint64_t b = load_le64(second + 2 * static_cast<int64_t>(k));
        // The little-endian load puts the word at the lowest address in the lowest bits, so the
        // lowest differing bit names the first differing word: bit 37 gives 37 / 16 = 2 equal
        // words. The zero count stays below 64 because a and b differ.
        if (a != b) return k - i + std::countr_zero(a ^ b) / 16;
        k += 4;
    }
    while (k < n && word(first, k) == word(second, k)) ++k;
    return k - i;
}

// Whether the words hold kZeroStretch zero words in a row (rule 5).
bool zero_stretch(const uint8_t* words, int32_t count) {
    int32_t zeros = 0;
    for (int32_t k = 0; k < count; ++k) {
        zeros = word(words, k) == 0 ? zeros + 1 : 0;
        if (zeros >= kZeroStretch) return true;
    }
    return false;
}

// The zero first byte is what tells walk_node a full run from a compact one, whose first byte is
// at least 1. The casts would silently drop high bits, so callers keep skip, m and x within
// kMaxRunWords.
void full_header(uint8_t* h, int flags, int32_t skip, int32_t m, int32_t x) {
    h[0] = 0;
    h[1] = static_cast<uint8_t>(flags);
    store_le16(h + 2, static_cast<uint16_t>(skip));
    store_le16(h + 4, static_cast<uint16_t>(m));
    store_le16(h + 6, static_cast<uint16_t>(x));
}

// Both counts are in 4-byte units; insertion_run doubles them to the words a run header holds.
struct Insertion {
    int32_t units;  // M: units stored
    int32_t shift;  // j: units inserted at the front of the stored image
};

// The stored image q is the other image p with j units inserted at the front, up to M
// units; after M both are equal, and p ends its first M units in j zero units. Only
// the first j for which q[j] = p[0] is tried, over the Part of the block asked for.
bool find_insertion(const uint8_t* p, const uint8_t* q, int32_t start, int32_t count,
                    Insertion* found) {
    if (count < 3 || unit(p, start, 0) == 0) return false;
    int32_t j = 1;
    const int32_t limit = count < kInsertionSearch ? count : kInsertionSearch;
    while (j < limit && unit(q, start, j) != unit(p, start, 0)) ++j;
    if (j >= limit || count - j < 3) return false;
    int32_t tail = count;  // from tail on both are equal
    while (tail > 0 && unit(p, start, tail - 1) == unit(q, start, tail - 1)) --tail;
    // Storing at least j units keeps m - j from going negative. If that raises m to j, the zero
    // check below starts at p[0], which is known to be nonzero, and rejects the candidate.
    const int32_t m = tail > j ? tail : j;
    for (int32_t k = m - j; k < m; ++k) {
        if (unit(p, start, k) != 0) return false;
    }
    for (int32_t k = 0; k < m - j; ++k) {
        if (unit(p, start, k) != unit(q, start, k + j)) return false;
    }
    // Example: p = A B 0 T and q = N A B T. q[1] equals p[0], so j = 1; only T is equal at the
    // end, so m = 3; p[2] is zero and A B match one unit further on. Three units are stored with
    // shift 1.
    found->units = m;
    found->shift = j;
    return true;
}

// Tries an insertion run for the rest of the block from word i (rule 3). Words used,
// 0 when there is none, -1 when it does not fit.
int32_t insertion_run(uint8_t* h, int32_t room, const uint8_t* first, const uint8_t* second,
                      int32_t i, int32_t skip, int32_t n) {
    int32_t start = i;
    // Units span two words, so the rest of the block must hold an even number. Otherwise the
    // unchanged word before i is taken out of the skip and coded too: i = 5, n = 20, skip = 2
    // become start = 4, skip = 1 and 8 units. Without a skipped word there is none to take.
    if ((n - i) % 2 != 0) {
        if (skip == 0) return 0;
        start = i - 1;
        --skip;
    }
    const int32_t count = (n - start) / 2;
    Insertion ins{};
    int flags;
    const uint8_t* stored;
    // Both directions are tried: units inserted by the change make the second image the stored
    // one, units removed by it the first.
    if (find_insertion(first, second, start, count, &ins)) {
        flags = kFlagsInsertSecond;
        stored = second;
    } else if (find_insertion(second, first, start, count, &ins)) {
        flags = kFlagsInsertFirst;
        stored = first;
    } else {
        return 0;
    }
    const int32_t m = 2 * ins.units;
    if (m > kMaxRunWords || zero_stretch(stored + 2 * static_cast<int64_t>(start), m)) return 0;
    // Room is counted behind the header, whose four words the caller has already reserved. Unlike
    // 0, which sends the caller on to a plain run, -1 makes it give up the whole coding.
    if (m > room) return -1;
    full_header(h, flags, skip, m, 2 * ins.shift);
    std::memcpy(h + 8, stored + 2 * static_cast<int64_t>(start), 2 * static_cast<size_t>(m));
    return m;
}

// Walks a run sequence: checks every run, and applies the selected image when block is
// given. False at the first run that leaves the block or the coded bytes (rule 1).
bool walk_node(const uint8_t* c, int32_t clen, int32_t n, uint8_t* block, int selector) {
    const bool first = selector == kApplyFirstImage;
    // pos counts coded bytes and p counts block words. Both are 64-bit, so the sums in the bounds
    // checks cannot overflow whatever the run fields hold.
    int64_t pos = 0;
    int64_t p = 0;
    while (pos < clen) {
        if (clen - pos < 2) return false;
        const int d = c[pos];
        if (d != 0) {
            const int skip = c[pos + 1];
            // The checks come before any copy: a compact run with d = 3 takes 2 + 12 bytes, and
            // its skip plus d words must end within the block.
            if (clen - pos < 2 + 4LL * d || p + skip + d > n) return false;
            p += skip;
            if (block != nullptr) {
                std::memcpy(block + 2 * p, c + pos + 2 + (first ? 0 : 2 * d), 2 * static_cast<size_t>(d));
            }
            p += d;
            pos += 2 + 4LL * d;
            continue;
        }
        if (clen - pos < 8) return false;
        const int flags = c[pos + 1];
        const int32_t skip = load_le16(c + pos + 2);
        const int32_t m = load_le16(c + pos + 4);
        const int32_t x = load_le16(c + pos + 6);
        const uint8_t* data = c + pos + 8;
        if (p + skip + m > n) return false;
        int64_t words;
        if (flags == kFlagsPlain || flags == kFlagsFirstTrimmed || flags == kFlagsSecondTrimmed) {
            // A trim longer than the run would make s1 or s2 negative and so the copy sizes below
            // meaningless.
            if (flags == kFlagsPlain ? x != 0 : x > m) return false;
            // With flags 4, m = 10 and x = 4, six words of the first image and ten of the second
            // follow: 16 words, 32 bytes.
            const int32_t s1 = flags == kFlagsFirstTrimmed ? m - x : m;
            const int32_t s2 = flags == kFlagsSecondTrimmed ? m - x : m;
            words = int64_t{s1} + s2;
            if (clen - pos - 8 < 2 * words) return false;
            if (block != nullptr) {
                const int32_t stored = first ? s1 : s2;
                uint8_t* to = block + 2 * (p + skip);
                std::memcpy(to, data + (first ? 0 : 2 * static_cast<size_t>(s1)), 2 * static_cast<size_t>(stored));
                // The trimmed zeros must be written out, since the block may hold the other
                // image's nonzero words there.
                std::memset(to + 2 * static_cast<size_t>(stored), 0, 2 * static_cast<size_t>(m - stored));
            }
        } else if (flags == kFlagsInsertFirst || flags == kFlagsInsertSecond) {
            if (x > m) return false;
            words = m;
            if (clen - pos - 8 < 2 * words) return false;
            if (block != nullptr) {
                uint8_t* to = block + 2 * (p + skip);
                // The stored image is copied as it is when it is the one asked for. Otherwise the
                // other one is rebuilt: stored words N A B with x = 1 give A B 0.
                const bool copy = first == (flags == kFlagsInsertFirst);
                if (copy) {
                    std::memcpy(to, data, 2 * static_cast<size_t>(m));
                } else {
                    std::memmove(to, data + 2 * static_cast<size_t>(x), 2 * static_cast<size_t>(m - x));
                    std::memset(to + 2 * static_cast<size_t>(m - x), 0, 2 * static_cast<size_t>(x));
                }
            }
        } else {
            return false;
        }
        p += skip + m;
        pos += 8 + 2 * words;
    }
    // Runs need not reach the end of the block: the encoder stops when the rest is unchanged, and
    // those words stay as they are. An empty sequence is valid and changes nothing.
    return true;
}

// The same check-or-apply walk for ImageDelta runs: a null block only checks. A count of 0 is
// legal and just advances over unchanged words.
bool walk_delta(const uint8_t* c, int32_t clen, int32_t n, uint8_t* block, int selector) {
    int64_t pos = 0;
    int64_t p = 0;
    while (pos < clen) {
        if (clen - pos < 2) return false;
        const int skip = c[pos];
        const int count = c[pos + 1];
        if (clen - pos < 2 + 4LL * count || p + skip + count > n) return false;
        p += skip;
        if (block != nullptr && count > 0) {
            const size_t from = selector == kApplyFirstImage ? 0 : 2 * static_cast<size_t>(count);
            std::memcpy(block + 2 * p, c + pos + 2 + from, 2 * static_cast<size_t>(count));
        }
        p += count;
        pos += 2 + 4LL * count;
    }
    return true;
}

int fail(ResultCode code) {
    tm_global_error = code;
    return 0;
}

}  // namespace

int32_t diff_compress_node(uint8_t* out, int32_t capacity, const uint8_t* first,
                           const uint8_t* second, int32_t length, int file_type) {
    const int32_t n = length / 2;
    const int32_t cap = capacity / 2;
    int32_t used = 0;
    int32_t i = 0;
    int run = 0;
    do {
        const int32_t skip = equal_words(first, second, i, n);
        // The first run is written even when the images are equal, because a length of 0 means
        // failure: equal images give one empty full run, 8 bytes.
        if (i + skip == n && run > 0) break;
        // Room for the full header is reserved before the run's form is known; a compact run gives
        // three of the four words back below.
        if (cap - used < 4) return 0;
        uint8_t* h = out + 2 * static_cast<int64_t>(used);
        used += 4;
        ++run;
        if (skip > kMaxRunWords) {  // a 16-bit skip: an empty run carries the rest
            full_header(h, kFlagsPlain, kMaxRunWords, 0, 0);
            i += kMaxRunWords;
            continue;
        }
        i += skip;
        // Tried once, at the second run, as an insertion run describes all the rest of the block.
        // On success the words behind its m are equal in both images, so the coding ends there.
        if (file_type == 1 && run == 2 && i < n) {
            const int32_t words = insertion_run(h, cap - used, first, second, i, skip, n);
            if (words < 0) return 0;
            if (words > 0) return 2 * (used + words);
        }
        // A run ends behind a stretch of zeros of either image, trimmed below (rule 5).
        int32_t m = 0;
        // Counts the zeros each image currently ends in. If the first image has one nonzero word,
        // 64 zeros and then a nonzero word, the run stops at m = 65 and the trim below leaves one
        // word of it to store.
        int32_t zeros[2] = {0, 0};
        while (i + m < n && m < kMaxRunWords && word(first, i + m) != word(second, i + m)) {
            const uint16_t a = word(first, i + m);
            const uint16_t b = word(second, i + m);
            if ((zeros[0] >= kZeroStretch && a != 0) || (zeros[1] >= kZeroStretch && b != 0)) break;
            zeros[0] = a == 0 ? zeros[0] + 1 : 0;
            zeros[1] = b == 0 ? zeros[1] + 1 : 0;
            ++m;
        }
        int flags = kFlagsPlain;
        int32_t x = 0;
        // Words in a run differ, so both images cannot end in zero and one trim flag is enough.
        // Trimming needs the full header, three words longer than the compact one, so runs of up
        // to 4 words are left whole.
        if (m > 4 && word(first, i + m - 1) == 0) {
            flags = kFlagsFirstTrimmed;
            while (x < m && word(first, i + m - 1 - x) == 0) ++x;
        } else if (m > 4 && word(second, i + m - 1) == 0) {
            flags = kFlagsSecondTrimmed;
            while (x < m && word(second, i + m - 1 - x) == 0) ++x;
        }
        uint8_t* data;
        // Both counts must fit a byte, and m = 0 is excluded because a zero first byte marks a
        // full run.
        if (flags == kFlagsPlain && m >= 1 && m <= 255 && skip <= 255) {
            used -= 3;
            h[0] = static_cast<uint8_t>(m);
            h[1] = static_cast<uint8_t>(skip);
            data = h + 2;
        } else {
            full_header(h, flags, skip, m, x);
            data = h + 8;
        }
        const int32_t s1 = flags == kFlagsFirstTrimmed ? m - x : m;
        const int32_t s2 = flags == kFlagsSecondTrimmed ? m - x : m;
        if (s1 + s2 > cap - used) return 0;
        std::memcpy(data, first + 2 * static_cast<int64_t>(i), 2 * static_cast<size_t>(s1));
        std::memcpy(data + 2 * static_cast<size_t>(s1), second + 2 * static_cast<int64_t>(i),
                    2 * static_cast<size_t>(s2));
        used += s1 + s2;
        i += m;
    } while (i < n);
    return 2 * used;
}

int32_t compress_node(uint16_t* type, uint8_t* out, int32_t capacity, const uint8_t* first,
                      const uint8_t* second, int32_t length, int file_type) {
    if (capacity <= 9) return 0;
    const int32_t r = diff_compress_node(out, capacity, first, second, length, file_type);
    if (r == 0) return 0;
    // Plain runs that fit are always a valid result (rule 4); deflate must beat them
    // within the room behind them, and a new block's record is not deflated.
    if ((*type & 0xFF) != (logfmt::kNewBlockImage & 0xFF) && r >= kZipMinimum && r <= kZipMaximum && capacity > r) {
        // Capping the room below r makes every success a gain: r = 3000 gives 2000 with a capacity
        // of 5000, and 2999 with 9000. Deflate writes behind the runs, so they are still intact if
        // it fails.
        int32_t room = capacity - r < r ? capacity - r : r - 1;
        const ResultCode code = zip_node(out + r, &room, out, r);
        if (code == 0 && room < r) {
            std::memmove(out, out + r, static_cast<size_t>(room));
            // Keeps the coded length even. As room is below r, the padding byte still lies within
            // the bytes the runs took.
            if (room % 2 != 0) out[room++] = 0;
            *type |= 0x4000;
            return room;
        }
        // kCompressionInflates only means that deflate did not pay, so the plain runs are kept;
        // other codes fail the call and leave the type unchanged.
        if (code != 0 && code != kCompressionInflates) {
            tm_global_error = code;
            return 0;
        }
    }
    *type |= 0x8000;
    return r;
}

int extract_node(int selector, uint8_t* block, int32_t length, uint16_t type,
                 const uint8_t* coded, int32_t coded_length) {
    if (length < 0 || coded_length < 0) return fail(kLogFileCorrupted);
    const int32_t n = length / 2;
    if ((type & 0x4000) == 0) {
        // The first walk has no block and only checks; the second applies, and its result can be
        // ignored because the same input has just passed.
        if (!walk_node(coded, coded_length, n, nullptr, selector)) return fail(kLogFileCorrupted);
        walk_node(coded, coded_length, n, block, selector);
        return 1;
    }
    const int64_t bound = 2 * int64_t{length} + 200;  // rule 2
    uint8_t* runs = static_cast<uint8_t*>(sql_malloc(static_cast<size_t>(bound)));
    if (runs == nullptr) return fail(kTransNoMemory);
    int32_t produced = static_cast<int32_t>(bound);
    ResultCode code = unzip_node(runs, &produced, coded, coded_length);
    // A stream that inflates without error can still hold bad runs, so the inflated bytes get the
    // same check before the block is touched.
    if (code == 0 && !walk_node(runs, produced, n, nullptr, selector)) code = kLogFileCorrupted;
    if (code == 0) walk_node(runs, produced, n, block, selector);
    sql_free(runs);
    return code == 0 ? 1 : fail(code);
}

int32_t compress_image(uint16_t, uint8_t* out, int32_t capacity, const uint8_t* first,
                       const uint8_t* second, int32_t length) {
    const int32_t n = length / 2;
    const int32_t cap = capacity / 2;
    int32_t used = 0;
    int32_t i = 0;
    // Each pass moves on, since a skip of 0 means the words at i differ and c is at least 1. Gaps
    // beyond a byte become runs without changes: 600 unchanged words before a change give (255,
    // 0), (255, 0), (90, c).
    while (i < n) {
        int32_t skip = 0;
        while (skip < 255 && i + skip < n && word(first, i + skip) == word(second, i + skip)) ++skip;
        i += skip;
        int32_t c = 0;
        while (c < 255 && i + c < n && word(first, i + c) != word(second, i + c)) ++c;
        if (1 + 2 * c > cap - used) return 0;
        uint8_t* h = out + 2 * static_cast<int64_t>(used);
        h[0] = static_cast<uint8_t>(skip);
        h[1] = static_cast<uint8_t>(c);
        std::memcpy(h + 2, first + 2 * static_cast<int64_t>(i), 2 * static_cast<size_t>(c));
        std::memcpy(h + 2 + 2 * c, second + 2 * static_cast<int64_t>(i), 2 * static_cast<size_t>(c));
        used += 1 + 2 * c;
        i += c;
    }
    return 2 * used;
}

int extract_image(int selector, uint8_t* block, int32_t length, uint16_t, const uint8_t* coded,
                  int32_t coded_length) {
    // Negative lengths are refused before the checking walk, and the block is written only after
    // that walk has accepted every run.
    if (length < 0 || coded_length < 0 ||
        !walk_delta(coded, coded_length, length / 2, nullptr, selector)) {
        return fail(kLogFileCorrupted);
    }
    walk_delta(coded, coded_length, length / 2, block, selector);
    return 1;
}

}  // namespace qx

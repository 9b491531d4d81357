// rSort and qsort_merge against std::stable_sort on generated rows: up to 30 rows and
// more, rows of 4 bytes and longer, one key and two, descending keys, NULLs, and
// duplicate removal with counts added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "query/sort/row_sort.h"
#include "query/sort/sort_compare.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// Long rows: indicators at 0 and 1, duplicate count at 4, INTEGER key at 8, CHAR(3)
// key at 12, the row's input number at 16 (not a key), padding to 24.
// Short rows (4 bytes): indicator at 0, the input number at 1, SMALLINT key at 2.
struct Layout {
    // Selects the 4-byte layout. That layout has room for neither the second key nor a duplicate
    // count, so a narrow case must use one key.
    bool narrow;
    uint32_t length() const { return narrow ? 4 : 24; }
};

// One row as plain values. The reference order works on these fields and never on encoded bytes,
// so it does not depend on the compare functions under test.
struct Generated {
    bool null0;
    int32_t k0;
    bool null1;
    std::string k1;
    int32_t number;
    int32_t count;
};

// Both the input given to rSort and the expected output go through here, so rows can be compared
// byte for byte. Bytes that no field fills stay 0.
Bytes encode(const Layout& l, const Generated& g) {
    Bytes r(l.length(), 0);
    if (l.narrow) {
        r[0] = g.null0 ? 1 : 0;
        // Only the low 8 bits are kept: in a case of 500 rows, rows 0 and 256 both carry 0.
        r[1] = static_cast<uint8_t>(g.number);
        // The reference compares the full k0, so the domain of a narrow case must keep k0 within
        // 16 bits or the two orders would differ.
        const auto v = static_cast<int16_t>(g.k0);
        // A NULL key gets fixed value bytes, so the k0 generated beside it does not reach the row.
        if (g.null0) r[2] = r[3] = 1;
        else std::memcpy(&r[2], &v, 2);
        return r;
    }
    r[0] = g.null0 ? 1 : 0;
    r[1] = g.null1 ? 1 : 0;
    std::memcpy(&r[4], &g.count, 4);
    if (g.null0) std::memset(&r[8], 1, 4);
    else std::memcpy(&r[8], &g.k0, 4);
    if (g.null1) std::memset(&r[12], 1, 3);
    else std::memcpy(&r[12], g.k1.data(), 3);
    std::memcpy(&r[16], &g.number, 4);
    return r;
}

struct SortCase {
    uint32_t rows;
    bool narrow;
    int keys;
    bool descending0;
    bool descending1;
    bool remove;
    int domain;  // distinct key values per key
};

// Needs at least one key, since items[0] is filled unconditionally. The second item reads at
// offset 12, which exists only in the long layout.
std::vector<CompareItem> items_for(const Layout& l, const SortCase& c) {
    std::vector<CompareItem> items(static_cast<size_t>(c.keys));
    items[0].type = make_type_word(kTypeInt, 0, l.narrow ? 2 : 4);
    items[0].indicator_offset = 0;
    items[0].value_offset = l.narrow ? 2 : 8;
    items[0].flags = c.descending0 ? kItemDescending : 0;
    if (c.keys > 1) {
        items[1].type = make_type_word(kTypeChar, 0, 3);
        items[1].indicator_offset = 1;
        items[1].value_offset = 12;
        items[1].flags = c.descending1 ? kItemDescending : 0;
    }
    // Runs last, when type, offsets and flags of each item are filled in.
    for (CompareItem& i : items) EXPECT_EQ(setup_compare_function(&i), kOk);
    return items;
}

// The reference order on the generated values: NULLs after values in both directions.
int reference_compare(const SortCase& c, const Generated& a, const Generated& b) {
    // The NULL tests return before the sign is flipped, which is what keeps NULLs last under a
    // descending key too.
    auto key = [](bool na, bool nb, auto va, auto vb, bool descending) {
        if (na != nb) return na ? 1 : -1;
        if (na) return 0;
        const int r = va < vb ? -1 : vb < va ? 1 : 0;
        return descending ? -r : r;
    };
    int r = key(a.null0, b.null0, a.k0, b.k0, c.descending0);
    if (r == 0 && c.keys > 1) r = key(a.null1, b.null1, a.k1, b.k1, c.descending1);
    return r;
}

std::vector<Generated> generate(const SortCase& c, std::mt19937& random) {
    std::vector<Generated> rows;
    for (uint32_t i = 0; i < c.rows; ++i) {
        Generated g;
        g.null0 = random() % 7 == 0;
        // Centred on zero so that negative keys occur: a domain of 5 gives -2 to 2, a domain of 4
        // gives -2 to 1.
        g.k0 = static_cast<int32_t>(random() % c.domain) - c.domain / 2;
        g.null1 = random() % 7 == 0;
        // Always three characters, the length encode copies. The cast to char limits this key to
        // 256 distinct values, however large the domain.
        g.k1 = std::string(1, static_cast<char>('a' + random() % c.domain)) + "xy";
        g.number = static_cast<int32_t>(i);
        g.count = 1 + static_cast<int32_t>(random() % 3);
        rows.push_back(g);
    }
    return rows;
}

// Takes the rows by value because it sorts them. With removal, the first row of each equal run
// survives with its own number and the sum of the counts: counts 2, 1 and 3 leave one row with 6.
std::vector<Bytes> expected_rows(const Layout& l, const SortCase& c, std::vector<Generated> rows) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Generated& a, const Generated& b) {
        return reference_compare(c, a, b) < 0;
    });
    std::vector<Generated> kept;
    for (const Generated& g : rows) {
        if (c.remove && !kept.empty() && reference_compare(c, kept.back(), g) == 0) {
            kept.back().count += g.count;
            continue;
        }
        kept.push_back(g);
    }
    std::vector<Bytes> out;
    for (const Generated& g : kept) out.push_back(encode(l, g));
    return out;
}

TEST(RowSort, rSortEqualsAStableSortOnGeneratedRows) {
    const uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // The row counts include 30 and 31, either side of the boundary between small and larger
    // inputs. With a domain of 1 the only keys are 0 and NULL, so removal leaves at most two of
    // the 1000 rows.
    const SortCase cases[] = {
        {0, false, 1, false, false, false, 5},   {1, false, 2, false, false, true, 5},
        {2, true, 1, false, false, false, 3},    {7, false, 2, true, false, true, 3},
        {30, true, 1, true, false, false, 4},    {30, false, 2, false, true, true, 4},
        {31, true, 1, false, false, true, 4},    {31, false, 1, true, false, false, 1000},
        {64, false, 2, true, true, false, 6},    {500, true, 1, false, false, false, 50},
        {500, true, 1, true, false, true, 50},   {3001, false, 2, false, true, true, 20},
        {3001, false, 2, true, false, false, 200}, {1000, false, 1, false, false, true, 1},
        {700, false, 2, false, false, false, 100000},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rows << " narrow " << c.narrow << " keys "
                                        << c.keys << " remove " << c.remove);
        const Layout l{c.narrow};
        const std::vector<Generated> generated = generate(c, random);
        Bytes rows;
        for (const Generated& g : generated) {
            const Bytes r = encode(l, g);
            rows.insert(rows.end(), r.begin(), r.end());
        }
        const std::vector<CompareItem> items = items_for(l, c);
        // Passed by address: the row count goes in, and the number of rows left after duplicate
        // removal comes out.
        uint32_t count = c.rows;
        ASSERT_EQ(rSort(rows.data(), &count, l.length(), c.keys, items.data(), c.remove,
                        c.narrow ? kNoDuplicateCount : 4),
                  kOk);
        const std::vector<Bytes> expected = expected_rows(l, c, generated);
        ASSERT_EQ(count, expected.size());
        // Whole rows are compared, including the input number that is no key, so equal keys
        // delivered out of input order fail here as well.
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(Bytes(rows.begin() + i * l.length(), rows.begin() + (i + 1) * l.length()),
                      expected[i])
                << "row " << i;
    }
}

TEST(RowSort, SortedHalvesAreJoinedWithoutLosingTheirJointDuplicate) {
    // 40 rows, keys 0..39 then the halves swapped: one concatenation in each order, and
    // with duplicate removal the equal rows at the joint are joined.
    const Layout l{false};
    // Must agree with the rSort call below, as expected_rows takes its key count, direction and
    // removal from here.
    const SortCase c{40, false, 1, false, false, true, 40};
    const std::vector<CompareItem> items = items_for(l, c);
    for (int shape = 0; shape < 3; ++shape) {
        std::vector<Generated> generated;
        for (int32_t i = 0; i < 40; ++i) {
            // Shape 0 is already in order and shape 1 runs 20 to 39, then 0 to 19. Shape 2 runs 0
            // to 19, then 19 to 38: rows 19 and 20 share key 19, so 39 rows remain and row 19 is
            // kept with count 2.
            int32_t key = shape == 0 ? i : shape == 1 ? (i + 20) % 40 : (i < 20 ? i : i - 1);
            generated.push_back({false, key, false, "abc", i, 1});
        }
        Bytes rows;
        for (const Generated& g : generated) {
            const Bytes r = encode(l, g);
            rows.insert(rows.end(), r.begin(), r.end());
        }
        uint32_t count = 40;
        ASSERT_EQ(rSort(rows.data(), &count, l.length(), 1, items.data(), true, 4), kOk);
        const std::vector<Bytes> expected = expected_rows(l, c, generated);
        ASSERT_EQ(count, expected.size()) << "shape " << shape;
        // Only the first count rows are compared; what lies behind them after a removal is not
        // looked at.
        EXPECT_EQ(Bytes(rows.begin(), rows.begin() + count * l.length()),
                  [&] {
                      Bytes all;
                      for (const Bytes& r : expected) all.insert(all.end(), r.begin(), r.end());
                      return all;
                  }())
            << "shape " << shape;
    }
}

}  // namespace
}  // namespace qx

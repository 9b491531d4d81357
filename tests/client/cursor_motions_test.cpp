// Row motions and row access over hand-built cursors (no session): the motions against
// a model cursor over generated page sequences, flat and compressed, scrollable and
// forward only; then the current row, inserted and deleted rows, flat copies of
// compressed pages and cloned cursors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "client/cursors/row_access.h"
#include "client/cursors/row_motions.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "dal/literals/allocation.h"
#include "dal/objects/dal_object.h"
#include "isam/compression/record_compression.h"
#include "values/type_word.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
using namespace client;

// Rows of 24 bytes: column "id" int at 0 (null byte 4), column "Pad" char(16) at 6
// (null byte 22), column "hid" (hidden) sharing the id.
constexpr uint32_t kRowLength = 24;

ColumnDescriptor* columns() {
    auto* c = static_cast<ColumnDescriptor*>(calloc_memory(3, sizeof(ColumnDescriptor)));
    std::strcpy(c[0].name, "id");
    c[0].type = make_type_word(kTypeInt, 0, 4);
    c[0].value_offset = 0;
    c[0].null_offset = 4;
    std::strcpy(c[1].name, "Pad");
    c[1].type = make_type_word(kTypeChar, 0, 16);
    c[1].value_offset = 6;
    c[1].null_offset = 22;
    // With hidden_count 1 in TestCursor this is the column that lookup by name must not find,
    // although it reads the same bytes as id.
    std::strcpy(c[2].name, "hid");
    c[2].type = make_type_word(kTypeInt, 0, 4);
    c[2].value_offset = 0;
    c[2].null_offset = 4;
    return c;
}

// Both null bytes stay 0, which marks the columns as not null; the id is stored little-endian, the
// way current_id reads it back.
std::vector<uint8_t> row_bytes(int32_t id) {
    std::vector<uint8_t> row(kRowLength, 0);
    store_le32(row.data(), static_cast<uint32_t>(id));
    std::memset(row.data() + 6, ' ', 16);
    return row;
}

// A page of rows first..first+n-1, flat or compressed; the exact bytes it needs.
std::vector<uint8_t> make_page(int32_t first, int n, bool compressed, bool last) {
    // The vector starts as a zeroed header of kPageRows bytes, and the rows are appended straight
    // behind it.
    std::vector<uint8_t> p(sa::kPageRows, 0);
    p[sa::kType] = 4;
    p[sa::kPageLast] = last ? 1 : 0;
    p[sa::kPageCompressed] = compressed ? 1 : 0;
    store_le16(&p[sa::kPageRowCount], static_cast<uint16_t>(n));
    store_le32(&p[sa::kPageRowLength], kRowLength);
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> row = row_bytes(first + i);
        if (!compressed) {
            p.insert(p.end(), row.begin(), row.end());
            continue;
        }
        uint8_t packed[64];
        // On the way in size is the room in packed, on the way out the number of bytes used.
        uint16_t size = sizeof packed;
        EXPECT_EQ(DScomp(row.data(), kRowLength, packed, &size), 0);
        const size_t at = p.size();
        // A compressed row is a two-byte length and then its data, padded to an even size: 7
        // packed bytes take 2 + 8 bytes on the page, while the stored length stays 7.
        p.resize(at + 2 + ((size + 1u) & ~1u), 0);
        store_le16(&p[at], size);
        std::memcpy(&p[at + 2], packed, size);
    }
    return p;
}

struct TestCursor {
    CursorRecord c{};
    explicit TestCursor(uint8_t kind) {
        rp_init(&c);
        c.kind = kind;
        c.row_length = kRowLength;
        c.column_count = 3;
        c.hidden_count = 1;
        c.columns = columns();
    }
    // Tears down what the cursor holds when the test ends, also when an ASSERT leaves the test
    // early.
    ~TestCursor() {
        deactivate_cursor(&c, 1);
    }
    void add(const std::vector<uint8_t>& page) {
        // The cursor gets its own allocated copy of the page, and the test does not release it
        // after handing it over.
        auto* bytes = static_cast<uint8_t*>(allocate(page.size()));
        std::memcpy(bytes, page.data(), page.size());
        ASSERT_EQ(rp_add_result(&c, nullptr, bytes, static_cast<uint32_t>(page.size())), 0);
    }
    // The id of the current row, or -1 without one.
    int32_t current_id() {
        // A row that cannot be expanded also gives -1. The generated ids start at 1, so -1 cannot
        // be mistaken for a row.
        uint8_t* row = nullptr;
        if (cursor_row_data(&c, &row) != kOk) return -1;
        return static_cast<int32_t>(load_le32(row));
    }
};

// The model: rows 1..held in order, the position and row number as the motions define
// them by rows, pages dropped only in memory.
struct Model {
    bool scrollable;
    // Position: 1 before the first row, 2 on a row, 3 after the last one.
    int P = 1;
    // Row number: 0 before the first row and one more than the row count after the last.
    int32_t R = 0;
    // It stays -1 until a page counts, so "nothing received yet" differs from a result known to
    // have 0 rows; held() treats both as 0.
    int32_t N = -1;  // rows received
    // Set once the last page has arrived; until then a motion past the held rows has to wait.
    bool E = false;
    int32_t held() const { return N < 0 ? 0 : N; }

    // Returns 0 on a row, 1 when the row has not arrived yet, and 2 after the last row. Waiting
    // leaves P and R alone, so the same call can be repeated once a page has come.
    int next() {
        if (P == 3) return 2;
        if (P == 1) {
            if (held() == 0) return end_or_wait(1);
            R = 1;
            P = 2;
            return 0;
        }
        if (R < held()) {
            ++R;
            return 0;
        }
        return end_or_wait(R + 1);
    }
    // r is the row number to take if the data has ended: standing on row 3 of 3, next() passes 4
    // and the position becomes after the last row. An empty result ends at row number 1.
    int end_or_wait(int32_t r) {
        if (!E) return 1;
        R = r;
        P = 3;
        return 2;
    }
    int previous() {
        if (P == 1) return 3;
        // After the last row R is one above the count, so this one step lands on the last row:
        // with 3 rows R goes from 4 to 3. From row 1 it reaches 0, which is before the first row.
        --R;
        if (P == 3) {
            if (held() == 0) {
                P = 1;
                return 3;
            }
            P = 2;
            return 0;
        }
        if (R >= 1) return 0;
        P = 1;
        return 3;
    }
    int first() {
        if (P == 1) return next();
        // A forward-only cursor cannot go back: on a row it stays where it is and still reports a
        // row, even if that is not the first.
        if (!scrollable) return P == 3 ? 2 : 0;
        if (held() == 0) return end_or_wait(1);
        R = 1;
        P = 2;
        return 0;
    }
    int last() {
        // The last row is unknown until the data has ended, so the rows already held do not help
        // and nothing moves.
        if (!E) return 1;
        if (held() == 0) {
            R = 1;
            P = 3;
            return 2;
        }
        R = N;
        P = 2;
        return 0;
    }
    // The result is a yes or no, not a motion code: 1 when the cursor stands before the first row,
    // 0 when a forward-only cursor has already left that place.
    int before() {
        if (P == 1) return 1;
        if (!scrollable) return 0;
        R = 0;
        P = 1;
        return 1;
    }
    int absolute(int32_t n) {
        // Asking for the current number moves nothing, so the answer is worked out from the number
        // alone: 0 is before the first row, and a number above the rows received is after the
        // last.
        if (n == R) return n <= 0 ? 3 : (N >= 0 && n > N) ? 2 : 0;
        if (n <= 0) return before() ? 3 : 0;
        // A number past the rows received goes to the last row and one step further, not to n.
        // With 5 rows and the data ended, 9 gives row number 6 and result 2; without the end,
        // last() returns 1 and nothing moves.
        if (N >= 0 && n > N) {
            if (P == 3) return 2;
            const int l = last();
            return l == 0 ? next() : l;
        }
        // A counted N was dealt with above, so n can exceed held() here only while N is still -1.
        if (n > held()) return E ? 4 : 1;
        R = n;
        P = 2;
        return 0;
    }
};

struct Generator {
    std::mt19937 random;
    explicit Generator(uint32_t seed) : random(seed) {}
    int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }
};

// The default seed is fixed, so plain runs repeat the same sequences; the variable replaces it
// with a decimal number.
uint32_t motion_seed() {
    const char* text = std::getenv("QX_MOTION_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261214u;
}

TEST(CursorMotions, AgreeWithTheModelOverGeneratedPages) {
    const uint32_t seed = motion_seed();
    std::printf("motion seed %u (QX_MOTION_SEED repeats it)\n", seed);
    Generator run(seed);
    for (int sequence = 0; sequence < 400; ++sequence) {
        // The two remainders give the four mixes of scrollable or forward only with flat or
        // compressed, 100 sequences each.
        const bool scrollable = sequence % 2 == 0;
        const bool compressed = sequence % 4 >= 2;
        TestCursor t(scrollable ? kCursorScrollable : 0);
        Model m{scrollable};
        int32_t next_id = 1;
        std::string trail;
        for (int step = 0; step < 60; ++step) {
            // Forward-only cursors draw only from operations 0 to 3: a page, next and first.
            const int op = run.pick(scrollable ? 10 : 4);
            int got = 0;
            int want = 0;
            if (op == 0) {  // a page arrives
                // No page can follow the last one.
                if (m.E) continue;
                const int rows = run.pick(4);
                const bool last = run.pick(4) == 0;
                t.add(make_page(next_id, rows, compressed, last));
                next_id += rows;
                // An empty page that is not the last leaves N at -1, while an empty last page
                // makes it 0.
                if (rows > 0 || last) m.N = m.held() + rows;  // an empty page is dropped
                m.E = last;
                trail += " page(" + std::to_string(rows) + (last ? ",last)" : ")");
                continue;
            }
            // n runs from -3 to 8, so the motions also aim before the first row and past the rows
            // held.
            const int32_t n = run.pick(12) - 3;
            const int before_p = m.P;
            const int32_t before_r = m.R;
            switch (op) {
                case 1: case 2: got = rp_next_row(&t.c); want = m.next(); trail += " next"; break;
                case 3: got = rp_first_row(&t.c); want = m.first(); trail += " first"; break;
                case 4: got = rp_last_row(&t.c); want = m.last(); trail += " last"; break;
                case 5: got = rp_prev_row(&t.c); want = m.previous(); trail += " prev"; break;
                case 6: got = rp_before_rowset(&t.c); want = m.before(); trail += " before"; break;
                case 7: got = rp_absolute_row(&t.c, n); want = m.absolute(n); trail += " abs " + std::to_string(n); break;
                case 8: got = rp_relative_row(&t.c, n); want = m.absolute(m.R + n); trail += " rel " + std::to_string(n); break;
                default: got = cursor_motion(&t.c, 0, kMotionPrevious); want = m.previous(); trail += " motion-prev"; break;
            }
            ASSERT_EQ(got, want) << "seed " << seed << " sequence " << sequence << ":" << trail;
            ASSERT_EQ(t.c.position, m.P) << "seed " << seed << " sequence " << sequence << ":" << trail;
            ASSERT_EQ(t.c.row_number, m.R) << "seed " << seed << " sequence " << sequence << ":" << trail;
            ASSERT_EQ(t.c.rows_received, m.N);
            // This has to be checked before current_id(), which reads the row and may expand it
            // again.
            if (m.P != before_p || m.R != before_r) {
                ASSERT_EQ(t.c.decompressed_row, nullptr) << "a move discards the expanded row";
            }
            ASSERT_EQ(t.current_id(), m.P == 2 ? m.R : -1) << "seed " << seed << " sequence " << sequence << ":" << trail;
            if (!scrollable && t.c.current_page != nullptr) {
                ASSERT_EQ(t.c.first_page, t.c.current_page) << "forward only keeps no page behind it";
            }
        }
    }
}

// The second page is cut from 3 rows to 2, leaving ids 1 to 5, and reaching the limit ends the
// data although neither page was marked as the last. Row 9 therefore gives row number 6, one past
// the end.
TEST(CursorMotions, RowLimitCutsThePageAndEndsTheData) {
    TestCursor t(kCursorScrollable);
    t.c.row_limit = 5;
    t.add(make_page(1, 3, false, false));
    t.add(make_page(4, 3, false, false));
    EXPECT_EQ(t.c.rows_received, 5);
    EXPECT_TRUE(t.c.end_of_data);
    EXPECT_EQ(rp_last_row(&t.c), kMotionOnRow);
    EXPECT_EQ(t.current_id(), 5);
    EXPECT_EQ(rp_absolute_row(&t.c, 9), kMotionAfterLast);
    EXPECT_EQ(t.c.row_number, 6);
    EXPECT_EQ(rp_absolute_row(&t.c, 0), kMotionBeforeFirst);
    EXPECT_EQ(t.c.position, kBeforeFirstRow);
}

// A compressed page whose one row carries the given compressed bytes.
std::vector<uint8_t> raw_compressed_page(const std::vector<uint8_t>& data) {
    // A page made with no rows is just the header, so the row count is patched to 1 and the row
    // appended by hand.
    std::vector<uint8_t> p = make_page(1, 0, true, true);
    store_le16(&p[sa::kPageRowCount], 1);
    const size_t at = p.size();
    p.resize(at + 2 + ((data.size() + 1) & ~size_t{1}), 0);
    store_le16(&p[at], static_cast<uint16_t>(data.size()));
    std::memcpy(&p[at + 2], data.data(), data.size());
    return p;
}

TEST(CursorRows, CompressedRowsExpandWithinTheRowLength) {
    struct Case {
        const char* what;
        std::vector<uint8_t> input;  // expanded bytes to compress
        int16_t code;
        bool trailing_null;
    };
    // These are 64 bytes for a row of 24, so expanding them must be refused and not run past the
    // row.
    std::vector<uint8_t> longer(kRowLength + 40, 7);
    std::vector<uint8_t> shorter = row_bytes(42);
    shorter.resize(5);  // the id and its null byte; the rest of the row is missing
    const std::vector<Case> cases = {
        {"exact", row_bytes(42), kOk, false},
        {"short row: the rest is NULL", shorter, kOk, true},
        {"expands past the row length", longer, kDecompressedRowTooLarge, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t packed[128];
        uint16_t size = sizeof packed;
        ASSERT_EQ(DScomp(c.input.data(), static_cast<uint16_t>(c.input.size()), packed, &size), 0);
        TestCursor t(kCursorScrollable);
        t.add(raw_compressed_page(std::vector<uint8_t>(packed, packed + size)));
        ASSERT_EQ(rp_first_row(&t.c), kMotionOnRow);
        uint8_t* row = nullptr;
        ASSERT_EQ(cursor_row_data(&t.c, &row), c.code);
        // On failure the row pointer comes back null, and flattening the whole page reports the
        // same code.
        if (c.code != kOk) {
            EXPECT_EQ(row, nullptr);
            EXPECT_EQ(rp_uncompress_page(&t.c), kDecompressedRowTooLarge);
            continue;
        }
        EXPECT_EQ(load_le32(row), 42u);
        // Byte 22 is the null byte of Pad, which the 5-byte input does not reach; the expansion
        // has to set it to 1 there, while the full row keeps its 0.
        EXPECT_EQ(row[22], c.trailing_null ? 1 : 0);
    }
}

// The same missing row has two codes, one before the first fetch and one past the last row, and
// deleting without a row reports the latter too.
TEST(CursorRows, NoRowGivesTheFetchCodes) {
    TestCursor t(kCursorScrollable);
    t.add(make_page(1, 1, false, true));
    uint8_t* row = nullptr;
    EXPECT_EQ(cursor_row_data(&t.c, &row), kNoFetchYet);
    EXPECT_EQ(rp_next_row(&t.c), kMotionOnRow);
    EXPECT_EQ(rp_next_row(&t.c), kMotionAfterLast);
    EXPECT_EQ(cursor_row_data(&t.c, &row), kFetchPastLast);
    EXPECT_EQ(rp_delete_row(&t.c), kFetchPastLast);
}

// Column numbers start at 1, which leaves 0 to mean not found.
TEST(CursorRows, ColumnNumbersAreVisibleAndCaseBlind) {
    TestCursor t(kCursorScrollable);
    EXPECT_EQ(column_number(&t.c, "ID"), 1);
    EXPECT_EQ(column_number(&t.c, "pad"), 2);
    EXPECT_EQ(column_number(&t.c, "hid"), 0) << "hidden columns are not found";
    EXPECT_EQ(column_number(&t.c, "nope"), 0);
}

// Flattening moves the rows to other offsets, so the current row has to be found again by its
// index: id 3 stays current and the next motion gives 4. The new length is the header plus 4 * 24
// bytes.
TEST(CursorRows, UncompressKeepsTheCurrentRowByIndex) {
    TestCursor t(kCursorScrollable);
    t.add(make_page(1, 4, true, true));
    ASSERT_EQ(rp_absolute_row(&t.c, 3), kMotionOnRow);
    ASSERT_EQ(rp_uncompress_page(&t.c), kOk);
    EXPECT_FALSE(page_compressed(t.c.current_page));
    EXPECT_EQ(t.c.current_page->length, sa::kPageRows + 4 * kRowLength);
    EXPECT_EQ(t.current_id(), 3);
    EXPECT_EQ(rp_next_row(&t.c), kMotionOnRow);
    EXPECT_EQ(t.current_id(), 4);
}

// The ids the cursor holds, walked from the first row (scrollable).
std::vector<int32_t> ids(TestCursor& t) {
    std::vector<int32_t> out;
    // The walk moves the cursor, so its row number is kept and restored. This works off the rows
    // too: 0 leads back before the first row, and one past the count back to after the last.
    const int32_t r = t.c.row_number;
    for (int m = rp_absolute_row(&t.c, 1); m == kMotionOnRow; m = rp_next_row(&t.c)) out.push_back(t.current_id());
    rp_absolute_row(&t.c, r);
    return out;
}

// Ids 1 | 2, 3, 4 on two pages: deleting 1 drops its page and makes 2 current, deleting 3 makes 4
// current, and deleting 4 leaves the cursor after the last row with only 2 held.
TEST(CursorRows, DeletedRowsLeaveTheRowSet) {
    TestCursor t(kCursorScrollable);
    t.add(make_page(1, 1, true, false));
    t.add(make_page(2, 3, true, true));
    ASSERT_EQ(rp_first_row(&t.c), kMotionOnRow);
    ASSERT_EQ(rp_delete_row(&t.c), kOk) << "the only row of the first page";
    EXPECT_EQ(t.c.first_page, t.c.current_page);
    EXPECT_EQ(t.current_id(), 2) << "the next page's first row is current";
    EXPECT_EQ(t.c.rows_received, 3);
    ASSERT_EQ(rp_next_row(&t.c), kMotionOnRow);
    ASSERT_EQ(rp_delete_row(&t.c), kOk) << "a middle row of a compressed page";
    EXPECT_FALSE(page_compressed(t.c.current_page));
    EXPECT_EQ(t.current_id(), 4);
    ASSERT_EQ(rp_delete_row(&t.c), kOk) << "the last row";
    EXPECT_EQ(t.c.position, kAfterLastRow);
    EXPECT_EQ(t.c.rows_received, 1);
    EXPECT_EQ(ids(t), (std::vector<int32_t>{2}));
}

TEST(CursorRows, InsertedRowsStartNull) {
    TestCursor empty(kCursorScrollable);
    // Without any page the insert has to create one, holding a single row and marked as the last.
    // Its null bytes are 1, so a column stays NULL until its byte is cleared.
    uint8_t* row = cursor_insert_row(&empty.c);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[4], 1);
    EXPECT_EQ(row[22], 1);
    EXPECT_EQ(empty.c.position, kOnRow);
    EXPECT_EQ(empty.c.row_number, 1);
    EXPECT_EQ(empty.c.rows_received, 1);
    EXPECT_EQ(load_le16(empty.c.first_page->bytes + sa::kPageRowCount), 1);
    EXPECT_EQ(empty.c.first_page->bytes[sa::kPageLast], 1);

    TestCursor t(kCursorScrollable);
    t.add(make_page(1, 2, true, true));
    row = cursor_insert_row(&t.c);  // before the first row: becomes the first
    ASSERT_NE(row, nullptr);
    store_le32(row, 100);
    // Storing the id does not make it non-null; its null byte has to be cleared as well.
    row[4] = 0;
    // These two motions put the cursor after the last row; from there the new row is appended as
    // number 4, behind 100, 1 and 2.
    ASSERT_EQ(rp_last_row(&t.c), kMotionOnRow);
    ASSERT_EQ(rp_next_row(&t.c), kMotionAfterLast);
    row = cursor_insert_row(&t.c);  // after the last: appended
    ASSERT_NE(row, nullptr);
    store_le32(row, 200);
    row[4] = 0;
    EXPECT_EQ(t.c.row_number, 4);
    EXPECT_EQ(t.c.rows_received, 4);
    EXPECT_EQ(ids(t), (std::vector<int32_t>{100, 1, 2, 200}));
}

TEST(CursorRows, ClonesCarryTheirOwnPagesAndPosition) {
    DalObject source{};
    source.kind = kObjectCursor;
    TestCursor t(kCursorScrollable);
    // The source object only borrows the test's cursor, which TestCursor tears down, so
    // sys_final_cursor is called for the copy alone.
    source.payload = &t.c;
    t.add(make_page(1, 2, false, false));
    t.add(make_page(3, 2, true, false));
    t.c.server_id = 0;
    // Row 4 is the second row of the compressed page, so the copy has to take over the position as
    // well as both kinds of page.
    ASSERT_EQ(rp_absolute_row(&t.c, 4), kMotionOnRow);
    DalObject copy{};
    ASSERT_EQ(sys_clone_cursor(&copy, &source), &copy);
    CursorRecord* c = cursor_of(&copy);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->end_of_data) << "the copy is detached";
    EXPECT_EQ(c->connection, nullptr);
    EXPECT_NE(c->current_page, t.c.current_page);
    EXPECT_NE(c->columns, t.c.columns);
    EXPECT_EQ(c->row_number, 4);
    uint8_t* row = nullptr;
    ASSERT_EQ(cursor_row_data(c, &row), kOk);
    EXPECT_EQ(load_le32(row), 4u);
    // Deleting row 4 from the original must leave all four rows in the copy, which the motions
    // below confirm.
    ASSERT_EQ(rp_delete_row(&t.c), kOk);
    ASSERT_EQ(rp_absolute_row(c, 1), kMotionOnRow);
    ASSERT_EQ(cursor_row_data(c, &row), kOk);
    EXPECT_EQ(load_le32(row), 1u) << "the original's changes do not reach the copy";
    EXPECT_EQ(rp_absolute_row(c, 4), kMotionOnRow);
    // Neither page was marked as the last, so the original would wait here; the detached copy can
    // receive nothing more and reports the end.
    EXPECT_EQ(rp_absolute_row(c, 5), kMotionAfterLast);
    sys_final_cursor(&copy);
    EXPECT_EQ(copy.payload, nullptr);
}

}  // namespace
}  // namespace qx::test

#include "client/connections/describe_dbms.h"

namespace qx::test {
namespace {

TEST(DescribeDbms, NamesOfListedServers) {
    struct Case {
        uint16_t setting8;
        const char* server;
        const char* protocol;
        const char* brand;
        const char* zone;
        const char* name;
    };
    // The cases add protocol, brand and zone in turn, joined by colons, and an empty protocol adds
    // no colon either. With 0x0040 the colon, the space, a leading digit and a control character
    // are replaced, and 40 digits are cut to 31. The literal "a\x01" "b" is split because the b
    // would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {0, "alpha", "tcp", "Quarlinde", "z1", "alpha"},
        {0x0400, "alpha", "tcp", "Quarlinde", "z1", "alpha:tcp"},
        {0x0400, "alpha", "", "Quarlinde", "z1", "alpha"},
        {0x0C00, "alpha", "tcp", "Quarlinde", "z1", "alpha:tcp:Quarlinde"},
        {0x1C00, "alpha", "tcp", "Q", "z1", "alpha:tcp:Q:z1"},
        {0x1C40, "alpha", "tcp", "Q", "z1", "alpha_tcp_Q_z1"},
        {0x0040, "9 lives", "", "", "", "$_lives"},
        {0x0040, "a\x01" "b", "", "", "", "a#b"},
        {0, "0123456789012345678901234567890123456789", "", "", "", "0123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client::make_dbms_name(c.setting8, c.server, c.protocol, c.brand, c.zone), c.name);
    }
}

}  // namespace
}  // namespace qx::test

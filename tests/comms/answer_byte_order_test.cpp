// Answers, rows and pages received from a data server of the other byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "comms/byteorder/byte_swap.h"
#include "tests/comms/other_order.h"

namespace qx::test {
namespace {

// One answer to convert. The type bytes go to offsets 22 and 23, and fields names each value whose
// bytes must be turned. Whatever is not listed must come through unchanged.
struct AnswerCase {
    std::string name;
    size_t size;
    uint8_t type22;
    uint8_t type23;
    std::vector<Field> fields;                    // beyond the result code at 16
    std::function<void(std::vector<uint8_t>&)> set;  // counts and flags, host order
    // Offsets of 32-bit words that hold 0 after the conversion, whatever was received.
    std::vector<size_t> cleared;
};

// Builds a field list from plain offsets, the 32-bit ones first and then the 16-bit ones.
std::vector<Field> words(std::initializer_list<size_t> u32s, std::initializer_list<size_t> u16s = {}) {
    std::vector<Field> f;
    for (size_t at : u32s) f.push_back({at, Kind::kU32});
    for (size_t at : u16s) f.push_back({at, Kind::kU16});
    return f;
}

// Fields of a block at offset `at` with n entries: a 48-byte head, whose entry count is at 46, and
// then 40 bytes for each entry. For at = 56 and n = 2 the entries begin at 104 and 144, so their
// type words lie at 136 and 176.
std::vector<Field> block_fields(size_t at, uint16_t n) {
    std::vector<Field> f = words({at, at + 4, at + 40}, {at + 46});
    for (size_t i = 0; i < n; ++i) {
        const size_t e = at + 48 + 40 * i;
        f.push_back({e + 32, Kind::kType});
        f.push_back({e + 36, Kind::kU16});
        f.push_back({e + 38, Kind::kU16});
    }
    return f;
}

std::vector<AnswerCase> answer_cases() {
    std::vector<AnswerCase> out;
    // These five types share one layout, with a single 32-bit word at 24 beside the result code.
    for (uint8_t type : {1, 5, 20, 22, 23})
        out.push_back({"word_at_24_type_" + std::to_string(type), 32, type, 0, words({24}), nullptr, {}});
    // With 0 in byte 22 the type is taken from byte 23, so this answer converts as type 5.
    out.push_back({"type_taken_from_byte_23", 32, 0, 5, words({24}), nullptr, {}});
    out.push_back({"error", 40, 2, 0, words({}, {24, 26, 28, 30, 32, 34, 36, 38}), nullptr, {}});
    out.push_back({"login", 60, 3, 0, words({28, 32, 36, 40, 44, 52}, {24, 26, 50, 56}), nullptr, {}});
    {
        // The word at 28 is the distance of the block counted from offset 40: 16 puts it at 56.
        // The bytes between are rows and stay as received.
        std::vector<Field> f = words({28, 36}, {34});
        for (const Field& b : block_fields(56, 2)) f.push_back(b);
        out.push_back({"page_with_block_after_the_rows", 56 + 48 + 80, 4, 0, f,
                       [](std::vector<uint8_t>& a) {
                           // Counts are stored in host order, because this runs before write_other
                           // turns the listed fields.
                           store_le32(&a[28], 16);
                           store_le16(&a[56 + 46], 2);
                       },
                       {}});
    }
    {
        // Distance 0 together with a row count of 0 at 34 means that the block follows directly at
        // 40.
        std::vector<Field> f = words({28, 36}, {34});
        for (const Field& b : block_fields(40, 1)) f.push_back(b);
        out.push_back({"page_with_block_at_40", 40 + 48 + 40, 4, 0, f,
                       [](std::vector<uint8_t>& a) {
                           store_le32(&a[28], 0);
                           store_le16(&a[34], 0);
                           store_le16(&a[40 + 46], 1);
                       },
                       {}});
    }
    // The same zeros as in the case before, but the answer ends at 40. There is no room for a
    // block, so none may be looked for.
    out.push_back({"page_of_40_bytes_without_block", 40, 4, 0, words({28, 36}, {34}),
                   [](std::vector<uint8_t>& a) {
                       store_le32(&a[28], 0);
                       store_le16(&a[34], 0);
                   },
                   {}});
    out.push_back({"page_with_rows_only", 64, 4, 0, words({28, 36}, {34}),
                   [](std::vector<uint8_t>& a) {
                       // Distance 0 with three rows: the bytes from 40 on are row data, and
                       // reading them as a block would damage them.
                       store_le32(&a[28], 0);
                       store_le16(&a[34], 3);
                   },
                   {}});
    // The last word lies at 148 and ends exactly with the 152 bytes. The words at 132 and 136 are
    // not turned but come out as 0.
    out.push_back({"open_database", 152, 6, 0,
                   words({24, 28, 64, 68, 76, 80, 84, 88, 92, 96, 104, 112, 116, 120, 124, 128, 140, 144, 148},
                         {100, 102, 108, 110}),
                   nullptr, {132, 136}});
    // Byte 24 says whether the word at 32 is a length. When it is 0, those four bytes must stay as
    // they came.
    out.push_back({"blob_with_length", 36, 7, 0, words({32}), [](std::vector<uint8_t>& a) { a[24] = 1; }, {}});
    out.push_back({"blob_without", 36, 7, 0, {}, [](std::vector<uint8_t>& a) { a[24] = 0; }, {}});
    out.push_back({"items", 32, 8, 0, words({}, {30}), nullptr, {}});
    out.push_back({"no_data", 32, 21, 0, {}, nullptr, {}});
    // Types without fields of their own, like 21, and unknown ones like 99 still have the result
    // code at 16 converted, and the call succeeds.
    out.push_back({"unknown_type", 32, 99, 0, {}, nullptr, {}});
    return out;
}

TEST(AnswerByteOrder, every_answer_type_reads_in_host_order_after_conversion) {
    for (const AnswerCase& c : answer_cases()) {
        std::vector<uint8_t> host(c.size);
        // Neighbouring bytes differ by 5, so a field that is turned by mistake, or not turned,
        // changes the comparison. The type bytes and counts are written over this pattern
        // afterwards.
        for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint8_t>(0x31 + 5 * i);
        host[22] = c.type22;
        host[23] = c.type23;
        if (c.set) c.set(host);
        std::vector<Field> fields = c.fields;
        // The result code is common to all types, so it is added here and not in each case.
        fields.push_back({16, Kind::kU32});
        std::vector<uint8_t> received = write_other(host, fields);
        ASSERT_EQ(byte_swap_result(received.data(), received.size()), 0) << c.name;
        // The conversion must have zeroed these words. They are then zeroed in the expected bytes
        // too, so that the whole answers can be compared.
        for (size_t at : c.cleared) {
            EXPECT_EQ(load_le32(&received[at]), 0u) << c.name;
            std::memset(&host[at], 0, 4);
        }
        EXPECT_EQ(received, host) << c.name;
    }
}

TEST(AnswerByteOrder, fields_past_the_received_answer_refuse_it_unchanged) {
    struct Case {
        const char* name;
        uint8_t type;
        size_t size;
        // Writes big-endian values, unlike the cases above, because these answers go to the
        // conversion directly and not through write_other.
        std::function<void(std::vector<uint8_t>&)> set;
    };
    // Each size is too small for what the answer claims. Login has a 16-bit field at 56 and needs
    // 58 bytes, not 50. Distance 100 puts a block at 140 in 120 bytes, and three entries at 40
    // reach to 208. Distance 0xFFFFFFF0 plus 40 would wrap to 24 in 32 bits and seem to lie inside
    // the answer.
    const Case cases[] = {
        {"login_cut_short", 3, 50, nullptr},
        {"open_database_cut_short", 6, 148, nullptr},
        {"block_beyond_the_answer", 4, 120,
         [](std::vector<uint8_t>& a) { store_be32(&a[28], 100); }},
        {"block_entries_beyond_the_answer", 4, 120,
         [](std::vector<uint8_t>& a) {
             store_be32(&a[28], 0);
             store_be16(&a[34], 0);
             store_be16(&a[40 + 46], 3);
         }},
        {"block_offset_near_4_gib", 4, 120,
         [](std::vector<uint8_t>& a) { store_be32(&a[28], 0xFFFFFFF0); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> answer(c.size, 0x5A);
        answer[22] = c.type;
        if (c.set) c.set(answer);
        // Kept to show that all bounds are checked before the first field is turned: a refused
        // answer must not be left half converted.
        const std::vector<uint8_t> before = answer;
        EXPECT_EQ(byte_swap_result(answer.data(), answer.size()), kBadServerReply) << c.name;
        EXPECT_EQ(answer, before) << c.name;
    }
}

// Builds the same page twice: host holds what a reader should see, and received holds the same
// rows with their values in the other byte order. Tests that damage a page work on a copy.
class PageByteOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        const TypeWord types[] = {make_type_word(kTypeInt, 0, 2),     make_type_word(kTypeInt, 0, 4),
                                  make_type_word(kTypeReal, 0, 8),    make_type_word(kTypeVarchar, 0, 7),
                                  make_type_word(kTypeDate, 0, 4),    make_type_word(kTypeUnicode, 0, 6),
                                  make_type_word(kTypeUnicode, 0, 6)};
        columns.resize(std::size(types));
        for (size_t i = 0; i < columns.size(); ++i) columns[i].type = types[i];
        // Fills in each column's value_offset and returns the length of a row. Everything below
        // depends on both, so it must run before the page is sized.
        row_length = calc_offsets(static_cast<int32_t>(columns.size()), columns.data());
        // A page is a 16-byte head, with the row count at 10 and the row length at 12, followed by
        // the rows without gaps.
        host.assign(16 + 3 * size_t{row_length}, 0);
        store_le16(&host[10], 3);
        store_le32(&host[12], row_length);
        for (int r = 0; r < 3; ++r) {
            uint8_t* row = &host[16 + r * size_t{row_length}];
            // The bytes of each number differ, so turning them is visible, and adding r makes the
            // three rows different from one another.
            store_le16(row + columns[0].value_offset, static_cast<uint16_t>(0x0102 + r));
            store_le32(row + columns[1].value_offset, 0x01020304u + r);
            const double real = 1.0 + r;
            std::memcpy(row + columns[2].value_offset, &real, 8);
            // A varchar value starts with a 16-bit length, which has to be turned, while the
            // characters behind it must not be.
            store_le16(row + columns[3].value_offset, 3);
            std::memcpy(row + columns[3].value_offset + 2, "abc", 3);
            // The year is a 16-bit number and is turned. The two single bytes after it have no
            // order.
            store_le16(row + columns[4].value_offset, 2002);
            row[columns[4].value_offset + 2] = 12;
            row[columns[4].value_offset + 3] = static_cast<uint8_t>(24 + r);
            const uint16_t plain[3] = {0x41, 0x42, static_cast<uint16_t>(0x43 + r)};
            // The text starts with the byte order mark 0xFEFF. Such a value is left as it is,
            // while the unmarked text beside it is turned unit by unit.
            const uint16_t marked[3] = {0xFEFF, 0x44, 0x45};
            for (int u = 0; u < 3; ++u) {
                store_le16(row + columns[5].value_offset + 2 * u, plain[u]);
                store_le16(row + columns[6].value_offset + 2 * u, marked[u]);
            }
        }
        // As the other order sends it: values converted, the header already in host order.
        received = host;
        for (int r = 0; r < 3; ++r)
            for (const ColumnDescriptor& c : columns)
                convert_value(&received[16 + r * size_t{row_length} + c.value_offset], c.type, true);
    }

    std::vector<ColumnDescriptor> columns;
    uint32_t row_length = 0;
    std::vector<uint8_t> host;
    std::vector<uint8_t> received;
};

TEST_F(PageByteOrder, three_rows_of_every_converted_type_read_in_host_order) {
    // Guards the test itself: if the set-up had converted nothing, a byte_swap_page that did
    // nothing would pass as well.
    EXPECT_NE(received, host);
    ASSERT_EQ(byte_swap_page(static_cast<int32_t>(columns.size()), columns.data(), received.data(),
                             received.size()),
              0);
    EXPECT_EQ(received, host);
    // The marked Unicode column travelled as it was.
    EXPECT_EQ(load_le16(&host[16 + columns[6].value_offset]), 0xFEFF);
}

TEST_F(PageByteOrder, a_row_converts_alone_and_bounds_refuse_before_anything_changes) {
    // The row is cut out without the page head, as byte_swap_row expects offsets counted from the
    // start of the row.
    std::vector<uint8_t> row(received.begin() + 16, received.begin() + 16 + row_length);
    ASSERT_EQ(byte_swap_row(static_cast<int32_t>(columns.size()), columns.data(), row.data(), row.size()), 0);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), host.begin() + 16));

    const int32_t n = static_cast<int32_t>(columns.size());
    std::vector<uint8_t> page = received;
    // Stored little-endian because the head of a page is already in host order when it gets here.
    store_le16(&page[10], 4);  // four rows in room for three
    EXPECT_EQ(byte_swap_page(n, columns.data(), page.data(), page.size()), kBadServerReply);
    store_le16(&page[10], 3);
    store_le32(&page[12], 0x80000000);  // rows times length past the page
    EXPECT_EQ(byte_swap_page(n, columns.data(), page.data(), page.size()), kBadServerReply);
    // Puts the right length back, as line for line the head must equal the received one again for
    // the comparison below.
    store_le32(&page[12], row_length);
    std::vector<ColumnDescriptor> wide = columns;
    // Leaves two bytes of the row for a value that needs more. Three good columns come before it,
    // so the check must cover all columns before any value is turned.
    wide[3].value_offset = row_length - 2;  // a value that ends past its row
    EXPECT_EQ(byte_swap_page(n, wide.data(), page.data(), page.size()), kBadServerReply);
    EXPECT_EQ(byte_swap_row(n, wide.data(), row.data(), row.size()), kBadServerReply);
    EXPECT_EQ(page, received) << "nothing converted";
    // One byte less than the head, so not even the row count and row length may be relied on.
    EXPECT_EQ(byte_swap_page(n, columns.data(), page.data(), 15), kBadServerReply);
}

}  // namespace
}  // namespace qx::test

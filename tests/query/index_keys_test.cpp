// Key descriptions of a new index: entry counts, simple and composite keys, the
// nullable codes and their limits, the layout of composite keys, collations copied
// from the domain's sequence, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "isam/descriptors/collations.h"
#include "query/columns/projection_work.h"
#include "query/index/index_keys.h"
#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "values/type_word.h"

namespace qx::test {
namespace {

// Builds small tables and index definitions in memory, runs the two-step key description on them
// and checks every entry that comes back. Each case goes through table(), which lays out the
// columns, then definition(), which encodes the wanted index as bytes, then describe(), which
// counts the entries and fills them. The order matters, because describe() reads the column arrays
// table() left in the fixture. Collations come from services the fixture installs, so no database
// is needed.
struct Column {
    TypeWord type;
    bool nullable;
    uint32_t sequence = 0;
};

// The scale is fixed at 0; a scaled type has to call make_type_word itself, as the decimal case
// does.
TypeWord t(uint32_t code, uint32_t length) {
    return make_type_word(code, 0, length);
}

// Keeps the column arrays alive while columns_ points into them. One test can describe many
// tables, since table() starts afresh on each call.
class IndexKeysTest : public ::testing::Test {
  public:
    // Static, so the load_sequence lambda reaches it without capturing the fixture.
    static inline uint8_t table_sequence[256];

  protected:
    void SetUp() override {
        QueryServerServices services;
        // Ignores which database and sequence are asked for and always succeeds, so a null
        // collation for database 0 comes from the tested code and not from a failed load.
        services.load_sequence = [](int32_t, uint32_t, const void** out) -> ResultCode {
            *out = table_sequence;
            return 0;
        };
        // With no default sequence to fall back on, the unicode column without a sequence of its
        // own is refused with kCollationLoadFailed.
        services.default_sequence = []() -> const void* { return nullptr; };
        services_.emplace(services);
        // A descending pattern (entry 0 is 255, entry 255 is 0) cannot be mistaken for a zeroed
        // block or an identity table when the copy is compared.
        for (int i = 0; i < 256; ++i) table_sequence[i] = static_cast<uint8_t>(255 - i);
    }
    void TearDown() override { services_.reset(); }

    // The table: columns stored one after another as indicator byte and value.
    void table(const std::vector<Column>& columns) {
        types_.clear();
        nulls_.clear();
        sequences_.clear();
        stored_.clear();
        uint32_t at = 0;
        for (const Column& c : columns) {
            types_.push_back(c.type);
            nulls_.push_back(c.nullable ? 1 : 0);
            sequences_.push_back(c.sequence);
            stored_.push_back(StoredColumn{at + 1, at, c.type, c.sequence});
            // Values are packed without alignment: for int, char(3) the int has its indicator at 0
            // and value at 1, and the char has them at 5 and 6.
            at += 1 + type_length(c.type);
        }
        // The pointers are taken only after the last push_back, which could have moved the arrays.
        // They hold until the next table() call.
        columns_ = TableColumns{};
        columns_.column_count = static_cast<uint16_t>(columns.size());
        columns_.types = types_.data();
        columns_.sequences = sequences_.data();
        columns_.nulls_allowed = nulls_.data();
    }
    // The definition of an index on the columns.
    std::vector<uint8_t> definition(const std::vector<uint16_t>& columns, uint8_t unique = 0, uint32_t db = 7) {
        // Column numbers take two bytes each after the fixed part and count from 1. They are
        // stored unchecked, so a test can pass 0 or 9 to provoke a refusal.
        std::vector<uint8_t> d(index_def::kColumns + 2 * columns.size());
        store_le32(d.data() + index_def::kDatabase, db);
        d[index_def::kKind] = kIndexOnColumns;
        d[index_def::kUnique] = unique;
        store_le16(d.data() + index_def::kCount, static_cast<uint16_t>(columns.size()));
        for (size_t k = 0; k < columns.size(); ++k) {
            store_le16(d.data() + index_def::kColumns + 2 * k, columns[k]);
        }
        return d;
    }
    // Counts and fills; the result of the fill.
    ResultCode describe(const std::vector<uint8_t>& def, std::vector<IndexDescription>* out) {
        int count = 0;
        const IndexTable table{&columns_, stored_.data()};
        // The fill runs only if the count succeeded, and the first failure is returned. The vector
        // is sized either way, so a refused case still has its entries to inspect.
        ResultCode code = index_desc_cnt(def.data(), table, &count);
        out->assign(static_cast<size_t>(count), IndexDescription{});
        if (code == 0) code = prep_index_desc(def.data(), table, out->data(), count);
        return code;
    }

    std::vector<TypeWord> types_;
    std::vector<uint8_t> nulls_;
    std::vector<uint32_t> sequences_;
    std::vector<StoredColumn> stored_;
    TableColumns columns_{};
    // Optional, so that the installed services begin in SetUp and end in TearDown rather than with
    // the fixture object.
    std::optional<ScopedQueryServerServices> services_;
};

// A column that is not nullable gives one entry on its value; a nullable one gives three: the
// column as a whole, its indicator, its value. Kind is 2, or 0 when the unique byte is 1; nullable
// columns have 7 and 6 instead. Lengths sit on both sides of a limit: char not null changes its
// code between 243 and 244, nullable varchar gains the word bits between 245 and 246.
TEST_F(IndexKeysTest, one_column_keys_take_their_entry_count_code_and_kind_from_the_column) {
    const struct {
        const char* name;
        Column column;
        uint8_t unique;
        size_t entries;
        uint32_t code;     // of the index entry
        uint8_t kind;
        bool word_bits;    // bits 5 and 6 of the entry's TypeWord
    } cases[] = {
        {"int not null unique", {t(kTypeInt, 4), false}, 1, 1, kTypeInt, 0, false},
        {"int not null", {t(kTypeInt, 4), false}, 0, 1, kTypeInt, 2, false},
        {"char(243) not null", {t(kTypeChar, 243), false}, 0, 1, 25, 2, false},
        {"char(244) not null", {t(kTypeChar, 244), false}, 0, 1, kTypeChar, 2, false},
        {"char(20) text", {t(kTypeChar, 20), false}, 2, 1, 25, 2, true},
        {"int text", {t(kTypeInt, 4), false}, 2, 1, kTypeInt, 2, false},
        {"nullable char(10)", {t(kTypeChar, 10), true}, 0, 3, kTypeNullChar, 7, false},
        {"nullable char(244)", {t(kTypeChar, 244), true}, 0, 3, kTypeNullChar, 7, true},
        {"nullable varchar(245)", {t(kTypeVarchar, 245), true}, 1, 3, kTypeNullVarchar, 6, false},
        {"nullable varchar(246)", {t(kTypeVarchar, 246), true}, 0, 3, kTypeNullVarchar, 7, true},
        {"nullable text blob", {t(kTypeLongchar, 64), true}, 0, 3, kTypeNullLongchar, 7, true},
        {"nullable int", {t(kTypeInt, 4), true}, 0, 3, 21, 7, false},
    };
    for (const auto& c : cases) {
        table({c.column});
        std::vector<IndexDescription> d;
        ASSERT_EQ(describe(definition({1}, c.unique), &d), 0) << c.name;
        ASSERT_EQ(d.size(), c.entries) << c.name;
        EXPECT_EQ(type_code(d[0].type), c.code) << c.name;
        EXPECT_EQ(d[0].kind, c.kind) << c.name;
        // Both bits must be set to count; one alone reads as false.
        EXPECT_EQ((d[0].type & 0x60) == 0x60, c.word_bits) << c.name;
        if (c.entries == 1) {
            EXPECT_EQ(d[0].offset, stored_[0].value_offset) << c.name;
            EXPECT_EQ(type_length(d[0].type), type_length(c.column.type)) << c.name;
        } else {
            EXPECT_EQ(d[1].offset, stored_[0].indicator_offset) << c.name;
            EXPECT_EQ(d[1].type, TypeWord{0x100C}) << c.name;
            EXPECT_EQ(d[2].offset, stored_[0].value_offset) << c.name;
            // Long char and varchar columns carry the word bits on the whole entry and on the
            // value entry. The text blob carries them on the whole entry only, so it is excluded
            // here.
            const bool over_limit = c.word_bits && c.code != kTypeNullLongchar;
            EXPECT_EQ((d[2].type & 0x60) == 0x60, over_limit) << c.name << ": the value's word bits";
            EXPECT_EQ(d[1].kind, 4);
            EXPECT_EQ(d[2].kind, 4);
        }
    }
}

// Offsets run indicator, value, indicator, value, but wider values are placed first. For int,
// char(3) the int value takes 0 to 3, the indicators 4 and 5, the char 6 to 8; the 9 bytes used
// are rounded up to 12. For char(3), real(8) the real moves to 0 although it is the second column,
// and 13 bytes become 16.
TEST_F(IndexKeysTest, composite_keys_are_laid_out_by_alignment_passes) {
    const struct {
        const char* name;
        std::vector<Column> columns;
        std::vector<uint16_t> offsets;  // key offsets of the components in order
        uint32_t length;
    } cases[] = {
        {"int, char(3)", {{t(kTypeInt, 4), true}, {t(kTypeChar, 3), true}}, {4, 0, 5, 6}, 12},
        {"char(3), real(8)", {{t(kTypeChar, 3), true}, {t(kTypeReal, 8), false}}, {8, 9, 12, 0}, 16},
        {"smallint, varchar(5)", {{t(kTypeInt, 2), true}, {t(kTypeVarchar, 5), true}}, {7, 0, 8, 2}, 12},
        // A scale of 2 sets bit 6 of the type word: no word form for a number.
        {"decimal(9,2), int", {{make_type_word(kTypeDecimal, 2, 8), true}, {t(kTypeInt, 4), true}}, {12, 4, 13, 0}, 16},
    };
    for (const auto& c : cases) {
        table(c.columns);
        std::vector<IndexDescription> d;
        ASSERT_EQ(describe(definition({1, 2}), &d), 0) << c.name;
        // One entry for the whole key plus an indicator and a value per column. The real(8) column
        // has an indicator component although it is not nullable.
        ASSERT_EQ(d.size(), 5u);
        EXPECT_EQ(type_code(d[0].type), 21u);
        EXPECT_EQ(d[0].offset, 4) << "the component count";
        EXPECT_EQ(d[0].length, 0) << "the key offset";
        EXPECT_EQ(type_length(d[0].type), c.length) << c.name;
        // In component entries the length field holds the place within the key, not a size.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(d[1 + i].length, c.offsets[i]) << c.name << " component " << i;
    }
}

// Some refusals depend on the combination: a text blob is accepted as the only column but not
// beside an int, and each char(300) is a valid type while the two together exceed the key size.
TEST_F(IndexKeysTest, unsupported_columns_and_long_keys_are_refused) {
    const struct {
        const char* name;
        std::vector<Column> columns;
        std::vector<uint16_t> key;
        ResultCode code;
    } cases[] = {
        {"binary", {{t(kTypeBin, 8), false}}, {1}, kBadIndexTypes},
        {"varbinary nullable", {{t(kTypeVarbin, 8), true}}, {1}, kBadIndexTypes},
        {"binary blob", {{t(kTypeLongbin, 64), false}}, {1}, kBadIndexTypes},
        {"text blob and int", {{t(kTypeLongchar, 64), true}, {t(kTypeInt, 4), false}}, {1, 2}, kBadIndexTypes},
        {"two char(300)", {{t(kTypeChar, 300), false}, {t(kTypeChar, 300), false}}, {1, 2}, kIndexValueTooLarge},
        {"column 0", {{t(kTypeInt, 4), false}}, {0}, kServerNotImplemented},
        {"second column beyond", {{t(kTypeInt, 4), false}}, {1, 9}, kServerNotImplemented},
        {"unicode, no default", {{t(kTypeUnicode, 20), false}}, {1}, kCollationLoadFailed},
    };
    for (const auto& c : cases) {
        table(c.columns);
        std::vector<IndexDescription> d;
        EXPECT_EQ(describe(definition(c.key), &d), c.code) << c.name;
        for (const IndexDescription& e : d) EXPECT_EQ(e.collation, nullptr) << c.name << ": collations closed";
    }
    table({{t(kTypeInt, 4), false}});
    int count = 0;
    // Calls the count directly to see its output on failure: column 2 of a one-column table is
    // refused, yet the count is still set to 3. The temporary definition lives until the call
    // returns.
    EXPECT_EQ(index_desc_cnt(definition({2}).data(), IndexTable{&columns_, stored_.data()}, &count),
              kServerNotImplemented);
    EXPECT_EQ(count, 3);
}

// The same columns are described under database 7, where the sequence is loaded, and database 0,
// where it must be left out.
TEST_F(IndexKeysTest, a_domain_sequence_is_copied_into_a_block_of_its_own) {
    const uint32_t sequence = (5u << 12) | 0x80;
    for (uint32_t db : {7u, 0u}) {
        table({{t(kTypeChar, 20), false, sequence}, {t(kTypeInt, 4), true, 0}});
        std::vector<IndexDescription> simple;
        ASSERT_EQ(describe(definition({1}, 0, db), &simple), 0);
        std::vector<IndexDescription> composite;
        ASSERT_EQ(describe(definition({1, 2}, 0, db), &composite), 0);
        if (db == 0) {
            EXPECT_EQ(simple[0].collation, nullptr) << "database 0 has no sequences";
            continue;
        }
        ASSERT_NE(simple[0].collation, nullptr);
        // The entry must have its own block, since CloseIndSeq below closes what the entry holds
        // and must not be handed the shared static table.
        EXPECT_NE(simple[0].collation, static_cast<const void*>(table_sequence));
        EXPECT_EQ(std::memcmp(simple[0].collation, table_sequence, 256), 0);
        ASSERT_NE(composite[2].collation, nullptr) << "the first column's value component";
        // The int column was given sequence 0, so its value component, the last of the five
        // entries, has no collation.
        EXPECT_EQ(composite[4].collation, nullptr);
        // The counts passed match the entries described: 1 for the simple key, 5 for the composite
        // one.
        CloseIndSeq(simple.data(), 1);
        CloseIndSeq(composite.data(), 5);
    }
}

}  // namespace
}  // namespace qx::test

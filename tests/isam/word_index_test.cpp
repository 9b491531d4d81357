// Word index entries through the row operations, for every key type that can be
// word-indexed, and the full-text search into the bitmap set.
#include <algorithm>

#include "tests/isam/word_index_fixture.h"

namespace qx::test {
namespace {

constexpr uint16_t kTextAt = 4;  // records: int4 id at 0, the text column from 4

// One key type of a word index: how a value lands in the record.
struct Column {
    const char* name;
    uint32_t code;
    bool nullable;
    uint32_t width;  // bytes of the value in the record
};
const Column kColumns[] = {
    {"char", kTypeChar, false, 300},        {"varchar", kTypeVarchar, false, 302},
    {"unicode", kTypeUnicode, false, 600},  {"longchar", kTypeLongchar, false, 64},
    {"null char", kTypeChar, true, 300},    {"null varchar", kTypeVarchar, true, 302},
    {"null unicode", kTypeUnicode, true, 600}, {"null longchar", kTypeLongchar, true, 64},
};

class WordEntries : public WordIndexTest {
  protected:
    // The table of the column with its id index and, unless added later, its word index.
    void make(const Column& c, bool word_index_later = false) {
        column_ = c;
        const uint16_t at = static_cast<uint16_t>(kTextAt + (c.nullable ? 1 : 0));
        Descriptions d{key_at(make_type_word(kTypeInt, 0, 4), 0)};
        record_length_ = static_cast<uint16_t>(at + c.width);
        ASSERT_EQ(create("w", record_length_, word_index_later ? d : d + word_index(), word_index_later ? 1 : 2), 1)
            << isam_error_state.iserr;
        table_ = open_table("w");
        ASSERT_NE(table_, nullptr);
        if (!word_index_later) {
            ASSERT_TRUE(is_word_index(table_, 1));
        }
    }
    // The description of the word index over the column.
    Descriptions word_index() {
        const Column& c = column_;
        const uint16_t at = static_cast<uint16_t>(kTextAt + (c.nullable ? 1 : 0));
        const TypeWord value = make_type_word(c.code, 0, c.width);
        Descriptions d;
        if (c.nullable) {
            const uint32_t code = c.code == kTypeUnicode ? 22 : c.code == kTypeChar ? 23 : c.code == kTypeVarchar ? 24 : 26;
            d = composite(c.width + 1, 7, {part_at(mark_type(), kTextAt, 0), part_at(value, at, 1)}, code);
        } else {
            d.push_back(key_at(value, at, 2));
        }
        if (c.code == kTypeUnicode) d.back().collation = unicode_sequence("");
        return d;
    }
    // The record of the id with the text, or NULL.
    Bytes row(int32_t id, const std::string* text) {
        Bytes r(record_length_, 0);
        store_value<int32_t>(r.data(), id);
        uint8_t* value = r.data() + kTextAt;
        if (column_.nullable) {
            *value++ = text == nullptr ? 1 : 0;
            if (text == nullptr) return r;
        }
        switch (column_.code) {
            case kTypeChar:
                std::memset(value, ' ', column_.width);
                std::memcpy(value, text->data(), text->size());
                break;
            case kTypeVarchar:
                store_value<uint16_t>(value, static_cast<uint16_t>(text->size()));
                std::memcpy(value + 2, text->data(), text->size());
                break;
            case kTypeUnicode:
                for (size_t i = 0; i < text->size(); ++i) store_value<uint16_t>(value + 2 * i, static_cast<uint8_t>((*text)[i]));
                break;
            default: {
                const BlobReference blob = blob_of(*text);
                std::memcpy(value, blob.bytes, 64);
            }
        }
        return r;
    }
    BlobReference blob_of(const std::string& text) {
        BlobReference r{};
        EXPECT_EQ(new_blob(&r, 7, static_cast<uint32_t>(text.size()), text.data(), static_cast<uint32_t>(text.size())), 0);
        return r;
    }
    // The words as the index stores them: bytes, or UTF-16 units for Unicode keys.
    std::vector<std::string> stored(std::vector<std::string> words) const {
        if (column_.code != kTypeUnicode) return words;
        for (std::string& w : words) {
            std::string units;
            for (char ch : w) {
                units += ch;
                units += '\0';
            }
            w = units;
        }
        return words;
    }
    void lock(int32_t id) {
        Bytes key(4);
        store_value<int32_t>(key.data(), id);
        Bytes buffer(record_length_);
        ASSERT_EQ(IsRecLk(table_, key.data(), 0, buffer.data()), 1) << isam_error_state.iserr;
    }

    Column column_{};
    uint16_t record_length_ = 0;
    IsamTable* table_ = nullptr;
};

TEST_F(WordEntries, each_key_type_indexes_the_words_of_its_text) {
    for (const Column& c : kColumns) {
        SCOPED_TRACE(c.name);
        make(c);
        if (HasFatalFailure()) return;
        const std::string first = "The cat sat on the mat; the CAT.";
        const std::string second = "a dog";
        const std::string third = "dogs and cats";
        begin_current();
        const int32_t r1 = insert_row(table_, row(1, &first));
        const int32_t r2 = insert_row(table_, row(2, &second));
        const std::vector<std::string> first_words = {"CAT", "The", "cat", "mat", "on", "sat", "the"};
        Entries expected = entries_of(r1, stored(first_words));
        expected.merge(entries_of(r2, stored({"dog"})));
        EXPECT_EQ(entries(table_, 1), expected);

        // An update removes the old words and enters the new ones.
        ASSERT_EQ(IsUpd(table_, row(2, &third).data()), 1) << isam_error_state.iserr;
        expected = entries_of(r1, stored(first_words));
        expected.merge(entries_of(r2, stored({"and", "cats", "dogs"})));
        EXPECT_EQ(entries(table_, 1), expected);

        // A NULL value has one empty word; deleting rows removes what they entered.
        if (c.nullable) {
            const int32_t r3 = insert_row(table_, row(3, nullptr));
            expected.insert({"", r3});
            EXPECT_EQ(entries(table_, 1), expected);
            lock(3);
            ASSERT_EQ(IsDel(table_), 1) << isam_error_state.iserr;
        }
        lock(1);
        ASSERT_EQ(IsDel(table_), 1) << isam_error_state.iserr;
        EXPECT_EQ(entries(table_, 1), entries_of(r2, stored({"and", "cats", "dogs"})));
        lock(2);
        ASSERT_EQ(IsDel(table_), 1) << isam_error_state.iserr;
        EXPECT_TRUE(entries(table_, 1).empty());
        rollback_current();
        close_table(table_);
        begin_current();
        ASSERT_EQ(erase_in("w"), 1);
        commit_current();
    }
}

TEST_F(WordEntries, a_word_index_added_to_a_table_with_rows_holds_their_words) {
    for (const Column& c : kColumns) {
        SCOPED_TRACE(c.name);
        make(c, true);
        if (HasFatalFailure()) return;
        const std::string first = "red violet red";
        const std::string second = "violet blue";
        begin_current();
        const int32_t r1 = insert_row(table_, row(1, &first));
        const int32_t r2 = insert_row(table_, row(2, &second));
        const int32_t r3 = c.nullable ? insert_row(table_, row(3, nullptr)) : -1;
        commit_current();
        begin_current();
        Descriptions d = word_index();
        ASSERT_EQ(IsCreatIndex(table_, 1, d.data()), 1) << isam_error_state.iserr;
        ASSERT_TRUE(is_word_index(table_, 1));
        Entries expected = entries_of(r1, stored({"red", "violet"}));
        expected.merge(entries_of(r2, stored({"blue", "violet"})));
        if (c.nullable) expected.insert({"", r3});
        EXPECT_EQ(entries(table_, 1), expected);
        // The rows' later changes find the entries the filling made.
        lock(1);
        ASSERT_EQ(IsDel(table_), 1) << isam_error_state.iserr;
        expected = entries_of(r2, stored({"blue", "violet"}));
        if (c.nullable) expected.insert({"", r3});
        EXPECT_EQ(entries(table_, 1), expected);
        rollback_current();
        close_table(table_);
        begin_current();
        ASSERT_EQ(erase_in("w"), 1);
        commit_current();
    }
}

TEST_F(WordEntries, a_varying_text_indexes_exactly_its_text_bytes) {
    make(kColumns[1]);
    // Bytes behind the counted text are not part of it.
    Bytes r(record_length_, 0);
    store_value<int32_t>(r.data(), 1);
    const std::string text = "alpha beta";
    store_value<uint16_t>(r.data() + kTextAt, static_cast<uint16_t>(text.size()));
    std::memcpy(r.data() + kTextAt + 2, text.data(), text.size());
    std::memcpy(r.data() + kTextAt + 2 + text.size(), " gamma delta", 12);
    begin_current();
    const int32_t id = insert_row(table_, r);
    EXPECT_EQ(entries(table_, 1), entries_of(id, {"alpha", "beta"}));
}

TEST_F(WordEntries, words_longer_than_the_key_data_size_are_cut_alike_in_and_out) {
    make(kColumns[0]);
    const std::string text = std::string(290, 'k') + " short";
    begin_current();
    const int32_t id = insert_row(table_, row(1, &text));
    EXPECT_EQ(entries(table_, 1), entries_of(id, {std::string(243, 'k'), "short"}));
    lock(1);
    ASSERT_EQ(IsDel(table_), 1) << isam_error_state.iserr;
    EXPECT_TRUE(entries(table_, 1).empty());
}

TEST_F(WordEntries, blob_text_is_read_in_pieces_that_never_split_a_word) {
    make(kColumns[3]);
    // Words of seven characters and a blank: every piece boundary falls inside a word.
    std::string text = "<html>";
    std::set<std::string> words{"html"};
    for (int i = 0; i < 9000; ++i) {
        char w[16];
        std::snprintf(w, sizeof(w), "w%05dx ", i);
        text += w;
        words.insert(std::string(w, 7));
    }
    // HTML found in the first piece still holds in the last: its tags and entities go.
    text += "<b>fish&amp;chips</b>";
    words.insert("fish");
    words.insert("chips");
    // A last piece without white space in its final 546 bytes is taken whole.
    const std::string tail(40000, 'z');
    text += " " + tail;
    words.insert(std::string(243, 'z'));
    begin_current();
    const int32_t id = insert_row(table_, row(1, &text));
    const Entries got = entries(table_, 1);
    EXPECT_EQ(got, entries_of(id, std::vector<std::string>(words.begin(), words.end())));
    lock(1);
    ASSERT_EQ(IsDel(table_), 1) << isam_error_state.iserr;
    EXPECT_TRUE(entries(table_, 1).empty());
}

TEST_F(WordEntries, stop_words_are_not_indexed) {
    use_collation_with_stop_words("the a of\n");
    make(kColumns[0]);
    const std::string text = "the end of a story";
    begin_current();
    const int32_t id = insert_row(table_, row(1, &text));
    EXPECT_EQ(entries(table_, 1), entries_of(id, {"end", "story"}));
}

// ---- full-text search ----------------------------------------------------------------

class FullText : public WordEntries {
  protected:
    // Searches the text (a char literal) under the mode; the code and the records.
    std::pair<ResultCode, std::set<int32_t>> search(const std::string& text, bool all, TypeWord type = 0) {
        WordResultSet set;
        EXPECT_EQ(new_bitmap_set(&set, table_, all ? 1 : 0), 0);
        Bytes literal(text.begin(), text.end());
        set.text = literal.data();
        set.text_type = type != 0 ? type : make_type_word(kTypeChar, 0, static_cast<uint32_t>(text.size()));
        const ResultCode code = IsFindText(&set, table_, 1, nullptr);
        std::pair<ResultCode, std::set<int32_t>> out{code, records_in(set)};
        free_bitmap_set(&set);
        return out;
    }
};

TEST_F(FullText, and_gives_exactly_the_records_holding_every_word) {
    make(kColumns[0]);
    const std::vector<std::string> texts = {"red", "red violet", "red", "violet blue", "blue red green"};
    std::vector<int32_t> r;
    begin_current();
    for (size_t i = 0; i < texts.size(); ++i) r.push_back(insert_row(table_, row(static_cast<int32_t>(i), &texts[i])));
    using Result = std::pair<ResultCode, std::set<int32_t>>;
    // "violet" is held by two records of the cluster where "red" holds three.
    EXPECT_EQ(search("red violet", true), (Result{kEndOfData, {r[1]}}));
    EXPECT_EQ(search("violet red", true), (Result{kEndOfData, {r[1]}}));
    EXPECT_EQ(search("red blue", true), (Result{kEndOfData, {r[4]}}));
    EXPECT_EQ(search("violet", false), (Result{0, {r[1], r[3]}}));
    EXPECT_EQ(search("violet green", false), (Result{0, {r[1], r[3], r[4]}}));
    // A word no row holds ends an "and" search at once; under "or" it adds nothing.
    EXPECT_EQ(search("purple red", true), (Result{kEndOfData, {}}));
    EXPECT_EQ(search("red purple", true), (Result{kEndOfData, {}}));
    EXPECT_EQ(search("purple blue", false), (Result{0, {r[3], r[4]}}));
    // No word at all.
    EXPECT_EQ(search("a . ;", false).first, kEndOfData);
}

TEST_F(FullText, a_single_record_of_a_word_keeps_only_itself_of_its_cluster) {
    make(kColumns[0]);
    begin_current();
    std::vector<int32_t> r;
    for (int i = 0; i < 6; ++i) {
        const std::string text = i == 4 ? "red violet" : "red";
        r.push_back(insert_row(table_, row(i, &text)));
    }
    EXPECT_EQ(search("red violet", true), (std::pair<ResultCode, std::set<int32_t>>{kEndOfData, {r[4]}}));
}

TEST_F(FullText, stop_words_are_not_searched_and_a_search_of_only_stop_words_finds_nothing) {
    use_collation_with_stop_words("the of\n");
    make(kColumns[0]);
    begin_current();
    const std::string a = "the end";
    const std::string b = "end of days";
    const int32_t ra = insert_row(table_, row(1, &a));
    const int32_t rb = insert_row(table_, row(2, &b));
    using Result = std::pair<ResultCode, std::set<int32_t>>;
    EXPECT_EQ(search("the end", true), (Result{kEndOfData, {ra, rb}}));
    EXPECT_EQ(search("the of", false).first, kEndOfData);
}

TEST_F(FullText, a_varying_text_search_leaves_out_its_length_field_once) {
    make(kColumns[1]);
    begin_current();
    const std::string text = "quick brown fox";
    const int32_t id = insert_row(table_, row(1, &text));
    // A type-7 literal on a type-7 index: the two length bytes go once.
    std::string literal("\x05\x00" "brown", 7);
    const auto found = search(literal, false, make_type_word(kTypeVarchar, 0, 7));
    EXPECT_EQ(found.first, 0);
    EXPECT_EQ(found.second, std::set<int32_t>{id});
    // The key in the index's form (no set text).
    WordResultSet set;
    ASSERT_EQ(new_bitmap_set(&set, table_, 0), 0);
    Bytes key(302, 0);
    store_value<uint16_t>(key.data(), 3);
    std::memcpy(key.data() + 2, "fox", 3);
    EXPECT_EQ(IsFindText(&set, table_, 1, key.data()), 0);
    EXPECT_EQ(records_in(set), std::set<int32_t>{id});
    free_bitmap_set(&set);
}

}  // namespace
}  // namespace qx::test

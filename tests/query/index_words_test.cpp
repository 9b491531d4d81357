// Index Selections over a word index (a CHAR(300) column of a real table): read mode 5
// searches the words into a WordResultSet, AND by default and OR for an IN whose first
// one-bit field is set, and the records come out ascending, equal to a naive search of
// the same rows; rewinding searches again; the set's pages are freed by closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "query/index/index_access.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/process_arena.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "query/tree/tree_release.h"
#include "tests/isam/word_index_fixture.h"
#include "trans/hooks/server_services.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

// The width 300 is repeated as a plain number where load() fills the column and where two tests
// read the word back, so those places must change with it.
const TypeWord kText = make_type_word(kTypeChar, 0, 300);
const TypeWord kId = make_type_word(kTypeInt, 0, 4);

// The fixture keeps what the engine is given by address: the query object, the stored columns, the
// descriptions and their columns. A test may prepare several Selections; they all stay open until
// TearDown, so an earlier one is still open while a later one is read.
class IndexWordsTest : public WordIndexTest {
  public:
    // The current_process lambda captures nothing, so it reaches the fixture's process through
    // this static. SetUp points it at the process and TearDown clears it after the arena is
    // closed.
    static inline ServerProcess* current = nullptr;

  protected:
    void SetUp() override {
        WordIndexTest::SetUp();
        init_arena(&process_->arena);
        current = process_.get();
        ServerGlobalServices global;
        global.current_process = [] { return current; };
        register_server_global(global);
        RowPlacement placement;
        // Both columns go through one placement, which carries the space already taken from one
        // column to the next; the row length is then read from that same placement.
        for (TypeWord t : {kId, kText}) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, t, &value, &indicator);
            layout_.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(indicator), t, 0});
        }
        length_ = static_cast<uint16_t>(row_length(placement));
    }
    void TearDown() override {
        // Tear down from the users to what they use: Selections before the relation trees they
        // were prepared from, then the query object, which is a member of this fixture, then the
        // arena. The base fixture goes last, as it was set up first.
        for (Selection* s : selections_) close_selection(s);
        for (RelationNode* n : nodes_) release_relation_tree(n);
        set_query_object_array(nullptr, 0);
        close_arena(&process_->arena);
        current = nullptr;
        WordIndexTest::TearDown();
    }

    void load(const std::vector<std::string>& texts) {
        Descriptions d{key_at(kId, static_cast<uint16_t>(layout_[0].value_offset), 0),
                       key_at(kText, static_cast<uint16_t>(layout_[1].value_offset), 2)};
        // A failed ASSERT returns from load() alone. The calling test goes on, with records_ and
        // texts_ still empty.
        ASSERT_EQ(create("texts", length_, d, 2), 1);
        IsamTable* t = open_table("texts");
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(is_word_index(t, 1));
        begin_current();
        for (size_t i = 0; i < texts.size(); ++i) {
            Bytes r(length_, 0);
            store_value<int32_t>(&r[layout_[0].value_offset], static_cast<int32_t>(i));
            // Blanks fill the column first, then the text is copied over its start without a
            // terminator. A text may be at most 300 bytes long, which nothing here checks; the
            // longest one used, all six colour words with their blanks, takes 33.
            std::memset(&r[layout_[1].value_offset], ' ', 300);
            std::memcpy(&r[layout_[1].value_offset], texts[i].data(), texts[i].size());
            // records_[i] is the record number of texts[i]. The naive searches pair the two
            // vectors by position, so rows must be inserted in the order of the texts.
            records_.push_back(insert_row(t, r));
        }
        // The rows are committed before any read, and the reads run in a transaction of their own.
        commit_current();
        begin_current();
        texts_ = texts;
        object_ = QueryObject{};
        object_.table = t;
        // This points into layout_, so no column may be added to layout_ once the table is loaded.
        object_.stored_columns = layout_.data();
        object_.stored_column_count = 2;
        object_.row_length = length_;
        set_query_object_array(&object_, 1);
        set_prepared_statement(PreparedStatement{});
    }

    // The Index Selection over the word index under the restriction; `covers` makes its
    // description take the key column's value from the key.
    Selection* prepare(ExpressionNode* restriction, bool covers, ResultCode* prepared, uint8_t flags = 0) {
        // The description built below keeps a pointer to this inner vector's elements, so both
        // columns are added before data() is taken. Later growth of columns_ moves the inner
        // vectors but leaves their elements where they are.
        auto& columns = columns_.emplace_back();
        // The order matters to the readers: they take column 0 as the key text and column 1 as the
        // record id.
        columns.push_back(ResultColumn{0, 2, 0, 0, kText, nullptr, nullptr, 0, 0});
        columns.push_back(ResultColumn{kComputedRelation, kRecordIdColumnBase, 0, 0, kCountType, nullptr, nullptr, 0, 0});
        RowPlacement placement;
        for (ResultColumn& c : columns) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, c.type, &value, &indicator);
            c.value_offset = static_cast<uint32_t>(value);
            c.indicator_offset = static_cast<uint32_t>(indicator);
        }
        auto& d = descriptions_.emplace_back(std::make_unique<ResultDescription>());
        d->column_count = 2;
        d->columns = columns.data();
        d->row_length = static_cast<uint32_t>(row_length(placement));
        if (covers) d->result_flags |= kDescIndexCovers;
        d->result_flags |= flags;
        IndexNode* node = new_index_rel(0, 3, 1, restriction, 1, 0, 0);
        node->header.description = d.get();
        // The node is noted before it is prepared, so TearDown releases the tree even when
        // preparation fails. A Selection that comes out beside an error code is likewise kept for
        // closing, though the caller gets null.
        nodes_.push_back(&node->header);
        Selection* s = nullptr;
        *prepared = prep_relation(&node->header, &s);
        if (s != nullptr) selections_.push_back(s);
        selection_ = s;
        return *prepared == 0 ? s : nullptr;
    }
    // The records of the word index read under the restriction (a word search).
    std::vector<int32_t> read(ExpressionNode* restriction, ResultCode* prepared = nullptr) {
        // A failed preparation gives an empty list, just as a search without hits does; the caller
        // can tell them apart by passing `prepared`.
        ResultCode code = 0;
        Selection* s = prepare(restriction, false, &code);
        if (prepared != nullptr) *prepared = code;
        if (s == nullptr) return {};
        EXPECT_EQ(index_instance(s)->mode, kModeWords);
        return fetch_all();
    }
    std::vector<int32_t> fetch_all() {
        const ResultDescription* d = selection_->description;
        Bytes row(d->row_length);
        ResultCode code = 0;
        std::vector<int32_t> out;
        // Any nonzero code ends the loop, so the check after it is what tells a normal end of data
        // from a read error.
        while ((code = fetch_selection(selection_, row.data())) == 0) {
            EXPECT_EQ(row[d->columns[0].indicator_offset], 1) << "a word index holds no column value";
            out.push_back(load_value<int32_t>(&row[d->columns[1].value_offset]));
        }
        EXPECT_EQ(code, kEndOfData);
        return out;
    }

    // The naive search: records whose text holds all (or any) of the words.
    std::vector<int32_t> naive(const std::string& search, bool all) const {
        // For example "teal grey" matches no text of the first test when all words are asked for,
        // as none holds both. With any word it matches text 0, "grey", and texts 32 to 59, which
        // hold teal. An empty search would match every text under `all`, since 0 of 0 words are
        // held.
        std::vector<std::string> words;
        std::istringstream in(search);
        for (std::string w; in >> w;) words.push_back(w);
        std::vector<int32_t> out;
        for (size_t i = 0; i < texts_.size(); ++i) {
            std::set<std::string> held;
            std::istringstream t(texts_[i]);
            for (std::string w; t >> w;) held.insert(w);
            size_t n = 0;
            // The held words are a set, so a word repeated in a text still counts once and n can
            // reach words.size() only when each searched word is there.
            for (const std::string& w : words) n += held.count(w);
            if (all ? n == words.size() : n > 0) out.push_back(records_[i]);
        }
        return out;
    }

    // The records holding a word that passes the test, and every (word, record) pair.
    std::vector<int32_t> naive_any(const std::function<bool(const std::string&)>& test,
                                   std::vector<std::pair<std::string, int32_t>>* pairs = nullptr) const {
        // The pairs come out text by text, with the words sorted inside one text. Callers that
        // expect key order must sort them by word and then record.
        std::vector<int32_t> out;
        for (size_t i = 0; i < texts_.size(); ++i) {
            std::set<std::string> held;
            std::istringstream t(texts_[i]);
            for (std::string w; t >> w;) held.insert(w);
            bool any = false;
            for (const std::string& w : held) {
                if (!test(w)) continue;
                any = true;
                if (pairs != nullptr) pairs->emplace_back(w, records_[i]);
            }
            if (any) out.push_back(records_[i]);
        }
        return out;
    }
    // The tests use operator 1 for greater and 2 for less; equals() and any_of() use 3.
    static ExpressionNode* compared(uint32_t op, const std::string& text) {
        return &new_binary_bool_expr(make_operator(kClassCompare, op, 2), &new_column_var(kText, 0, 2)->header,
                                     text_literal(text))
                    ->header;
    }
    // The literal is exactly as long as the text, with no blanks added up to the column's 300.
    static ExpressionNode* text_literal(const std::string& text) {
        return &new_char_literal_expr(make_type_word(kTypeChar, 0, static_cast<uint32_t>(text.size())), text.c_str())->header;
    }
    // Over the word index this equality does not compare the whole column: it asks for the records
    // that hold all the words of the text, in whatever order.
    static ExpressionNode* equals(const std::string& text) {
        return &new_binary_bool_expr(make_operator(kClassCompare, 3, 2), &new_column_var(kText, 0, 2)->header,
                                     text_literal(text))
                    ->header;
    }
    // The quantified class with the any bit turns the same operands into a search for records
    // holding at least one of the words.
    static ExpressionNode* any_of(const std::string& text) {
        return &new_binary_bool_expr(make_operator(kClassQuantified, 3, 2) | kAnyBit, &new_column_var(kText, 0, 2)->header,
                                     text_literal(text))
                    ->header;
    }

    std::unique_ptr<ServerProcess> process_ = std::make_unique<ServerProcess>();
    std::vector<StoredColumn> layout_;
    uint16_t length_ = 0;
    std::vector<std::string> texts_;
    std::vector<int32_t> records_;
    QueryObject object_{};
    std::vector<std::vector<ResultColumn>> columns_;
    // Held by pointer, because the relation nodes keep the address of their description while this
    // vector grows.
    std::vector<std::unique_ptr<ResultDescription>> descriptions_;
    std::vector<RelationNode*> nodes_;
    std::vector<Selection*> selections_;
    // The Selection of the latest prepare(), null if none came out; fetch_all() reads this one.
    Selection* selection_ = nullptr;
};

TEST_F(IndexWordsTest, word_searches_give_the_records_of_a_naive_search_in_ascending_order) {
    std::vector<std::string> texts;
    const char* const words[] = {"red", "green", "blue", "violet", "amber", "teal"};
    // Bit w of i decides whether text i holds words[w]: i = 5 (binary 101) gives "red blue ". Text
    // 0 would have no word, so it becomes "grey".
    for (int i = 0; i < 60; ++i) {
        std::string t;
        for (int w = 0; w < 6; ++w)
            if ((i >> w) & 1) t += std::string(words[w]) + " ";
        texts.push_back(t.empty() ? "grey" : t);
    }
    load(texts);
    for (const char* search : {"red", "red green", "blue violet amber", "teal grey", "nothing"}) {
        SCOPED_TRACE(search);
        EXPECT_EQ(read(equals(search)), naive(search, true));
        EXPECT_EQ(read(any_of(search)), naive(search, false));
    }
    // Rewinding searches again.
    read(equals("green blue"));
    // The read above has run to the end of data, so the rows below can come only from a new pass.
    // The first texts with both green and blue are 6 and 7.
    ASSERT_EQ(rewind_selection(selection_), 0);
    EXPECT_EQ(fetch_all(), naive("green blue", true));
}

TEST_F(IndexWordsTest, other_reads_of_a_word_index_gather_its_keys_records_into_the_set) {
    std::vector<std::string> texts;
    const char* const words[] = {"red", "green", "blue", "violet", "amber", "teal"};
    // The low six bits of i * 7 pick the words: i = 10 gives 70, whose low bits are 6, so the text
    // is "green blue ". Text 0 stays empty and has no key, so even the read without restriction
    // must leave it out.
    for (int i = 0; i < 40; ++i) {
        std::string t;
        for (int w = 0; w < 6; ++w)
            if (((i * 7) >> w) & 1) t += std::string(words[w]) + " ";
        texts.push_back(t);
    }
    load(texts);
    struct Case {
        const char* what;
        ExpressionNode* restriction;
        int16_t mode;
        std::function<bool(const std::string&)> test;
    };
    // A read with no restriction and one with less both lack a lower bound and expect mode 1;
    // greater has one and expects 64. After green come red, teal and violet; before blue comes
    // amber alone.
    const Case cases[] = {
        {"no restriction: every record with a word", nullptr, 1, [](const std::string&) { return true; }},
        {"greater: records with a word after green", compared(1, "green"), 64,
         [](const std::string& w) { return w > "green"; }},
        {"less: records with a word before blue", compared(2, "blue"), 1,
         [](const std::string& w) { return w < "blue"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultCode code = 0;
        Selection* s = prepare(c.restriction, false, &code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(index_instance(s)->mode, c.mode);
        // A record holding several qualifying words comes once, in record order.
        const std::vector<int32_t> expected = naive_any(c.test);
        EXPECT_EQ(fetch_all(), expected);
        ASSERT_EQ(rewind_selection(s), 0);
        EXPECT_EQ(fetch_all(), expected) << "rewound: the keys are read again";
    }
}

TEST_F(IndexWordsTest, a_word_index_whose_keys_are_delivered_reads_its_words_in_key_order) {
    load({"red teal", "violet", "teal violet", "amber", "red"});
    ResultCode code = 0;
    // Covering makes the rows carry the word, so a record returns once for each qualifying word:
    // text 2 comes under teal and again under violet.
    Selection* s = prepare(compared(1, "red"), true, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(index_instance(s)->words, nullptr) << "no result set: the rows carry the words";
    std::vector<std::pair<std::string, int32_t>> expected;
    naive_any([](const std::string& w) { return w > "red"; }, &expected);
    // naive_any() gives teal, violet, teal, violet for texts 0, 1, 2, 2; sorting turns that into
    // teal for 0 and 2, then violet for 1 and 2, the order of the index.
    std::sort(expected.begin(), expected.end());
    const ResultDescription* d = s->description;
    Bytes row(d->row_length);
    std::vector<std::pair<std::string, int32_t>> got;
    while ((code = fetch_selection(s, row.data())) == 0) {
        EXPECT_EQ(row[d->columns[0].indicator_offset], 0);
        std::string word(reinterpret_cast<const char*>(&row[d->columns[0].value_offset]), 300);
        // The delivered word is followed by zero bytes up to the column's width. If all were zero,
        // find_last_not_of would return npos, and npos + 1 is 0, which leaves an empty string.
        word.erase(word.find_last_not_of('\0') + 1);
        got.emplace_back(word, load_value<int32_t>(&row[d->columns[1].value_offset]));
    }
    EXPECT_EQ(code, kEndOfData);
    EXPECT_EQ(got, expected) << "teal twice, then violet twice";
}

// Read with its key column needed and no other column of the table, the record id
// delivered beside it: each (word, record) entry is a row, in key order, whole or
// under a restriction.
TEST_F(IndexWordsTest, a_word_index_read_whole_for_its_keys_reads_its_entries_with_their_records) {
    load({"red teal", "violet", "teal violet", "amber", "red"});
    ResultCode code = 0;
    // The lambda shares `code` with the test: it leaves the end-of-data code there, and the next
    // prepare() overwrites it.
    const auto entries = [&](Selection* s) {
        const ResultDescription* d = s->description;
        Bytes row(d->row_length);
        std::vector<std::pair<std::string, int32_t>> got;
        while ((code = fetch_selection(s, row.data())) == 0) {
            std::string word(reinterpret_cast<const char*>(&row[d->columns[0].value_offset]), 300);
            word.erase(word.find_last_not_of('\0') + 1);
            got.emplace_back(word, load_value<int32_t>(&row[d->columns[1].value_offset]));
        }
        EXPECT_EQ(code, kEndOfData);
        return got;
    };
    Selection* s = prepare(nullptr, false, &code, kDescIndexKeysOnly);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(index_instance(s)->words, nullptr);
    // Seven entries are expected from five texts: amber once, and red, teal and violet twice each.
    std::vector<std::pair<std::string, int32_t>> expected;
    naive_any([](const std::string&) { return true; }, &expected);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(s), expected);
    // under a restriction, the entries it accepts (a record fetch above the index clears
    // the flag, and the word search finds each record once)
    s = prepare(equals("red"), false, &code, kDescIndexKeysOnly);
    ASSERT_EQ(code, 0);
    // The same equality sent through read() must use the word search; with the keys-only flag
    // there must be no result set.
    EXPECT_EQ(index_instance(s)->words, nullptr);
    std::vector<std::pair<std::string, int32_t>> red;
    naive_any([](const std::string& word) { return word == "red"; }, &red);
    std::sort(red.begin(), red.end());
    // Texts 0 and 4 hold red. Fixing the count keeps the comparison below from passing on two
    // empty lists.
    ASSERT_EQ(red.size(), 2u);
    EXPECT_EQ(entries(s), red);
}

TEST_F(IndexWordsTest, a_cluster_marked_whole_delivers_its_first_record_alone) {
    load({"red", "red green", "green", "red"});
    EXPECT_EQ(read(equals("red")), naive("red", true));
    WordResultSet* set = index_instance(selection_)->words;
    ASSERT_NE(set, nullptr);
    // The set must be completely filled before it is altered, so that the next fetches take their
    // records from it.
    ASSERT_EQ(set->complete, 1);
    set->slots[0].whole = 1;
    // Placing the position before the first bit of cluster 0 reads the altered set again.
    // rewind_selection() would not do here, as it searches anew.
    set->current_cluster = 0;
    set->current_bit = -1;
    // The search found records 0, 1 and 3; with the cluster marked whole, 0 alone is left.
    EXPECT_EQ(fetch_all(), std::vector<int32_t>{0});
}

}  // namespace
}  // namespace qx::test

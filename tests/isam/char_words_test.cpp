// Words of single-byte text: tokens, batches, HTML and stop words.
#include <algorithm>

#include "isam/words/word_sort.h"
#include "tests/isam/words_fixture.h"

namespace qx::test {
namespace {

using Words = std::vector<std::string>;
using CharWords = WordsTest;

// The cap of five applies to unbroken digits, so "123456-7" gives "12345" and "6-7" while
// "2024-01-15" stays whole. Words of one character are dropped, which is why "it's" leaves only
// "it" and "5abc" only "abc". The expected lists are in byte order: digits, then capitals, then
// small letters.
TEST_F(CharWords, texts_give_their_words_sorted_once_each) {
    struct Case {
        const char* text;
        Words words;
    };
    const Case cases[] = {
        {"1234567890", {"12345", "67890"}},
        {"on 2024-01-15 we paid 1,234,567.50", {"1,234,567.50", "2024-01-15", "on", "paid", "we"}},
        {"123456-7", {"12345", "6-7"}},
        {"abc123 x99y 5abc", {"abc", "abc123", "x99y"}},
        {"co-op, it's", {"co", "it", "op"}},
        {"a b c 1 2 dd", {"dd"}},
        {"Beta alpha beta Beta", {"Beta", "alpha", "beta"}},
        {"  ...  ", {}},
        {"", {}},
        {"x", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(words(c.text), c.words) << c.text;
}

TEST_F(CharWords, a_long_run_is_cut_to_546_bytes) {
    const std::string run(600, 'q');
    // The 54 bytes past the limit are dropped; they do not start a second word.
    EXPECT_EQ(words(run + " tail"), (Words{std::string(546, 'q'), "tail"}));
}

TEST_F(CharWords, a_collating_table_sorts_and_merges_words_it_weighs_alike) {
    // Of words that weigh alike, the spelling met first in the text survives: "beta" over "BETA",
    // "Alpha" over "alpha".
    EXPECT_EQ(words("beta Alpha BETA alpha gamma", caseless_table()), (Words{"Alpha", "beta", "gamma"}));
}

TEST_F(CharWords, thousands_of_words_come_in_sorted_batches_of_2000) {
    std::vector<std::string> all;
    for (int i = 0; i < 2500; ++i) {
        std::string w = "w";
        // Writes i in base 26, lowest digit first: 1 gives "wb", 26 gives "wab". The size test
        // forces one digit for 0, giving "wa", so no word is a single letter that would be
        // dropped. The highest digit of any other number is never 'a', so all 2500 words differ.
        for (int n = i; n > 0 || w.size() == 1; n /= 26) w += static_cast<char>('a' + n % 26);
        all.push_back(w);
    }
    // Backwards, so that no batch arrives sorted by chance.
    std::string reversed;
    for (auto w = all.rbegin(); w != all.rend(); ++w) reversed += *w + " ";
    const Split s = split(reversed);
    ASSERT_EQ(s.code, 0);
    // Must hold before the slices below, which reach 2000 words into the list.
    ASSERT_EQ(s.batch_starts, (std::vector<size_t>{0, 2000}));
    const Words first(s.words.begin(), s.words.begin() + 2000);
    const Words second(s.words.begin() + 2000, s.words.end());
    for (const Words& batch : {first, second}) {
        EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end()));
        // Looking at neighbours is enough to find duplicates because the batch is sorted.
        EXPECT_EQ(std::adjacent_find(batch.begin(), batch.end()), batch.end()) << "a duplicate in a batch";
    }
    // The first batch holds the text's first 2000 words, the second the rest.
    Words late(all.begin() + 500, all.end());
    // The reversed text opens with word 2499, so its first 2000 words are numbers 2499 down to
    // 500, and 499 down to 0 are left for the second batch. Both halves need sorting because
    // number order is not byte order: "wab" (26) sorts before "wb" (1).
    Words early(all.begin(), all.begin() + 500);
    std::sort(late.begin(), late.end());
    std::sort(early.begin(), early.end());
    EXPECT_EQ(first, late);
    EXPECT_EQ(second, early);
}

TEST_F(CharWords, sorting_word_references_keeps_the_first_of_equal_words) {
    const std::string text = "pear Apple apple PEAR fig";
    std::vector<CharWordRef> refs;
    for (size_t at = 0; at < text.size();) {
        // After the last word find gives npos; the minimum turns that into the end of the text,
        // and the next step then ends the loop.
        const size_t end = std::min(text.find(' ', at), text.size());
        refs.push_back({reinterpret_cast<const uint8_t*>(text.data()) + at, static_cast<uint32_t>(end - at)});
        at = end + 1;
    }
    auto run = [&](const uint8_t* table) {
        // The sort works in place and lowers the count, so each run starts from a fresh copy in
        // text order.
        std::vector<CharWordRef> copy = refs;
        int32_t count = static_cast<int32_t>(copy.size());
        EXPECT_EQ(sort_char_words(copy.data(), &count, table), 0);
        Words out;
        for (int32_t i = 0; i < count; ++i) out.emplace_back(reinterpret_cast<const char*>(copy[i].text), copy[i].length);
        return out;
    };
    EXPECT_EQ(run(nullptr), (Words{"Apple", "PEAR", "apple", "fig", "pear"}));
    // "pear" and "Apple" come before "PEAR" and "apple" in the text, so they are the ones kept.
    EXPECT_EQ(run(caseless_table()), (Words{"Apple", "fig", "pear"}));
}

TEST_F(CharWords, html_text_loses_its_short_tags_and_translates_its_entities) {
    struct Case {
        const char* text;
        Words words;
        int html;
    };
    // A removed tag still separates words, as in "ab<i>cd", while a translated letter joins its
    // neighbours: "caf&eacute;" is one word. "&amp;" becomes an ampersand, which splits "fish"
    // from "chips". "<abc>" is not removed and leaves its name as a word. The literal "Ren\x8E"
    // "e" is in two pieces because the hex escape would otherwise swallow the 'e'.
    const Case cases[] = {
        // The tag that makes the text HTML stays as a word.
        {"<HTML><b>bold</b>text caf&eacute; fish&amp;chips &#x41;&#66;c &#100;og</HTML>",
         {"ABc", "HTML", "bold", "caf\x8E", "chips", "dog", "fish", "text"}, 1},
        {"<xml>ab<i>cd</i>ef<h1>gh</h1><abc>ij</abc>", {"ab", "abc", "cd", "ef", "gh", "ij", "xml"}, 1},
        // Unknown entities and entities without a translation in the map become blanks.
        {"<html>ab&bogus;cd ef&alpha;gh ij&#x3B1;kl", {"ab", "cd", "ef", "gh", "html", "ij", "kl"}, 1},
        // A known entity among the first words is enough.
        {"Ren&eacute;e went", {"Ren\x8E" "e", "went"}, 1},
        // Neither a tag nor a known entity: plain text.
        {"<htm>ab&zzz;cd <b>x</b>", {"ab", "cd", "htm", "zzz"}, 0},
        // Broken references stay as text.
        {"<html>ab&;cd &x &#;q1 <b", {"ab", "cd", "html", "q1"}, 1},
    };
    for (const Case& c : cases) {
        const Split s = split(c.text);
        EXPECT_EQ(s.words, c.words) << c.text;
        EXPECT_EQ(s.html, c.html) << c.text;
    }
}

TEST_F(CharWords, only_the_first_100_words_decide_html) {
    std::string first100;
    for (int i = 0; i < 100; ++i) first100 += "w" + std::to_string(100 + i) + " ";
    // "<HTML>" is word 101 here, too late to count, so "&amp;" leaves "amp" as a plain word.
    const Split late = split(first100 + "<HTML> <b>x</b> &amp;");
    EXPECT_EQ(late.html, 0);
    EXPECT_NE(std::find(late.words.begin(), late.words.end(), "amp"), late.words.end());
    // Cutting "w199" leaves 99 words, which makes "HTML" the hundredth and last that can decide.
    first100.resize(first100.rfind("w199"));
    const Split in_time = split(first100 + "<HTML> <b>x</b> &amp;");
    EXPECT_EQ(in_time.html, 1);
    EXPECT_EQ(std::find(in_time.words.begin(), in_time.words.end(), "amp"), in_time.words.end());
}

TEST_F(CharWords, the_callers_html_flag_translates_before_the_first_word) {
    // Numeric references alone do not switch HTML on: the single letters are dropped and only the
    // digits remain, "100" before "98" in byte order.
    EXPECT_EQ(split("a&#98;c x&#100;y", nullptr, nullptr, 0).words, (Words{"100", "98"}));
    const Split translated = split("a&#98;c x&#100;y d&eacute;j", nullptr, nullptr, 1);
    EXPECT_EQ(translated.words, (Words{"abc", "d\x8Ej", "xdy"}));
    EXPECT_EQ(translated.html, 1);
}

TEST_F(CharWords, stop_words_are_read_sorted_and_kept_out) {
    // "of" and "the" are repeated in the file but must appear once each in the list.
    unicode_file("stopwords.txt", "the of and The\nof a the\n");
    open_collation();
    WordTokenizer* stops = GetStopWords();
    ASSERT_NE(stops, nullptr);
    Words list;
    for (int32_t i = 0; i < stops->batch_count; ++i) {
        list.emplace_back(reinterpret_cast<const char*>(stops->batch[i].text), stops->batch[i].length);
    }
    EXPECT_EQ(list, (Words{"The", "and", "of", "the"}));
    // Without a table the match is bytewise, so "THE" stays: the list holds only "The" and "the".
    EXPECT_EQ(words("the cat and THE dog of the barn", nullptr, stops), (Words{"THE", "barn", "cat", "dog"}));
    // Under a table that weighs cases alike the list is sorted again and "THE" goes.
    EXPECT_EQ(words("the cat and THE dog", caseless_table(), stops), (Words{"cat", "dog"}));
    // The same list was just used under the caseless table, where "The" and "the" are equal. This
    // line and the next show that neither was lost from it.
    EXPECT_EQ(words("of the", nullptr, stops), Words{});
    EXPECT_EQ(words("The end", nullptr, stops), Words{"end"});  // bytewise again
}

TEST_F(CharWords, a_missing_or_unreadable_stop_word_file_means_no_stop_words) {
    open_collation();
    EXPECT_EQ(GetStopWords(), nullptr);
    EXPECT_NE(log().find("stopwords.txt"), std::string::npos) << log();
    // The sequence is closed and its flag cleared before open_collation runs a second time.
    Uni_CloseSequence(&sequence_);
    sequence_open_ = false;
    // A directory under the file's name makes the path exist without being readable as a word
    // list.
    std::filesystem::create_directories(install_.home() + "/setup/unicode/stopwords.txt");
    open_collation();
    EXPECT_EQ(GetStopWords(), nullptr);
}

}  // namespace
}  // namespace qx::test

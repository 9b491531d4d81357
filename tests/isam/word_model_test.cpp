// The model of word indexes: a seeded run of random documents (numbers, HTML, stop
// words, Unicode texts) inserted, updated and deleted through the row operations,
// committed or rolled back, past record 8096. After every step each index's entries
// equal those of a shadow table under a reference tokenizer written here from the
// rules of words, and random searches of one to three words under "and" and "or"
// equal a naive search of the shadow.
//
// QX_WORD_MODEL_STEPS=n runs n steps instead of the short CI run.
#include <cstdlib>
#include <map>
#include <random>

#include "tests/isam/word_index_fixture.h"

namespace qx::test {
namespace {

// A record holds the id in bytes 0 to 3, the single-byte text from 4, the UTF-16 text from 304 and
// padding from 904 up to 1904 bytes.
constexpr uint16_t kTextAt = 4;
constexpr uint32_t kTextWidth = 300;
constexpr uint16_t kUnicodeAt = kTextAt + kTextWidth;
constexpr uint32_t kUnicodeWidth = 600;
// A padding column makes each record take 120 granules of 16 bytes, so that record
// numbers pass 8096 within the first hundred rows.
constexpr uint16_t kRecordLength = kUnicodeAt + kUnicodeWidth + 1000;

// ---- The reference tokenizer: the rules of words, written independently --------------

bool ref_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0x8E; }
bool ref_digit(uint8_t c) { return c >= '0' && c <= '9'; }
// These join two groups of digits into one number; next to anything else they end the token.
bool ref_punctuation(uint8_t c) { return c == '-' || c == ',' || c == '.' || c == '/' || c == ':'; }

// Runs of letters and digits; numbers of at most five digits joined by single
// punctuation characters; tokens of one character dropped; runs cut at `longest`.
std::vector<std::string> ref_tokens(const std::string& text, size_t longest) {
    std::vector<std::string> out;
    size_t p = 0;
    const size_t n = text.size();
    while (p < n) {
        const auto c = static_cast<uint8_t>(text[p]);
        if (!ref_letter(c) && !ref_digit(c)) {
            ++p;
            continue;
        }
        const size_t start = p;
        if (ref_digit(c)) {
            // Counts the digits since the last punctuation character, not those of the whole
            // token.
            int run = 0;
            while (p < n) {
                const auto d = static_cast<uint8_t>(text[p]);
                // A sixth digit in a row matches neither branch and ends the token, and the outer
                // loop starts a new one there: "12345678" gives "12345" and "678". In "2024-01-15"
                // each hyphen resets the count, so the date stays one token.
                if (ref_digit(d) && run < 5) {
                    ++run;
                    ++p;
                } else if (run > 0 && p + 1 < n && ref_punctuation(d) && ref_digit(static_cast<uint8_t>(text[p + 1]))) {
                    run = 0;
                    ++p;
                } else {
                    break;
                }
            }
        } else {
            while (p < n && (ref_letter(static_cast<uint8_t>(text[p])) || ref_digit(static_cast<uint8_t>(text[p])))) ++p;
        }
        // The cut drops the rest of a long run instead of making another word of it, since p is
        // already past the whole run. The length test uses the uncut run.
        if (p - start >= 2) out.push_back(text.substr(start, std::min(p - start, longest)));
    }
    return out;
}

// The HTML copy: the two entities of the vocabulary, other names blank; short tags
// blank.
std::string ref_html(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // The comparison stops at the end of the string, so an entity broken off there does not
        // match and is copied as plain text.
        if (text.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 5;
        } else if (text.compare(i, 8, "&eacute;") == 0) {
            // This is the one byte beyond ASCII that ref_letter accepts, so "caf&eacute;" becomes
            // a single word of four bytes.
            out += '\x8E';
            i += 8;
        } else if (text[i] == '<') {
            size_t j = i + 1;
            if (j < text.size() && text[j] == '/') ++j;
            size_t k = j;
            while (k < text.size() && ref_letter(static_cast<uint8_t>(text[k]))) ++k;
            // One or two letters closed by ">" make a short tag, so "</b>" turns into a blank.
            // "<html>" has four letters and is copied, which leaves "html" as a word of the
            // document.
            if (k > j && k - j <= 2 && k < text.size() && text[k] == '>') {
                out += ' ';
                i = k + 1;
            } else {
                out += text[i++];
            }
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Must list the same words as the stop word file that make_table writes, or the expected entries
// and the index's differ. The match is exact, case included.
const std::set<std::string> kStopWords = {"of", "the"};

// The words an index holds for a single-byte text; `html` 1 reads it as HTML at once.
// The documents are shorter than 100 words, so "<html>" or a known entity anywhere
// makes them HTML.
std::set<std::string> ref_char_words(const std::string& text, int html) {
    // A marker anywhere overrides the argument, so 0 means that the text itself decides.
    if (text.find("<html>") != std::string::npos || text.find("&amp;") != std::string::npos ||
        text.find("&eacute;") != std::string::npos) {
        html = 1;
    }
    std::set<std::string> out;
    // Stop words are compared with the token as cut at 546 bytes, before the second cut to the 243
    // bytes an entry holds. The set keeps a repeated word once, as one record has one entry for
    // each word.
    for (const std::string& w : ref_tokens(html == 1 ? ref_html(text) : text, 546)) {
        if (!kStopWords.count(w)) out.insert(w.substr(0, 243));
    }
    return out;
}

// The Unicode words of the test collation: separators are blank, comma, hyphen, full
// stop, semicolon and ampersand; as stored, two bytes a unit.
bool ref_separator(char c) { return c == ' ' || c == ',' || c == '-' || c == '.' || c == ';' || c == '&'; }
std::set<std::string> ref_unicode_words(const std::string& text) {
    std::set<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
        if (ref_separator(text[p])) {
            ++p;
            continue;
        }
        const size_t start = p;
        // The number rule comes before the separators: the hyphens of "2024-01-15" join digits
        // here, though elsewhere a hyphen parts words. "ochre;amber" gives two words.
        if (ref_digit(static_cast<uint8_t>(text[p]))) {
            int run = 0;
            while (p < text.size()) {
                if (ref_digit(static_cast<uint8_t>(text[p])) && run < 5) {
                    ++run;
                    ++p;
                } else if (run > 0 && p + 1 < text.size() && ref_punctuation(static_cast<uint8_t>(text[p])) &&
                           ref_digit(static_cast<uint8_t>(text[p + 1]))) {
                    run = 0;
                    ++p;
                } else {
                    break;
                }
            }
        } else {
            while (p < text.size() && !ref_separator(text[p])) ++p;
        }
        if (p - start < 2) continue;
        std::string units;
        // The cut counts units, so a stored word takes at most 486 bytes. Each unit is written low
        // byte first with a zero high byte, because entries are compared as raw key bytes.
        for (char ch : text.substr(start, std::min<size_t>(p - start, 243))) {
            units += ch;
            units += '\0';
        }
        out.insert(units);
    }
    return out;
}

// ---- The documents ----------------------------------------------------------------------

const char* const kVocabulary[] = {"red",   "blue",    "green", "violet", "the",      "of",     "amber",
                                   "x",     "12345678", "2024-01-15", "1,234", "caf&eacute;", "fish&amp;chips",
                                   "<b>bold</b>", "<i>it</i>", "ochre", "teal"};
const char* const kUnicodeVocabulary[] = {"red", "blue", "green", "2024-01-15", "teal", "a", "ochre;amber"};

std::string document(std::mt19937& r) {
    std::string text = r() % 5 == 0 ? "<html> " : "";
    const int words = 1 + static_cast<int>(r() % 12);
    for (int i = 0; i < words; ++i) {
        text += kVocabulary[r() % (sizeof(kVocabulary) / sizeof(kVocabulary[0]))];
        text += ' ';
    }
    // The longest document is "<html> " and twelve words of 14 characters, each with a blank: 7 +
    // 12 * 15 = 187 bytes. The cut matters once longer words or more of them are added, as
    // record_of copies the text without checking its length.
    return text.substr(0, kTextWidth);
}
std::string unicode_document(std::mt19937& r) {
    // Two of three rows get no Unicode text; their column stays all zero and must add no entry to
    // index 2.
    if (r() % 3 != 0) return "";
    std::string text;
    const int words = 1 + static_cast<int>(r() % 6);
    for (int i = 0; i < words; ++i) {
        text += kUnicodeVocabulary[r() % (sizeof(kUnicodeVocabulary) / sizeof(kUnicodeVocabulary[0]))];
        text += ' ';
    }
    return text;
}

// What the shadow remembers of a row: the id that finds it through index 0 and both texts before
// padding, the Unicode one as one byte a character.
struct Row {
    int32_t id;
    std::string text;
    std::string unicode;
};

class WordModel : public WordIndexTest {
  protected:
    void make_table() {
        use_collation_with_stop_words("the of\n");
        Descriptions d{key_at(make_type_word(kTypeInt, 0, 4), 0),
                       key_at(make_type_word(kTypeChar, 0, kTextWidth), kTextAt, 2),
                       key_at(make_type_word(kTypeUnicode, 0, kUnicodeWidth), kUnicodeAt, 2)};
        d[2].collation = unicode_sequence("");
        begin_current();
        const FileDescriptorBlock data = data_fdb("m");
        const FileDescriptorBlock index = index_fdb("m");
        // Granules of 16 bytes.
        ASSERT_EQ(IsCreat(&data, &index, 0, 0, kRecordLength, 16, 3, d.data(), 0, 0, 1015), 1)
            << isam_error_state.iserr;
        commit_current();
        table_ = open_table("m");
        ASSERT_NE(table_, nullptr);
        ASSERT_TRUE(is_word_index(table_, 1) && is_word_index(table_, 2));
    }
    static Bytes record_of(const Row& row) {
        Bytes r(kRecordLength, 0);
        store_value<int32_t>(r.data(), row.id);
        // The text column is filled up with blanks, while the Unicode column keeps zero units
        // behind its text.
        std::memset(r.data() + kTextAt, ' ', kTextWidth);
        std::memcpy(r.data() + kTextAt, row.text.data(), row.text.size());
        for (size_t i = 0; i < row.unicode.size(); ++i) {
            store_value<uint16_t>(r.data() + kUnicodeAt + 2 * i, static_cast<uint8_t>(row.unicode[i]));
        }
        return r;
    }
    // IsUpd and IsDel are given no id; they act on the record locked here, whose number is then in
    // locked_record. A failed assertion leaves just this helper, so the caller has to test
    // HasFatalFailure.
    void lock(int32_t id) {
        Bytes key(4);
        store_value<int32_t>(key.data(), id);
        Bytes buffer(kRecordLength);
        ASSERT_EQ(IsRecLk(table_, key.data(), 0, buffer.data()), 1) << isam_error_state.iserr;
    }

    // Builds the entries from the shadow alone, one for each different word of a record. Comparing
    // multisets also catches an entry the index holds twice.
    Entries expected(int index) const {
        Entries out;
        for (const auto& [record, row] : shadow_) {
            const std::set<std::string> words =
                index == 1 ? ref_char_words(row.text, 0) : ref_unicode_words(row.unicode);
            for (const std::string& w : words) out.insert({w, record});
        }
        return out;
    }

    // A search of the words under the mode, against the naive search of the shadow.
    void check_search(const std::vector<std::string>& words, bool all, int index, const std::string& what) {
        std::string text;
        for (const std::string& w : words) text += w + " ";
        WordResultSet set;
        ASSERT_EQ(new_bitmap_set(&set, table_, all ? 1 : 0), 0);
        Bytes literal;
        if (index == 1) {
            literal.assign(text.begin(), text.end());
            set.text_type = make_type_word(kTypeChar, 0, static_cast<uint32_t>(literal.size()));
        } else {
            for (char ch : text) {
                literal.push_back(static_cast<uint8_t>(ch));
                literal.push_back(0);
            }
            set.text_type = make_type_word(kTypeUnicode, 0, static_cast<uint32_t>(literal.size()));
        }
        // Set after the literal is filled, since growing the vector can move its bytes. The
        // literal must outlive the search.
        set.text = literal.data();
        const ResultCode code = IsFindText(&set, table_, index, nullptr);
        // Can be empty: "x", "of" and "the" leave no word to search for.
        const std::set<std::string> wanted = index == 1 ? ref_char_words(text, 1) : ref_unicode_words(text);
        std::set<int32_t> naive;
        for (const auto& [record, row] : shadow_) {
            const std::set<std::string> held =
                index == 1 ? ref_char_words(row.text, 0) : ref_unicode_words(row.unicode);
            size_t hits = 0;
            for (const std::string& w : wanted) hits += held.count(w);
            // hits counts different words, so "red red" needs one. Without the test for an empty
            // set, an "and" search of no words would match every record, as 0 == 0.
            if (!wanted.empty() && (all ? hits == wanted.size() : hits > 0)) naive.insert(record);
        }
        // An "and" search ends with kEndOfData even when it finds records. An "or" search with at
        // least one word gives kOk, whether or not a record holds it.
        const ResultCode code_wanted = wanted.empty() || all ? kEndOfData : kOk;
        EXPECT_EQ(code, code_wanted) << what << " searching \"" << text << "\"";
        if (code == 0 || code == kEndOfData) {
            EXPECT_EQ(records_in(set), naive) << what << " searching \"" << text << "\" " << (all ? "and" : "or");
        }
        free_bitmap_set(&set);
    }

    IsamTable* table_ = nullptr;
    std::map<int32_t, Row> shadow_;  // by record number
};

// An unset variable, zero, a negative number or text that is no number gives the fallback.
int steps_asked(int fallback) {
    const char* text = std::getenv("QX_WORD_MODEL_STEPS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

TEST_F(WordModel, entries_and_searches_follow_the_shadow) {
    make_table();
    if (HasFatalFailure()) return;
    const uint32_t seed = 20240115;
    std::printf("word model seed %u\n", seed);
    std::mt19937 r(seed);
    const int steps = steps_asked(250);
    int32_t next_id = 1;
    begin_current();
    // The shadow as of the last commit, empty at first like the table; a rollback returns to it.
    std::map<int32_t, Row> committed;
    int32_t highest = 0;
    for (int step = 0; step < steps; ++step) {
        const std::string what = "step " + std::to_string(step);
        const uint32_t roll = r() % 100;
        // Of 100 rolls, 60 insert, 20 update and 20 delete. With fewer than three rows every step
        // inserts, which also keeps the modulo in the other branch from dividing by zero.
        if (roll < 60 || shadow_.size() < 3) {
            // Braces evaluate their values from left to right, so the seed yields the same
            // documents with every compiler; a call with these arguments would not promise that.
            const Row row{next_id++, document(r), unicode_document(r)};
            ASSERT_EQ(IsNew(table_, record_of(row).data()), 1) << what << ": " << isam_error_state.iserr;
            shadow_[table_->locked_record] = row;
            highest = std::max(highest, table_->locked_record);
        } else {
            auto it = shadow_.begin();
            std::advance(it, static_cast<long>(r() % shadow_.size()));
            // A copy, because the update below erases the shadow's entry before storing the
            // changed row.
            Row row = it->second;
            lock(row.id);
            if (HasFatalFailure()) return;
            if (roll < 80) {
                row.text = document(r);
                if (r() % 2 == 0) row.unicode = unicode_document(r);
                const int32_t before = table_->locked_record;
                ASSERT_EQ(IsUpd(table_, record_of(row).data()), 1) << what << ": " << isam_error_state.iserr;
                Bytes key(4);
                store_value<int32_t>(key.data(), row.id);
                Bytes buffer(kRecordLength);
                // Reads the row back by its id to learn its record number after the update, which
                // need not be the old one.
                ASSERT_EQ(IsRead(table_, key.data(), 0, buffer.data()), 1);
                // Erase first, then store: if the record kept its number, the other order would
                // delete the row just stored.
                shadow_.erase(before);
                shadow_[table_->position.record] = row;
            } else {
                ASSERT_EQ(IsDel(table_), 1) << what << ": " << isam_error_state.iserr;
                shadow_.erase(it);
            }
        }
        // Transactions end after steps 24, 49 and so on, about one in five by rollback. Ids go on
        // counting after a rollback, so none is used twice.
        if (step % 25 == 24) {
            if (r() % 5 == 0) {
                rollback_current();
                shadow_ = committed;
            } else {
                commit_current();
                committed = shadow_;
            }
            // After the last step this can leave a transaction open; TearDown rolls it back.
            begin_current();
        }
        // Runs after the commit or rollback, so the entries a rollback restores are compared too.
        ASSERT_EQ(entries(table_, 1), expected(1)) << what;
        ASSERT_EQ(entries(table_, 2), expected(2)) << what;
        if (step % 5 == 0) {
            for (int index : {1, 2}) {
                std::vector<std::string> words;
                const int n = 1 + static_cast<int>(r() % 3);
                for (int i = 0; i < n; ++i) {
                    words.push_back(index == 1 ? kVocabulary[r() % (sizeof(kVocabulary) / sizeof(kVocabulary[0]))]
                                               : kUnicodeVocabulary[r() % (sizeof(kUnicodeVocabulary) /
                                                                           sizeof(kUnicodeVocabulary[0]))]);
                }
                check_search(words, r() % 2 == 0, index, what);
            }
        }
    }
    // At 120 granules a row this takes about 68 rows, so a step count or a mix of operations with
    // far fewer inserts does not get there.
    EXPECT_GT(highest, 8096) << "the run never passed the first cluster";
}

}  // namespace
}  // namespace qx::test

// Words of single-byte text (char_words.h): tokens, batches, stop words and the HTML
// test of the first words.
#include "isam/words/char_words.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "common/text/char_classes.h"
#include "isam/words/html_text.h"
#include "isam/words/word_sort.h"

namespace qx {

namespace {

// The longest unbroken run of digits in one token: "1234567" splits into "12345" and "67".
constexpr uint32_t kNumberRun = 5;

bool letter(uint8_t c) {
    return (ctype_sql[c] & (kCharUpper | kCharLower)) != 0;
}
bool digit(uint8_t c) {
    return (ctype_sql[c] & kCharDigit) != 0;
}
bool punctuation(uint8_t c) {
    return (ctype_sql[c] & kCharPunctuation) != 0;
}

// The next token of two or more characters at or after the position; false when the
// text is used up. The position moves past the token.
bool next_token(WordTokenizer* t, CharWordRef* token) {
    const uint8_t* s = t->text;
    const uint32_t n = t->length;
    uint32_t p = t->position;
    for (;;) {
        while (p < n && !letter(s[p]) && !digit(s[p])) ++p;
        // With fewer than two characters left no token can follow. The position never passes the
        // length, so the unsigned difference does not wrap, and setting it to the end makes later
        // calls stop at once.
        if (n - p < 2) {
            t->position = n;
            return false;
        }
        const uint32_t start = p;
        // A token starting with a digit takes no letters, so "12AB" gives "12" and "AB", while one
        // starting with a letter takes both, so "A1B2" stays whole.
        if (digit(s[p])) {
            uint32_t run = 1;
            ++p;
            for (;;) {
                if (p < n && digit(s[p]) && run < kNumberRun) {
                    ++run;
                    ++p;
                } else if (p + 1 < n && punctuation(s[p]) && digit(s[p + 1])) {
                    // The digit after the punctuation starts a new run of five.
                    run = 1;
                    // Takes the mark and the digit behind it together, so punctuation is kept only
                    // between digits: "12.34" is one token, but the final point of "12." is left
                    // out.
                    p += 2;
                } else {
                    break;
                }
            }
        } else {
            while (p < n && (letter(s[p]) || digit(s[p]))) ++p;
        }
        // A single character is no word; p is already past it, so the search goes on from there.
        if (p - start < 2) continue;
        token->text = s + start;
        // Only the stored length is cut. The position below still moves past the whole token, so
        // the tail of an overlong word does not turn up as a word of its own.
        token->length = p - start < kMaxCharWord ? p - start : kMaxCharWord;
        t->position = p;
        return true;
    }
}

bool same_letters(const uint8_t* word, uint32_t length, const char* name) {
    if (std::strlen(name) != length) return false;
    for (uint32_t i = 0; i < length; ++i) {
        // Only the text's side is raised to upper case, so the name must be given in capitals.
        if (sql_toupper(word[i]) != static_cast<uint8_t>(name[i])) return false;
    }
    return true;
}

// "<html>", "<xml>" in any case, or a known entity "&name;" around the token.
bool detect_html_tag(const WordTokenizer* t, const CharWordRef& token) {
    const uint32_t at = static_cast<uint32_t>(token.text - t->text);
    const uint32_t after = at + token.length;
    // A token at the very start or end of the text lacks a neighbour on one side; leaving here
    // also keeps the two reads below within the text.
    if (at == 0 || after >= t->length) return false;
    const uint8_t before = t->text[at - 1];
    const uint8_t behind = t->text[after];
    if (before == '<' && behind == '>') {
        return same_letters(token.text, token.length, "HTML") || same_letters(token.text, token.length, "XML");
    }
    return before == '&' && behind == ';' && is_html_entity(token.text, token.length);
}

// Splits the HTML copy from here on; the caller's text stays as it is.
ResultCode switch_to_html(WordTokenizer* t) {
    // Also ends the probing, since fill_batch tests words only while this is 0.
    t->html = 1;
    if (t->html_copy == nullptr) {
        // The buffer is as large as the source, so the translation must never be longer than its
        // input. An empty text still asks for one byte, so that a null result can only mean
        // exhausted memory.
        t->html_copy = static_cast<uint8_t*>(sql_malloc(t->source_length > 0 ? t->source_length : 1));
        if (t->html_copy == nullptr) return kIsamNoMemory;
        t->html_length = TranslateHtml(t->source, t->source_length, t->html_copy);
    }
    t->text = t->html_copy;
    t->length = t->html_length;
    // Splitting starts again at the beginning of the translated copy; positions in the raw text
    // mean nothing there.
    t->position = 0;
    return kOk;
}

// The stop list's words in the order of the table (sorted again when it was last
// sorted for another one).
const CharWordRef* stop_list_for(WordTokenizer* list, const uint8_t* table, int32_t* count) {
    // make_stop_list sorts its batch without a table, so for a null table the batch is already in
    // the right order.
    if (table == nullptr) {
        *count = list->batch_count;
        return list->batch;
    }
    // The kept order is recognised by the table's address alone, so a table's contents must not
    // change while the list is in use.
    if (!list->resorted_valid || list->resorted_for != table) {
        if (list->resorted == nullptr) {
            list->resorted = static_cast<CharWordRef*>(sql_malloc(sizeof(CharWordRef) * kWordBatch));
            if (list->resorted == nullptr) {
                *count = 0;
                return nullptr;
            }
        }
        // Sorting works on a copy, which leaves the batch in its own order for callers without a
        // table and for the next change of table.
        std::memcpy(list->resorted, list->batch, sizeof(CharWordRef) * static_cast<size_t>(list->batch_count));
        list->resorted_count = list->batch_count;
        sort_char_words(list->resorted, &list->resorted_count, table);
        list->resorted_for = table;
        list->resorted_valid = true;
    }
    *count = list->resorted_count;
    return list->resorted;
}

// Drops the batch's words that the stop list holds; both are sorted under the table.
void stop_char_words(WordTokenizer* t) {
    if (t->stop_words == nullptr || t->stop_words->batch_count == 0) return;
    int32_t stops = 0;
    const CharWordRef* list = stop_list_for(t->stop_words, t->table, &stops);
    if (list == nullptr) return;
    int32_t kept = 0;
    int32_t s = 0;
    // Merges two ascending lists, so s never moves back. With the batch "and", "cat", "the" and
    // the stop words "and", "the", only "cat" is kept.
    for (int32_t i = 0; i < t->batch_count; ++i) {
        int32_t c = 1;
        while (s < stops && (c = compare_char_words(list[s], t->batch[i], t->table)) < 0) ++s;
        // The stop word is not stepped over, so an equal word following in the batch would be
        // dropped as well.
        if (s < stops && c == 0) continue;
        // Writing in place is possible because kept never exceeds i.
        t->batch[kept++] = t->batch[i];
    }
    t->batch_count = kept;
}

// Collects, sorts and filters the next batch: false when the text is used up.
ResultCode fill_batch(WordTokenizer* t, bool* any) {
    // Goes round again when the stop list removes a whole batch; otherwise a stretch of stop words
    // would look like the end of the text.
    for (;;) {
        t->batch_count = 0;
        t->batch_next = 0;
        CharWordRef token;
        while (t->batch_count < kWordBatch && next_token(t, &token)) {
            // The count runs on across batches, so the limit holds for the text as a whole.
            if (t->html == 0 && t->detect_html && t->words_tested < kHtmlProbeWords) {
                ++t->words_tested;
                if (detect_html_tag(t, token)) {
                    const ResultCode code = switch_to_html(t);
                    if (code != 0) return code;
                    // The words gathered so far in this batch come from the raw text, which is now
                    // read again in translated form; keeping them would give them twice and let
                    // tag names in.
                    t->batch_count = 0;
                    continue;
                }
            }
            t->batch[t->batch_count++] = token;
        }
        // Tested before filtering: only a batch that found no token at all means the text is used
        // up.
        if (t->batch_count == 0) {
            *any = false;
            return kOk;
        }
        // Must come before stop_char_words, whose merge needs the batch in the table's order.
        sort_char_words(t->batch, &t->batch_count, t->table);
        stop_char_words(t);
        if (t->batch_count > 0) {
            *any = true;
            return kOk;
        }
    }
}

ResultCode start(uint32_t length, const uint8_t* text, const uint8_t* table, WordTokenizer* t,
                 WordTokenizer* stop_words, int html, bool detect_html) {
    // Overwrites the state without looking at it, so a tokenizer used before must have gone
    // through CloseCharWord or its buffers are lost.
    std::memset(t, 0, sizeof(*t));
    t->source = text;
    t->source_length = length;
    t->text = text;
    t->length = length;
    t->table = table;
    t->stop_words = stop_words;
    t->detect_html = detect_html;
    t->batch = static_cast<CharWordRef*>(sql_malloc(sizeof(CharWordRef) * kWordBatch));
    if (t->batch == nullptr) return kIsamNoMemory;
    // The value 1 translates at once; with any other value the text is read as it is until
    // detection, if enabled, finds a tag.
    if (html == 1) return switch_to_html(t);
    return kOk;
}

}  // namespace

ResultCode NextCharWord(WordTokenizer* t) {
    if (t->batch_next >= t->batch_count) {
        bool any = false;
        // A tokenizer without a batch, such as a closed one, behaves like a text that is used up.
        const ResultCode code = t->batch != nullptr ? fill_batch(t, &any) : kOk;
        if (code != 0 || !any) {
            // The end of the text is reported as kOk with a null word, so callers must test both
            // the code and the word.
            t->word = nullptr;
            t->word_length = 0;
            return code;
        }
    }
    // Words come sorted within a batch, not in text order. Each points into the source text or its
    // HTML copy and has no terminator, so that memory must outlive the word.
    const CharWordRef& w = t->batch[t->batch_next++];
    t->word = w.text;
    t->word_length = w.length;
    return kOk;
}

ResultCode GetCharWord(uint32_t length, const uint8_t* text, const uint8_t* table, WordTokenizer* t,
                       WordTokenizer* stop_words, int html) {
    // A failure can leave the batch allocated, when only the HTML copy could not be made, so
    // CloseCharWord is due after an error too.
    const ResultCode code = start(length, text, table, t, stop_words, html, true);
    if (code != 0) {
        t->word = nullptr;
        t->word_length = 0;
        return code;
    }
    return NextCharWord(t);
}

void CloseCharWord(WordTokenizer* t) {
    sql_free(t->batch);
    sql_free(t->html_copy);
    // Set only by make_stop_list and null in other tokenizers; the text given to GetCharWord stays
    // the caller's. The stop list is not freed here either and needs its own call.
    sql_free(t->own_text);
    sql_free(t->resorted);
    t->batch = nullptr;
    t->html_copy = nullptr;
    t->own_text = nullptr;
    t->resorted = nullptr;
    t->batch_count = t->batch_next = 0;
    t->resorted_count = 0;
    t->resorted_valid = false;
    t->word = nullptr;
    t->word_length = 0;
}

ResultCode make_stop_list(uint8_t* text, uint32_t length, WordTokenizer* list) {
    ResultCode code = start(length, text, nullptr, list, nullptr, 0, false);
    // Placed after start, which zeroes the field, and before the error check, so that
    // CloseCharWord frees the text even when the list could not be built. The text must therefore
    // come from the server heap.
    list->own_text = text;
    if (code != 0) return code;
    bool any = false;
    // Fills a single batch, so tokens beyond the first kWordBatch do not enter the list.
    code = fill_batch(list, &any);
    // The list is the batch itself, whole.
    list->batch_next = list->batch_count;
    return code;
}

}  // namespace qx

/*
 * Splits UTF-16 text into words one at a time, without allocating, so there is nothing to close.
 * GetUnicodeWord resolves the collation, finds the end of the text and delivers the first word
 * through NextUnicodeWord; each later call resumes at the stored position. The words point into
 * the caller's text, which must outlive them. The collation decides what separates words and what
 * is a digit, while ctype_sql decides which punctuation may join digits.
 */
#include "isam/words/unicode_words.h"

#include <cstring>

#include "common/text/char_classes.h"
#include "values/unicode/collation.h"

namespace qx {

namespace {

constexpr uint32_t kNumberRun = 5;

UniChar unit_at(const UnicodeWordTokenizer* t, uint32_t i) {
    UniChar unit = 0;
    std::memcpy(&unit, t->text + 2 * static_cast<size_t>(i), sizeof(unit));
    return unit;
}

bool separator(const UnicodeWordTokenizer* t, UniChar unit) {
    // A mark is not an ordinary element, so its bits are not tested for the variable flag and the
    // unit counts as part of a word.
    const uint32_t element = uni_entry(t->collation, unit);
    return !is_ce_mark(element) && (element & kVariableBit) != 0;
}

bool digit(const UnicodeWordTokenizer* t, UniChar unit) {
    return IntHash_get(&t->collation->chars.digits, unit) != -1;
}

bool punctuation(UniChar unit) {
    return unit < 256 && (ctype_sql[unit] & kCharPunctuation) != 0;
}

}  // namespace

ResultCode GetUnicodeWord(uint32_t bytes, const void* text, CollationSequence* sequence,
                          UnicodeWordTokenizer* t) {
    std::memset(t, 0, sizeof(*t));
    t->collation = sequence != nullptr ? Uni_SetSequence(sequence) : nullptr;
    if (t->collation == nullptr) return kCollationLoadFailed;
    t->text = static_cast<const uint8_t*>(text);
    uint32_t units = bytes / 2;
    for (uint32_t i = 0; i < units; ++i) {
        if (unit_at(t, i) == 0) {
            units = i;
            break;
        }
    }
    t->units = units;
    return NextUnicodeWord(t);
}

ResultCode NextUnicodeWord(UnicodeWordTokenizer* t) {
    const uint32_t n = t->units;
    uint32_t p = t->position;
    for (;;) {
        while (p < n && separator(t, unit_at(t, p)) ) ++p;
        // A single unit left cannot make a word. p does not pass n, so the unsigned difference
        // cannot wrap.
        if (n - p < 2) {
            t->position = n;
            t->word = nullptr;
            t->word_length = 0;
            return kOk;
        }
        const uint32_t start = p;
        if (digit(t, unit_at(t, p))) {
            uint32_t run = 1;
            ++p;
            for (;;) {
                // "1234567" gives "12345", then "67"; "2024-01-15" stays one word, as each hyphen
                // sets the run back to 1.
                if (p < n && digit(t, unit_at(t, p)) && run < kNumberRun) {
                    ++run;
                    ++p;
                } else if (p + 1 < n && punctuation(unit_at(t, p)) && digit(t, unit_at(t, p + 1))) {
                    run = 1;
                    p += 2;
                } else {
                    break;
                }
            }
        } else {
            while (p < n && !separator(t, unit_at(t, p))) ++p;
        }
        if (p - start < 2) continue;
        t->position = p;
        t->word = t->text + 2 * static_cast<size_t>(start);
        t->word_length = p - start < kMaxUnicodeWord ? p - start : kMaxUnicodeWord;
        ++t->count;
        return kOk;
    }
}

}  // namespace qx

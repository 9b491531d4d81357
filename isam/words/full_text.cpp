// Full-text search of word indexes (full_text.h).
#include "isam/words/full_text.h"

#include <algorithm>

#include "common/base/byte_order.h"
#include "isam/btree/btree.h"
#include "isam/btree/key_compare.h"
#include "isam/btree/node_format.h"
#include "isam/btree/node_items.h"
#include "isam/lists/duplicate_lists.h"
#include "isam/lists/list_format.h"
#include "isam/words/char_words.h"
#include "isam/words/stop_words.h"
#include "isam/words/unicode_words.h"
#include "values/key_lengths.h"

namespace qx {

namespace {


// One word into the set, then the check: under "and" an empty set ends the search.
ResultCode combine(WordResultSet* set, IsamTable* table, int index, const uint8_t* word, uint32_t bytes, bool first,
                   bool* done) {
    // The first word is combined with "or" even under "and": no word has been searched before it,
    // so there is nothing yet to intersect with.
    ResultCode code = FindWord(set, table, index, word, bytes, first ? 0 : set->combine_and);
    if (code != 0) return code;
    // kEndOfData from CheckResults stops the search under "and"; under "or" it becomes kOk, as a
    // later word may still bring records.
    code = CheckResults(set, set->combine_and);
    *done = code == kEndOfData && set->combine_and;
    return code == kEndOfData ? kOk : code;
}

// Passes HTML flag 1, so the text is translated before its first word and not tested.
// CloseCharWord also runs after failures, and not before the loop ends, because t.word may point
// into the tokenizer's HTML copy.
ResultCode char_search(WordResultSet* set, IsamTable* table, int index, const uint8_t* text, uint32_t length) {
    WordTokenizer t;
    ResultCode code = GetCharWord(length, text, static_cast<const uint8_t*>(ind_sequence(table, index)), &t,
                                  GetStopWords(), 1);
    // A text without words ends with kEndOfData before the set is touched.
    if (code == 0 && t.word_length == 0) code = kEndOfData;
    bool done = false;
    for (bool first = true; code == 0 && t.word_length > 0 && !done; first = false) {
        code = combine(set, table, index, t.word, t.word_length, first, &done);
        if (code == 0 && !done) code = NextCharWord(&t);
    }
    CloseCharWord(&t);
    if (code != 0) return code;
    // combine sets "done" under "and" alone. An "or" search that got through therefore ends with
    // kOk, while an "and" search gives kEndOfData whether its set ran empty or holds the hits.
    return done || set->combine_and ? kEndOfData : kOk;
}

ResultCode unicode_search(WordResultSet* set, IsamTable* table, int index, const uint8_t* text, uint32_t length) {
    auto* sequence = static_cast<CollationSequence*>(const_cast<void*>(ind_sequence(table, index)));
    UnicodeWordTokenizer t;
    ResultCode code = GetUnicodeWord(length, text, sequence, &t);
    if (code == 0 && t.word_length == 0) code = kEndOfData;
    bool done = false;
    for (bool first = true; code == 0 && t.word_length > 0 && !done; first = false) {
        // Unicode word lengths count units but FindWord takes bytes: a word of 4 units is passed
        // as 8.
        code = combine(set, table, index, t.word, t.word_length * 2, first, &done);
        if (code == 0 && !done) code = NextUnicodeWord(&t);
    }
    if (code != 0) return code;
    return done || set->combine_and ? kEndOfData : kOk;
}

}  // namespace

// Walks the index from the first item at or after the word for as long as items compare equal to
// it, and combines each item's records into the set. A word without entries returns kOk; the
// CheckResults call in combine then judges the set.
ResultCode FindWord(WordResultSet* set, IsamTable* table, int index, const uint8_t* word, uint32_t bytes,
                    int combine_and) {
    // The same cut that word_entry makes: with a data size of 20, a word of 30 bytes was entered
    // by its first 20 and has to be looked up by them.
    const KeyRef wanted{word, std::min(bytes, ITdatasize(table->indexes[index].type)), 0};
    ResultCode code = INDinit(table, index);
    if (code != 0) return code;
    // Record 1: the word's item of cluster 0, or the insertion point before its first.
    code = BTread(table->indexes[index].root, index, table, wanted, 1);
    int32_t record = -1;
    if (code == kKeyNotFound) code = BTnext(table, index, &record, 0);
    if (code == kKeyNotFound || code == kEndOfIndex) return kOk;  // no entry at or after the word
    uint8_t bitmap[listfmt::kBitmapSize];
    while (code == 0) {
        const uint8_t* item = BTgetTopItem(table);
        if (item == nullptr || key_compare(table, index, wanted, keydata(table, index, item)) != 0) break;
        const int32_t reference = item_record(item);
        // A reference of 0 or more is a single record. A negative one is a cluster with base
        // record -(reference + 1): -1 gives 0, -1001 gives 1000.
        if (reference >= 0) {
            code = build_bitmap_set(set, reference / listfmt::kClusterRecords, nullptr, reference, combine_and);
        } else {
            // A cluster item: all its records at once.
            const int32_t base = static_cast<int32_t>(-(int64_t{reference} + 1));
            const auto block = static_cast<int32_t>(load_le32(item + btfmt::kWordCluster));
            code = cluster_read(table, block, bitmap);
            if (code == 0) code = build_bitmap_set(set, base / listfmt::kClusterRecords, bitmap, -1, combine_and);
        }
        if (code != 0) return code;
        // The walk goes on at the next item, past the cluster just taken whole.
        table->position.dup_slot = -1;
        table->position.dup_ordinal = 0;
        code = BTnext(table, index, &record, 0);
    }
    return code == kEndOfIndex ? kOk : code;
}

ResultCode IsFindText(WordResultSet* set, IsamTable* table, int index, const uint8_t* key) {
    ResultCode code = BTcheck(table, index);
    if (code != 0) return code;
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t index_code = type_code(d.type);
    const uint8_t* text = set->text;
    TypeWord type = set->text_type;
    if (text == nullptr) {
        text = key;
        type = d.type;
        if (nullable_code(index_code) && d.components != nullptr && d.column_offset >= 2) {
            text = key + d.components[1].key_offset;
            type = d.components[1].type;
        }
    }
    if (text == nullptr) return kEndOfData;
    size_t length = BTkeylen(text, type);
    // The u16 length of varying text, left out once.
    if (type_code(type) == kTypeVarchar || index_code == kTypeVarchar || index_code == 24) {
        if (length < 2) return kEndOfData;
        text += 2;
        length -= 2;
    }
    // The index's type, not that of the search text, picks the splitter, since the entries were
    // split by the index's type too.
    const bool unicode = index_code == kTypeUnicode || index_code == 22;
    return unicode ? unicode_search(set, table, index, text, static_cast<uint32_t>(length))
                   : char_search(set, table, index, text, static_cast<uint32_t>(length));
}

}  // namespace qx

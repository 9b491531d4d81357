// Full-text search of a word index into a bitmap set (bitmap_set.h).
//
// The search text is the set's text (with its TypeWord), else the key given in the
// index's key form (the value component of a nullable key); its length is BTkeylen and
// a varying text's u16 length is left out once (search text of type 7, or an index of
// type 7 or 24). Its words are those an entry would have (single-byte text read as
// HTML, with the stop words; Unicode words for Unicode indexes). The first word is
// combined with "or", the later ones with the set's mode; after each word CheckResults
// runs, and under "and" an empty set ends the search at once.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"
#include "isam/words/bitmap_set.h"

namespace qx {

// -12893 when the text has no word, when under "and" no record holds all words so far,
// and at the end of a search under "and" (the records are then in the set); 0 at the
// end of a search under "or"; B-tree and page-store failures pass through.
ResultCode IsFindText(WordResultSet* set, IsamTable* table, int index, const uint8_t* key);
// Combines every entry of one word (its bytes, cut to the key data size) into the set.
ResultCode FindWord(WordResultSet* set, IsamTable* table, int index, const uint8_t* word, uint32_t bytes,
                    int combine_and);

}  // namespace qx

// Stop words: the words "stopwords.txt" of the Unicode data folder lists, kept per
// loaded collation (its stop_words slot) and neither indexed nor searched for.
#pragma once

#include "common/base/result_code.h"
#include "isam/words/char_words.h"

namespace qx {

struct UniCollation;

inline constexpr int32_t kStopWordFileMax = 65535;

// Reads at most 65535 bytes of "stopwords.txt" into the collation's list: its first
// batch of words, sorted bytewise, without duplicates. A missing file means no list
// (0, the Unicode layer's warning logged); an unreadable one is ignored (0); -10112
// without memory.
ResultCode LoadStopWords(UniCollation* collation);
// The stop-word list of the current collation (cc), or none.
WordTokenizer* GetStopWords();

// Plugs LoadStopWords and the freeing of lists (CloseCharWord) into the collations'
// stop-word point (values/unicode/stop_words.h); uninstall takes them out.
void install_stop_words();
void uninstall_stop_words();

}  // namespace qx

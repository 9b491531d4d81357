// Where the word index of the storage layer plugs its stop-word list into a loaded
// collation. Until registered, a collation has no stop-word list and closing one does
// nothing.
#pragma once

#include <cstdint>

namespace qx {

struct UniCollation;
using StopWordList = void*;

// Reads the collation's stop words into collation->stop_words; 0 or an error code.
using StopWordLoader = int16_t (*)(UniCollation* collation);
// Frees the list's buffers and clears it.
using StopWordCloser = void (*)(StopWordList* list);

// Null arguments restore the defaults.
void register_stop_word_service(StopWordLoader load, StopWordCloser close);

int16_t uni_load_stop_words(UniCollation* collation);
void uni_close_stop_words(StopWordList* list);

}  // namespace qx

// Where the word index of the storage layer plugs its stop-word list into a loaded
// collation. Until registered, a collation has no stop-word list and closing one does
// nothing.
#pragma once

#include <cstdint>

namespace qx {

struct UniCollation;
using StopWordList = void*;

struct StopWordsServices {
    // Reads the collation's stop words into collation->stop_words; 0 or an error code.
    int16_t (*load)(UniCollation* collation) = nullptr;
    // Frees the list's buffers and clears it.
    void (*close)(StopWordList* list) = nullptr;
};

// Registers the services (copied); unregister_stop_words restores the defaults.
void register_stop_words(const StopWordsServices& services);
void unregister_stop_words();

int16_t uni_load_stop_words(UniCollation* collation);
void uni_close_stop_words(StopWordList* list);

}  // namespace qx

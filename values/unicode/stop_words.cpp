/*
 * Forwards loading and closing of a collation's stop words to the registered functions; where none
 * is registered, loading returns 0 and closing does nothing.
 */
#include "values/unicode/stop_words.h"

namespace qx {

namespace {
StopWordsServices stop_words;
}  // namespace

void register_stop_words(const StopWordsServices& services) {
    stop_words = services;
}

void unregister_stop_words() {
    stop_words = StopWordsServices{};
}

int16_t uni_load_stop_words(UniCollation* collation) {
    return stop_words.load != nullptr ? stop_words.load(collation) : 0;
}

void uni_close_stop_words(StopWordList* list) {
    if (stop_words.close != nullptr) stop_words.close(list);
}

}  // namespace qx

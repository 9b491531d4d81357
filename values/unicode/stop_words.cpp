#include "values/unicode/stop_words.h"

namespace qx {

namespace {
StopWordLoader registered_loader = nullptr;
StopWordCloser registered_closer = nullptr;
}  // namespace

void register_stop_word_service(StopWordLoader load, StopWordCloser close) {
    registered_loader = load;
    registered_closer = close;
}

int16_t uni_load_stop_words(UniCollation* collation) {
    return registered_loader != nullptr ? registered_loader(collation) : 0;
}

void uni_close_stop_words(StopWordList* list) {
    if (registered_closer != nullptr) registered_closer(list);
}

}  // namespace qx

/*
 * Loads a stop-word list from a text file and hangs it, as a WordTokenizer, into the slot of a
 * collation. install_stop_words registers the loading and freeing functions with the Unicode
 * layer, which hands LoadStopWords the collation to fill. GetStopWords finds the list through the
 * collation set in cc, and gives null when there is no collation or no list. The list owns the
 * text it was split from, so CloseCharWord has to run before the structure itself is freed.
 */
#include "isam/words/stop_words.h"

#include "common/files/work_files.h"
#include "common/memory/server_memory.h"
#include "values/conversion_control.h"
#include "values/unicode/charset_map.h"
#include "values/unicode/collation.h"
#include "values/unicode/stop_words.h"

namespace qx {

namespace {

constexpr char kStopWordFile[] = "stopwords.txt";

// Up to `capacity` bytes from the start of the file; false when it cannot be read.
bool read_text(WorkFile* file, uint8_t* buffer, int32_t capacity, int32_t* length) {
    *length = 0;
    while (*length < capacity) {
        int32_t piece = capacity - *length;
        if (!wio_read_data(file, buffer + *length, &piece, *length == 0 ? 0 : -1)) return false;
        if (piece <= 0) break;
        *length += piece;
    }
    return true;
}

void close_list(StopWordList* slot) {
    auto* list = static_cast<WordTokenizer*>(*slot);
    if (list == nullptr) return;
    CloseCharWord(list);
    sql_free(list);
    *slot = nullptr;
}

}  // namespace

ResultCode LoadStopWords(UniCollation* collation) {
    WorkFile* file = Uni_OpenMapFile(kStopWordFile);
    if (file == nullptr) return kOk;  // no stop words
    auto* text = static_cast<uint8_t*>(sql_malloc(kStopWordFileMax));
    if (text == nullptr) {
        Uni_CloseMapFile(file);
        return kOutOfMemory;
    }
    int32_t length = 0;
    const bool read = read_text(file, text, kStopWordFileMax, &length);
    Uni_CloseMapFile(file);
    // Here, as with a missing file, a list loaded earlier stays in the slot.
    if (!read || length == 0) {
        sql_free(text);
        return kOk;  // an unreadable file is ignored
    }
    auto* list = static_cast<WordTokenizer*>(sql_calloc(1, sizeof(WordTokenizer)));
    if (list == nullptr) {
        sql_free(text);
        return kOutOfMemory;
    }
    // The text is not freed on this path, because make_stop_list takes it over.
    if (make_stop_list(text, static_cast<uint32_t>(length), list) != 0) {
        CloseCharWord(list);
        sql_free(list);
        return kOutOfMemory;
    }
    // The old list goes once the new one is complete, so a failure above leaves it in use.
    close_list(&collation->stop_words);
    collation->stop_words = list;
    return kOk;
}

WordTokenizer* GetStopWords() {
    UniCollation* collation = cc.collation != nullptr ? Uni_SetSequence(cc.collation) : nullptr;
    return collation != nullptr ? static_cast<WordTokenizer*>(collation->stop_words) : nullptr;
}

void install_stop_words() {
    register_stop_words({&LoadStopWords, &close_list});
}

void uninstall_stop_words() {
    unregister_stop_words();
}

}  // namespace qx

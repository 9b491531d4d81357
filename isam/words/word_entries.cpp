// The entries of word indexes (word_entries.h).
#include "isam/words/word_entries.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "common/text/char_classes.h"
#include "isam/blobs/blob_internal.h"
#include "isam/blobs/blob_store.h"
#include "isam/btree/btree.h"
#include "isam/btree/key_compare.h"
#include "isam/btree/node_format.h"
#include "isam/words/char_words.h"
#include "isam/words/stop_words.h"
#include "isam/words/unicode_words.h"
#include "trans/devices/device_manager.h"
#include "trans/files/system_files.h"
#include "values/key_lengths.h"

namespace qx {

namespace {

// Inserting and removing share one path, so that both split a text into the same words; a
// difference would leave entries behind.
enum class Change { kInsert, kRemove };


// One word's entry for the record; the word is cut to the key data size.
ResultCode word_entry(IsamTable* table, int index, const uint8_t* word, uint32_t bytes, int32_t record,
                      Change change) {
    // FindWord cuts its search word to the same size; the two must agree for long words to be
    // found.
    bytes = std::min(bytes, ITdatasize(table->indexes[index].type));
    if (change == Change::kRemove) return IndDelKey(table, index, KeyRef{word, bytes, 0}, record);
    uint8_t item[btfmt::kMaxWordItem];
    uint32_t size = 0;
    make_word_item(table, index, word, bytes, record, item, &size);
    return IndNewWholeItem(table, index, item, size);
}

// A row's words go in one by one: the crash point stands after its first.
void entered(Change change, int* count) {
    if (change == Change::kInsert && ++*count == 1) QX_CRASH_POINT("words.mid_entries");
}

// Makes the change for each word as the tokenizer delivers it. A failure stops at that word, and
// the changes made for earlier words stay in the index; nothing is undone here. *html goes in as
// the tokenizer's starting flag and comes back as what it found, so a caller with several pieces
// can hand it on.
ResultCode char_words(IsamTable* table, int index, const uint8_t* text, uint32_t length, int32_t record, int* html,
                      Change change) {
    const auto* collating = static_cast<const uint8_t*>(ind_sequence(table, index));
    WordTokenizer t;
    ResultCode code = GetCharWord(length, text, collating, &t, GetStopWords(), *html);
    int count = 0;
    while (code == 0 && t.word_length > 0) {
        code = word_entry(table, index, t.word, t.word_length, record, change);
        if (code == 0) {
            entered(change, &count);
            code = NextCharWord(&t);
        }
    }
    *html = t.html;
    CloseCharWord(&t);
    return code;
}

ResultCode unicode_words(IsamTable* table, int index, const uint8_t* text, uint32_t bytes, int32_t record,
                         Change change) {
    auto* sequence = static_cast<CollationSequence*>(const_cast<void*>(ind_sequence(table, index)));
    UnicodeWordTokenizer t;
    ResultCode code = GetUnicodeWord(bytes, text, sequence, &t);
    int count = 0;
    while (code == 0 && t.word_length > 0) {
        // The length counts units while entries are measured in bytes.
        code = word_entry(table, index, t.word, t.word_length * 2, record, change);
        if (code == 0) {
            entered(change, &count);
            code = NextUnicodeWord(&t);
        }
    }
    return code;
}

bool white_space(uint8_t c) {
    return (ctype_sql[c] & (kCharBlank | kCharSpaceControl)) != 0;
}

// The bytes of a piece that are indexed: a piece that does not reach the blob's end
// ends after its last white space within its final kMaxCharWord bytes (invariant 2).
uint32_t piece_end(const uint8_t* piece, uint32_t length, bool last) {
    // For a piece of 1000 bytes the search goes back to byte 454 (1000 - 546). White space at
    // index 990 returns 991; none in that range returns the full 1000, which may split a run. The
    // result is at least 1 for a piece that is not empty, so the loop in file_words moves on.
    if (last) return length;
    const uint32_t floor = length > kMaxCharWord ? length - kMaxCharWord : 0;
    for (uint32_t i = length; i > floor; --i) {
        if (white_space(piece[i - 1])) return i;
    }
    return length;
}

// Reads the blob piece by piece through one buffer and indexes each piece as single-byte text. An
// open, read or word failure ends the loop, but the file is still closed and the buffer freed.
ResultCode file_words(IsamTable* table, int index, const BlobReference* reference, int32_t record, Change change) {
    auto* buffer = static_cast<uint8_t*>(sql_malloc(kBlobWordPiece));
    if (buffer == nullptr) return kIsamNoMemory;
    SystemFile file{};
    ResultCode code = open_blob(&file, reference, table->database);
    const uint32_t length = blob_ref_length(*reference);
    // Offsets count content bytes; the base skips the header that the file holds before them.
    const int64_t base = blob_ref_header_size(*reference);
    // Kept across the pieces: once one piece proves to be HTML, the following ones are translated
    // from their first word. While it is 0, each piece is tested again.
    int html = 0;
    for (uint32_t offset = 0; code == 0 && offset < length;) {
        const uint32_t wanted = std::min(kBlobWordPiece, length - offset);
        int64_t got = wanted;
        code = dev_read(file.file, base + offset, buffer, &got, wanted);
        if (code != 0) {
            code = blob_file_error(code, kOpRead, &file.fdb);
            break;
        }
        const uint32_t used = piece_end(buffer, wanted, offset + wanted >= length);
        code = char_words(table, index, buffer, used, record, &html, change);
        // Advances by what was indexed, not by what was read. With 1000 read and 991 used, the
        // next piece starts at 991, so the word begun in the last 9 bytes is read again in full.
        offset += used;
    }
    if (file.file != nullptr) {
        // Copied before the close, so that a close error can still be reported for this file. An
        // earlier error takes precedence.
        const FileDescriptorBlock fdb = file.fdb;
        const ResultCode closed = close_system_file(&file);
        if (code == 0 && closed != 0) code = blob_file_error(closed, kOpClose, &fdb);
    }
    sql_free(buffer);
    return code;
}

// The words of the key buffer, by the index's key type.
ResultCode key_words(IsamTable* table, int index, const uint8_t* key, int32_t record, Change change) {
    // For a nullable key, component 0 holds the NULL mark and component 1 the value. The switch
    // then picks the splitter by the index's type code, with `room` limiting how many bytes the
    // value may take.
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t key_length = type_length(d.type);
    const uint32_t code = type_code(d.type);
    const uint8_t* value = key;
    uint32_t room = key_length;
    if (nullable_code(code)) {
        if (d.components == nullptr || d.column_offset < 2) return kBadIndexNumber;
        const uint32_t mark_at = d.components[0].key_offset;
        const uint32_t value_at = d.components[1].key_offset;
        // The mark must lie inside the key; a value starting exactly at its end is allowed and
        // leaves a room of 0.
        if (mark_at >= key_length || value_at > key_length) return kBadIndexNumber;
        if (key[mark_at] != 0) return word_entry(table, index, key, 0, record, change);  // NULL: one empty word
        value = key + value_at;
        room = std::min(key_length - value_at, type_length(d.components[1].type));
    }
    int html = 0;
    switch (code) {
        case kTypeUnicode:
        case 22:
            return unicode_words(table, index, value, room, record, change);
        case kTypeChar:
        case 23:
        case 25:
            return char_words(table, index, value, static_cast<uint32_t>(alpha_keylen(reinterpret_cast<const char*>(value), room)),
                              record, &html, change);
        case kTypeVarchar:
        case 24: {
            if (room < 2) return char_words(table, index, value, 0, record, &html, change);
            // The stored length is held to the space behind its own two bytes: with a room of 12,
            // a stored 40 is read as 10.
            const uint32_t length = std::min<uint32_t>(load_value<uint16_t>(value), room - 2);
            return char_words(table, index, value + 2, length, record, &html, change);
        }
        case kTypeLongchar:
        case 26: {
            // The key holds a reference and not the text, so a field too short for one is refused
            // before the copy.
            if (room < sizeof(BlobReference)) return kBadIndexNumber;
            BlobReference reference;
            std::memcpy(reference.bytes, value, sizeof(reference.bytes));
            return file_words(table, index, &reference, record, change);
        }
        default:
            return kServerNotImplemented;
    }
}

}  // namespace

// Builds a complete leaf entry for one word and record. `item` must have room for the ITlen size
// of the cut word; word_entry provides kMaxWordItem bytes. The Unicode form stores the word's byte
// length as well, and its key starts at another offset.
void make_word_item(const IsamTable* table, int index, const uint8_t* word, uint32_t bytes, int32_t record,
                    uint8_t* item, uint32_t* size) {
    const bool unicode = item_form(table, index) == ItemForm::kWordUnicode;
    const uint32_t n = std::min(bytes, ITdatasize(table->indexes[index].type));
    const uint32_t s = ITlen(table, index, n);
    // The caller's buffer is not initialized; clearing it keeps bytes that the stores below do not
    // reach from carrying leftovers into the index.
    std::memset(item, 0, s);
    store_le32(item + btfmt::kItemRecord, static_cast<uint32_t>(record));
    // -1 here and in the cluster field means that the entry has neither a child nor a cluster
    // block; its record number stands in the item itself.
    store_le32(item + btfmt::kItemChild, static_cast<uint32_t>(-1));
    store_le32(item + btfmt::kWordCluster, static_cast<uint32_t>(-1));
    store_le16(item + btfmt::kWordSize, static_cast<uint16_t>(s));
    if (unicode) {
        store_le16(item + btfmt::kWordUniLength, static_cast<uint16_t>(n));
        std::memcpy(item + btfmt::kWordUniKey, word, n);
    } else {
        std::memcpy(item + btfmt::kWordKey, word, n);
    }
    *size = s;
}

ResultCode IndNewWords(IsamTable* table, int index, const uint8_t* key, int32_t record) {
    return key_words(table, index, key, record, Change::kInsert);
}

// The key must be the one the entries were made from, as the words to remove are found by
// splitting it again.
ResultCode IndDelWords(IsamTable* table, int index, const uint8_t* key, int32_t record) {
    return key_words(table, index, key, record, Change::kRemove);
}

// For text in several pieces, pass the same *html to each call: 0 before the first leaves the test
// for HTML to the tokenizer, 1 translates at once.
ResultCode IndNewCharWords(IsamTable* table, int index, const uint8_t* text, uint32_t length, int32_t record,
                           int* html) {
    return char_words(table, index, text, length, record, html, Change::kInsert);
}

// Needs the same text, piece bounds and starting *html as the insertion; otherwise a word may be
// cut or translated differently and its entry is not found.
ResultCode IndDelCharWords(IsamTable* table, int index, const uint8_t* text, uint32_t length, int32_t record,
                           int* html) {
    return char_words(table, index, text, length, record, html, Change::kRemove);
}

// The length is in bytes; an odd last byte is ignored and a zero unit ends the text.
ResultCode IndNewUnicodeWords(IsamTable* table, int index, const uint8_t* text, uint32_t bytes, int32_t record) {
    return unicode_words(table, index, text, bytes, record, Change::kInsert);
}

ResultCode IndDelUnicodeWords(IsamTable* table, int index, const uint8_t* text, uint32_t bytes, int32_t record) {
    return unicode_words(table, index, text, bytes, record, Change::kRemove);
}

ResultCode IndNewCharFileWords(IsamTable* table, int index, const BlobReference* reference, int32_t record) {
    return file_words(table, index, reference, record, Change::kInsert);
}

// Reads the blob again to find its words, so its content must still be there, unchanged, when the
// entries are removed.
ResultCode IndDelCharFileWords(IsamTable* table, int index, const BlobReference* reference, int32_t record) {
    return file_words(table, index, reference, record, Change::kRemove);
}

}  // namespace qx

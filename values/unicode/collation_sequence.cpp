// Collation sequences: the text form, the stored image, opening (sharing or loading
// the collation of the same files) and closing.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/text/case_compare.h"
#include "common/text/strings.h"
#include "common/files/work_files.h"
#include "values/unicode/charset_map.h"
#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"

namespace qx {

namespace {

void set_defaults(CollationSequence* s) {
    // Clearing first leaves collation_table and language empty, normalization and backwards off,
    // and the collation pointer null.
    std::memset(s, 0, sizeof *s);
    max_strcpy(kSequenceNameSize, s->unicode_data, "UnicodeData.txt");
    max_strcpy(kSequenceNameSize, s->base_keys, "basekeys.txt");
    max_strcpy(kSequenceNameSize, s->composite_keys, "compkeys.txt");
    max_strcpy(kSequenceNameSize, s->exclusions, "CompositionExclusions.txt");
    s->variables = 1;
    s->secondary = 1;
    s->tertiary = 1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Copies [begin, end) trimmed of blanks and cut to 31 characters.
void trimmed(const char* begin, const char* end, char* out) {
    while (begin < end && is_blank(*begin)) ++begin;
    while (end > begin && is_blank(end[-1])) --end;
    // The room needed at out is kSequenceNameSize bytes, terminator included.
    size_t n = static_cast<size_t>(end - begin);
    if (n > kSequenceNameSize - 1) n = kSequenceNameSize - 1;
    std::memcpy(out, begin, n);
    out[n] = 0;
}

// Keys, option values and file names are all compared without regard to case.
bool same(const char* a, const char* b) {
    return strcicmp(a, b) == 0;
}

// An ON/OFF value: 1, 0, or -1 when neither.
int on_off(const char* value) {
    if (same(value, "ON")) return 1;
    if (same(value, "OFF")) return 0;
    return -1;
}

// Applies one KEY=value item and returns 0, kSequenceBadValue or kSequenceUnknownKey. File names
// are stored without looking for the file, so a wrong one shows up only when the sequence is
// opened.
int16_t apply_item(CollationSequence* s, const char* key, const char* value) {
    char* name = nullptr;
    if (same(key, "UNIDATA"))
        name = s->unicode_data;
    else if (same(key, "BASEKEYS"))
        name = s->base_keys;
    else if (same(key, "COMPOSITEKEYS"))
        name = s->composite_keys;
    else if (same(key, "COLLATIONTABLE"))
        name = s->collation_table;
    else if (same(key, "COMPOSITIONEXCLUSIONS"))
        name = s->exclusions;
    else if (same(key, "LANGUAGE"))
        name = s->language;
    if (name != nullptr) {
        max_strcpy(kSequenceNameSize, name, value);
        return 0;
    }
    // The stored number steers Uni_getSortKey: 0 drops variable elements, 1 treats them like the
    // others, 2 moves their primary to the quaternary level.
    if (same(key, "VARIABLES")) {
        if (same(value, "ON") || same(value, "NON-IGNORE"))
            s->variables = 1;
        else if (same(value, "OFF") || same(value, "BLANKED"))
            s->variables = 0;
        else if (same(value, "SHIFTED"))
            s->variables = 2;
        else
            return kSequenceBadValue;
        return 0;
    }
    if (same(key, "BACKWARDS") || same(key, "NORMALIZATION")) {
        int v = on_off(value);
        if (v < 0) return kSequenceBadValue;
        (same(key, "BACKWARDS") ? s->backwards : s->normalization) = static_cast<uint8_t>(v);
        return 0;
    }
    // ACCENT and CASE each clear one flag and leave the other alone, so IGNORE=ACCENT followed by
    // IGNORE=CASE has the effect of CASE&ACCENT. OFF turns both levels on again.
    if (same(key, "IGNORE")) {
        if (same(value, "OFF"))
            s->secondary = 1, s->tertiary = 1;
        else if (same(value, "ACCENT"))
            s->secondary = 0;
        else if (same(value, "CASE"))
            s->tertiary = 0;
        else if (same(value, "CASE&ACCENT"))
            s->secondary = 0, s->tertiary = 0;
        else
            return kSequenceBadValue;
        return 0;
    }
    if (same(key, "STRENGTH")) {
        // Exactly one digit is accepted: "3" passes, while "0", "5" and "10" are bad values.
        if (value[0] < '1' || value[0] > '4' || value[1] != 0) return kSequenceBadValue;
        Uni_setStrength(s, value[0] - '0');
        return 0;
    }
    return kSequenceUnknownKey;
}

// Decides whether two sequences can share a loaded collation. The options are left out because
// Uni_SetSequence copies them into the shared header before use.
bool same_files(const CollationSequence* a, const CollationSequence* b) {
    return same(a->unicode_data, b->unicode_data) && same(a->base_keys, b->base_keys) &&
           same(a->composite_keys, b->composite_keys) &&
           same(a->collation_table, b->collation_table) && same(a->exclusions, b->exclusions);
}

using LineReader = int (*)(UniCollation* collation, const char* line, const char* file,
                           int32_t number);

// Reads every line of a data file of the "unicode" folder. 0, kOutOfMemory when a reader
// runs out of memory, or the search's code for a missing file.
int16_t read_data_file(UniCollation* collation, const char* name, LineReader reader) {
    WorkFile* file = Uni_OpenMapFile(name);
    if (file == nullptr) {
        int16_t code = Uni_Error(nullptr, 0);
        // Keeps a failed open from being returned as 0, which would mean success.
        return code != 0 ? code : kNoSuchFile;
    }
    int16_t result = 0;
    int32_t number = 0;
    for (const char* line = wio_read_line(file); line != nullptr; line = wio_read_line(file)) {
        // Lines are numbered from 1. A reader's 0 stops the file, and the break still passes
        // through the close below.
        if (reader(collation, line, name, ++number) == 0) {
            result = kOutOfMemory;
            break;
        }
    }
    Uni_CloseMapFile(file);
    return result;
}

// Adapts the character data reader, which needs neither file name nor line number, to the
// LineReader signature.
int exclusion_line(UniCollation* c, const char* line, const char*, int32_t) {
    return uni_read_exclusion_line(&c->chars, line);
}

int unicode_data_line(UniCollation* c, const char* line, const char* file, int32_t number) {
    return uni_read_unicode_data_line(&c->chars, line, file, number);
}

// Builds a collation from its files. On success *out receives it, unmarked and outside the ring;
// on failure everything is freed and *out is left alone.
int16_t load_collation(const CollationSequence* sequence, UniCollation** out) {
    UniCollation* c = uni_new_collation(sequence);
    if (c == nullptr) return kOutOfMemory;
    // The exclusions must come first: the character data reader consults them as it enters each
    // composition, so one loaded later would not keep its character out of the compositions.
    int16_t result = read_data_file(c, sequence->exclusions, exclusion_line);
    if (result == 0) {
        result = read_data_file(c, sequence->unicode_data, unicode_data_line);
        // The Hangul syllables are entered even when the file is missing.
        if (result != kOutOfMemory && uni_enter_hangul(&c->chars) == 0) result = kOutOfMemory;
    }
    if (result == 0) result = read_data_file(c, sequence->base_keys, uni_read_key_line);
    if (result == 0) result = read_data_file(c, sequence->composite_keys, uni_read_key_line);
    // This table is optional; an empty name skips it.
    if (result == 0 && sequence->collation_table[0] != 0) {
        result = read_data_file(c, sequence->collation_table, uni_read_key_line);
    }
    if (result == 0) result = uni_load_stop_words(c);
    if (result == 0) {
        // Classes of the first 256 units are copied into a plain array, which needs the character
        // data already loaded.
        for (int unit = 0; unit < 256; ++unit)
            c->latin1_classes[unit] =
                static_cast<int16_t>(getCanonicalClass(c, static_cast<UniChar>(unit)));
    }
    if (result != 0) {
        uni_free_collation(c);
        return result;
    }
    *out = c;
    return 0;
}

}  // namespace

// Reads items separated by semicolons or line ends over the defaults: "STRENGTH=2; BACKWARDS=ON"
// gives secondary 1, tertiary 0, backwards 1. The first bad item ends the reading, and the items
// before it stay applied. Do not call it on an open sequence: the defaults wipe the collation
// pointer without giving back its reference.
int16_t Uni_InitSequence(CollationSequence* sequence, const char* text, int32_t length) {
    set_defaults(sequence);
    if (text == nullptr) return 0;
    // The text ends at length or at a zero byte, whichever comes first.
    int32_t end = 0;
    while (end < length && text[end] != 0) ++end;
    for (int32_t i = 0; i < end;) {
        int32_t j = i;
        while (j < end && text[j] != ';' && text[j] != '\n' && text[j] != '\r') ++j;
        const char* begin = text + i;
        const char* stop = text + j;
        // Stepping past the separator here lets the continue for an empty item advance too.
        i = j + 1;
        const char* p = begin;
        while (p < stop && is_blank(*p)) ++p;
        if (p == stop) continue;  // an empty item
        // The search stops at the item's end, so an item without an equals sign cannot borrow the
        // next one's. The first sign splits, and later ones belong to the value.
        const char* equals =
            static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(stop - begin)));
        if (equals == nullptr) return kSequenceSyntaxError;
        char key[kSequenceNameSize];
        char value[kSequenceNameSize];
        trimmed(begin, equals, key);
        trimmed(equals + 1, stop, value);
        if (key[0] == 0 || value[0] == 0) return kSequenceSyntaxError;
        int16_t code = apply_item(sequence, key, value);
        if (code != 0) return code;
    }
    return 0;
}

// Out-of-range strengths are clamped. Strength 1 turns both levels off, 2 keeps the secondary, and
// 3 and 4 set the same flags, as quaternary weights depend on the variables option instead.
void Uni_setStrength(CollationSequence* sequence, int32_t strength) {
    if (strength < 1) strength = 1;
    if (strength > 4) strength = 4;
    sequence->secondary = strength >= 2 ? 1 : 0;
    sequence->tertiary = strength >= 3 ? 1 : 0;
}

// The image holds six name slots of kSequenceNameSize bytes, then one byte for each option from
// offset 192. The collation pointer is not stored, since it means nothing outside this process.
void collation_sequence_to_image(const CollationSequence* sequence, uint8_t* image) {
    std::memset(image, 0, kCollationSequenceSize);
    const char* names[] = {sequence->unicode_data,   sequence->base_keys,
                           sequence->composite_keys, sequence->collation_table,
                           sequence->exclusions,     sequence->language};
    for (int i = 0; i < 6; ++i) {
        // At most 31 characters are copied, so the cleared last byte of each slot remains as
        // terminator.
        size_t n = strnlen(names[i], kSequenceNameSize - 1);
        std::memcpy(image + i * kSequenceNameSize, names[i], n);
    }
    image[192] = sequence->normalization;
    image[193] = sequence->variables;
    image[194] = sequence->backwards;
    image[195] = sequence->secondary;
    image[196] = sequence->tertiary;
}

// The result is closed: its collation pointer is null until Uni_OpenSequence is called. Option
// bytes are taken as stored.
void collation_sequence_from_image(const uint8_t* image, CollationSequence* sequence) {
    std::memset(sequence, 0, sizeof *sequence);
    char* names[] = {sequence->unicode_data,    sequence->base_keys,  sequence->composite_keys,
                     sequence->collation_table, sequence->exclusions, sequence->language};
    for (int i = 0; i < 6; ++i) {
        std::memcpy(names[i], image + i * kSequenceNameSize, kSequenceNameSize - 1);
        // Terminates the name even when the image's slot is full.
        names[i][kSequenceNameSize - 1] = 0;
    }
    sequence->normalization = image[192];
    sequence->variables = image[193];
    sequence->backwards = image[194];
    sequence->secondary = image[195];
    sequence->tertiary = image[196];
}

// Every successful open takes one reference, to be given back by Uni_CloseSequence. On a load
// error the sequence's pointer is null and the ring is unchanged.
int16_t Uni_OpenSequence(CollationSequence* sequence) {
    if (sequence == nullptr) return kUnicodeNotInitialized;
    if (uni_collation_root != nullptr) {
        UniCollation* c = uni_collation_root;
        do {
            if (same_files(&c->header, sequence)) {
                // Sharing reads no file and leaves the header's options as they are.
                ++c->references;
                sequence->collation = c;
                return 0;
            }
            c = c->next;
        } while (c != uni_collation_root);
    }
    UniCollation* loaded = nullptr;
    int16_t result = load_collation(sequence, &loaded);
    if (result != 0) {
        sequence->collation = nullptr;
        return result;
    }
    // uni_find_collation accepts a collation only when it is both marked and in the ring, so both
    // happen after loading has succeeded.
    loaded->header.collation = loaded;  // the mark (invariant 1)
    loaded->references = 1;
    uni_ring_insert(loaded);
    sequence->collation = loaded;
    return 0;
}

// Closing a sequence twice is harmless, because the first close clears its pointer.
void Uni_CloseSequence(CollationSequence* sequence) {
    if (sequence == nullptr) return;
    UniCollation* c = uni_find_collation(sequence->collation);
    sequence->collation = nullptr;
    if (c == nullptr) return;
    // Other open sequences still use the collation; the last one to close takes it out of the ring
    // and frees it.
    if (--c->references > 0) return;
    uni_ring_remove(c);
    uni_free_collation(c);
}

}  // namespace qx

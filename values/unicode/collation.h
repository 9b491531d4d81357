// Unicode collation: the CollationSequence record that names the data files and
// carries the options, the loaded collation shared by all sequences naming the same
// files, and the ring uni_collation_root that holds the loaded collations.
//
// Invariants:
// 1. A sequence is open only when its collation pointer is found in the ring by
//    address and that collation's copy of the record holds its own address (the
//    mark). The pointer is never dereferenced before that lookup.
// 2. A loaded collation is freed when its last sequence closes; a failed load leaves
//    nothing behind.
// 3. Options live in the sequence; Uni_SetSequence copies them into the shared
//    collation, so every user calls it before each use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/unicode/stop_words.h"
#include "values/unicode/unicode_character_data.h"
#include "values/unicode/unicode_containers.h"

namespace qx {

inline constexpr int kSequenceNameSize = 32;
inline constexpr int kCollationSequenceSize = 256;

struct UniCollation;

struct CollationSequence {
    char unicode_data[kSequenceNameSize];     // 0: default "UnicodeData.txt"
    char base_keys[kSequenceNameSize];        // 32: default "basekeys.txt"
    char composite_keys[kSequenceNameSize];   // 64: default "compkeys.txt"
    char collation_table[kSequenceNameSize];  // 96: default empty (none)
    char exclusions[kSequenceNameSize];       // 128: default "CompositionExclusions.txt"
    char language[kSequenceNameSize];         // 160: kept, no effect
    uint8_t normalization;                    // 192: 1 decompose before keys; default 0
    uint8_t variables;  // 193: 0 blanked, 1 non-ignorable (default), 2 shifted
    uint8_t backwards;  // 194: 1 secondary from the end; default 0
    uint8_t secondary;  // 195: secondary level on; default 1
    uint8_t tertiary;   // 196: tertiary level on; default 1
    uint8_t pad[3];
    UniCollation* collation;  // 200: loaded collation, in memory only
    uint8_t reserved[kCollationSequenceSize - 208];
};
static_assert(sizeof(CollationSequence) == kCollationSequenceSize);
static_assert(offsetof(CollationSequence, normalization) == 192);
static_assert(offsetof(CollationSequence, collation) == 200);

inline constexpr int kCollationPages = 256;
inline constexpr uint32_t kNoEntryMark = 0xFFFF0101u;
inline constexpr uint32_t kContractionMark = 0xFFFE0000u;
inline constexpr uint32_t kExpansionMark = 0xFFFC0000u;
inline constexpr uint32_t kVariableBit = 0x40u;

// Words with bits 31-20 all set are marks, not elements.
inline constexpr bool is_ce_mark(uint32_t word) {
    return (word & 0xFFF00000u) == 0xFFF00000u;
}

struct UniCollation {
    CollationSequence header;  // names and options; header.collation == this (the mark)
    UniCollation* next;
    UniCollation* previous;
    int32_t references;
    uint32_t* pages[kCollationPages];  // element entries by high and low byte of a unit
    IntStack expansions;               // elements of expansions, reversed, each ended by -1
    Hashtable contractions;            // strings of up to four units -> element or mark
    StringBuffer text;                 // the text being keyed (normalised when asked)
    StringBuffer secondary_weights;
    StringBuffer tertiary_weights;
    StringBuffer quaternary_weights;
    StringBuffer reference_key;
    StringBuffer current_key;
    StringBuffer compared[2];          // writable copies of compared texts (contractions)
    // Set for every unit that stands after the first in some contraction: any other
    // unit ends a contiguous contraction without a table lookup.
    uint64_t contraction_followers[65536 / 64];
    int16_t latin1_classes[256];       // canonical combining classes of U+0000..U+00FF
    UniCharData chars;
    StopWordList stop_words;
};

extern UniCollation* uni_collation_root;

// Defaults, then the settings of the text ("KEY=value" items separated by ';', LF or
// CR). 0, -16040 (syntax), -16041 (unknown key) or -16042 (bad value); the first
// error ends the parse.
int16_t Uni_InitSequence(CollationSequence* sequence, const char* text, int32_t length);
// Attaches the loaded collation of the sequence's files, loading it when no loaded
// collation names the same files. 0, -16044 for an absent sequence, -10112 without
// memory, or the file search's code for a missing data file.
int16_t Uni_OpenSequence(CollationSequence* sequence);
// Detaches; the last detach frees the loaded collation. The pointer is cleared.
void Uni_CloseSequence(CollationSequence* sequence);
// The loaded collation after copying the sequence's five options into it; null when
// the sequence is absent or not open.
UniCollation* Uni_SetSequence(CollationSequence* sequence);
// Strength 1 (primary only) to 4 (all levels); values outside count as the nearest.
void Uni_setStrength(CollationSequence* sequence, int32_t strength);

// The 256-byte stored image of a sequence: names and options, bytes 197-255 zero.
void collation_sequence_to_image(const CollationSequence* sequence, uint8_t* image);
// A closed sequence from its image (the stored pointer bytes are ignored).
void collation_sequence_from_image(const uint8_t* image, CollationSequence* sequence);

// One line of a key file (base keys, composite keys, collation table); file and
// line_number name it in warnings. 1, or 0 without memory.
int uni_read_key_line(UniCollation* collation, const char* line, const char* file,
                      int32_t line_number);
// The unit's element entry, allocating its page; null without memory.
uint32_t* Uni_DerefCE(UniCollation* collation, UniChar unit);
// The unit's entry without allocating: the no-entry mark for a page never used.
uint32_t uni_entry(const UniCollation* collation, UniChar unit);

// text: a counted string (units of the caller). build != 0: builds the text's key
// into the reference key, 0. build == 0: builds it into the current key and returns
// 1 when the reference key sorts after it, -1 before, 0 equal.
int Uni_getSortKey(UniCollation* collation, const StringBuffer* text, int build);
// Each text ends at its first zero unit or after byte length / 2 units. -1, 0 or 1
// (first against second); -1 as well when the sequence is not open.
int Uni_compare(int32_t first_length, const UniChar* first, int32_t second_length,
                const UniChar* second, CollationSequence* sequence);
// "[" weights "%04X", "." within a level, "|" for each level separator, "]".
char* Uni_KeytoString(char* buffer, size_t size, const StringBuffer* key);
// "[%04X.%04X.%04X]": primary, secondary, tertiary (six bits).
char* ceToString(char* buffer, size_t size, uint32_t element);

}  // namespace qx

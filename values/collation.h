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

#include "values/stop_words.h"
#include "values/unicode_character_data.h"
#include "values/unicode_containers.h"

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
    IntStack stack;                    // pending elements
    int32_t position;                  // read position in text
    StringBuffer text;
    StringBuffer secondary_weights;
    StringBuffer tertiary_weights;
    StringBuffer quaternary_weights;
    StringBuffer reference_key;
    StringBuffer current_key;
    UniCharData chars;
    StopWordList stop_words;
};

extern UniCollation* uni_collation_root;

// The loaded collation after copying the sequence's five options into it; null when
// the sequence is absent or not open.
UniCollation* Uni_SetSequence(CollationSequence* sequence);

}  // namespace qx

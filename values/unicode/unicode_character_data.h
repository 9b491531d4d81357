// Character properties of a loaded collation, read from UnicodeData.txt and
// CompositionExclusions.txt: combining classes, decompositions, compositions,
// digit values and simple case mappings, and the normalisation forms and case
// conversions built on them. Tables are keyed by 16-bit code units: code points
// above U+FFFF are skipped when reading.
#pragma once

#include <cstdint>

#include "values/unicode/unicode_containers.h"

namespace qx {

struct CollationSequence;
struct UniCollation;

inline constexpr int32_t kNoComposite = 0xFFFF;

struct UniCharData {
    IntHashtable classes;            // unit -> canonical combining class (default 0)
    IntStrHashtable decompositions;  // unit -> zero-terminated units (default none)
    BitSet compatibility;            // set: the decomposition is a compatibility one
    BitSet exclusions;               // set: composition exclusion
    IntHashtable compositions;       // first << 16 | second -> composite (default 0xFFFF)
    IntHashtable digits;             // unit -> decimal digit value (default -1)
    IntHashtable upper;              // unit -> titlecase << 16 | uppercase (default -1)
    IntHashtable lower;              // unit -> lowercase (default -1)
    StringBuffer scratch;            // decomposition of one unit
    int32_t last_form;               // form of the last normalisation
};

// Allocates the empty tables; 1, or 0 without memory (nothing left allocated).
int uni_new_char_data(UniCharData* data);
void uni_free_char_data(UniCharData* data);

// One line of CompositionExclusions.txt. 1, or 0 without memory.
int uni_read_exclusion_line(UniCharData* data, const char* line);
// One line of UnicodeData.txt; file and line_number name it in warnings.
// 1, or 0 without memory.
int uni_read_unicode_data_line(UniCharData* data, const char* line, const char* file,
                               int32_t line_number);
// Enters the arithmetic decompositions and compositions of the Hangul syllables.
int uni_enter_hangul(UniCharData* data);

int32_t getCanonicalClass(const UniCollation* collation, UniChar unit);
// kNoComposite when the pair has no composite.
int32_t getPairwiseComposition(const UniCollation* collation, UniChar first, UniChar second);
// Appends the full decomposition of unit to out. 1, or 0 without memory.
int getRecursiveDecomposition(UniCollation* collation, bool canonical_only, UniChar unit,
                              StringBuffer* out);
// form: bit 0 compatibility decomposition, bit 1 composition (0 NFD, 1 NFKD, 2 NFC,
// 3 NFKC). in and out must differ. 1, or 0 without memory.
int internalNormalize(UniCollation* collation, int form, const StringBuffer* in, StringBuffer* out);

// The source's units before its first zero unit, at most byte_size / 2, normalised
// into the destination (byte_size / 2 units, no terminating zero). 1 on success; 0
// when the sequence is absent or not open, memory runs out, or the result does not
// fit (then nothing is written).
int Uni_normalize(int32_t byte_size, UniChar* destination, const UniChar* source,
                  CollationSequence* sequence, int form);

// Convert up to byte_size / 2 units, stopping at a zero unit of the source, and clear
// the destination behind the converted text. A sequence that is absent or not open
// leaves the destination untouched.
void Uni_to_Upper(int32_t byte_size, UniChar* destination, const UniChar* source,
                  CollationSequence* sequence);
void Uni_to_Lower(int32_t byte_size, UniChar* destination, const UniChar* source,
                  CollationSequence* sequence);
// A word starts at the first unit and at a unit whose predecessor has no upper or
// lower mapping and no digit value.
void Uni_to_Title(int32_t byte_size, UniChar* destination, const UniChar* source,
                  CollationSequence* sequence);
void Uni_to_Digits(int32_t byte_size, UniChar* destination, const UniChar* source,
                   CollationSequence* sequence);

}  // namespace qx

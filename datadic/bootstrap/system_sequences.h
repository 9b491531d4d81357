// The collating sequences every database holds from the start: "NormalSeq",
// "CaseInsSeq", "IgnoreDiacSeq" and "CaseInsIgnoreDiacSeq", variables of kind "Seq"
// owned by "System" over ISO 8859-1, in the table form CREATE COLLATING SEQUENCE
// writes (bytes 0-255 the equivalence class of each character, 256-511 its position).
//
// 1. NUL has class and position 0; every other character has a class from 1 and a
//    position from 1, each position used once.
// 2. A character's class is that of its representative: itself, its base letter
//    when diacritics are ignored (the letters whose canonical decomposition is a
//    base letter and marks; Æ, Ð, Ø, Þ and ß have none), then its upper case when
//    case is ignored (ß and ÿ have no upper case in ISO 8859-1). Classes are numbered
//    in the code order of the representatives, positions by class, then code.
// 3. The definition text is a CREATE COLLATING SEQUENCE statement that builds the
//    same table: one element per character in position order, the characters of a
//    shared class in parentheses.
// 4. The Unicode sequences "UnicodeSeq", "CaseInsUnicodeSeq" and
//    "CaseInsIgnoreDiacUnicodeSeq" (kind "Uni") are collation settings over the
//    installation's Unicode data: all levels, the case level off, the case and accent
//    levels off. A database holding one opens only where that data opens, so they are
//    made only when it opens at their creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::dd {

inline constexpr size_t kSequenceTableSize = 512;

struct SystemSequence {
    int32_t id;  // variable id, below the first id of user objects
    const char* name;
    bool case_insensitive;
    bool ignore_diacritics;
};

inline constexpr SystemSequence kSystemSequences[] = {
    {15, "NormalSeq", false, false},
    {16, "CaseInsSeq", true, false},
    {17, "IgnoreDiacSeq", false, true},
    {18, "CaseInsIgnoreDiacSeq", true, true},
};

struct UnicodeSequence {
    int32_t master_id;  // variable ids, below the first id of user objects
    int32_t model_id;
    const char* name;
    const char* settings;  // the collation settings, the variable's value
};

inline constexpr UnicodeSequence kUnicodeSequences[] = {
    {19, 19, "UnicodeSeq", "IGNORE=OFF"},
    {21, 1, "CaseInsUnicodeSeq", "IGNORE=CASE"},
    {22, 12, "CaseInsIgnoreDiacUnicodeSeq", "IGNORE=CASE&ACCENT"},
};

// Invariant 2's representative of a character.
uint8_t sequence_representative(uint8_t ch, bool case_insensitive, bool ignore_diacritics);
void system_sequence_table(const SystemSequence& sequence, uint8_t (&table)[kSequenceTableSize]);
std::string system_sequence_definition(const SystemSequence& sequence);
// "CREATE UNICODE SEQUENCE name = 'settings';"
std::string unicode_sequence_definition(const UnicodeSequence& sequence);
// Invariant 4: whether the collation of the installation's Unicode data opens.
bool unicode_data_opens();

}  // namespace qx::dd

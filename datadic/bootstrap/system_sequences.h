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

// Invariant 2's representative of a character.
uint8_t sequence_representative(uint8_t ch, bool case_insensitive, bool ignore_diacritics);
void system_sequence_table(const SystemSequence& sequence, uint8_t (&table)[kSequenceTableSize]);
std::string system_sequence_definition(const SystemSequence& sequence);

}  // namespace qx::dd

// Pieces of the collation shared between its source files; not for other modules.
#pragma once

#include "values/unicode/collation.h"
#include "values/unicode/stop_words.h"

namespace qx {

// The contraction table's answer for an absent string (no element or mark has it).
inline constexpr int32_t kNoContraction = -1;

// The collation of the ring at that address carrying the mark, or null.
UniCollation* uni_find_collation(const UniCollation* pointer);
// Inserts as the new root.
void uni_ring_insert(UniCollation* collation);
// The root moves to the predecessor, or the ring becomes empty.
void uni_ring_remove(UniCollation* collation);
// A collation with empty tables and a copy of the sequence (pointer cleared), or null.
UniCollation* uni_new_collation(const CollationSequence* sequence);
// Frees every table; tolerates tables that were never allocated.
void uni_free_collation(UniCollation* collation);

// A reader of one text's collation elements. The text is read in place; a contraction
// that consumes a later unit (a combining mark) first copies the text into `own`, so
// a caller's units are never written. Pending elements (of an expansion, or the second
// element of an unassigned unit) are taken before the next unit.
struct CeCursor {
    const UniChar* units;
    int32_t count;           // units readable; with stops_at_zero the text may end sooner
    bool stops_at_zero;      // a zero unit ends the text (a caller's text, not yet copied)
    int32_t position;
    StringBuffer* own;      // room for a writable copy of the text
    int32_t expansion_next;  // index in the expansion table of the next pending element
    int32_t expansion_first; // pending elements run down to this index
    bool has_pending;        // the element of an unassigned unit waits
    uint32_t pending;
};

void ce_cursor_start(CeCursor* cursor, const UniChar* units, int32_t count, StringBuffer* own,
                     bool stops_at_zero);

// Whether the text has a unit at index i.
inline bool ce_has_unit(const CeCursor* cursor, int32_t i) {
    return i < cursor->count && !(cursor->stops_at_zero && cursor->units[i] == 0);
}
// ce_next for everything but a plain element read straight from the text.
bool ce_next_slow(UniCollation* collation, CeCursor* cursor, uint32_t* element);

// The unit's element entry without allocating (an inline uni_entry).
inline uint32_t ce_entry(const UniCollation* collation, UniChar unit) {
    const uint32_t* page = collation->pages[unit >> 8];
    return page == nullptr ? kNoEntryMark : page[unit & 0xFF];
}

// The next collation element; false at the end of the text (or without memory).
inline bool ce_next(UniCollation* collation, CeCursor* cursor, uint32_t* element) {
    if (!cursor->has_pending && cursor->expansion_next < cursor->expansion_first &&
        ce_has_unit(cursor, cursor->position)) {
        const uint32_t entry = ce_entry(collation, cursor->units[cursor->position]);
        if (!is_ce_mark(entry)) {
            ++cursor->position;
            *element = entry;
            return true;
        }
    }
    return ce_next_slow(collation, cursor, element);
}

// getCanonicalClass, with Latin-1 from the collation's own table.
inline int32_t ce_class(const UniCollation* collation, UniChar unit) {
    return unit < 256 ? collation->latin1_classes[unit] : getCanonicalClass(collation, unit);
}

inline bool ce_follows_in_contraction(const UniCollation* collation, UniChar unit) {
    return (collation->contraction_followers[unit >> 6] >> (unit & 63) & 1) != 0;
}
// The element as variable weighting leaves it for the primary level.
inline UniChar ce_primary(const CollationSequence& options, uint32_t element) {
    const bool variable = (element & kVariableBit) != 0 && (element >> 16) != 0;
    if (variable && options.variables != 1) return 0;
    return static_cast<UniChar>(element >> 16);
}

}  // namespace qx

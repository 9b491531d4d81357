// The collation elements of a text, one at a time: plain elements, the two elements of
// an unassigned unit, expansions, and contractions (contiguous, then through following
// combining marks of other classes).
#include <cstring>

#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"

namespace qx {

namespace {

constexpr int kMaxContraction = 4;

bool is_expansion(uint32_t word) {
    return (word & 0xFFFF0000u) == kExpansionMark;
}

// A unit taken by a contraction later yields the element of U+0000: the text becomes
// writable first.
bool consume(CeCursor* r, int32_t at) {
    if (r->units != r->own->units) {
        if (r->stops_at_zero) {
            // The copy ends where the text does; its zero units are consumed ones.
            int32_t end = at;
            while (end < r->count && r->units[end] != 0) ++end;
            r->count = end;
            r->stops_at_zero = false;
        }
        if (SB_SetSize(r->own, r->count) == nullptr) return false;
        std::memcpy(r->own->units, r->units, static_cast<size_t>(r->count) * sizeof(UniChar));
        r->own->count = r->count;
        r->units = r->own->units;
    }
    r->own->units[at] = 0;
    return true;
}

// The candidate of a unit that begins contractions, consuming the units it takes.
uint32_t contraction(UniCollation* c, CeCursor* r, UniChar first) {
    UniChar key[kMaxContraction + 1] = {first, 0};
    int length = 1;
    int32_t found = Hash_get(&c->contractions, key);
    uint32_t candidate = found == kNoContraction ? 0 : static_cast<uint32_t>(found);
    // Contiguous: the longest string in the table.
    while (length < kMaxContraction && ce_has_unit(r, r->position)) {
        // A unit that follows in no contraction cannot extend this one.
        if (!ce_follows_in_contraction(c, r->units[r->position])) break;
        key[length] = r->units[r->position];
        key[length + 1] = 0;
        int32_t value = Hash_get(&c->contractions, key);
        if (value == kNoContraction) {
            key[length] = 0;
            break;
        }
        candidate = static_cast<uint32_t>(value);
        ++length;
        ++r->position;
    }
    // Discontiguous: following marks of another class than their predecessor.
    int32_t previous_class = ce_class(c, key[length - 1]);
    for (int32_t i = r->position; ce_has_unit(r, i) && length < kMaxContraction; ++i) {
        int32_t cls = ce_class(c, r->units[i]);
        if (cls == 0) break;
        if (cls != previous_class) {
            key[length] = r->units[i];
            key[length + 1] = 0;
            int32_t value = Hash_get(&c->contractions, key);
            if (value != kNoContraction) {
                candidate = static_cast<uint32_t>(value);
                ++length;
                if (!consume(r, i)) key[length] = 0;
            } else {
                key[length] = 0;
            }
        }
        previous_class = cls;
    }
    return candidate;
}

}  // namespace

void ce_cursor_start(CeCursor* r, const UniChar* units, int32_t count, StringBuffer* own,
                     bool stops_at_zero) {
    r->units = units;
    r->count = count;
    r->stops_at_zero = stops_at_zero;
    r->position = 0;
    r->own = own;
    r->expansion_next = -1;
    r->expansion_first = 0;
    r->has_pending = false;
    r->pending = 0;
}

bool ce_next_slow(UniCollation* c, CeCursor* r, uint32_t* element) {
    if (r->has_pending) {
        r->has_pending = false;
        *element = r->pending;
        return true;
    }
    if (r->expansion_next >= r->expansion_first) {
        *element = static_cast<uint32_t>(c->expansions.values[r->expansion_next--]);
        return true;
    }
    if (!ce_has_unit(r, r->position)) return false;
    const UniChar unit = r->units[r->position++];
    uint32_t entry = ce_entry(c, unit);
    if (entry == kNoEntryMark) {
        // Unassigned characters sort after all others, by code unit among themselves.
        r->pending = static_cast<uint32_t>(unit) << 16;
        r->has_pending = true;
        *element = kNoEntryMark;
        return true;
    }
    if (entry == kContractionMark) entry = contraction(c, r, unit);
    if (is_expansion(entry)) {
        // Stored reversed and ended by -1: read from the end back to the start, they
        // come in file order. An empty expansion ends the text.
        int32_t first = static_cast<int32_t>(entry & 0xFFFF);
        int32_t end = first;
        while (end < c->expansions.count && c->expansions.values[end] != -1) ++end;
        if (end == first) return false;
        r->expansion_first = first;
        r->expansion_next = end - 1;
        *element = static_cast<uint32_t>(c->expansions.values[r->expansion_next--]);
        return true;
    }
    *element = is_ce_mark(entry) ? 0 : entry;
    return true;
}

}  // namespace qx

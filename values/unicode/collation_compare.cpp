// Uni_compare: the order of two texts as their sort keys would give it, found
// incrementally.
//
// 1. The common prefix of the two texts is skipped, backed up to a safe boundary: a
//    place where neither text continues with a combining mark and no contraction that
//    begins in the last three prefix units can reach. The prefix then yields the same
//    elements in both texts, and so the same primaries.
// 2. Both texts' elements are walked together; the first differing primary decides,
//    and a text whose primaries end first sorts first (its key has a 0 there).
// 3. When all primaries tie, the lower levels decide: both full keys are built and
//    compared as Uni_getSortKey compares them. With normalisation on, the keys are
//    always built (the decomposition reorders marks across any boundary).
#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"

namespace qx {

namespace {

constexpr int32_t kContractionReach = 3;  // units after its first that a contraction takes

int32_t counted(int32_t limit, const UniChar* text) {
    int32_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

// Whether a text of at most `limit` units, ending at its first zero unit, has a unit
// at index i.
inline bool has_unit(const UniChar* text, int32_t limit, int32_t i) {
    return i < limit && text[i] != 0;
}

bool begins_contraction(const UniCollation* c, UniChar unit) {
    return ce_entry(c, unit) == kContractionMark;
}

// Backs p up until both texts may be read from p on their own (rule 1).
int32_t safe_boundary(const UniCollation* c, const UniChar* a, int32_t la, const UniChar* b,
                      int32_t lb, int32_t p) {
    while (p > 0) {
        bool safe = (!has_unit(a, la, p) || ce_class(c, a[p]) == 0) &&
                    (!has_unit(b, lb, p) || ce_class(c, b[p]) == 0);
        for (int32_t k = 1; safe && k <= kContractionReach && p - k >= 0; ++k)
            safe = !begins_contraction(c, a[p - k]);
        if (safe) return p;
        --p;
    }
    return 0;
}

// The next non-zero primary of the cursor's text; false at its end.
bool next_primary(UniCollation* c, CeCursor* r, UniChar* primary) {
    uint32_t element;
    while (ce_next(c, r, &element)) {
        *primary = ce_primary(c->header, element);
        if (*primary != 0) return true;
    }
    return false;
}

int full_keys(UniCollation* c, int32_t la, const UniChar* a, int32_t lb, const UniChar* b) {
    StringBuffer first{counted(la, a), 0, const_cast<UniChar*>(a)};
    StringBuffer second{counted(lb, b), 0, const_cast<UniChar*>(b)};
    Uni_getSortKey(c, &first, 1);
    return Uni_getSortKey(c, &second, 0);
}

}  // namespace

int Uni_compare(int32_t first_length, const UniChar* first, int32_t second_length,
                const UniChar* second, CollationSequence* sequence) {
    UniCollation* c = Uni_SetSequence(sequence);
    if (c == nullptr) return -1;
    // The texts end at their first zero unit or their limit; neither is counted
    // unless the full keys are needed.
    const int32_t la = first_length > 0 ? first_length / 2 : 0;
    const int32_t lb = second_length > 0 ? second_length / 2 : 0;
    if (c->header.normalization != 0) return full_keys(c, la, first, lb, second);

    int32_t p = 0;
    const int32_t shorter = la < lb ? la : lb;
    while (p < shorter && first[p] == second[p] && first[p] != 0) ++p;
    if (!has_unit(first, la, p) && !has_unit(second, lb, p)) return 0;  // the same text
    p = safe_boundary(c, first, la, second, lb, p);

    CeCursor ra, rb;
    ce_cursor_start(&ra, first + p, la - p, &c->compared[0], true);
    ce_cursor_start(&rb, second + p, lb - p, &c->compared[1], true);
    for (;;) {
        UniChar pa = 0, pb = 0;
        const bool more_a = next_primary(c, &ra, &pa);
        const bool more_b = next_primary(c, &rb, &pb);
        if (more_a && more_b) {
            if (pa != pb) return pa > pb ? 1 : -1;
            continue;
        }
        if (more_a) return 1;
        if (more_b) return -1;
        return full_keys(c, la, first, lb, second);
    }
}

}  // namespace qx

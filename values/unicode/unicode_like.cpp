// LIKE under a collation: characters are equal when their one-character sort keys
// compare equal, and ordered by that comparison.
#include "values/unicode/collation.h"
#include "values/pattern_matching.h"
#include "values/wildcard_matcher.h"

namespace qx {

namespace {

struct CollatedChars {
    UniCollation* collation;
    // Sign of the pattern character's key against the text character's key.
    int order(UniChar pattern, UniChar text) const {
        StringBuffer p = {1, 0, &pattern};
        StringBuffer t = {1, 0, &text};
        Uni_getSortKey(collation, &p, 1);
        return Uni_getSortKey(collation, &t, 0);
    }
    bool equal(UniChar pattern, UniChar text) const {
        return pattern == text || order(pattern, text) == 0;
    }
};

}  // namespace

int Uni_like(uint16_t pattern_length, const UniChar* pattern, uint16_t text_length,
             const UniChar* text, CollationSequence* sequence, UniChar escape) {
    UniCollation* collation = Uni_SetSequence(sequence);
    if (collation == nullptr) return -1;
    CollatedChars chars{collation};
    return wildcard_match(pattern_length, pattern, text_length, text, escape, chars);
}

}  // namespace qx

// The one wildcard matcher behind the four LIKE members: '*' any run (also none),
// '?' exactly one character, the escape making the next pattern character literal.
// Greedy, returning to the last '*' on a mismatch: O(pattern x text), never
// exponential.
//
// Result: 0 match. Before the first '*' a mismatch gives the sign of pattern
// character against text character, a pattern left over 1 and a text left over -1;
// once a '*' has been passed every failure gives -1. A lone escape as the last
// pattern character matches nothing unless it directly follows a '*' (then it
// matches any rest, as the '*' alone would).
//
// Wildcards and the escape are recognised by their raw unit; Chars supplies the one
// character equality (and its order) that the member uses everywhere.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qx {

template <typename Unit, typename Chars>
int wildcard_match(uint16_t pattern_length, const Unit* pattern, uint16_t text_length,
                   const Unit* text, uint16_t escape, Chars& chars) {
    const int32_t plen = pattern_length;
    const int32_t tlen = text_length;
    // Raw units compare unsigned: escapes 128-255 of a byte pattern take effect.
    auto raw = [&](int32_t p) { return static_cast<std::make_unsigned_t<Unit>>(pattern[p]); };
    auto is_escape = [&](int32_t p) { return escape != 0 && raw(p) == escape; };
    auto is_star = [&](int32_t p) { return raw(p) == '*' && !is_escape(p); };
    auto is_question = [&](int32_t p) { return raw(p) == '?' && !is_escape(p); };
    // The pattern from p on matches an empty text: only stars, perhaps ended by a lone
    // escape that directly follows one (`after_star`: the unit before p was a '*').
    auto rest_matches_empty = [&](int32_t p, bool after_star) {
        while (p < plen && is_star(p)) {
            ++p;
            after_star = true;
        }
        return p == plen || (p == plen - 1 && is_escape(p) && after_star);
    };

    int32_t p = 0;
    int32_t t = 0;
    // Before the first '*'.
    for (;;) {
        if (p < plen && is_star(p)) break;
        if (p == plen) return t == tlen ? 0 : -1;
        if (t == tlen) return rest_matches_empty(p, false) ? 0 : 1;
        int32_t width = 1;
        if (is_escape(p)) {
            if (p + 1 == plen) return -1;
            width = 2;
        } else if (is_question(p)) {
            p += 1;
            t += 1;
            continue;
        }
        Unit c = pattern[p + width - 1];
        if (!chars.equal(c, text[t])) return chars.order(c, text[t]) < 0 ? -1 : 1;
        p += width;
        t += 1;
    }

    // From the first '*' on: star_p is the pattern position after the last '*',
    // star_t the text position that '*' currently reaches to.
    int32_t star_p = -1;
    int32_t star_t = 0;
    for (;;) {
        if (p < plen && is_star(p)) {
            star_p = ++p;
            star_t = t;
            continue;
        }
        if (p < plen) {
            if (is_escape(p) && p + 1 == plen) return star_p == p ? 0 : -1;
            if (t == tlen) {
                if (rest_matches_empty(p, star_p == p)) return 0;
            } else {
                int32_t width = is_escape(p) ? 2 : 1;
                if ((width == 1 && is_question(p)) ||
                    chars.equal(pattern[p + width - 1], text[t])) {
                    p += width;
                    t += 1;
                    continue;
                }
            }
        } else if (t == tlen) {
            return 0;
        }
        // Mismatch: let the last '*' take one more text character.
        if (star_t >= tlen) return -1;
        ++star_t;
        p = star_p;
        t = star_t;
    }
}

}  // namespace qx

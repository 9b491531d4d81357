/*
 * Produces the built-in collating sequences as a 512-byte weight table and as the statement text
 * that defines the same order. Both start from order(), which folds each character to its
 * representative, numbers the classes and sorts the characters, so the two forms agree. The
 * Unicode part formats statement text from a name and its settings, and probes whether the
 * collation library can open its data.
 */
#include "datadic/bootstrap/system_sequences.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "values/unicode/collation.h"

namespace qx::dd {
namespace {

// Base letters of 0xC0..0xFF; '.' where the character is its own base.
constexpr char kBaseLetters[] = "AAAAAA.CEEEEIIII.NOOOOO..UUUUY.."
                                "aaaaaa.ceeeeiiii.nooooo..uuuuy.y";
// 64 letters for 0xC0..0xFF and the closing NUL; a lost letter would shift the bases of the
// characters after it.
static_assert(sizeof kBaseLetters == 65);

uint8_t base_letter(uint8_t ch) {
    if (ch < 0xC0 || kBaseLetters[ch - 0xC0] == '.') return ch;
    return static_cast<uint8_t>(kBaseLetters[ch - 0xC0]);
}

uint8_t upper_case(uint8_t ch) {
    const bool ascii = ch >= 'a' && ch <= 'z';
    // These lie 0x20 above their capitals, as é 0xE9 above É 0xC9; 0xF7 is the division sign and
    // is left as it is.
    const bool latin = ch >= 0xE0 && ch <= 0xFE && ch != 0xF7;
    return ascii || latin ? static_cast<uint8_t>(ch - 0x20) : ch;
}

// The characters 1..255 in position order with their classes.
struct Ordered {
    std::array<uint8_t, 256> classes{};
    std::array<uint8_t, 255> by_position{};
};

Ordered order(const SystemSequence& s) {
    Ordered o;
    std::array<uint8_t, 256> of_representative{};
    int next = 1;
    for (int ch = 1; ch < 256; ++ch) {
        const uint8_t r = sequence_representative(static_cast<uint8_t>(ch), s.case_insensitive, s.ignore_diacritics);
        // Zero means no class yet. A representative's code is not above those folded to it, so it
        // is met first: ignoring case, 'A' and 'a' share class 65 and '{' (123) gets 97.
        if (of_representative[r] == 0) of_representative[r] = static_cast<uint8_t>(next++);
        o.classes[ch] = of_representative[r];
        o.by_position[ch - 1] = static_cast<uint8_t>(ch);
    }
    // Stability keeps a class in code order: ignoring case, 'A' has position 65, 'a' 66 and 'B'
    // 67.
    std::stable_sort(o.by_position.begin(), o.by_position.end(),
                     [&](uint8_t a, uint8_t b) { return o.classes[a] < o.classes[b]; });
    return o;
}

}  // namespace

uint8_t sequence_representative(uint8_t ch, bool case_insensitive, bool ignore_diacritics) {
    // The base comes before the case: ÿ becomes y, then Y. Folding case first would leave it at y,
    // apart from Y.
    const uint8_t base = ignore_diacritics ? base_letter(ch) : ch;
    return case_insensitive ? upper_case(base) : base;
}

void system_sequence_table(const SystemSequence& sequence, uint8_t (&table)[kSequenceTableSize]) {
    const Ordered o = order(sequence);
    std::fill(std::begin(table), std::end(table), uint8_t{0});
    for (int p = 0; p < 255; ++p) {
        const uint8_t ch = o.by_position[p];
        table[ch] = o.classes[ch];
        table[256 + ch] = static_cast<uint8_t>(p + 1);
    }
}

std::string system_sequence_definition(const SystemSequence& sequence) {
    const Ordered o = order(sequence);
    std::string text = std::string("CREATE COLLATING SEQUENCE ") + sequence.name + " = (";
    for (int p = 0; p < 255;) {
        // Sorting made the members of a class adjacent, so [p, end) is the whole class; 'A' and
        // 'a' come out as (65, 97).
        int end = p + 1;
        while (end < 255 && o.classes[o.by_position[end]] == o.classes[o.by_position[p]]) ++end;
        if (p > 0) text += ", ";
        if (end - p > 1) text += "(";
        for (int i = p; i < end; ++i) {
            if (i > p) text += ", ";
            text += std::to_string(o.by_position[i]);
        }
        if (end - p > 1) text += ")";
        p = end;
    }
    return text + ");";
}

std::string unicode_sequence_definition(const UnicodeSequence& sequence) {
    return std::string("CREATE UNICODE SEQUENCE ") + sequence.name + " = '" + sequence.settings + "';";
}

bool unicode_data_opens() {
    CollationSequence probe{};
    const char* settings = kUnicodeSequences[0].settings;
    if (Uni_InitSequence(&probe, settings, static_cast<int32_t>(std::strlen(settings))) != 0) return false;
    if (Uni_OpenSequence(&probe) != 0) return false;
    Uni_CloseSequence(&probe);
    return true;
}

}  // namespace qx::dd

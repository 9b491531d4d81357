// Uni_compare and Uni_getSortKey against the key algorithm they replaced, kept here as
// the reference (elements through a stack, backwards secondaries inserted at the
// front, every comparison on two full keys): seeded random texts under every option
// set a sequence text allows, on the small test keys (contractions, expansions,
// unassigned units) and on the keys generated from the Unicode data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/values/value_engine_fixture.h"
#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using Units = std::vector<UniChar>;

// ---- The reference ----

struct ReferenceKey {
    UniCollation* c;
    Units text;
    size_t position = 0;
    std::vector<uint32_t> stack;

    uint32_t contraction(UniChar first) {
        UniChar key[5] = {first, 0};
        int length = 1;
        int32_t found = Hash_get(&c->contractions, key);
        uint32_t candidate = found == kNoContraction ? 0 : static_cast<uint32_t>(found);
        while (length < 4 && position < text.size()) {
            key[length] = text[position];
            key[length + 1] = 0;
            int32_t value = Hash_get(&c->contractions, key);
            if (value == kNoContraction) {
                key[length] = 0;
                break;
            }
            candidate = static_cast<uint32_t>(value);
            ++length;
            ++position;
        }
        int32_t previous_class = getCanonicalClass(c, key[length - 1]);
        for (size_t i = position; i < text.size() && length < 4; ++i) {
            int32_t cls = getCanonicalClass(c, text[i]);
            if (cls == 0) break;
            if (cls != previous_class) {
                key[length] = text[i];
                key[length + 1] = 0;
                int32_t value = Hash_get(&c->contractions, key);
                if (value != kNoContraction) {
                    candidate = static_cast<uint32_t>(value);
                    ++length;
                    text[i] = 0;
                } else {
                    key[length] = 0;
                }
            }
            previous_class = cls;
        }
        return candidate;
    }

    bool next(uint32_t* element) {
        if (!stack.empty()) {
            *element = stack.back();
            stack.pop_back();
            return true;
        }
        if (position >= text.size()) return false;
        UniChar unit = text[position++];
        uint32_t entry = uni_entry(c, unit);
        if (entry == kNoEntryMark) {
            stack.push_back(static_cast<uint32_t>(unit) << 16);
            *element = kNoEntryMark;
            return true;
        }
        if (entry == kContractionMark) entry = contraction(unit);
        if ((entry & 0xFFFF0000u) == kExpansionMark) {
            for (int32_t i = static_cast<int32_t>(entry & 0xFFFF);
                 i < c->expansions.count && c->expansions.values[i] != -1; ++i)
                stack.push_back(static_cast<uint32_t>(c->expansions.values[i]));
            if (stack.empty()) return false;
            *element = stack.back();
            stack.pop_back();
            return true;
        }
        *element = is_ce_mark(entry) ? 0 : entry;
        return true;
    }

    // The full sort key of a text under the collation's current options.
    Units build(const Units& source) {
        const CollationSequence& o = c->header;
        text = source;
        if (o.normalization != 0) {
            StringBuffer in{static_cast<int32_t>(source.size()), 0, const_cast<UniChar*>(source.data())};
            StringBuffer out{};
            new_StringBuffer(&out, 16);
            text.clear();
            if (internalNormalize(c, 0, &in, &out) != 0) text.assign(out.units, out.units + out.count);
            free_StringBuffer(&out);
        }
        position = 0;
        stack.clear();
        Units key, secondary, tertiary, quaternary;
        uint32_t e;
        while (next(&e)) {
            uint32_t q = 0;
            bool variable = (e & kVariableBit) != 0 && (e >> 16) != 0;
            if (o.variables == 0 && variable) {
                e = 0;
            } else if (o.variables == 2) {
                q = variable ? e >> 16 : 0xFFFF;
                if (variable) e = 0;
            }
            if ((e >> 16) != 0) key.push_back(static_cast<UniChar>(e >> 16));
            UniChar s = static_cast<UniChar>(e >> 8 & 0xFF);
            if (o.secondary != 0 && s != 0) {
                if (o.backwards != 0)
                    secondary.insert(secondary.begin(), s);
                else
                    secondary.push_back(s);
            }
            UniChar t = static_cast<UniChar>(e & 0x3F);
            if (o.tertiary != 0 && t != 0) tertiary.push_back(t);
            if (q != 0) quaternary.push_back(static_cast<UniChar>(q));
        }
        for (const Units* level : {&secondary, &tertiary, &quaternary}) {
            if (level->empty()) continue;
            key.push_back(0);
            key.insert(key.end(), level->begin(), level->end());
        }
        key.push_back(0);
        return key;
    }
};

// The sign of the comparison of two full keys as the collation defines it: weight by
// weight up to the shorter key.
int key_order(const Units& first, const Units& second) {
    size_t n = std::min(first.size(), second.size());
    for (size_t i = 0; i < n; ++i)
        if (first[i] != second[i]) return first[i] > second[i] ? 1 : -1;
    return 0;
}

// ---- Texts ----

// A text of 0..12 units from the pool, a zero unit now and then (which ends it for
// Uni_compare), often sharing a prefix with its partner.
Units random_text(const Units& pool, std::mt19937& random) {
    Units t;
    size_t length = random() % 13;
    for (size_t i = 0; i < length; ++i) t.push_back(pool[random() % pool.size()]);
    return t;
}

Units partner(const Units& a, const Units& pool, std::mt19937& random) {
    if (random() % 3 == 0) return random_text(pool, random);
    Units b(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(random() % (a.size() + 1)));
    size_t more = random() % 4;
    for (size_t i = 0; i < more; ++i) b.push_back(pool[random() % pool.size()]);
    if (!b.empty() && random() % 4 == 0) b[random() % b.size()] = pool[random() % pool.size()];
    return b;
}

// Every option set a sequence text can give: strength, BACKWARDS, VARIABLES,
// NORMALIZATION.
std::vector<std::string> option_sets() {
    std::vector<std::string> sets;
    for (const char* strength : {"STRENGTH=1", "STRENGTH=2", "STRENGTH=3", "STRENGTH=4"})
        for (const char* backwards : {"BACKWARDS=OFF", "BACKWARDS=ON"})
            for (const char* variables : {"VARIABLES=BLANKED", "VARIABLES=NON-IGNORE", "VARIABLES=SHIFTED"})
                for (const char* normalization : {"NORMALIZATION=OFF", "NORMALIZATION=ON"})
                    sets.push_back(std::string(strength) + ";" + backwards + ";" + variables + ";" +
                                   normalization);
    return sets;
}

class CollationDifferential : public test::ValueEngineTest {
  protected:
    void install(const fs::path& from) {
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        fs::create_directories(folder);
        for (const char* name :
             {"UnicodeData.txt", "CompositionExclusions.txt", "basekeys.txt", "compkeys.txt"})
            fs::copy(from / name, folder / name);
    }

    void run(const Units& pool, int pairs_per_set, uint32_t seed) {
        std::mt19937 random(seed);
        for (const std::string& options : option_sets()) {
            CollationSequence s;
            ASSERT_EQ(Uni_InitSequence(&s, options.c_str(), static_cast<int32_t>(options.size())), 0);
            ASSERT_EQ(Uni_OpenSequence(&s), 0) << options;
            UniCollation* c = Uni_SetSequence(&s);
            ReferenceKey reference{c, {}, 0, {}};
            for (int i = 0; i < pairs_per_set; ++i) {
                Units a = random_text(pool, random);
                Units b = partner(a, pool, random);
                // The texts as Uni_compare sees them: up to the first zero unit.
                auto cut = [](Units t) {
                    for (size_t k = 0; k < t.size(); ++k)
                        if (t[k] == 0) t.resize(k);
                    return t;
                };
                Uni_SetSequence(&s);
                Units ka = reference.build(cut(a)), kb = reference.build(cut(b));
                int expected = key_order(ka, kb);
                // Each text with room for one more unit that must not be read.
                Units sa = a, sb = b;
                sa.push_back(static_cast<UniChar>(0x0301));
                sb.push_back(static_cast<UniChar>(0x0301));
                int got = Uni_compare(static_cast<int32_t>(a.size() * 2), sa.data(),
                                      static_cast<int32_t>(b.size() * 2), sb.data(), &s);
                ASSERT_EQ(got, expected) << options << " " << describe(a) << " / " << describe(b);
                // The key format is unchanged.
                Units ca = cut(a);
                StringBuffer text{static_cast<int32_t>(ca.size()), 0, ca.data()};
                Uni_getSortKey(c, &text, 1);
                ASSERT_EQ(Units(c->reference_key.units, c->reference_key.units + c->reference_key.count), ka)
                    << options << " " << describe(a);
            }
            Uni_CloseSequence(&s);
        }
    }

    static std::string describe(const Units& t) {
        std::string s;
        char b[8];
        for (UniChar u : t) {
            std::snprintf(b, sizeof b, "%04X ", u);
            s += b;
        }
        return s;
    }
};

TEST_F(CollationDifferential, test_keys_with_contractions_expansions_and_unassigned_units) {
    install(fs::path(QX_TEST_DATA_DIR) / "unicode");
    // Letters with case pairs, the contractions a+acute and ch, an expansion (U+00E6),
    // a decomposing letter, marks of two classes, variables, unassigned units, zero.
    const Units pool = {'a', 'A', 'b', 'B', 'c', 'h', 'd', 'e', 'z', 0x00E6, 0x00E9, 0x0301,
                        0x0323, 0x0307, ' ', '-', 'q', 0x4E00, 0x1E0B, 0x0958, 0x093C, 0};
    run(pool, 400, 2111);
}

TEST_F(CollationDifferential, generated_keys_of_the_unicode_data) {
    install(fs::path(QX_UNICODE_DATA_DIR));
    // Latin letters and accents, l with the middle dot (a contraction), marks, blanks
    // and punctuation, Greek, Cyrillic with breve (a contraction), Hangul, CJK.
    const Units pool = {'a', 'e', 'l', 'L', 'o', 'r', 's', 't', 'E', 'R', 0x00E9, 0x00C9, 0x00FC,
                        0x00E6, 0x00DF, 0x00B7, 0x0387, 0x0300, 0x0301, 0x0308, 0x0323, 0x0327,
                        ' ', '-', ',', '\'', '1', '9', 0x03B1, 0x0391, 0x0418, 0x0438, 0x0306,
                        0xAC00, 0x1100, 0x1161, 0x4E00, 0xFFFD, 0};
    run(pool, 250, 3111);
}

}  // namespace
}  // namespace qx

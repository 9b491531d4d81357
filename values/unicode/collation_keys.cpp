// Collation elements of a text, sort keys and the comparison built on them.
//
// A sort key is a run of 16-bit weights: the primaries; then for each further level
// that produced a weight (secondary, tertiary, quaternary) a 0 and its weights; then
// a final 0. Comparing a text against the reference key stops at the first
// differing primary without building the rest of the key.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"

namespace qx {

namespace {

constexpr int kMaxContraction = 4;

bool is_expansion(uint32_t word) {
    return (word & 0xFFFF0000u) == kExpansionMark;
}

// Pushes the elements of an expansion so that they pop in file order.
int push_expansion(UniCollation* c, uint32_t mark) {
    int32_t i = static_cast<int32_t>(mark & 0xFFFF);
    for (; i < c->expansions.count && c->expansions.values[i] != -1; ++i) {
        if (IntStack_push(&c->stack, c->expansions.values[i]) == 0) return 0;
    }
    return 1;
}

uint32_t pop(UniCollation* c) {
    return static_cast<uint32_t>(c->stack.values[--c->stack.count]);
}

// The candidate of a unit that begins contractions, consuming the units it takes.
uint32_t contraction(UniCollation* c, UniChar first) {
    UniChar key[kMaxContraction + 1] = {first, 0};
    int length = 1;
    int32_t found = Hash_get(&c->contractions, key);
    uint32_t candidate = found == kNoContraction ? 0 : static_cast<uint32_t>(found);
    UniChar* text = c->text.units;
    // Contiguous: the longest string in the table.
    while (length < kMaxContraction && c->position < c->text.count) {
        key[length] = text[c->position];
        key[length + 1] = 0;
        int32_t value = Hash_get(&c->contractions, key);
        if (value == kNoContraction) {
            key[length] = 0;
            break;
        }
        candidate = static_cast<uint32_t>(value);
        ++length;
        ++c->position;
    }
    // Discontiguous: following marks of another class than their predecessor.
    int32_t previous_class = getCanonicalClass(c, key[length - 1]);
    for (int32_t i = c->position; i < c->text.count && length < kMaxContraction; ++i) {
        int32_t cls = getCanonicalClass(c, text[i]);
        if (cls == 0) break;
        if (cls != previous_class) {
            key[length] = text[i];
            key[length + 1] = 0;
            int32_t value = Hash_get(&c->contractions, key);
            if (value != kNoContraction) {
                candidate = static_cast<uint32_t>(value);
                ++length;
                text[i] = 0;  // consumed: later yields the element of U+0000
            } else {
                key[length] = 0;
            }
        }
        previous_class = cls;
    }
    return candidate;
}

// The next collation element of the text; false at its end (or without memory).
bool next_element(UniCollation* c, uint32_t* element) {
    if (c->stack.count > 0) {
        *element = pop(c);
        return true;
    }
    if (c->position >= c->text.count) return false;
    UniChar unit = c->text.units[c->position++];
    uint32_t entry = uni_entry(c, unit);
    if (entry == kNoEntryMark) {
        // Unassigned characters sort after all others, by code unit among themselves.
        if (IntStack_push(&c->stack, static_cast<int32_t>(static_cast<uint32_t>(unit) << 16)) == 0)
            return false;
        *element = kNoEntryMark;
        return true;
    }
    if (entry == kContractionMark) entry = contraction(c, unit);
    if (is_expansion(entry)) {
        if (push_expansion(c, entry) == 0 || c->stack.count == 0) return false;
        *element = pop(c);
        return true;
    }
    *element = is_ce_mark(entry) ? 0 : entry;
    return true;
}

int sign_of(UniChar reference, UniChar current) {
    return reference > current ? 1 : -1;
}

}  // namespace

int Uni_getSortKey(UniCollation* c, const StringBuffer* text, int build) {
    c->stack.count = 0;
    c->position = 0;
    const CollationSequence& options = c->header;
    if (options.normalization != 0) {
        if (internalNormalize(c, 0, text, &c->text) == 0) c->text.count = 0;
    } else {
        c->text.count = 0;
        if (text->count > 0 && SB_grow(&c->text, text->count) != 0) {
            std::memcpy(c->text.units, text->units,
                        static_cast<size_t>(text->count) * sizeof(UniChar));
            c->text.count = text->count;
        }
    }
    StringBuffer* key = build != 0 ? &c->reference_key : &c->current_key;
    const StringBuffer* reference = &c->reference_key;
    key->count = 0;
    c->secondary_weights.count = 0;
    c->tertiary_weights.count = 0;
    c->quaternary_weights.count = 0;

    uint32_t element;
    while (next_element(c, &element)) {
        uint32_t quaternary = 0;
        bool variable = (element & kVariableBit) != 0 && (element >> 16) != 0;
        if (options.variables == 0 && variable) {
            element = 0;
        } else if (options.variables == 2) {
            quaternary = variable ? element >> 16 : 0xFFFF;
            if (variable) element = 0;
        }
        UniChar primary = static_cast<UniChar>(element >> 16);
        if (primary != 0) {
            if (build == 0 && key->count < reference->count &&
                reference->units[key->count] != primary) {
                return sign_of(reference->units[key->count], primary);
            }
            SB_append(key, primary);
        }
        UniChar secondary = static_cast<UniChar>(element >> 8 & 0xFF);
        if (options.secondary != 0 && secondary != 0) {
            if (options.backwards != 0)
                SB_insert(&c->secondary_weights, 0, secondary);
            else
                SB_append(&c->secondary_weights, secondary);
        }
        UniChar tertiary = static_cast<UniChar>(element & 0x3F);
        if (options.tertiary != 0 && tertiary != 0) SB_append(&c->tertiary_weights, tertiary);
        if (quaternary != 0) SB_append(&c->quaternary_weights, static_cast<UniChar>(quaternary));
    }
    for (const StringBuffer* level :
         {&c->secondary_weights, &c->tertiary_weights, &c->quaternary_weights}) {
        if (level->count == 0) continue;
        SB_append(key, 0);
        SB_appendstr(key, level);
    }
    SB_append(key, 0);
    if (build != 0) return 0;
    int32_t n = key->count < reference->count ? key->count : reference->count;
    for (int32_t i = 0; i < n; ++i) {
        if (reference->units[i] != key->units[i])
            return sign_of(reference->units[i], key->units[i]);
    }
    return 0;
}

int Uni_compare(int32_t first_length, const UniChar* first, int32_t second_length,
                const UniChar* second, CollationSequence* sequence) {
    UniCollation* c = Uni_SetSequence(sequence);
    if (c == nullptr) return -1;
    auto counted = [](int32_t bytes, const UniChar* text) {
        int32_t limit = bytes > 0 ? bytes / 2 : 0;
        int32_t n = 0;
        while (n < limit && text[n] != 0) ++n;
        return StringBuffer{n, 0, const_cast<UniChar*>(text)};
    };
    StringBuffer a = counted(first_length, first);
    StringBuffer b = counted(second_length, second);
    Uni_getSortKey(c, &a, 1);
    return Uni_getSortKey(c, &b, 0);
}

char* Uni_KeytoString(char* buffer, size_t size, const StringBuffer* key) {
    if (size == 0) return buffer;
    size_t used = 0;
    auto put = [&](const char* text) {
        int n = std::snprintf(buffer + used, size - used, "%s", text);
        if (n > 0)
            used = used + static_cast<size_t>(n) < size ? used + static_cast<size_t>(n) : size - 1;
    };
    put("[");
    bool after_weight = false;
    for (int32_t i = 0; i < key->count; ++i) {
        if (key->units[i] == 0) {
            put("|");
            after_weight = false;
            continue;
        }
        char weight[8];
        std::snprintf(weight, sizeof weight, "%s%04X", after_weight ? "." : "", key->units[i]);
        put(weight);
        after_weight = true;
    }
    put("]");
    return buffer;
}

char* ceToString(char* buffer, size_t size, uint32_t element) {
    std::snprintf(buffer, size, "[%04X.%04X.%04X]", element >> 16, element >> 8 & 0xFF,
                  element & 0x3F);
    return buffer;
}

}  // namespace qx

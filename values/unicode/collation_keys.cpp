// Sort keys and their renderings.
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

// Appends a weight: a store while there is room, the container's growth otherwise.
inline void put(StringBuffer* buffer, UniChar unit) {
    // The test keeps the store inside the allocated units; a full buffer goes through SB_append,
    // which can move units, so no pointer into them may be held across a call.
    if (buffer->count < buffer->capacity)
        buffer->units[buffer->count++] = unit;
    else
        SB_append(buffer, unit);
}

void reverse(StringBuffer* buffer) {
    // The two indexes meet in the middle, so an odd middle weight stays put, and an empty buffer
    // starts with j at -1 and swaps nothing.
    for (int32_t i = 0, j = buffer->count - 1; i < j; ++i, --j) {
        UniChar t = buffer->units[i];
        buffer->units[i] = buffer->units[j];
        buffer->units[j] = t;
    }
}

int sign_of(UniChar reference, UniChar current) {
    return reference > current ? 1 : -1;
}

}  // namespace

// With build nonzero the key is stored as the reference and the result is 0. With build 0 the key
// goes to current_key and is compared: 1 when the reference is greater, -1 when it is smaller, 0
// when no difference is found. The options come from the collation's header, so Uni_SetSequence
// must have copied the wanted ones there first.
int Uni_getSortKey(UniCollation* c, const StringBuffer* text, int build) {
    const CollationSequence& options = c->header;
    if (options.normalization != 0) {
        // Form 0 decomposes canonically and does not recompose. When it fails, the text counts as
        // empty and the key is a lone 0.
        if (internalNormalize(c, 0, text, &c->text) == 0) c->text.count = 0;
    } else {
        c->text.count = 0;
        if (text->count > 0 && SB_grow(&c->text, text->count) != 0) {
            std::memcpy(c->text.units, text->units,
                        static_cast<size_t>(text->count) * sizeof(UniChar));
            c->text.count = text->count;
        }
    }
    CeCursor cursor;
    ce_cursor_start(&cursor, c->text.units, c->text.count, &c->text, false);
    StringBuffer* key = build != 0 ? &c->reference_key : &c->current_key;
    const StringBuffer* reference = &c->reference_key;
    // These buffers belong to the collation and are reused: resetting the counts keeps their
    // storage, and each call overwrites the key last built in the same slot.
    key->count = 0;
    c->secondary_weights.count = 0;
    c->tertiary_weights.count = 0;
    c->quaternary_weights.count = 0;

    uint32_t element;
    while (ce_next(c, &cursor, &element)) {
        uint32_t quaternary = 0;
        // An element whose primary is 0 is not treated as variable, even with the bit set.
        bool variable = (element & kVariableBit) != 0 && (element >> 16) != 0;
        if (options.variables == 0 && variable) {
            element = 0;
        } else if (options.variables == 2) {
            // In this mode a variable element loses its other weights and keeps its primary as the
            // quaternary; an element that is not variable gets 0xFFFF, which sorts after it.
            quaternary = variable ? element >> 16 : 0xFFFF;
            if (variable) element = 0;
        }
        UniChar primary = static_cast<UniChar>(element >> 16);
        if (primary != 0) {
            // All earlier primaries matched, so key->count is the index to compare. With reference
            // 1C47 1C60 and text 1C47 1C7A, the second primary returns -1. Where the reference's
            // primaries have ended, its 0 is smaller than the new primary.
            if (build == 0 && key->count < reference->count &&
                reference->units[key->count] != primary) {
                return sign_of(reference->units[key->count], primary);
            }
            put(key, primary);
        }
        // Backwards secondaries are appended and the level reversed once at the end.
        UniChar secondary = static_cast<UniChar>(element >> 8 & 0xFF);
        if (options.secondary != 0 && secondary != 0) put(&c->secondary_weights, secondary);
        UniChar tertiary = static_cast<UniChar>(element & 0x3F);
        if (options.tertiary != 0 && tertiary != 0) put(&c->tertiary_weights, tertiary);
        if (quaternary != 0) put(&c->quaternary_weights, static_cast<UniChar>(quaternary));
    }
    if (options.backwards != 0) reverse(&c->secondary_weights);
    // Primaries 1C47, secondary 20 and tertiary 2 become 1C47 0 20 0 2 0.
    for (const StringBuffer* level :
         {&c->secondary_weights, &c->tertiary_weights, &c->quaternary_weights}) {
        if (level->count == 0) continue;
        put(key, 0);
        SB_appendstr(key, level);
    }
    put(key, 0);
    if (build != 0) return 0;
    int32_t n = key->count < reference->count ? key->count : reference->count;
    for (int32_t i = 0; i < n; ++i) {
        if (reference->units[i] != key->units[i])
            return sign_of(reference->units[i], key->units[i]);
    }
    return 0;
}

// The weights 1C47 1C60 0 20 0 2 0 are rendered as [1C47.1C60|0020|0002|]. A short buffer cuts the
// text but keeps it terminated; size 0 writes nothing.
char* Uni_KeytoString(char* buffer, size_t size, const StringBuffer* key) {
    if (size == 0) return buffer;
    size_t used = 0;
    auto put = [&](const char* text) {
        int n = std::snprintf(buffer + used, size - used, "%s", text);
        // snprintf returns the length it wanted, not what it wrote. Capping used at size - 1 keeps
        // size - used at least 1, so later pieces write just the terminator.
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

// Element 0x1C472002 gives [1C47.0020.0002]; the bits outside these three fields are not shown.
char* ceToString(char* buffer, size_t size, uint32_t element) {
    std::snprintf(buffer, size, "[%04X.%04X.%04X]", element >> 16, element >> 8 & 0xFF,
                  element & 0x3F);
    return buffer;
}

}  // namespace qx

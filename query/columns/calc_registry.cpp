// The computed-column registry and its bit sets.
#include "query/columns/calc_registry.h"

#include <cstring>

#include "common/base/codes.h"
#include "common/memory/server_memory.h"

namespace qx {

namespace {

// The needed bit of (relation, column), or -1 outside the registry; its relation's
// entries are at bit / 512, the column at bit % 512.
int32_t calc_index(int16_t relation, int16_t column) {
    // Relation 0 and above, and anything below -128, lies outside, as does a column past 511. The
    // accessors below go through this check before they index an array, so -1 must be tested
    // before the result is used.
    if (relation > -1 || relation < -kMaxDerivedRelations) return -1;
    if (column < 0 || column >= kMaxComputedColumns) return -1;
    // Relation -2, column 5 gives 1 * 512 + 5 = 517: bit 5 of word 16 in needed, and entry 5 of
    // relations[1].
    return (-relation - 1) * kMaxComputedColumns + column;
}

// Checks no range. For needed, the caller must first compare the word with `words`, since words
// past that count hold leftovers.
bool test_bit(const uint32_t* set, uint32_t bit) {
    return (set[bit / 32] >> (bit % 32)) & 1u;
}

// Takes the words of needed up to entry i's into use (clearing the new ones).
void use_words(CalcRegistry* registry, int32_t i) {
    const auto word = static_cast<uint32_t>(i) / 32;
    if (word < registry->words) return;
    // With nothing in use, entry 517 lies in word 16, so 17 words (0 to 16) are cleared and
    // `words` becomes 17. Words already in use are left alone and keep their bits.
    const size_t count = word + 1 - registry->words;
    std::memset(registry->needed + registry->words, 0, count * sizeof(uint32_t));
    registry->words = word + 1;
}

}  // namespace

void reset_calc_registry(CalcRegistry* registry) {
    // Visits only the relations marked in taken; bits &= bits - 1 drops the lowest set bit each
    // round.
    for (uint32_t w = 0; w < kMaxDerivedRelations / 32; ++w) {
        for (uint32_t bits = registry->taken[w]; bits != 0; bits &= bits - 1) {
            CalcRelation*& entries = registry->relations[w * 32 + static_cast<uint32_t>(__builtin_ctz(bits))];
            sql_free(entries);
            entries = nullptr;
        }
        registry->taken[w] = 0;
    }
    // Enough to drop every needed bit: use_words clears a word again before it counts as in use.
    registry->words = 0;
    std::memset(registry->included, 0, sizeof registry->included);
    registry->derived = 0;
}

// Frees nothing, because the pointers may still be indeterminate here. On a registry that holds
// entries it would lose them; reset_calc_registry is the call for that.
void init_calc_registry(CalcRegistry* registry) {
    std::memset(registry->relations, 0, sizeof registry->relations);
    std::memset(registry->taken, 0, sizeof registry->taken);
    registry->words = 0;
    std::memset(registry->included, 0, sizeof registry->included);
    registry->derived = 0;
}

int16_t next_derived_relation(CalcRegistry* registry) {
    if (registry->derived >= kMaxDerivedRelations) return 0;
    // Increments first, so the first number is -1 and the 128th is -128. A valid number is
    // therefore never 0, which leaves 0 free to mean exhausted.
    return static_cast<int16_t>(-++registry->derived);
}

ResultCode register_calc_column(CalcRegistry* registry, int16_t relation, int16_t column,
                                TypeWord type, int16_t computed_by, int16_t source_relation,
                                int16_t source_column) {
    const int32_t i = calc_index(relation, column);
    if (i < 0) return kColumnLinkError;
    CalcRelation*& entries = registry->relations[i / kMaxComputedColumns];
    if (entries == nullptr) {
        // The zeroed memory matters: a type of 0 is how get_calc_column recognises a column that
        // was not registered.
        entries = static_cast<CalcRelation*>(sql_calloc(1, sizeof(CalcRelation)));
        if (entries == nullptr) return kServerNoMemory;
        const auto r = static_cast<uint32_t>(i / kMaxComputedColumns);
        // Set only once the allocation has succeeded, so the reset finds every block through taken
        // and frees no other slot.
        registry->taken[r / 32] |= 1u << (r % 32);
    }
    // Registering the same column again overwrites its earlier entry.
    entries->columns[column] = CalcColumn{type, computed_by, source_relation, source_column, 0};
    return 0;
}

const CalcColumn* get_calc_column(const CalcRegistry* registry, int16_t relation, int16_t column) {
    const int32_t i = calc_index(relation, column);
    if (i < 0) return nullptr;
    const CalcRelation* entries = registry->relations[i / kMaxComputedColumns];
    if (entries == nullptr || entries->columns[column].type == 0) return nullptr;
    return &entries->columns[column];
}

bool test_calc_column(const CalcRegistry* registry, int16_t relation, int16_t column) {
    const int32_t i = calc_index(relation, column);
    // The word must be in use before it is read, else stale memory could pass for a needed bit.
    return i >= 0 && static_cast<uint32_t>(i) / 32 < registry->words &&
           test_bit(registry->needed, static_cast<uint32_t>(i));
}

bool set_calc_column(CalcRegistry* registry, int16_t relation, int16_t column) {
    const int32_t i = calc_index(relation, column);
    if (i < 0) return false;
    use_words(registry, i);
    registry->needed[i / 32] |= 1u << (i % 32);
    return true;
}

void reset_calc_column(CalcRegistry* registry, int16_t relation, int16_t column) {
    const int32_t i = calc_index(relation, column);
    // A column past the words in use already counts as not needed, so there is nothing to clear
    // and `words` need not grow.
    if (i >= 0 && static_cast<uint32_t>(i) / 32 < registry->words)
        registry->needed[i / 32] &= ~(1u << (i % 32));
}

void clear_calc_needed(CalcRegistry* registry) {
    // Keeps `words` and the registered entries; only the marks go.
    std::memset(registry->needed, 0, registry->words * sizeof(uint32_t));
}

void set_derived_included(CalcRegistry* registry, int16_t relation) {
    // The cast maps -1 to 255 (word 7, bit 31) and -128 to 128, the same numbers a node carries as
    // its relation byte.
    const uint32_t byte = static_cast<uint8_t>(relation);
    registry->included[byte / 32] |= 1u << (byte % 32);
}

bool test_derived_included(const CalcRegistry* registry, int16_t relation) {
    return test_bit(registry->included, static_cast<uint8_t>(relation));
}

void clear_derived_included(CalcRegistry* registry) {
    std::memset(registry->included, 0, sizeof registry->included);
}

}  // namespace qx

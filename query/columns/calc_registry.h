// The computed-column registry of the projection pass: the type of every column a
// derived relation (projection, set operation, apply) computes, which relation
// computes it and, for a plain copy, where it comes from; which computed columns are
// needed; and which derived relations lie below the node being projected.
//
// Derived relations are numbered -1, -2, ... (255, 254, ... as a node's relation
// byte), at most 128; each has columns 0 .. 511. Needed bit (-relation - 1) * 512 + column.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "values/type_word.h"

namespace qx {

inline constexpr int32_t kMaxDerivedRelations = 128;
inline constexpr int32_t kMaxComputedColumns = 512;
inline constexpr int32_t kCalcEntries = kMaxDerivedRelations * kMaxComputedColumns;

struct CalcColumn {
    TypeWord type;            // 0: not registered
    int16_t computed_by;      // the derived relation that computes it
    int16_t source_relation;  // a plain copy's source, else -1
    int16_t source_column;    // a plain copy's source column, else 0
    int16_t spare;
};

// The entries of one relation's columns, column c at c.
struct CalcRelation {
    CalcColumn columns[kMaxComputedColumns];
};

// A relation's entries exist once one of its columns is registered: they are taken
// zeroed from the server heap then (a query registers columns of one relation or a
// few, not of 128) and given back by a reset. Of the needed bits only the first
// `words` words hold anything (the words past them are not even cleared): setting a
// bit past them clears the words up to it first, so that a reset costs nothing
// whatever the registry's size.
struct CalcRegistry {
    CalcRelation* relations[kMaxDerivedRelations];  // relation r at -r - 1; null: none registered
    uint32_t needed[kCalcEntries / 32];
    uint32_t words;               // words of needed in use
    uint32_t included[256 / 32];  // derived relations below the node, by relation byte
    int32_t derived;              // relations numbered so far
    uint32_t taken[kMaxDerivedRelations / 32];  // relations whose entries were taken
};

// Empties the registry and gives back its relations' entries. A registry starts
// empty (init_calc_registry) and is reset before it is given up.
void reset_calc_registry(CalcRegistry* registry);
// Makes the registry empty without reading it: only what the words in use and the
// entries taken cover is cleared, not the needed bits past them.
void init_calc_registry(CalcRegistry* registry);

// The next derived relation number (-1, -2, ...); 0 once 128 are numbered.
int16_t next_derived_relation(CalcRegistry* registry);

// Registers column `column` of derived relation `relation` computed by `computed_by`
// (a plain copy of source, else source {-1, 0}). kColumnLinkError outside the registry;
// kServerNoMemory (nothing registered) when the relation's entries cannot be taken.
ResultCode register_calc_column(CalcRegistry* registry, int16_t relation, int16_t column,
                                TypeWord type, int16_t computed_by, int16_t source_relation,
                                int16_t source_column);
// The registered column, or null (unknown, or outside the registry).
const CalcColumn* get_calc_column(const CalcRegistry* registry, int16_t relation, int16_t column);

// The needed-column bits; columns outside the registry are never needed.
bool test_calc_column(const CalcRegistry* registry, int16_t relation, int16_t column);
// False (nothing set) for a column outside the registry.
bool set_calc_column(CalcRegistry* registry, int16_t relation, int16_t column);
void reset_calc_column(CalcRegistry* registry, int16_t relation, int16_t column);
void clear_calc_needed(CalcRegistry* registry);

// Derived relations included below the node being projected.
void set_derived_included(CalcRegistry* registry, int16_t relation);
bool test_derived_included(const CalcRegistry* registry, int16_t relation);
void clear_derived_included(CalcRegistry* registry);

}  // namespace qx

// Dictionary records for the client's tests: typed columns (simple or composite) and
// views whose stored tree is an encoded query in the block.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "datadic/memory/dictionary_layout.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"
#include "tests/datadic/memory/dictionary_builder.h"

namespace qx::test {

// The type part of a column or domain component: a built-in type or a domain.
inline void set_component(MemoryDictionary* m, DicAddress at, TypeWord type, DicAddress domain, int16_t nulls) {
    dic_set_field32(m, at, dic::kCompTypeWord, type);
    dic_set_field32(m, at, dic::kCompDomain, domain);
    dic_set_field16(m, at, dic::kCompSource,
                    static_cast<uint16_t>(domain != 0 ? dic::kSourceDomain
                                          : type != 0 ? dic::kSourceBuiltIn
                                                      : dic::kSourceUnbound));
    dic_set_field16(m, at, dic::kCompNulls, static_cast<uint16_t>(nulls));
}

// A column record (not yet in any table); a composite column lists its components.
inline DicAddress new_column(MemoryDictionary* m, const char* name, uint16_t number, TypeWord type,
                             DicAddress domain, int16_t nulls, std::initializer_list<DicAddress> components = {}) {
    const DicAddress col = dic_alloc(m, dic::kColumnSize + 4 * components.size());
    dic_set_field32(m, col, dic::kColName, dic_store_name(m, name));
    dic_set_field16(m, col, dic::kColNumber, number);
    set_component(m, col + dic::kColType, type, domain, nulls);
    dic_set_field16(m, col, dic::kColComponentCount, static_cast<uint16_t>(components.size()));
    uint32_t i = 0;
    for (DicAddress part : components) dic_set_field32(m, col, dic::kColComponents + 4 * i++, part);
    return col;
}

// A view whose stored tree is q's image in the block (q is released), with the stored
// reference of each column and the tree's computed count.
inline void add_stored_view(MemoryDictionary* m, uint32_t id, const char* owner, const char* name, QueryHeader* q,
                            std::initializer_list<ColumnReference> stored, uint16_t computed,
                            std::initializer_list<DicAddress> columns) {
    TreeImageWriter sizing{nullptr, 0, 0, kDictionaryBase, nullptr};
    uint32_t reference = 0;
    ASSERT_EQ(encode_query_tree(&sizing, q, &reference), 0);
    const DicAddress room = dic_alloc(m, sizing.length + 8);
    const size_t at = (dic_offset(room) + 7) / 8 * 8;
    TreeImageWriter writer{m->block, dic_length(m), at, kDictionaryBase, nullptr};
    ASSERT_EQ(encode_query_tree(&writer, q, &reference), 0);
    release_query_tree(q);
    const DicAddress view = add_object(m, dic::kKindView, id, dic::kViewSize, owner, name);
    dic_set_field32(m, view, dic::kViewQuery, reference);
    dic_set_field16(m, view, dic::kViewValue, computed);
    const DicAddress pairs = dic_alloc(m, 4 * stored.size());
    uint32_t i = 0;
    for (ColumnReference r : stored) {
        dic_set_field16(m, pairs, 4 * i, static_cast<uint16_t>(r.relation));
        dic_set_field16(m, pairs, 4 * i + 2, static_cast<uint16_t>(r.column));
        ++i;
    }
    dic_set_field32(m, view, dic::kViewPairs, pairs);
    const DicAddress array = dic_alloc(m, 4 * columns.size());
    i = 0;
    for (DicAddress c : columns) dic_set_field32(m, array, 4 * i++, c);
    dic_set_field16(m, view, dic::kViewSimpleCount, static_cast<uint16_t>(columns.size()));
    dic_set_field32(m, view, dic::kViewColumns, array);
}

}  // namespace qx::test

// The canonical form of a dictionary for comparisons: every object through both
// orders, field by field, references printed by what they reach (names), never as
// addresses.
#pragma once

#include <sstream>
#include <string>

#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::test {

// "owner.name#word" of the object whose kind part is at `kind_part`; "-" for none.
inline std::string kind_part_text(const MemoryDictionary* d, DicAddress kind_part) {
    if (kind_part == 0) return "-";
    DicAddress head = kind_part - dic::kKindPart;
    return std::string(obj_owner(d, head)) + "." + obj_name(d, head) + "#" +
           std::to_string(obj_word(d, head));
}

inline void print_column(std::ostringstream& out, const MemoryDictionary* d, DicAddress c) {
    out << " col(" << dic_text(d, dic_field32(d, c, dic::kColName)) << " n"
        << dic_field16(d, c, dic::kColNumber) << " t"
        << dic_field32(d, c, dic::kColType + dic::kCompTypeWord) << " s"
        << dic_field16(d, c, dic::kColType + dic::kCompSource) << " null"
        << dic_field16(d, c, dic::kColType + dic::kCompNulls) << " def "
        << kind_part_text(d, dic_field32(d, c, dic::kColDefault));
    for (uint32_t i = 0; i < dic_field16(d, c, dic::kColComponentCount); ++i) {
        DicAddress part = dic_field32(d, c, dic::kColComponents + 4 * i);
        out << " part " << dic_text(d, dic_field32(d, part, dic::kColName));
    }
    out << ")";
}

inline void print_object(std::ostringstream& out, const MemoryDictionary* d, DicAddress o) {
    uint32_t word = obj_word(d, o);
    out << word << " " << obj_owner(d, o) << "." << obj_name(d, o) << " by "
        << dic_field32(d, o, dic::kObjCreator);
    switch (dic::word_kind(word)) {
        case dic::kKindTable: {
            out << " rule " << kind_part_text(d, dic_field32(d, o, dic::kTabRule));
            for (uint32_t i = 0; i < dic_field16(d, o, dic::kTabKeyCount); ++i) {
                DicAddress keys = dic_field32(d, o, dic::kTabKeys);
                out << " key " << kind_part_text(d, dic_field32(d, keys, 4 * i));
            }
            for (uint32_t i = 0; i < dic_field16(d, o, dic::kTabIndexCount); ++i) {
                DicAddress indexes = dic_field32(d, o, dic::kTabIndexes);
                out << " index " << kind_part_text(d, dic_field32(d, indexes, 4 * i));
            }
            uint32_t n = uint32_t{dic_field16(d, o, dic::kTabSimpleCount)} +
                         dic_field16(d, o, dic::kTabCompoundCount);
            for (size_t array : {dic::kTabColumns, dic::kTabColumnsByName}) {
                for (uint32_t i = 0; i < n; ++i) {
                    print_column(out, d, dic_field32(d, dic_field32(d, o, array), 4 * i));
                }
            }
            out << " stat " << dic_field32(d, o, dic::kTabStatEntry);
            break;
        }
        case dic::kKindDefault:
            out << " owner-kind " << dic_field16(d, o, dic::kDefOwnerKind) << " kind "
                << dic_field16(d, o, dic::kDefKind) << " value "
                << dic_field32(d, o, dic::kDefValue);
            break;
        case dic::kKindRule: {
            out << " owner " << kind_part_text(d, dic_field32(d, o, dic::kRuleOwner));
            DicAddress node = dic_field32(d, o, dic::kRuleTree);
            for (int depth = 0; node != 0 && depth < 8; ++depth) {
                out << " node" << dic_field16(d, node, 0);
                node = dic_field16(d, node, 0) == 8 ? dic_field32(d, node, 16) : 0;
            }
            break;
        }
        case dic::kKindKey:
            out << " type " << int{*dic_ptr(d, o + dic::kKeyType)} << " column "
                << dic_field16(d, o, dic::kKeyColumn);
            for (uint32_t i = 0; i < dic_field16(d, o, dic::kKeyRefCount); ++i) {
                out << " ref " << kind_part_text(d, dic_field32(d, o, dic::kKeyRefs + 4 * i));
            }
            break;
        case dic::kKindVariable:
            out << " type " << dic_field32(d, o, dic::kVarType);
            if (dic_field32(d, o, dic::kVarType) == dic::variable_type("Cha")) {
                out << " text " << dic_text(d, dic_field32(d, o, dic::kVarValue));
            } else {
                out << " value " << dic_field32(d, o, dic::kVarValue);
            }
            break;
        default:
            break;
    }
    out << "\n";
}

inline std::string canonical(const MemoryDictionary* d) {
    std::ostringstream out;
    out << "db " << dic_u32(d, dic::kDatabaseId) << " count " << dic_count(d) << " tables "
        << dic_u16(d, dic::kTableCount) << "\n";
    for (uint32_t i = 0; i < dic_count(d); ++i) print_object(out, d, id_order(d)[i]);
    out << "by name:\n";
    for (uint32_t i = 0; i < dic_count(d) && name_order(d)[i] != 0; ++i) {
        print_object(out, d, name_order(d)[i]);
    }
    return out.str();
}

}  // namespace qx::test

// The canonical form of a dictionary for comparisons: every object through both
// orders, field by field, references printed by what they reach (names), never as
// addresses.
//
// The fields only the data server fills are printed as their handles (Handles), as
// what they hold (Contents: a table's row layout and file base name, a "Seq" table's
// bytes, whether a "Uni" sequence is kept, a rule's tree), or not at all (Skip). Index
// and view statistics are never printed: a patched index or view has none. Stored trees are printed only by their first nodes; compare
// them whole by what they hold (tests/datadic/stored_tree_images.h).
#pragma once

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include "common/memory/slot_references.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::test {

// The choice matters to the table, rule and variable branches of print_object; the other kinds
// print the same text whatever it is. Two texts can be compared only when both were made with the
// same value.
enum class ServerFields { Handles, Contents, Skip };

// "owner.name#word" of the object head at `head`; "-" for none.
inline std::string head_text(const MemoryDictionary* d, DicAddress head) {
    // Address 0 stands for no reference, so it is answered before any field of the head is read.
    if (head == 0) return "-";
    return std::string(obj_owner(d, head)) + "." + obj_name(d, head) + "#" +
           std::to_string(obj_word(d, head));
}

// Two lower-case digits per byte in memory order, so the bytes 0x01 0xAB give "01ab". The width
// has to be set again for each byte because a stream forgets it after one output, while the base
// and fill persist. A length of 0 gives an empty string and does not read p.
inline std::string hex_bytes(const uint8_t* p, size_t n) {
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (size_t i = 0; i < n; ++i) out << std::setw(2) << int{p[i]};
    return out.str();
}

// "owner.name#word" of the object whose kind part is at `kind_part`; "-" for none.
inline std::string kind_part_text(const MemoryDictionary* d, DicAddress kind_part) {
    // References to an object's kind part point kKindPart bytes past its head. The test for 0
    // comes before the subtraction, which would otherwise wrap round to a nonzero address that
    // head_text would try to read.
    return kind_part == 0 ? "-" : head_text(d, kind_part - dic::kKindPart);
}

// An MDD_COMPONENT_TYPE: TypeWord, source, NULLs and the domain it reaches.
inline void print_component(std::ostringstream& out, const MemoryDictionary* d, DicAddress c) {
    out << " t" << dic_field32(d, c, dic::kCompTypeWord) << " s" << dic_field16(d, c, dic::kCompSource)
        << " null" << dic_field16(d, c, dic::kCompNulls);
    // The field is read as 16 unsigned bits, so it goes back to signed for the comparison: a
    // constant of -1 would otherwise meet 65535 and not match. The domain reference is printed for
    // this source alone; with another source, a difference in that field does not show in the
    // text.
    if (static_cast<int16_t>(dic_field16(d, c, dic::kCompSource)) == dic::kSourceDomain) {
        out << " dom " << head_text(d, dic_field32(d, c, dic::kCompDomain));
    }
}

// Appends one column in parentheses: name, number, type, default and the names of its component
// columns. Tables and views share it, so a change here alters the text of both.
inline void print_column(std::ostringstream& out, const MemoryDictionary* d, DicAddress c) {
    out << " col(" << dic_text(d, dic_field32(d, c, dic::kColName)) << " n"
        << dic_field16(d, c, dic::kColNumber);
    // The type is embedded in the column record, so its address is the column's own plus an
    // offset, not a reference to follow.
    print_component(out, d, c + dic::kColType);
    out << " def " << kind_part_text(d, dic_field32(d, c, dic::kColDefault));
    // The parts are references to other column records. Only their names are printed, without
    // descending into them, so a column that lists itself cannot cause endless recursion.
    for (uint32_t i = 0; i < dic_field16(d, c, dic::kColComponentCount); ++i) {
        DicAddress part = dic_field32(d, c, dic::kColComponents + 4 * i);
        out << " part " << (part == 0 ? "-" : dic_text(d, dic_field32(d, part, dic::kColName)));
    }
    out << ")";
}

// A table's statistics entry by what it holds: file base name, row size, places.
inline void print_stat_entry(std::ostringstream& out, const MemoryDictionary* d, DicAddress o) {
    const uint8_t* entry = stat_entry(d, dic_field32(d, o, dic::kTabStatEntry));
    // A table with no statistics entry adds nothing, so its text still differs from that of a
    // table that has one.
    if (entry == nullptr) return;
    const uint16_t columns = load_le16(entry + dic::kStatColumnCount);
    // The base name occupies at most the first 8 bytes and needs no closing zero when it fills
    // them, hence the bounded length. The places take 4 bytes a column: three columns give 12
    // bytes, printed as 24 hex digits.
    out << " file " << std::string(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), 8))
        << " row " << load_le16(entry + dic::kStatRowSize) << " places "
        << hex_bytes(entry + dic::kStatColumns, 4 * size_t{columns});
}

inline void print_variable_value(std::ostringstream& out, const MemoryDictionary* d, DicAddress o,
                                 ServerFields server) {
    // Reached for variables other than "Cha". Under Handles the number is printed without being
    // looked up, so it need not name a live slot.
    const uint32_t value = dic_field32(d, o, dic::kVarValue);
    if (server == ServerFields::Handles) {
        out << " value " << value;
        return;
    }
    // The slot is looked up under Contents alone. Skip therefore takes the same silent exit as a
    // slot that holds nothing.
    const void* kept = server == ServerFields::Contents ? get_ptr_for_slot(value) : nullptr;
    if (kept == nullptr) return;
    // A "Seq" slot must reach at least 512 readable bytes, since that many are always dumped. For
    // the other types the text records just that something is held.
    if (dic_field32(d, o, dic::kVarType) == dic::variable_type("Seq")) {
        out << " seq " << hex_bytes(static_cast<const uint8_t*>(kept), 512);
    } else {
        out << " kept";
    }
}

// Writes one object as one line: word, owner, name and creator for each kind, then the fields of
// its kind. An unknown kind gets the common part alone.
inline void print_object(std::ostringstream& out, const MemoryDictionary* d, DicAddress o,
                         ServerFields server = ServerFields::Handles) {
    uint32_t word = obj_word(d, o);
    out << word << " " << obj_owner(d, o) << "." << obj_name(d, o) << " by "
        << dic_field32(d, o, dic::kObjCreator);
    switch (dic::word_kind(word)) {
        case dic::kKindTable: {
            out << " rule " << kind_part_text(d, dic_field32(d, o, dic::kTabRule));
            // Keys and indexes are printed in list order, so two dictionaries that link the same
            // keys in a different order give different texts.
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
            // Both arrays reach the same column records. Printing the columns through each of them
            // exposes a wrong order or entry in one array even when the other is right.
            for (size_t array : {dic::kTabColumns, dic::kTabColumnsByName}) {
                for (uint32_t i = 0; i < n; ++i) {
                    print_column(out, d, dic_field32(d, dic_field32(d, o, array), 4 * i));
                }
            }
            if (server == ServerFields::Handles) out << " stat " << dic_field32(d, o, dic::kTabStatEntry);
            if (server == ServerFields::Contents) print_stat_entry(out, d, o);
            break;
        }
        case dic::kKindDomain: {
            const uint8_t* r = dic_ptr(d, o);
            out << " flags " << hex_bytes(r + dic::kDomSingle, 4) << " seq "
                << dic_field32(d, o, dic::kDomSequence) << " rule "
                << kind_part_text(d, dic_field32(d, o, dic::kDomRule)) << " def "
                << kind_part_text(d, dic_field32(d, o, dic::kDomDefault));
            // A domain's components lie one after another inside its own record, kComponentSize
            // bytes apart, unlike a column's, which are references.
            for (uint32_t i = 0; i < dic_field16(d, o, dic::kDomComponentCount); ++i) {
                out << " part";
                print_component(out, d, o + dic::kDomComponents + dic::kComponentSize * i);
            }
            break;
        }
        case dic::kKindIndex: {
            const uint8_t* r = dic_ptr(d, o);
            out << " kind " << int{r[dic::kIdxKind]} << " options " << int{r[dic::kIdxOption1]} << "/"
                << int{r[dic::kIdxOption2]} << " unique " << int{r[dic::kIdxUnique]} << " target "
                << dic_field32(d, o, dic::kIdxTarget);
            // The table, position and column numbers are printed for kind 1 alone. The break
            // leaves the switch, so the closing newline is still written.
            if (r[dic::kIdxKind] != 1) break;
            out << " table " << dic_field32(d, o, dic::kIdxTableWord) << " at "
                << dic_field16(d, o, dic::kIdxPosition) << " columns";
            for (uint32_t i = 0; i < dic_field16(d, o, dic::kIdxColumnCount); ++i) {
                out << " " << dic_field16(d, o, dic::kIdxColumns + 2 * i);
            }
            break;
        }
        case dic::kKindDefault:
            // The value is dumped as raw bytes up to kDefaultSize. Whatever the record holds
            // beyond that, and the reference to its owner, are not part of the text.
            out << " owner-kind " << dic_field16(d, o, dic::kDefOwnerKind) << " kind "
                << dic_field16(d, o, dic::kDefKind) << " value "
                << hex_bytes(dic_ptr(d, o) + dic::kDefValue, dic::kDefaultSize - dic::kDefValue);
            break;
        case dic::kKindRule: {
            out << " owner " << kind_part_text(d, dic_field32(d, o, dic::kRuleOwner)) << " on "
                << dic_field16(d, o, dic::kRuleOwnerKind);
            if (server == ServerFields::Skip) break;
            DicAddress node = dic_field32(d, o, dic::kRuleTree);
            // Follows just the first operand, at offset 16, and only from nodes of kind 8. A kind
            // 8 node over a kind 1 leaf prints " node8 node1". The limit of 8 steps ends the walk
            // even if the nodes form a ring.
            for (int depth = 0; node != 0 && depth < 8; ++depth) {
                out << " node" << dic_field16(d, node, 0);
                node = dic_field16(d, node, 0) == 8 ? dic_field32(d, node, 16) : 0;
            }
            break;
        }
        case dic::kKindView: {
            const uint32_t n = uint32_t{dic_field16(d, o, dic::kViewSimpleCount)} +
                               dic_field16(d, o, dic::kViewCompoundCount);
            // The stored query is reduced to 1 or 0 for present or absent, so two views whose
            // queries differ in content print alike here. The pairs take 4 bytes for each column,
            // simple and compound together.
            out << " flag " << dic_field16(d, o, dic::kViewFlag) << " value " << dic_field16(d, o, dic::kViewValue)
                << " columns " << dic_field16(d, o, dic::kViewSimpleCount) << "+"
                << dic_field16(d, o, dic::kViewCompoundCount) << " query "
                << (dic_field32(d, o, dic::kViewQuery) != 0) << " pairs "
                << hex_bytes(dic_ptr(d, dic_field32(d, o, dic::kViewPairs)), n == 0 ? 0 : 4 * size_t{n});
            for (uint32_t i = 0; i < n; ++i) {
                const DicAddress column = dic_field32(d, dic_field32(d, o, dic::kViewColumns), 4 * i);
                // Empty entries are passed over without a mark, but the walk goes on to the
                // columns after them.
                if (column != 0) print_column(out, d, column);
            }
            break;
        }
        case dic::kKindKey:
            out << " type " << int{*dic_ptr(d, o + dic::kKeyType)} << " actions "
                << int{*dic_ptr(d, o + dic::kKeyOnDelete)} << "/" << int{*dic_ptr(d, o + dic::kKeyOnUpdate)}
                << " table " << dic_field32(d, o, dic::kKeyTable) << " column "
                << dic_field16(d, o, dic::kKeyColumn);
            // The references stand in the key record itself from kKeyRefs on, 4 bytes each, so
            // there is no separate array to fetch first.
            for (uint32_t i = 0; i < dic_field16(d, o, dic::kKeyRefCount); ++i) {
                out << " ref " << kind_part_text(d, dic_field32(d, o, dic::kKeyRefs + 4 * i));
            }
            break;
        case dic::kKindVariable:
            out << " type " << dic_field32(d, o, dic::kVarType) << " t"
                << dic_field32(d, o, dic::kVarTypeWord);
            // A "Cha" value is the address of a text inside the block, so it is printed as text
            // whatever the server argument says. Other values go through print_variable_value.
            if (dic_field32(d, o, dic::kVarType) == dic::variable_type("Cha")) {
                out << " text " << dic_text(d, dic_field32(d, o, dic::kVarValue));
            } else {
                print_variable_value(out, d, o, server);
            }
            break;
        default:
            break;
    }
    out << "\n";
}

// The header counts come first, then the objects by ID, then the objects by name. Comparing two
// results therefore checks both order arrays as well as the objects.
inline std::string canonical(const MemoryDictionary* d, ServerFields server = ServerFields::Handles) {
    std::ostringstream out;
    out << "db " << dic_u32(d, dic::kDatabaseId) << " count " << dic_count(d) << " tables "
        << dic_u16(d, dic::kTableCount) << " views " << dic_u16(d, dic::kViewCount) << "\n";
    for (uint32_t i = 0; i < dic_count(d); ++i) print_object(out, d, id_order(d)[i], server);
    out << "by name:\n";
    // The name order can hold fewer entries than there are objects; its first zero ends the walk,
    // and count bounds it when there is none.
    for (uint32_t i = 0; i < dic_count(d) && name_order(d)[i] != 0; ++i) {
        print_object(out, d, name_order(d)[i], server);
    }
    return out.str();
}

}  // namespace qx::test

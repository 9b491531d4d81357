// Domains, their components, the row layouts of the tables, and defaults.
#include <algorithm>
#include <cstring>

#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_row_layout.h"
#include "datadic/memory/load/loaders.h"
#include "values/type_word.h"

namespace qx {

namespace {

// Row columns of SysDomains, SysDomainComps and SysDefaults.
enum : int {
    kDomId = 2, kDomPrimaryRow = 3, kDomComponents = 5, kDomType = 6, kDomScale = 7,
    kDomSize = 8, kDomNulls = 9, kDomArithmeticRow = 10, kDomOrderedRow = 11,
    kDomSequenceId = 13,
};
enum : int { kPartDomainId = 2, kPartPosition = 3, kPartType = 4, kPartScale = 5,
             kPartSize = 6, kPartComponentId = 8 };
// The numbers count from 1: stored_length finds the place of kDefValueRow at index kDefValueRow -
// 1.
enum : int { kDefId = 2, kDefOwnerType = 3, kDefOwnerId = 4, kDefColumnNo = 5,
             kDefKindText = 7, kDefValueRow = 8, kDefCounterId = 10 };

// The offset of a component inside its domain object, with index counted from 0. A simple domain
// keeps its own type at index 0.
size_t component_at(uint32_t index) { return dic::kDomComponents + dic::kComponentSize * index; }

// Columns of one owner (table or view) declared with the domain by id get its record.
void link_owner_columns(MemoryDictionary* d, DicAddress owner, DicAddress domain) {
    // Columns are loaded before domains, so until now a column holds only the domain's id. This
    // turns the id into a link once the domain is in the block.
    const bool view = dic::word_kind(obj_word(d, owner)) == dic::kKindView;
    const DicAddress array = dic_field32(d, owner, view ? dic::kViewColumns : dic::kTabColumns);
    // The owner's array lists simple and compound columns together, so both counts make up its
    // length.
    const uint32_t columns = owner_simple_count(d, owner) + owner_compound_count(d, owner);
    const uint32_t id = dic::word_id(obj_word(d, domain));
    for (uint32_t i = 0; array != 0 && i < columns; ++i) {
        const DicAddress column = dic_field32(d, array, 4 * size_t{i});
        const uint32_t type = column + static_cast<uint32_t>(dic::kColType);
        // The source is tested before the id because kCompDomain has two meanings: an id while the
        // column is unbound, an address once bind_column_domain has run. Without that test an
        // address could be mistaken for an equal id.
        if (column == 0 ||
            static_cast<int16_t>(dic_field16(d, type, dic::kCompSource)) != dic::kSourceUnbound ||
            dic_field32(d, type, dic::kCompDomain) != id) {
            continue;
        }
        bind_column_domain(d, column, domain);
    }
}

// Creates the domain, fills in its own type when it has no components, and binds the columns
// waiting for it. Tables, views and columns must be loaded by then.
Result32 load_domain_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const int32_t count = dd::get_int(row, kDomComponents);
    if (count < 0 || count > 255) return kDictionaryLoadFailed;
    // A simple domain still needs one component slot for its type: counts 0 and 1 both give the
    // size component_at(1), a count of 3 gives component_at(3).
    const size_t size = component_at(static_cast<uint32_t>(std::max(count, 1)));
    DicAddress domain = 0;
    const uint32_t id = static_cast<uint32_t>(dd::get_int(row, kDomId));
    if (Result32 result = new_loaded_object(d, dic::kKindDomain, id, size, &domain); result != 0) {
        return result;
    }
    uint8_t* head = dic_ptr(d, domain);
    // Set only when the row declares no components. bind_column_domain relies on it to decide
    // whether there is a type to copy.
    head[dic::kDomSingle] = count == 0 ? 1 : 0;
    head[dic::kDomPrimary] = static_cast<uint8_t>(dd::get_int(row, kDomPrimaryRow));
    head[dic::kDomOrder] = static_cast<uint8_t>(dd::get_int(row, kDomOrderedRow));
    head[dic::kDomArithmetic] = static_cast<uint8_t>(dd::get_int(row, kDomArithmeticRow));
    dic_set_field16(d, domain, dic::kDomComponentCount, static_cast<uint16_t>(count));
    if (count == 0) {
        const DicAddress first = domain + static_cast<uint32_t>(component_at(0));
        dic_set_field32(d, first, dic::kCompTypeWord,
                        row_type_word(dd::get_int(row, kDomType), dd::get_int(row, kDomSize),
                                      dd::get_int(row, kDomScale)));
        dic_set_field16(d, first, dic::kCompSource, dic::kSourceBuiltIn);
        dic_set_field16(d, first, dic::kCompNulls, static_cast<uint16_t>(dd::get_int(row, kDomNulls)));
    }
    if (!dd::is_null(row, kDomSequenceId) && dd::get_int(row, kDomSequenceId) != 0) {
        // Stored as an object word, not an address, because variables are loaded last and the
        // sequence is not in the block yet.
        dic_set_field32(d, domain, dic::kDomSequence,
                        dic::object_word(dic::kKindVariable,
                                         static_cast<uint32_t>(dd::get_int(row, kDomSequenceId))));
    }
    // Goes through all tables and views for each domain, as a domain has no list of the columns
    // that use it.
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        const uint32_t kind = dic::word_kind(obj_word(d, object));
        if (kind == dic::kKindTable || kind == dic::kKindView) link_owner_columns(d, object, domain);
    }
    // From here on a simple domain reports one component, which matches the slot filled above.
    if (count == 0) dic_set_field16(d, domain, dic::kDomComponentCount, 1);
    return 0;
}

// Fills one component slot of a compound domain, either with a built-in type or with a link to
// another domain. All domains are in the block by now, so a link may lead to any of them whatever
// the row order.
Result32 load_domain_part_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const DicAddress domain =
        find_obj_by_ID(d, dic::kKindDomain, static_cast<uint32_t>(dd::get_int(row, kPartDomainId)));
    if (domain == 0) return kUnknownDatabaseObject;
    const int32_t position = dd::get_int(row, kPartPosition);
    // Positions count from 1 and must lie within the count declared by the domain's row, which
    // fixed the size of the object. Position 2 goes to index 1.
    if (position < 1 || position > dic_field16(d, domain, dic::kDomComponentCount)) {
        return kDictionaryLoadFailed;
    }
    const DicAddress part = domain + static_cast<uint32_t>(component_at(static_cast<uint32_t>(position - 1)));
    const int32_t part_domain = dd::get_int(row, kPartComponentId);
    // An id of 0 means that the component's type stands in this row itself.
    if (part_domain == 0) {
        dic_set_field32(d, part, dic::kCompTypeWord,
                        row_type_word(dd::get_int(row, kPartType), dd::get_int(row, kPartSize),
                                      dd::get_int(row, kPartScale)));
        dic_set_field16(d, part, dic::kCompSource, dic::kSourceBuiltIn);
        dic_set_field16(d, part, dic::kCompNulls, 1);
        return 0;
    }
    const DicAddress linked =
        find_obj_by_ID(d, dic::kKindDomain, static_cast<uint32_t>(part_domain));
    if (linked == 0) return kUnknownDatabaseObject;
    const DicAddress linked_first = linked + static_cast<uint32_t>(component_at(0));
    // Only the link is stored; unlike bind_column_domain, this copies no type word. The NULL
    // setting is taken from the linked domain's first component.
    dic_set_field32(d, part, dic::kCompDomain, linked);
    dic_set_field16(d, part, dic::kCompSource, dic::kSourceDomain);
    dic_set_field16(d, part, dic::kCompNulls, dic_field16(d, linked_first, dic::kCompNulls));
    return 0;
}

// The value of a literal default: its NULL word, then the row's bytes, with their u16
// length first for a varchar or varbinary owner.
bool counted_type(TypeWord type) {
    return type_code(type) == kTypeVarchar || type_code(type) == kTypeVarbin;
}
// The value in the row starts with a u16 length. It is capped at 128, so a length of 200 gives
// 128, and a NULL value gives 0.
size_t stored_length(const dd::CatalogueRow* row) {
    if (dd::is_null(row, kDefValueRow)) return 0;
    return std::min<size_t>(load_le16(row->row + row->places[kDefValueRow - 1].value), 128);
}

// Creates a default for a table column or a domain and links the two both ways. The owner's type
// is needed before the object is made, since it decides how many bytes a literal takes.
Result32 load_default_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const int32_t column_no = dd::get_int(row, kDefColumnNo);
    // A column number that is neither NULL nor 0 makes the owner a column of the table owner_id;
    // otherwise owner_id is a domain.
    const bool on_column = !dd::is_null(row, kDefColumnNo) && column_no != 0;
    const uint32_t owner_id = static_cast<uint32_t>(dd::get_int(row, kDefOwnerId));
    DicAddress owner = 0;
    TypeWord type = 0;
    if (on_column) {
        const DicAddress table = find_obj_by_ID(d, dic::kKindTable, owner_id);
        if (table == 0) return kUnknownTable;
        owner = owner_column(d, table, column_no);
        if (owner == 0) return kUnknownTable;
        type = dic_field32(d, owner, dic::kColType + dic::kCompTypeWord);
    } else {
        owner = find_obj_by_ID(d, dic::kKindDomain, owner_id);
        if (owner == 0) return kUnknownDatabaseObject;
        // For a domain the type of its first component decides the form of the literal.
        type = dic_field32(d, owner, component_at(0) + dic::kCompTypeWord);
    }
    char kind_text[4];
    dd::get_text(row, kDefKindText, kind_text, sizeof kind_text);
    // Only the first letter counts, and any other letter gives kind 0.
    const int16_t kind = kind_text[0] == 'U' ? 1 : kind_text[0] == 'N' ? 2
                         : kind_text[0] == 'S' ? 3 : kind_text[0] == 'L' ? 4 : 0;
    const bool null_literal = kind == dic::kDefaultLiteral && dd::is_null(row, kDefValueRow);
    const size_t stored = kind == dic::kDefaultLiteral ? stored_length(row) : 0;
    const bool counted = counted_type(type);
    // With 3 stored bytes a varchar owner needs kDefLiteralHead + 3 + 2, while an owner without a
    // length word needs kDefLiteralHead + 3. Other kinds and a NULL literal need no extra bytes.
    const size_t length =
        kind != dic::kDefaultLiteral || null_literal ? 0 : dic::kDefLiteralHead + stored + (counted ? 2 : 0);
    DicAddress def = 0;
    const uint32_t id = static_cast<uint32_t>(dd::get_int(row, kDefId));
    if (Result32 result = new_loaded_object(d, dic::kKindDefault, id, dic::kDefaultSize + length, &def);
        result != 0) {
        return result;
    }
    dic_set_field16(d, def, dic::kDefOwnerKind, on_column ? 1 : 0);
    dic_set_field16(d, def, dic::kDefKind, static_cast<uint16_t>(kind));
    // The owner's link leads to the default's kind part, not to the start of the object.
    const DicAddress kind_part = def + static_cast<uint32_t>(dic::kKindPart);
    if (on_column) {
        dic_set_field32(d, def, dic::kDefOwner, owner);
        dic_set_field32(d, owner, dic::kColDefault, kind_part);
    } else {
        // A domain is an object, so its link leads to its kind part as well; a column's address is
        // stored as it stands.
        dic_set_field32(d, def, dic::kDefOwner, owner + static_cast<uint32_t>(dic::kKindPart));
        dic_set_field32(d, owner, dic::kDomDefault, kind_part);
    }
    if (kind == dic::kDefaultObject) {
        // The variable is named by its object word, since variables are loaded after defaults.
        dic_set_field32(d, def, dic::kDefValue,
                        dic::object_word(dic::kKindVariable,
                                         static_cast<uint32_t>(dd::get_int(row, kDefCounterId))));
    } else if (null_literal) {
        // A NULL literal is this mark alone; no value bytes were set aside for it.
        dic_set_field32(d, def, dic::kDefValue, 1);
    } else if (length > 0) {
        uint8_t* value = dic_at(d, dic_offset(def) + dic::kDefLiteral);
        if (counted) store_le16(value, static_cast<uint16_t>(stored));
        // The 2 added to the source skips the row's own length word. A counted owner got the
        // capped length from the line above, any other owner gets the bare bytes.
        std::memcpy(value + (counted ? 2 : 0), row->row + row->places[kDefValueRow - 1].value + 2, stored);
    }
    return 0;
}

}  // namespace

// Points a column at its domain and, for a simple domain, copies the type word so that the column
// can be read without following the link.
void bind_column_domain(MemoryDictionary* d, DicAddress column, DicAddress domain) {
    const uint32_t type = column + static_cast<uint32_t>(dic::kColType);
    const DicAddress first = domain + static_cast<uint32_t>(component_at(0));
    dic_set_field32(d, type, dic::kCompDomain, domain);
    dic_set_field16(d, type, dic::kCompSource, dic::kSourceDomain);
    // A compound domain has no single type to copy, so its column keeps only the link.
    if (dic_ptr(d, domain)[dic::kDomSingle] == 0) return;
    dic_set_field32(d, type, dic::kCompTypeWord, dic_field32(d, first, dic::kCompTypeWord));
    // The domain can only forbid NULL, never allow it: a domain with 0 turns a column's 1 into 0,
    // while a domain with 1 leaves a column's 0 as it is.
    if (dic_field16(d, first, dic::kCompNulls) == 0) dic_set_field16(d, type, dic::kCompNulls, 0);
}

Result32 load_sysdomains(MemoryDictionary* dictionary) {
    return load_rows(dictionary, kSysDomains, 3, load_domain_row);
}

Result32 load_syscompdom(MemoryDictionary* dictionary) {
    Result32 result = load_rows(dictionary, kSysDomainComps, 3, load_domain_part_row);
    // Offsets are worked out only after the domains and all component rows are in, because columns
    // get types from their domains.
    return result != 0 ? result : calc_all_col_offsets(dictionary);
}

Result32 calc_all_col_offsets(MemoryDictionary* dictionary) {
    for (uint32_t i = 0; i < dic_count(dictionary); ++i) {
        const DicAddress object = id_order(dictionary)[i];
        // Views, and tables without a statistics entry, get no offsets.
        if (dic::word_kind(obj_word(dictionary, object)) != dic::kKindTable ||
            dic_field32(dictionary, object, dic::kTabStatEntry) == 0) {
            continue;
        }
        if (ResultCode code = calc_col_offsets(dictionary, object); code != 0) return code;
    }
    return 0;
}

Result32 load_sysdefaults(MemoryDictionary* dictionary) {
    // Columns and domains must be loaded before this, as each row looks up its owner and reads the
    // owner's type.
    return load_rows(dictionary, kSysDefaults, 3, load_default_row);
}

}  // namespace qx

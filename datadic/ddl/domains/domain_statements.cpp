/*
 * Creates and drops domains in the system tables and tells whether a domain is still in use. A
 * domain of one component is simple and keeps its type in its SysDomains row; one of 2 to 255 is
 * compound and has a SysDomainComps row for each component. CREATE settles its refusals about
 * components and sequence before the first write. DROP asks for uses and rights first, then
 * removes the rows, the dependent rule and default and the grants, stopping at the first error. It
 * can still read the domain in memory while doing so, because the dispatch updates the memory
 * dictionary afterwards.
 */
#include "datadic/ddl/domains/domain_statements.h"

#include <vector>

#include "common/base/byte_order.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/ddl/domains/default_statements.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/tables/dependent_rule.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/ddl/tables/table_columns.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"
#include "values/type_word.h"

namespace qx::dd {
namespace {

// CREATE DOMAIN body.
constexpr size_t kPrimary = 73;
constexpr size_t kOrdered = 74;
constexpr size_t kNulls = 75;
constexpr size_t kArithmetic = 76;
constexpr size_t kCount = 78;
constexpr size_t kSequence = 80;
constexpr size_t kComponents = 84;
// This is the size in the statement body; dic::kComponentSize is that of a component in the memory
// dictionary, and the two must not be mixed.
constexpr size_t kComponentSize = 8;  // u16 source, u32 TypeWord or the domain's ObjectWord at 4

// SysDomains and SysDomainComps columns.
enum : int {
    kDomType = 1, kDomId = 2, kDomPrimary = 3, kDomComponents = 5, kDomDatatype = 6, kDomScale = 7,
    kDomSize = 8, kDomNulls = 9, kDomArithmetic = 10, kDomOrdered = 11, kDomSequenceType = 12, kDomSequenceId = 13,
};
enum : int { kPartType = 1, kPartId = 2, kPartPosition = 3, kPartDatatype = 4, kPartScale = 5, kPartSize = 6,
             kPartDomainType = 7, kPartDomainId = 8 };

constexpr uint32_t kMaxComponents = 255;

// domain is 0 for a component given as a plain type; then value is a TypeWord. Otherwise value is
// the domain's object word and domain its address in the dictionary.
struct Component {
    int16_t source;
    uint32_t value;
    DicAddress domain;
};

// Fills three neighbouring columns from code on: datatype, scale, size. Both tables keep this
// order, 6 to 8 in SysDomains and 4 to 6 in SysDomainComps, so renumbering either must keep the
// three together.
void put_type(CatalogueRow* r, int code, TypeWord type) {
    put_int(r, code, internal_to_cl1_type(type));
    put_int(r, code + 1, static_cast<int32_t>(type_scale(type)));
    put_int(r, code + 2, internal_type_cl1_size(type));
}

// A simple domain's sequence: an existing "Seq" or "Uni" variable.
bool sequence_known(MemoryDictionary* d, uint32_t word) {
    // Ids are looked up within a kind, so a word of another kind is refused before its id could
    // match some variable.
    if (dic::word_kind(word) != dic::kKindVariable) return false;
    const DicAddress variable = find_obj_by_ID(d, dic::kKindVariable, dic::word_id(word));
    if (variable == 0) return false;
    const uint32_t type = dic_field32(d, variable, dic::kVarType);
    return type == dic::variable_type("Seq") || type == dic::variable_type("Uni");
}

// A column can name its domain in two forms: bound, by the domain's address in the dictionary, or
// unbound, by its id. Both are compared, each with its own source mark, since an address and an id
// may be equal numbers.
bool column_uses(const MemoryDictionary* d, DicAddress column, DicAddress domain, uint32_t id) {
    const DicAddress type = column + static_cast<uint32_t>(dic::kColType);
    const auto source = static_cast<int16_t>(dic_field16(d, type, dic::kCompSource));
    const uint32_t bound = dic_field32(d, type, dic::kCompDomain);
    return (source == dic::kSourceDomain && bound == domain) || (source == dic::kSourceUnbound && bound == id);
}

}  // namespace

Result32 is_domain_used(const OpenDatabaseEntry* entry, uint32_t domain_id) {
    MemoryDictionary* d = entry_dictionary(entry);
    const DicAddress domain = d == nullptr ? 0 : find_obj_by_ID(d, dic::kKindDomain, domain_id);
    if (domain == 0) return object_result(kUnknownDatabaseObject, domain_id);
    // Only simple domains may be components, so for a compound one the search through other
    // domains is skipped and just the table columns count.
    const bool simple = dic_ptr(d, domain)[dic::kDomSingle] != 0;
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        const uint32_t kind = dic::word_kind(obj_word(d, object));
        if (kind == dic::kKindTable) {
            // Simple and compound columns share one array of 4-byte addresses, so the sum covers
            // both: 5 simple and 2 compound columns are read at offsets 0 to 24.
            const uint32_t n = uint32_t{dic_field16(d, object, dic::kTabSimpleCount)} +
                               dic_field16(d, object, dic::kTabCompoundCount);
            const DicAddress array = dic_field32(d, object, dic::kTabColumns);
            for (uint32_t c = 0; c < n; ++c) {
                if (column_uses(d, dic_field32(d, array, 4 * size_t{c}), domain, domain_id)) {
                    return make_result(kDomainInUse);
                }
            }
        } else if (kind == dic::kKindDomain && simple && object != domain && dic_ptr(d, object)[dic::kDomSingle] == 0) {
            for (uint16_t c = 0; c < dic_field16(d, object, dic::kDomComponentCount); ++c) {
                // Components lie inside the domain's own record, one after another, unlike a
                // table's columns, which are reached through an array of addresses.
                const DicAddress part = object + static_cast<uint32_t>(dic::kDomComponents + dic::kComponentSize * c);
                if (static_cast<int16_t>(dic_field16(d, part, dic::kCompSource)) == dic::kSourceDomain &&
                    dic_field32(d, part, dic::kCompDomain) == domain) {
                    return make_result(kDomainInUse);
                }
            }
        }
    }
    return 0;
}

Result32 dd_create_domain(uint8_t* body, size_t length, int) {
    StatementBody reader = statement_reader(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint8_t primary = body_u8(&reader, kPrimary);
    const uint8_t ordered = body_u8(&reader, kOrdered);
    const uint8_t nulls = body_u8(&reader, kNulls);
    const uint8_t arithmetic = body_u8(&reader, kArithmetic);
    const uint16_t count = body_u16(&reader, kCount);
    const uint32_t sequence = body_u32(&reader, kSequence);
    std::vector<Component> parts;
    // Reading stops after 256 components whatever the count says: a count of 300 reads 256 and is
    // refused further down, so a large count cannot make the list grow without bound.
    for (uint16_t i = 0; i < count && i <= kMaxComponents && !reader.bad; ++i) {
        // The second component (i = 1) starts at 92, with its value at 96.
        const size_t at = kComponents + kComponentSize * i;
        parts.push_back({static_cast<int16_t>(body_u16(&reader, at)), body_u32(&reader, at + 4), 0});
    }
    // A body that is too short is refused before the statement is begun.
    if (reader.bad) return make_result(kQueryStructureBad);
    DictionaryStatement s;
    CreateHead head{};
    Result32 result = begin_create(&s, database, &head);
    if (result != 0) return result;
    // A count of 0 must end here, since the code below takes parts[0] of a simple domain for
    // granted.
    if (count < 1 || count > kMaxComponents) return make_result(kQueryStructureBad);
    const bool simple = count == 1;
    for (Component& p : parts) {
        // A plain type needs no lookup; its domain stays 0, which the insert below relies on.
        if (p.source != dic::kSourceDomain) continue;
        // A simple domain is a type.
        if (simple) return make_result(kQueryStructureBad);
        const uint32_t id = dic::word_id(p.value);
        p.domain = dic::word_kind(p.value) == dic::kKindDomain ? find_obj_by_ID(s.dictionary, dic::kKindDomain, id) : 0;
        if (p.domain == 0) return object_result(kUnknownDatabaseObject, id);
        // A component that is itself compound is refused, so domains nest one level deep and the
        // use check need not follow chains.
        if (dic_ptr(s.dictionary, p.domain)[dic::kDomSingle] == 0) return make_result(kQueryStructureBad);
        // The right to use the domain is asked only once it is known to exist and to be simple.
        if (!may_use_domain(s, p.value)) return make_result(kObjectPrivilegeViolation, kReferencePrivilegeRequired);
    }
    // The sequence is checked for a simple domain only, as only its row stores one. The refusal
    // carries the variable kind in place of an id.
    if (simple && sequence != 0 && !sequence_known(s.dictionary, sequence)) {
        return object_result(kUnknownDatabaseObject, dic::kKindVariable);
    }

    int32_t id = 0;
    // The object row comes first because it gives the id that the domain row and the component
    // rows are stored under.
    result = new_object_row(s.dictionary, "Dom", kDomainCounter, head.owner, head.name, head.creator, &id);
    if (result != 0) return result;
    SystemTableAccessor* domains = open_exclusive(s.database, kSysDomains, kSysDomainsError, &result);
    if (domains == nullptr) return result;
    result = insert_fresh_row(domains, [&](CatalogueRow* r) {
        put_text(r, kDomType, "Dom");
        put_int(r, kDomId, id);
        put_int(r, kDomPrimary, primary != 0 ? 1 : 0);
        // A simple domain stores 0, not 1; DROP reads this number back and looks for component
        // rows only when it is above 0.
        put_int(r, kDomComponents, simple ? 0 : count);
        put_int(r, kDomOrdered, ordered != 0 ? 1 : 0);
        // For a compound domain the type, NULL, arithmetic and sequence columns stay unset; the
        // types are in its component rows.
        if (!simple) return;
        put_type(r, kDomDatatype, parts[0].value);
        put_int(r, kDomNulls, nulls != 0 ? 1 : 0);
        put_int(r, kDomArithmetic, arithmetic != 0 ? 1 : 0);
        if (sequence == 0) return;
        put_text(r, kDomSequenceType, "Var");
        put_int(r, kDomSequenceId, static_cast<int32_t>(dic::word_id(sequence)));
    }, kSysDomainsError);
    exit_table(domains);
    if (result == 0 && !simple) {
        SystemTableAccessor* comps = open_exclusive(s.database, kSysDomainComps, kSysDomainsError, &result);
        // The SysDomains table has been left by now, so returning here holds no table open.
        if (comps == nullptr) return result;
        for (size_t i = 0; result == 0 && i < parts.size(); ++i) {
            result = insert_fresh_row(comps, [&](CatalogueRow* r) {
                put_text(r, kPartType, "Dom");
                put_int(r, kPartId, id);
                // Positions count from 1, and DROP rebuilds the keys from 1 to the stored count,
                // so there must be no gaps.
                put_int(r, kPartPosition, static_cast<int32_t>(i + 1));
                if (parts[i].domain == 0) {
                    put_type(r, kPartDatatype, parts[i].value);
                    return;
                }
                // The row of a component given as a domain holds that domain's type as well as its
                // id, so the type can be read from the row alone.
                put_type(r, kPartDatatype, domain_type(s.dictionary, parts[i].domain));
                put_text(r, kPartDomainType, "Dom");
                put_int(r, kPartDomainId, static_cast<int32_t>(dic::word_id(parts[i].value)));
            }, kSysDomainsError);
        }
        exit_table(comps);
    }
    if (result != 0) return result;
    return answer_new_object(s, id);
}

Result32 dd_drop_domain(uint8_t* body, size_t length, int) {
    DictionaryStatement s;
    uint32_t word = 0;
    Result32 result = begin_single_drop(body, length, &s, &word);
    if (result != 0) return result;
    const uint32_t id = dic::word_id(word);
    if (dic::word_kind(word) != dic::kKindDomain) return object_result(kUnknownDatabaseObject, id);
    // Existence and use come before rights: a domain in use is refused as such even to a user who
    // may not change it.
    result = is_domain_used(s.entry, id);
    DicAddress domain = 0;
    // Also fills in the domain's address, which the rule and default steps below need.
    if (result == 0) result = check_change_right(s, word, &domain);
    if (result != 0) return result;
    const auto own = static_cast<int32_t>(id);
    result = drop_object_row(s.dictionary, "Dom", own);
    if (result != 0) return result;
    SystemTableAccessor* domains = open_exclusive(s.database, kSysDomains, kSysDomainsError, &result);
    if (domains == nullptr) return result;
    int32_t components = 0;
    // The component count is taken from the row while it is being deleted, as it cannot be read
    // from the table afterwards.
    result = delete_keyed_row(domains, RowKey{}.i32(own), kSysDomainsError,
                              [&](const CatalogueRow& row) { components = get_int(&row, kDomComponents); });
    exit_table(domains);
    if (result == 0 && components > 0) {
        SystemTableAccessor* comps = open_exclusive(s.database, kSysDomainComps, kSysDomainsError, &result);
        if (comps == nullptr) return result;
        // One keyed delete for each position: domain 12 with 3 components deletes the keys (12,
        // 1), (12, 2) and (12, 3).
        for (int32_t p = 1; result == 0 && p <= components; ++p) {
            result = delete_keyed_row(comps, RowKey{}.i32(own).i16(p), kSysDomainsError);
        }
        exit_table(comps);
    }
    // The domain holds the address of a part inside the rule, kKindPart bytes past its head. The
    // removal expects the head, hence the subtraction; the default below is handled alike. A 0
    // means none and must be tested before subtracting.
    const DicAddress rule = dic_field32(s.dictionary, domain, dic::kDomRule);
    if (result == 0 && rule != 0) result = drop_dependent_rule(s.dictionary, rule - static_cast<uint32_t>(dic::kKindPart));
    const DicAddress def = dic_field32(s.dictionary, domain, dic::kDomDefault);
    if (result == 0 && def != 0) result = drop_dependent_default(s.dictionary, def - static_cast<uint32_t>(dic::kKindPart));
    if (result == 0) result = injected_write();
    // Grants are found by the whole object word, kind and id, not by the bare id used as the key
    // of the rows above.
    if (result == 0) result = dd_drop_object_grants(s.database, word);
    return result;
}

}  // namespace qx::dd

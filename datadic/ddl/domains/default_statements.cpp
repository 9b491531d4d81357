/*
 * Writes and deletes the system-table rows of defaults. CREATE reads the body into one struct,
 * then settles sizes, owner, rights and the variable of a serial default before its first write;
 * the SysObjects row comes first because it yields the id under which the SysDefaults row is
 * stored. DROP checks the object and the right to change it, then uses the same removal as the
 * drop of a domain, which deletes the two rows in the opposite order. The memory dictionary
 * follows later, in the dispatch.
 */
#include "datadic/ddl/domains/default_statements.h"

#include <vector>

#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"
#include "values/type_word.h"

namespace qx::dd {
namespace {

// CREATE DEFAULT body.
constexpr size_t kType = 72;
constexpr size_t kOwnerKind = 76;
constexpr size_t kKind = 78;
constexpr size_t kOwnerWord = 80;
constexpr size_t kColumn = 84;
constexpr size_t kText = 88;         // reference to the text
// One offset with two readings: the variable's object word for a serial default, the NULL flag
// byte for a literal.
constexpr size_t kCounterOrNull = 92;
constexpr size_t kLiteral = 96;

constexpr size_t kMaxText = 512;
constexpr size_t kMaxLiteral = 128;

// SysDefaults columns.
enum : int { kDefType = 1, kDefId = 2, kDefOwnerType = 3, kDefOwnerId = 4, kDefColumnNo = 5, kDefText = 6,
             kDefKind = 7, kDefValue = 8, kDefCounterType = 9, kDefCounterId = 10 };

// Indexed by the body's kind less 1: kind 1 is "Usr", kind 4 is "Lit".
constexpr const char* kKindTexts[] = {"Usr", "Now", "Ser", "Lit"};

// Puts the excess into the secondary code, capped at 32767 so that it stays positive in 16 bits. A
// text of 600 characters gives 88; one of 40000 is 39488 over and gives 32767.
Result32 too_large(ResultCode code, size_t over) {
    return make_result(code, static_cast<ResultCode>(over > 0x7FFF ? 0x7FFF : over));
}

// The fields are copied out of the body, so the checks and the row insert no longer depend on the
// reader. counter has a meaning for a serial default only, null_literal and literal for a literal
// only.
struct DefaultBody {
    TypeWord type = 0;
    uint16_t owner_kind = 0;
    uint16_t kind = 0;
    uint32_t owner = 0;
    int16_t column = 0;
    std::vector<uint8_t> text;
    uint32_t counter = 0;
    bool null_literal = false;
    std::vector<uint8_t> literal;
};

// The body's fields; the text up to its NUL. Checks of sizes come after.
bool read_default(StatementBody* b, DefaultBody* d) {
    d->type = body_u32(b, kType);
    d->owner_kind = body_u16(b, kOwnerKind);
    d->kind = body_u16(b, kKind);
    d->owner = body_u32(b, kOwnerWord);
    d->column = body_i16(b, kColumn);
    // The text lies elsewhere in the body, at the place its reference gives. It is collected
    // whole, even past the limit, because the refusal reports by how much it is too long.
    size_t at = body_record(b, kText, 1);
    while (!b->bad) {
        const uint8_t c = body_u8_at(b, at++);
        // A read past the end sets bad, and the byte it returned must not be added to the text.
        if (c == 0 || b->bad) break;
        d->text.push_back(c);
    }
    if (d->kind == dic::kDefaultObject) d->counter = body_u32(b, kCounterOrNull);
    if (d->kind == dic::kDefaultLiteral) {
        d->null_literal = body_u8(b, kCounterOrNull) != 0;
        // Variable-length types carry a u16 count before their bytes, the others take the length
        // from the type word. A varchar of 5 bytes is read from offsets 98 to 102, a 4-byte fixed
        // type from 96 to 99.
        const bool counted = type_code(d->type) == kTypeVarchar || type_code(d->type) == kTypeVarbin;
        const size_t n = counted ? body_u16(b, kLiteral) : type_length(d->type);
        const size_t from = kLiteral + (counted ? 2 : 0);
        for (size_t i = 0; !d->null_literal && i < n && !b->bad; ++i) d->literal.push_back(body_u8(b, from + i));
    }
    return !b->bad;
}

// The owner's head (domain or table) and, for a column, the column; refusals.
Result32 find_owner(const DictionaryStatement& s, const DefaultBody& d, DicAddress* head, DicAddress* column) {
    // The owner kind and the kind inside the owner's object word must agree; a table's word sent
    // with owner kind 0 is refused as an unknown object.
    const uint32_t kind = d.owner_kind == 0 ? dic::kKindDomain : dic::kKindTable;
    const uint32_t id = dic::word_id(d.owner);
    *head = dic::word_kind(d.owner) == kind ? find_obj_by_ID(s.dictionary, kind, id) : 0;
    if (*head == 0) return object_result(kUnknownDatabaseObject, id);
    *column = kind == dic::kKindTable ? owner_column(s.dictionary, *head, d.column) : 0;
    if (kind == dic::kKindTable && *column == 0) return make_result(kIntegrityColumnNotFound);
    // Domains and columns keep their default's address in different fields; nonzero means that the
    // owner already has one.
    const DicAddress existing = kind == dic::kKindTable ? dic_field32(s.dictionary, *column, dic::kColDefault)
                                                        : dic_field32(s.dictionary, *head, dic::kDomDefault);
    return existing != 0 ? make_result(kObjectExists) : 0;
}

}  // namespace

Result32 dd_create_default(uint8_t* body, size_t length, int) {
    StatementBody reader{};
    DictionaryStatement s;
    CreateHead head{};
    Result32 result = begin_user_create(body, length, &reader, &s, &head);
    if (result != 0) return result;
    DefaultBody d;
    // The kind's range is checked here because it later indexes kKindTexts.
    if (!read_default(&reader, &d) || d.owner_kind > 1 || d.kind < 1 || d.kind > 4) {
        return make_result(kQueryStructureBad);
    }
    if (d.text.size() > kMaxText) return too_large(kStatementTextTooLarge, d.text.size() - kMaxText);
    if (d.literal.size() > kMaxLiteral) return too_large(kStatementImageTooLarge, d.literal.size() - kMaxLiteral);
    DicAddress owner = 0;
    DicAddress column = 0;
    result = find_owner(s, d, &owner, &column);
    // A default changes what the owner's inserts do: its creator or the DBA byte.
    if (result == 0) result = check_change_right(s, obj_word(s.dictionary, owner), &owner);
    if (result != 0) return result;
    // The word must be a variable's and the variable must exist; the kind is compared first, so an
    // equal id of another kind of object is not accepted.
    if (d.kind == dic::kDefaultObject &&
        (dic::word_kind(d.counter) != dic::kKindVariable ||
         find_obj_by_ID(s.dictionary, dic::kKindVariable, dic::word_id(d.counter)) == 0)) {
        return object_result(kUnknownDatabaseObject, dic::kKindVariable);
    }

    int32_t id = 0;
    // From here on rows are written. A later failure just returns its code and leaves undoing this
    // row to the statement's transaction.
    result = new_object_row(s.dictionary, "Def", kDefaultCounter, head.owner, head.name, head.creator, &id);
    if (result != 0) return result;
    SystemTableAccessor* defaults = open_exclusive(s.database, kSysDefaults, kSysDefaultsError, &result);
    if (defaults == nullptr) return result;
    result = insert_fresh_row(defaults, [&](CatalogueRow* r) {
        put_text(r, kDefType, "Def");
        put_int(r, kDefId, id);
        put_text(r, kDefOwnerType, d.owner_kind == 0 ? "Dom" : "Tab");
        put_int(r, kDefOwnerId, static_cast<int32_t>(dic::word_id(d.owner)));
        // For a domain the column number is left unset, which is how its row gets a NULL there.
        if (d.owner_kind != 0) put_int(r, kDefColumnNo, d.column);
        put_bytes(r, kDefText, d.text.data(), d.text.size());
        put_text(r, kDefKind, kKindTexts[d.kind - 1]);
        if (d.kind == dic::kDefaultObject) {
            put_text(r, kDefCounterType, "Var");
            put_int(r, kDefCounterId, static_cast<int32_t>(dic::word_id(d.counter)));
        }
        // A NULL literal writes no value, so its row differs from that of an empty literal.
        if (d.kind == dic::kDefaultLiteral && !d.null_literal) put_bytes(r, kDefValue, d.literal.data(), d.literal.size());
    }, kSysDefaultsError);
    // The table is left before the result is looked at, so a failed insert does not keep it open.
    exit_table(defaults);
    if (result != 0) return result;
    return answer_new_object(s, id);
}

Result32 dd_drop_default(uint8_t* body, size_t length, int) {
    DictionaryStatement s;
    uint32_t word = 0;
    Result32 result = begin_single_drop(body, length, &s, &word);
    if (result != 0) return result;
    if (dic::word_kind(word) != dic::kKindDefault) return object_result(kUnknownDatabaseObject, dic::word_id(word));
    DicAddress def = 0;
    result = check_change_right(s, word, &def);
    // The unknown-object refusal is composed anew so that it carries the id from the statement.
    if (result_primary(result) == kUnknownDatabaseObject) return object_result(kUnknownDatabaseObject, dic::word_id(word));
    return result != 0 ? result : drop_dependent_default(s.dictionary, def);
}

Result32 drop_dependent_default(const MemoryDictionary* dictionary, DicAddress def) {
    // The database id comes from the dictionary itself, so a caller needs no statement at hand,
    // just the default's head address.
    const auto database = static_cast<int32_t>(dic_u32(dictionary, dic::kDatabaseId));
    const auto id = static_cast<int32_t>(dic::word_id(obj_word(dictionary, def)));
    Result32 error = 0;
    SystemTableAccessor* defaults = open_exclusive(database, kSysDefaults, kSysDefaultsError, &error);
    if (defaults == nullptr) return error;
    error = delete_keyed_row(defaults, RowKey{}.i32(id), kSysDefaultsError);
    exit_table(defaults);
    // The SysObjects row is deleted only after the SysDefaults row went without error.
    return error != 0 ? error : drop_object_row(dictionary, "Def", id);
}

}  // namespace qx::dd

/*
 * Adds and removes rules in the catalogue. On create, the statement body is decoded into a
 * RuleBody whose offsets are later applied to the statement's bytes. The sizes, the owner and the
 * expression are then checked, and after that two rows are written, the SysObjects row first
 * because it yields the id that the SysRules row carries. On drop, the rule is looked up, the
 * right to change its owner is checked and the removal is handed to the dependent-rule step. All
 * refusals of a create's content come before its first write.
 */
#include "datadic/ddl/views_rules/rules.h"

#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/tables/dependent_rule.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/ddl/views_rules/stored_trees.h"
#include "datadic/ddl/views_rules/view_rule_steps.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::dd {
namespace {

constexpr int kExclusive = 5;

// CREATE RULE body.
constexpr size_t kOwnerKind = 72;         // u16: 0 a domain, 1 a table
constexpr size_t kOwnerWord = 76;         // u32 ObjectWord
constexpr size_t kExpressionLength = 80;  // u32
constexpr size_t kExpression = 84;        // reference; its value is the stored base address
constexpr size_t kText = 88;              // reference to the zero-terminated text

constexpr size_t kMaxText = 1024;
// Counts the four lead bytes too, so the longest expression accepted is 1020 bytes.
constexpr size_t kMaxImage = 1024;
constexpr size_t kImageLead = 4;  // the base address

// SysRules columns.
enum : int { kRType = 1, kRId, kROwnerType, kROwnerId, kRText, kRImage };

// The expression and the text are kept as offsets into the statement, not as pointers; `base` is
// the raw value of the expression's reference field.
struct RuleBody {
    int32_t database = 0;
    uint16_t owner_kind = 0;
    uint32_t owner = 0;
    uint32_t length = 0;
    size_t expression = 0;  // statement offset
    uint32_t base = 0;
    size_t text = 0;
    size_t text_length = 0;
};

bool read_rule(uint8_t* body, size_t length, RuleBody* r) {
    StatementBody reader = statement_reader(body, length);
    r->database = body_i32(&reader, 0);
    r->owner_kind = body_u16(&reader, kOwnerKind);
    r->owner = body_u32(&reader, kOwnerWord);
    r->length = body_u32(&reader, kExpressionLength);
    // The same field is read twice: here as the plain number to be stored, and next as a reference
    // resolved to an offset. The length has to be read before that, since it sizes the record.
    r->base = body_u32(&reader, kExpression);
    r->expression = body_record(&reader, kExpression, r->length);
    r->text = body_text(&reader, kText, &r->text_length);
    // The reader remembers a bad read, so one test after the last field covers them all. An empty
    // expression is refused here as well.
    return !reader.bad && r->length > 0;
}

// Invariants 2 and 3 for the owner of the word: 0 with the owner, or the refusal.
Result32 check_owner(const DictionaryStatement& s, uint32_t word, bool on_table, DicAddress* owner) {
    const uint32_t kind = on_table ? dic::kKindTable : dic::kKindDomain;
    const uint32_t id = dic::word_id(word);
    *owner = dic::word_kind(word) == kind ? find_obj_by_ID(s.dictionary, kind, id) : 0;
    // A word whose kind disagrees with the owner kind, such as a domain's word sent with owner
    // kind 1, gets the same refusal as an id that is not found.
    if (*owner == 0) return make_result(kUnknownDatabaseObject, static_cast<ResultCode>(id));
    return check_change_right(s, word, owner);
}

Result32 insert_rule_row(int32_t database, int32_t id, const RuleBody& r, const uint8_t* statement) {
    std::vector<uint8_t> image(kImageLead + r.length);
    // A base of 0x00123456 is stored as the bytes 56 34 12 00.
    store_le16(&image[0], static_cast<uint16_t>(r.base & 0xFFFFu));
    store_le16(&image[2], static_cast<uint16_t>(r.base >> 16));
    std::memcpy(&image[kImageLead], statement + r.expression, r.length);
    Result32 error = 0;
    SystemTableAccessor* rules = init_table(database, kSysRules, kExclusive, &error);
    if (rules == nullptr) return with_table_code(error, kSysRulesError);
    clear_row(rules);
    CatalogueRow row;
    bind_catalogue_row(&row, kSysRules, table_row_buffer(rules));
    put_text(&row, kRType, "Rule");
    put_int(&row, kRId, id);
    put_text(&row, kROwnerType, r.owner_kind == 1 ? "Tab" : "Dom");
    // Only the id part of the word is stored; the kind is carried by the owner type column.
    put_int(&row, kROwnerId, static_cast<int32_t>(dic::word_id(r.owner)));
    put_bytes(&row, kRText, statement + r.text, r.text_length);
    put_bytes(&row, kRImage, image.data(), image.size());
    // A nonzero result here takes the place of the insert, and the table is still closed below.
    error = injected_write();
    if (error == 0) error = new_row(rules);
    exit_table(rules);
    return error == 0 ? 0 : with_table_code(error, kSysRulesError);
}

}  // namespace

Result32 dd_create_rule(uint8_t* body, size_t length, int) {
    RuleBody r;
    if (!read_rule(body, length, &r)) return make_result(kQueryStructureBad);
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, r.database);
    if (result != 0) return result;
    if (r.text_length > kMaxText) return over_limit(kStatementTextTooLarge, r.text_length, kMaxText);
    // An expression of 1020 bytes makes an image of 1024 and passes; one of 1021 makes 1025 and is
    // refused with an excess of 1.
    const size_t image = size_t{r.length} + kImageLead;
    if (image > kMaxImage) return over_limit(kStatementImageTooLarge, image, kMaxImage);
    // Without this test a kind of 2 would be handled as a domain, both in the owner lookup and in
    // the stored row.
    if (r.owner_kind > 1) return make_result(kQueryStructureBad);
    CreateHead head{};
    if ((result = check_create_head(&s, &head)) != 0) return result;
    const bool on_table = r.owner_kind == 1;
    DicAddress owner = 0;
    if ((result = check_owner(s, r.owner, on_table, &owner)) != 0) return result;
    if (dic_field32(s.dictionary, owner, on_table ? dic::kTabRule : dic::kDomRule) != 0) {
        return make_result(kObjectExists);
    }
    // Checked against the same base that goes into the image, and before any row exists. The
    // statement's own bytes stay unchanged for the insert.
    result = check_stored_tree(StoredTree::kExpression, s.statement() + r.expression, r.length, r.base);
    if (result != 0) return result;
    int32_t id = 0;
    result = new_object_row(s.dictionary, "Rule", kRuleCounter, head.owner, head.name, head.creator, &id);
    if (result == 0) result = insert_rule_row(s.database, id, r, s.statement());
    if (result != 0) return result;
    // Both rows are written by now; an answer that cannot be built still fails the statement.
    return answer_created(s.request, id) ? 0 : make_result(kServerNoMemory);
}

Result32 dd_drop_rule(uint8_t* body, size_t length, int) {
    DictionaryStatement s;
    uint32_t id = 0;
    DicAddress rule = 0;
    Result32 result = begin_drop(body, length, dic::kKindRule, false, &s, &id, &rule);
    if (result != 0) return result;
    // Tested ahead of the rights, so no right of the session lets a system rule be dropped.
    if (is_system_object(s.database, id)) return make_result(kOperationNotAllowed);
    // Invariant 3: the owner's rights; a rule whose owner is not linked, the rule's own.
    const DicAddress owner_part = dic_field32(s.dictionary, rule, dic::kRuleOwner);
    // The link points kKindPart bytes into the owner's entry; subtracting that gives the address
    // from which the owner's word is read.
    const uint32_t owner_word = owner_part != 0 ? obj_word(s.dictionary, owner_part - static_cast<uint32_t>(dic::kKindPart))
                                                : dic::object_word(dic::kKindRule, id);
    // Filled by the check but not used afterwards; only the result matters here.
    DicAddress checked = 0;
    if ((result = check_change_right(s, owner_word, &checked)) != 0) return result;
    return drop_dependent_rule(s.dictionary, rule);
}

}  // namespace qx::dd

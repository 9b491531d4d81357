// CREATE and DROP of views and rules: the objects that carry a stored tree.
#include <cstring>
#include <vector>

#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_services.h"
#include "datadic/memory/load/loaders.h"
#include "datadic/memory/patch/patches.h"
#include "datadic/memory/rule_preparation.h"

namespace qx {

namespace {

// CREATE VIEW body.
constexpr size_t kViewFlagField = 72;
constexpr size_t kViewQueryLength = 76;
constexpr size_t kViewQueryField = 80;
constexpr size_t kViewValueField = 88;
constexpr size_t kViewColumnCount = 90;
constexpr size_t kViewPairsField = 92;
// From here the body holds one four-byte reference per column, so column i's descriptor is named
// at 96 + 4 * i.
constexpr size_t kViewDescriptors = 96;
// Column descriptor of a view.
constexpr size_t kDescName = 4;
constexpr size_t kDescSource = 36;
constexpr size_t kDescType = 40;
constexpr size_t kDescNulls = 44;
constexpr size_t kDescComponents = 46;
// The two-byte component positions start here, so this is also the size of the descriptor's fixed
// part, which is checked as one record.
constexpr size_t kDescComponentIndexes = 48;
// CREATE RULE body.
constexpr size_t kRuleOwnerKindField = 72;
constexpr size_t kRuleOwnerField = 76;
constexpr size_t kRuleLength = 80;
constexpr size_t kRuleExpression = 84;

constexpr uint32_t kMaxViews = INT16_MAX;

// One column descriptor copied out of the body, so that the whole statement is checked before the
// block changes. An empty component list marks a simple column, a filled one a compound column.
struct ViewColumn {
    char name[dic::kNameMax + 1] = {};
    int16_t source = 0;
    uint32_t type = 0;
    int16_t nulls = 0;
    std::vector<uint16_t> components;  // positions in the descriptor list
};

// Rounds up to a multiple of 4: 10 becomes 12, and 12 stays 12.
size_t round4(size_t n) { return (n + 3) & ~size_t{3}; }

// Rules and their owners point at each other's kind part, not at the object's start.
// dd_mem_drop_rule subtracts the same distance to get back.
DicAddress kind_part(DicAddress head) { return head + static_cast<uint32_t>(dic::kKindPart); }

// The missing domain's id travels as the secondary code beside the main one.
Result32 unknown_domain(uint32_t word) {
    return make_result(kUnknownDatabaseObject, static_cast<ResultCode>(dic::word_id(word)));
}

// A stored tree's pieces lie at multiples of 8: its place in the block, or 0.
constexpr size_t kTreeAlignment = 8;
// Asks for 8 bytes more than the tree needs and rounds the address up: 20 becomes 24, and 24
// stays. Rounding skips at most 7 bytes, so the length still fits behind the result.
DicAddress alloc_tree(MemoryDictionary* d, size_t length) {
    const DicAddress at = dic_alloc(d, length + kTreeAlignment);
    return at == 0 ? 0 : static_cast<DicAddress>((at + kTreeAlignment - 1) / kTreeAlignment * kTreeAlignment);
}

using TreeWalker = int16_t (*)(uint8_t* tree, size_t length, uint32_t old_address,
                               uint32_t new_address);

// Copies the stored tree at statement offset `from` to the block's piece at `tree`;
// its references move from the address it had in the statement to the block's.
ResultCode copy_stored_tree(PatchInput* in, TreeWalker walker, size_t from, uint32_t length,
                            DicAddress tree) {
    // The caller must already have checked length bytes at `from` with body_record, since the copy
    // below has no bounds test of its own.
    uint8_t* copy = dic_ptr(in->dictionary, tree);
    std::memcpy(copy, in->body.bytes + from, length);
    // The tree's old address is the recorded address plus its statement offset: base 0x1000 and
    // offset 200 give 0x10C8. The walker works on the copy, so the received statement is left as
    // it was.
    return walker(copy, length, in->body.base + static_cast<uint32_t>(from), tree);
}

}  // namespace

// Works in three stages: read and check the body, reserve space and look up the domains, then
// build the view and its columns. The view is entered only once its fields, column records and
// counts are filled in, and the dictionary's view count rises last.
Result32 dd_mem_add_view(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    StatementBody* body = &in->body;
    const CreateHead head = read_create_head(body);
    const uint16_t flag = body_u16(body, kViewFlagField);
    const uint32_t query_length = body_u32(body, kViewQueryLength);
    const size_t query = body_record(body, kViewQueryField, query_length);
    const uint16_t value = body_u16(body, kViewValueField);
    const uint16_t count = body_u16(body, kViewColumnCount);
    // With no columns the pairs reference is not read at all, so a zero there does not make the
    // body bad.
    const size_t pairs = count == 0 ? 0 : body_record(body, kViewPairsField, 4 * size_t{count});
    std::vector<ViewColumn> columns(count);
    for (size_t i = 0; i < count && !body->bad; ++i) {
        // When the record is bad, `at` is 0, but the flag is set as well, so the reads below give
        // zeros and the loop ends.
        const size_t at = body_record(body, kViewDescriptors + 4 * i, kDescComponentIndexes);
        ViewColumn& c = columns[i];
        body_name_at(body, at + kDescName, c.name);
        c.source = static_cast<int16_t>(body_u16_at(body, at + kDescSource));
        c.type = body_u32_at(body, at + kDescType);
        c.nulls = static_cast<int16_t>(body_u16_at(body, at + kDescNulls));
        const uint16_t parts = body_u16_at(body, at + kDescComponents);
        for (size_t p = 0; p < parts && !body->bad; ++p) {
            const uint16_t index = body_u16_at(body, at + kDescComponentIndexes + 2 * p);
            // Positions index the records vector later, so one at or past the column count makes
            // the whole body bad.
            if (index >= count) body->bad = true;
            c.components.push_back(index);
        }
    }
    if (body->bad || query_length == 0) return kQueryStructureBad;
    // Without the walker the tree's references could not be moved to the block, so the view is
    // refused before anything is allocated.
    if (DictionaryByteOrderPoint::current().adjust_query == nullptr) return kServerNotImplemented;
    uint32_t id = 0;
    if (!answer_new_id(in, &id)) return kBadServerReply;
    // Tested early so that a full dictionary is refused before the view is built; raise_count
    // tests the same limit again at the end.
    if (dic_u16(d, dic::kViewCount) >= kMaxViews) return kDictionaryNoMemory;
    // The 8 bytes per column cover two arrays of four-byte entries, the pair copy and the column
    // addresses. The tree's share includes the spare bytes alloc_tree asks for.
    size_t reserve = 8 * size_t{count} + 128 + round4(query_length) + kTreeAlignment;
    for (const ViewColumn& c : columns) reserve += 56 + 4 * c.components.size();
    if (ResultCode code = dic_expand(d, reserve); code != 0) return code;
    std::vector<DicAddress> domains(count, 0);
    for (size_t i = 0; i < count; ++i) {
        // A one-component column gets no record below, so its domain is not looked up and cannot
        // fail the statement.
        if (columns[i].source != dic::kSourceDomain || columns[i].components.size() == 1) continue;
        domains[i] = find_obj_by_ID(d, dic::kKindDomain, dic::word_id(columns[i].type));
        // All domains are resolved before the view object is allocated, so an unknown one leaves
        // no half-built view behind.
        if (domains[i] == 0) return unknown_domain(columns[i].type);
    }
    const DicAddress view = new_patch_object(in, dic::kKindView, id, dic::kViewSize, head);
    // Each step runs only if the one before it gave an address, so a failure anywhere ends as a
    // zero array and one test covers all four.
    const DicAddress tree = view == 0 ? 0 : alloc_tree(d, query_length);
    const DicAddress pair_copy = tree == 0 ? 0 : dic_alloc(d, 4 * size_t{count});
    const DicAddress array = pair_copy == 0 ? 0 : dic_alloc(d, 4 * size_t{count} + 24);
    if (array == 0) return kDictionaryBlockNoMemory;
    if (ResultCode code = copy_stored_tree(in, dictionary_adjust_query, query, query_length, tree); code != 0) {
        return code;
    }
    if (count > 0) std::memcpy(dic_ptr(d, pair_copy), body->bytes + pairs, 4 * size_t{count});
    dic_set_field32(d, view, dic::kViewQuery, tree);
    dic_set_field16(d, view, dic::kViewFlag, flag);
    dic_set_field16(d, view, dic::kViewValue, value);
    dic_set_field32(d, view, dic::kViewPairs, pair_copy);
    dic_set_field32(d, view, dic::kViewColumns, array);
    std::vector<DicAddress> records(count, 0);
    uint16_t simple = 0, compound = 0, numbered = 0;
    for (size_t i = 0; i < count; ++i) {
        // Counted ahead of the record loop because that loop skips one-component columns, which
        // still belong in this total.
        if (!columns[i].components.empty()) ++compound;
    }
    // Simple columns 1, 2, ... first; then compound ones of two or more components
    // from 256. A one-component column is counted compound but gets no record.
    for (bool second : {false, true}) {
        for (size_t i = 0; i < count; ++i) {
            const ViewColumn& c = columns[i];
            // The first pass skips columns with components; the second skips those without any and
            // those with just one.
            if (c.components.empty() == second || (second && c.components.size() < 2)) continue;
            const DicAddress column = dic_alloc(d, dic::kColumnSize + 4 * c.components.size());
            const DicAddress name = column == 0 ? 0 : dic_store_name(d, c.name);
            if (name == 0) return kDictionaryBlockNoMemory;
            // For simple A, compound B of A and C, then simple C, the numbers are A 1, C 2 and B
            // 256.
            const int16_t number = second ? static_cast<int16_t>(256 + numbered++) : static_cast<int16_t>(++simple);
            dic_set_field32(d, column, dic::kColName, name);
            dic_set_field16(d, column, dic::kColNumber, static_cast<uint16_t>(number));
            dic_set_field16(d, column, dic::kColComponentCount, static_cast<uint16_t>(c.components.size()));
            dic_set_field16(d, column, dic::kColType + dic::kCompNulls, static_cast<uint16_t>(c.nulls));
            // A domain found earlier supplies the type. Otherwise a simple column takes the
            // built-in type word of its descriptor, while a compound one gets no type word here.
            if (domains[i] != 0) {
                bind_column_domain(d, column, domains[i]);
            } else if (!second) {
                dic_set_field16(d, column, dic::kColType + dic::kCompSource, dic::kSourceBuiltIn);
                dic_set_field32(d, column, dic::kColType + dic::kCompTypeWord, c.type);
            }
            for (size_t p = 0; p < c.components.size(); ++p) {
                // Simple columns were all recorded in the first pass, so a compound column finds
                // their addresses even when they stand after it in the statement.
                dic_set_field32(d, column, dic::kColComponents + 4 * p, records[c.components[p]]);
            }
            records[i] = column;
            // Compound columns follow the simple ones without a gap. With two simple columns,
            // numbers 1 and 2 take slots 0 and 1, and 256 takes slot 2. This relies on `simple`
            // being final before the second pass.
            const size_t slot = second ? simple + static_cast<size_t>(number - 256) : static_cast<size_t>(number - 1);
            dic_set_field32(d, array, 4 * slot, column);
        }
    }
    dic_set_field16(d, view, dic::kViewSimpleCount, simple);
    dic_set_field16(d, view, dic::kViewCompoundCount, compound);
    if (Result32 result = enter_object(d, view); result != 0) return result;
    return raise_count(d, dic::kViewCount, kMaxViews);
}

// Checks the expression on every connection but stores it only on the data server; a client's rule
// gets its head and owner links without a tree.
Result32 dd_mem_add_rule(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    StatementBody* body = &in->body;
    const CreateHead head = read_create_head(body);
    const bool on_table = body_i16(body, kRuleOwnerKindField) == 1;
    const uint32_t owner_word = body_u32(body, kRuleOwnerField);
    const uint32_t length = body_u32(body, kRuleLength);
    const size_t expression = body_record(body, kRuleExpression, length);
    if (body->bad || length == 0) return kQueryStructureBad;
    uint32_t id = 0;
    if (!answer_new_id(in, &id)) return kBadServerReply;
    // Only the data server keeps the expression tree, which comms' walker moves.
    if (in->data_server && DictionaryByteOrderPoint::current().adjust_expr == nullptr) {
        return kServerNotImplemented;
    }
    // A client stores no tree, so it reserves nothing for one.
    const size_t tree_size = in->data_server ? round4(length) + kTreeAlignment : 0;
    if (ResultCode code = dic_expand(d, dic::kRuleSize + kNamesReserve + tree_size); code != 0) return code;
    const uint32_t kind = on_table ? dic::kKindTable : dic::kKindDomain;
    const DicAddress owner =
        dic::word_kind(owner_word) == kind ? find_obj_by_ID(d, kind, dic::word_id(owner_word)) : 0;
    // An owner word whose kind disagrees with the owner kind field is treated like an unknown id,
    // so a rule never links to the wrong kind of object.
    if (owner == 0) return make_result(kUnknownDatabaseObject, static_cast<ResultCode>(dic::word_id(owner_word)));
    const DicAddress rule = new_patch_object(in, dic::kKindRule, id, dic::kRuleSize, head);
    const DicAddress tree = rule == 0 || !in->data_server ? 0 : alloc_tree(d, length);
    // A zero tree is normal for a client and a failed allocation only on the data server, hence
    // the separate tests.
    if (rule == 0 || (in->data_server && tree == 0)) return kDictionaryBlockNoMemory;
    if (tree != 0) {
        if (ResultCode code = copy_stored_tree(in, dictionary_adjust_expr, expression, length, tree);
            code != 0) {
            return code;
        }
        dic_set_field32(d, rule, dic::kRuleTree, tree);
    }
    dic_set_field16(d, rule, dic::kRuleOwnerKind, on_table ? 1 : 0);
    // The link is kept both ways: the rule names its owner, and the owner's rule field names the
    // rule, so that dropping the rule can clear it.
    dic_set_field32(d, rule, dic::kRuleOwner, kind_part(owner));
    dic_set_field32(d, owner, on_table ? dic::kTabRule : dic::kDomRule, kind_part(rule));
    if (Result32 result = enter_object(d, rule); result != 0) return result;
    // The variables are prepared after the rule is entered, and a failure there becomes the result
    // of the whole patch.
    return tree != 0 ? prep_rule_expression_vars(d, rule, tree) : 0;
}

// Handles the words in order and stops at the first that fails; rules removed before it stay
// removed.
Result32 dd_mem_drop_rule(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    uint32_t count = 0;
    size_t first = 0;
    if (!drop_words(in, &count, &first)) return kQueryStructureBad;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = body_u32(&in->body, first + 4 * size_t{i});
        const DicAddress rule = dic::word_kind(word) == dic::kKindRule
                                    ? find_obj_by_ID(d, dic::kKindRule, dic::word_id(word))
                                    : 0;
        if (rule == 0) return kUnknownDatabaseObject;
        const DicAddress owner = dic_field32(d, rule, dic::kRuleOwner);
        // The owner is read from the rule's record, so its field must be cleared before the rule
        // is removed. A zero owner means there is no link to undo.
        if (owner != 0) {
            const bool on_table = dic_field16(d, rule, dic::kRuleOwnerKind) == 1;
            dic_set_field32(d, owner - static_cast<uint32_t>(dic::kKindPart),
                            on_table ? dic::kTabRule : dic::kDomRule, 0);
        }
        if (ResultCode code = remove_object_from(d, dic::kKindRule, dic::word_id(word)); code != 0) return code;
    }
    return 0;
}

Result32 dd_mem_drop_view(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    uint32_t count = 0;
    size_t first = 0;
    if (!drop_words(in, &count, &first)) return kQueryStructureBad;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = body_u32(&in->body, first + 4 * size_t{i});
        // The kind is tested first, so a word of another kind never reaches the removal. Unlike in
        // dd_mem_drop_rule, a failed removal is reported as an unknown object whatever its code.
        if (dic::word_kind(word) != dic::kKindView ||
            remove_object_from(d, dic::kKindView, dic::word_id(word)) != 0) {
            return kUnknownDatabaseObject;
        }
        // Lowered once for each view removed, so the count stays in step even when a later word
        // ends the loop.
        lower_count(d, dic::kViewCount);
    }
    return 0;
}

}  // namespace qx

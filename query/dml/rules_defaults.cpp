// Completing a row with its defaults and checking it against the table's rules.
//
// 1. set_default runs once per row before test_rule_integrity; the first failure stops
//    the statement and nothing is stored (the row stays partly completed).
// 2. The table rule is checked before any column; then each column in order: its
//    indicator, then its domain's rule bound to that column alone.
// 3. Rules are bound to the row they read through a RuleBinding of the statement; a
//    statement binds again only when that row's address changes.
// 4. A rule whose outcome is not known (maybe, unknowable, NULL) holds; only false
//    fails.
// 5. A serial value drawn under row locks is committed in the second transaction
//    before the row is stored, so a rolled-back INSERT leaves a gap; the user's
//    transaction is current again whatever the draw gave.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base/calc_error.h"
#include "common/base/codes.h"
#include "common/time/clock.h"
#include "isam/blobs/blob_store.h"
#include "isam/hooks/block_context.h"
#include "query/columns/projection_work.h"
#include "query/dml/dml.h"
#include "query/dml/table_rules.h"
#include "query/eval/expression_binding.h"
#include "query/eval/expression_eval.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "query/tree/tree_decoder.h"
#include "trans/logical/logical_log.h"
#include "values/blob_reference.h"
#include "values/conversion_matrix.h"
#include "values/truth_value.h"

namespace qx {

namespace {

constexpr size_t kUserNameSize = 64;

// Types whose value begins with a two-byte length, as do_literal_default reads and writes them.
bool counted(uint32_t code) {
    return code == kTypeVarbin || code == kTypeVarchar;
}

// A conversion's warning (positive) counts as success.
ResultCode conversion_result(int32_t code) {
    return code > 0 ? ResultCode{0} : static_cast<ResultCode>(code);
}

// The column's own default wins over its domain's. Null means that neither exists, or that the
// table has no description for this column.
const ColumnDefault* column_default(const TableRules* rules, uint16_t c) {
    if (rules == nullptr || c >= rules->column_count) return nullptr;
    const ColumnRules& column = rules->columns[c];
    if (column.column_default.kind != kDefaultNone) return &column.column_default;
    if (column.domain_default.kind != kDefaultNone) return &column.domain_default;
    return nullptr;
}

// Replaces the blob reference in the row with the one insert_blob leaves behind. The work is done
// on a local copy, so a failure leaves the row's reference as it was.
ResultCode permanent_blob(ServerProcess* process, DmlState* state, const StoredColumn& column, uint8_t* row) {
    BlobReference reference{};
    std::memcpy(reference.bytes, row + column.value_offset, sizeof reference.bytes);
    const int32_t database = state->target->database;
    // The id comes from the row, so it is accepted only if this process created that blob in the
    // target's database.
    if (!blob_created(process, static_cast<uint32_t>(database), blob_ref_id(reference))) return kAccessDenied;
    const ResultCode code = insert_blob(block_transaction(), &reference, database);
    if (code != 0) return code;
    std::memcpy(row + column.value_offset, reference.bytes, sizeof reference.bytes);
    return 0;
}

ResultCode rule_column(void* relation, ColumnReference column, ColumnPlace* out);

// Ties expression binding to a RuleBinding: each column variable is resolved by rule_column, which
// gets the binding back as its relation.
BindingSource rule_source(RuleBinding* binding) {
    BindingSource source;
    source.relation = binding;
    source.locate_column = rule_column;
    return source;
}

// A domain rule reads the column being checked whatever column its variables name.
ResultCode rule_column(void* relation, ColumnReference column, ColumnPlace* out) {
    const auto* binding = static_cast<const RuleBinding*>(relation);
    const DmlState* state = binding->state;
    // Column numbers start at 1, and 0 means that a table rule is being bound. With
    // binding->column at 3, a variable that names column 1 is still placed on column 3.
    return place_target_column(state, binding->row, binding->column != 0 ? binding->column : column.column, out);
}

// Kinds a rule may hold: column variables, literals, value lists, operators,
// conversions and composites.
ResultCode check_rule_kinds(ExpressionNode* root) {
    // Walks the tree with its own stack, so a deeply nested rule does not use up the thread's call
    // stack.
    std::vector<ExpressionNode*> stack{root};
    while (!stack.empty()) {
        ExpressionNode* node = stack.back();
        stack.pop_back();
        // Catches an empty root as well as a missing operand, so the later binding does not meet a
        // null node here.
        if (node == nullptr) return kColumnLinkError;
        switch (node->kind) {
            case kExprColumn:
            case kExprLiteral:
            case kExprValueList:
                break;
            case kExprOperator: {
                auto* op = as<OperatorNode>(node);
                // The operator word says how many operands there should be, and room how many the
                // node can hold; the smaller bounds the reads from operands.
                const uint32_t n = std::min<uint32_t>(op_operands(op->word), op->room);
                // Pushed last to first, so operand 0 is popped first and the leftmost unsuitable
                // node decides the error.
                for (uint32_t i = n; i-- > 0;) stack.push_back(op->operands[i]);
                break;
            }
            case kExprConversion:
                stack.push_back(as<ConversionNode>(node)->operand);
                break;
            case kExprComposite: {
                auto* composite = as<CompositeNode>(node);
                for (uint16_t i = composite->count; i-- > 0;) stack.push_back(composite->elements[i]);
                break;
            }
            default:
                return kRuleNotImplemented;
        }
    }
    return 0;
}

ResultCode decode_rule(const StoredRule& rule, ExpressionNode** out) {
    *out = nullptr;
    // A rule with no bytes is not an error: the null left in *out is what later code tests to
    // learn that there is no rule.
    if (rule.bytes == nullptr) return 0;
    return decode_stored_expression_tree(TreeImage{rule.bytes, rule.length, rule.base}, out);
}

// Binds every rule of the statement to `row` (invariant 3).
ResultCode bind_rules(DmlState* state, RuleState* rules, uint8_t* row) {
    // The bound variables point into the row buffer, so a new row placed at the same address is
    // read without binding again.
    if (rules->bound_row == row) return 0;
    // Cleared before any linking, so that a failure halfway does not leave the row marked as bound
    // and the next call starts over.
    rules->bound_row = nullptr;
    RuleBinding* binding = &rules->binding;
    binding->state = state;
    binding->row = row;
    binding->column = 0;
    if (rules->table_rule != nullptr) {
        const ResultCode code = link_rule_expression_columns(rules->table_rule, binding);
        if (code != 0) return code;
    }
    for (uint16_t c = 0; c < state->columns && rules->domain_rules != nullptr; ++c) {
        if (rules->domain_rules[c] == nullptr) continue;
        // Set before linking, because rule_column reads it while the variables of this column's
        // rule are being placed.
        binding->column = static_cast<uint16_t>(c + 1);
        const ResultCode code = link_rule_expression_columns(rules->domain_rules[c], binding);
        if (code != 0) return code;
    }
    binding->column = 0;
    rules->bound_row = row;
    return 0;
}

// 0 holds (true or unknown, invariant 4), 1 false, -1 no result.
int rule_outcome(ExpressionNode* rule) {
    uint8_t indicator = 0;
    // Cleared so that an error left by an earlier calculation is not reported as this rule's.
    calc_error = 0;
    const uint8_t* truth = evaluate_expr_node(rule, &indicator);
    if (truth == nullptr) return -1;
    return indicator == 0 && truth[0] == kFalse ? 1 : 0;
}

}  // namespace

ResultCode link_rule_column_bind_var(ColumnNode* node, RuleBinding* binding) {
    return prep_column_bind_var(node, rule_source(binding));
}

// The kinds are checked over the whole tree first, so a rule holding an unsupported node is
// refused before any of its variables is bound.
ResultCode link_rule_expression_columns(ExpressionNode* expression, RuleBinding* binding) {
    const ResultCode code = check_rule_kinds(expression);
    if (code != 0) return code;
    return prep_expression(expression, rule_source(binding));
}

// Stops at the first failure; the expressions before it stay bound.
ResultCode link_rule_expression_array(uint16_t count, ExpressionNode** expressions, RuleBinding* binding) {
    for (uint16_t i = 0; i < count; ++i) {
        const ResultCode code = link_rule_expression_columns(expressions[i], binding);
        if (code != 0) return code;
    }
    return 0;
}

// Fetches and decodes the table's rules once for the statement. Nothing is bound yet, since no row
// exists: bind_rules does that when test_rule_integrity sees the first one.
ResultCode prep_table_rules(DmlState* state) {
    state->rules = RuleState{};
    const TableColumnsSource& source = table_columns_source();
    // Without a source of rules the state stays empty: columns left out become NULL, and only the
    // null checks remain.
    if (source.rules == nullptr) return 0;
    const QueryTableEntry entry{static_cast<uint32_t>(state->target->database), state->target->object};
    TableRules described{};
    ResultCode code = source.rules(source.context, entry, &described);
    if (code != 0) return code;
    // Descriptions, layout and domain rules are all indexed by the same column number, so
    // differing counts would pair a column with another's rule.
    if (described.columns != nullptr && described.column_count != state->columns) return kColumnLinkError;
    RuleState& rules = state->rules;
    // The description is copied to the arena because set_default still needs it after this local
    // has gone.
    rules.described = described.columns != nullptr ? arena_array<TableRules>(1) : nullptr;
    if (rules.described != nullptr) *rules.described = described;
    code = decode_rule(described.table_rule, &rules.table_rule);
    for (uint16_t c = 0; code == 0 && described.columns != nullptr && c < described.column_count; ++c) {
        if (described.columns[c].domain_rule.bytes == nullptr) continue;
        // Allocated at the first domain rule found, so a null array means that no column has one.
        // Columns without a rule rely on their entry being null from the start.
        if (rules.domain_rules == nullptr) {
            rules.domain_rules = arena_array<ExpressionNode*>(state->columns);
            if (rules.domain_rules == nullptr) return kServerNoMemory;
        }
        code = decode_rule(described.columns[c].domain_rule, &rules.domain_rules[c]);
    }
    return code;
}

// ---- Defaults -------------------------------------------------------------------------

ResultCode do_literal_default(TypeWord type, uint8_t* indicator, uint8_t* value, const ColumnDefault& literal) {
    const uint32_t code = type_code(type);
    const uint32_t length = type_length(type);
    const uint32_t readable = literal.value != nullptr ? literal.length : 0;
    // Fixed-length values take as many bytes as both sides have, and zeros fill the rest: a 3-byte
    // literal in a 5-byte column ends with two zero bytes.
    if (code == kTypeBin || code == kTypeChar || (code >= kTypeTime && code <= kTypeDecimal)) {
        const uint32_t n = std::min(length, readable);
        if (n > 0) std::memcpy(value, literal.value, n);
        std::memset(value + n, 0, length - n);
    } else if (counted(code)) {
        if (length < 2) return kBadDefaultType;
        const uint32_t stored = readable >= 2 ? load_le16(literal.value) : 0;
        // The smallest of the length the literal claims, the bytes it really has and the room in
        // the column. A claimed length of 10 in an 8-byte literal, for a 6-byte column, gives
        // min(10, 6, 4) = 4.
        const uint32_t n = std::min({stored, readable >= 2 ? readable - 2 : 0u, length - 2});
        std::memset(value, 0, length);
        store_le16(value, static_cast<uint16_t>(n));
        if (n > 0) std::memcpy(value + 2, literal.value + 2, n);
    } else {
        return kBadDefaultType;
    }
    *indicator = 0;
    return 0;
}

ResultCode get_current_user(TypeWord type, uint8_t* indicator, uint8_t* value, ServerProcess*) {
    // Type codes up to kTypeVarchar receive the login name; the types above receive the user's
    // number, converted from an integer.
    if (type_code(type) <= kTypeVarchar) {
        char name[kUserNameSize] = {};
        login_name(name, sizeof name);
        // The length includes the terminating zero, so a name of four letters is passed as 5.
        const TypeWord text = make_type_word(kTypeCstring, 0, static_cast<uint32_t>(std::strlen(name) + 1));
        return conversion_result(convert(type, indicator, value, text, nullptr, name));
    }
    int32_t number = user_number();
    return conversion_result(convert(type, indicator, value, make_type_word(kTypeInt, 0, 4), nullptr, &number));
}

ResultCode do_now_default(TypeWord type, uint8_t* indicator, uint8_t* value) {
    const uint32_t code = type_code(type);
    // The length test keeps the copy inside the column. A time or date column too short for the
    // full structure falls through to the conversion at the end, like the other types.
    if (code == kTypeTime && type_length(type) >= sizeof(Time)) {
        Time now{};
        bksgettime(&now);
        std::memcpy(value, &now, sizeof now);
        *indicator = 0;
        return 0;
    }
    if (code == kTypeDate && type_length(type) >= sizeof(Date)) {
        Date today{};
        bksgetdate(&today);
        std::memcpy(value, &today, sizeof today);
        *indicator = 0;
        return 0;
    }
    DateTime now{};
    get_datetime(&now);
    return conversion_result(
        convert(type, indicator, value, make_type_word(kTypeDatetime, 0, sizeof now), nullptr, &now));
}

// Draws the next number of the sequence and converts it to the column's type. The conversion comes
// after the draw is finished, so if it fails under row locks the number is already used up.
ResultCode do_serial_default(ServerProcess* process, const QueryObject* counters, TypeWord type,
                             uint8_t* indicator, uint8_t* value, uint32_t sequence_id) {
    if (counters == nullptr) return kServerNotImplemented;
    int32_t drawn = 0;
    ResultCode code = 0;
    if ((process->flags & kProcRowLocking) != 0) {
        int begun = 0;
        code = system_trans(process, &begun);
        if (code == 0) code = draw_serial(counters, static_cast<int32_t>(sequence_id), &drawn, false);
        if (code == 0) code = commit_current_second(process);
        // Called on success and failure alike. After a commit it only switches back to the user's
        // transaction; after a failed draw it also rolls the second one back, unless the draw has
        // to wait.
        code = leave_second(process, code);
    } else {
        code = draw_serial(counters, static_cast<int32_t>(sequence_id), &drawn, true);
    }
    if (code != 0) return code;
    return conversion_result(convert(type, indicator, value, make_type_word(kTypeInt, 0, 4), nullptr, &drawn));
}

ResultCode set_default(ServerProcess* process, uint8_t* row) {
    DmlState* state = dml_state(process);
    const TableRules* rules = state->rules.described;
    // The counters are the second entry of the table set. Their absence matters only when a column
    // really asks for a serial value, which then fails in do_serial_default.
    const QueryObject* counters = state->set->count > 1 ? &state->set->entries[1] : nullptr;
    for (uint16_t c = 0; c < state->columns; ++c) {
        const StoredColumn& column = state->layout[c];
        uint8_t* indicator = row + column.indicator_offset;
        uint8_t* value = row + column.value_offset;
        const uint32_t length = type_length(column.type);
        // A blob column that was given a value needs no default, but its reference has to be made
        // permanent before the row is stored.
        if (*indicator == 0 && is_blob(type_code(column.type))) {
            const ResultCode code = permanent_blob(process, state, column, row);
            if (code != 0) return code;
            continue;
        }
        // Indicator 3 marks a column still waiting for its default. Other columns, including those
        // set to NULL explicitly, keep what they have.
        if (*indicator != 3) continue;
        const ColumnDefault* d = column_default(rules, c);
        ResultCode code = 0;
        switch (d != nullptr ? d->kind : kDefaultNone) {
            case kDefaultNone:
                *indicator = 1;
                // The same form of NULL that test_rule_integrity gives to stored rows: indicator 1
                // and value bytes of 1.
                std::memset(value, 1, length);
                break;
            case kDefaultUser:
                code = get_current_user(column.type, indicator, value, process);
                break;
            case kDefaultNow:
                code = do_now_default(column.type, indicator, value);
                break;
            case kDefaultSerial:
                // The sequence id sits above the low 12 bits of serial: 0x5003 selects sequence 5.
                code = do_serial_default(process, counters, column.type, indicator, value, d->serial >> 12);
                break;
            case kDefaultLiteral:
                // A literal default may itself be NULL. Its indicator is copied as it is, and
                // test_rule_integrity later brings it to the stored form.
                if (d->indicator != 0) {
                    *indicator = d->indicator;
                    std::memset(value, d->indicator, length);
                } else {
                    code = do_literal_default(column.type, indicator, value, *d);
                }
                break;
            default:
                break;
        }
        if (code != 0) return code;
    }
    return 0;
}

// ---- Rules ------------------------------------------------------------------------------

ResultCode test_rule_integrity(ServerProcess* process, uint8_t* row) {
    DmlState* state = dml_state(process);
    RuleState* rules = &state->rules;
    // Tables without any rule skip the binding but still go through the null checks and the final
    // pass below.
    if (rules->table_rule != nullptr || rules->domain_rules != nullptr) {
        const ResultCode code = bind_rules(state, rules, row);
        if (code != 0) return code;
    }
    if (rules->table_rule != nullptr) {
        const int outcome = rule_outcome(rules->table_rule);
        // A calculation error raised inside the rule is more exact than the general code, so it
        // goes first.
        if (outcome < 0) return calc_error != 0 ? calc_error : kRuleEvaluateError;
        if (outcome > 0) return kRuleViolation;
    }
    const uint8_t* allowed = state->nulls_allowed;
    for (uint16_t c = 0; c < state->columns; ++c) {
        const StoredColumn& column = state->layout[c];
        const uint8_t indicator = row[column.indicator_offset];
        // Indicators run from 0 to 3; a higher one is refused before the row can be stored.
        if (indicator > 3) return kNullInNotNullColumn;
        // A null nulls_allowed array switches this check off. Otherwise a 0 entry refuses a NULL
        // before the column's domain rule is evaluated.
        if (indicator != 0 && allowed != nullptr && allowed[c] == 0) return kNullInNotNullColumn;
        if (rules->domain_rules == nullptr || rules->domain_rules[c] == nullptr) continue;
        const int outcome = rule_outcome(rules->domain_rules[c]);
        if (outcome < 0) return kRuleEvaluateError;
        if (outcome > 0) return kRuleViolation;
    }
    // Stored NULLs are indicator 1 with value bytes 1, so that they sort together.
    for (uint16_t c = 0; c < state->columns; ++c) {
        const StoredColumn& column = state->layout[c];
        if (row[column.indicator_offset] == 0) continue;
        // Brings indicators 2 and 3 to 1 as well. This pass must follow all the rules, because
        // they read this same row and have to see the indicators as they were given.
        row[column.indicator_offset] = 1;
        std::memset(row + column.value_offset, 1, type_length(column.type));
    }
    return 0;
}

}  // namespace qx

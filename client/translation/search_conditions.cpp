#include "client/translation/search_conditions.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/rewriting/outer_pairs.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/translation/builtin_typing.h"
#include "client/translation/host_inputs.h"
#include "client/translation/expression_builders.h"
#include "client/translation/query_specs.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/object_names.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_operands.h"
#include "values/truth_value.h"
#include "dal/vm/type_keywords.h"
#include "query/process/result_description.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_copy.h"
#include "query/tree/node_storage.h"
#include "values/token_stream.h"

namespace qx::translate {

namespace {

constexpr OperatorWord kAnd = 0x101A0000;
constexpr OperatorWord kOr = 0x081A0000;
constexpr OperatorWord kNot = 0x20190000;
constexpr OperatorWord kCodeMask = 0x1Fu << 27;

OperatorWord with_code(OperatorWord word, uint32_t code) {
    return (word & ~kCodeMask) | (code << 27);
}


bool is_comparison_token(uint8_t c) {
    return c == kUnitGreater || c == kUnitLess || c == kUnitEqual || c == kUnitEqualEqual ||
           c == kUnitNotEqual || c == kUnitGreaterEqual || c == kUnitLessEqual ||
           c == kUnitLeftOuter || c == kUnitRightOuter || c == kUnitFullOuter;
}
bool written_outer(uint8_t c) {
    return c == kUnitLeftOuter || c == kUnitRightOuter || c == kUnitFullOuter;
}

ExpressionNode* raise(int16_t code, ExpressionNode* a = nullptr, ExpressionNode* b = nullptr) {
    drop_expression(a);
    drop_expression(b);
    if (code != kOk) vm::i_error(code);
    return nullptr;
}

bool supplies(const TableNode* t, int16_t relation);

// The TableNode of the current scope a column node of this level names (a base table,
// a derived table or a merged view).
TableNode* table_of_column(const ExpressionNode* node) {
    const int16_t relation = as<ColumnNode>(node)->column.relation;
    QueryScope* scope = current_scope();
    if (scope == nullptr) return nullptr;
    for (TableNode* t = scope->first; t != nullptr; t = t->next)
        if (supplies(t, relation)) return t;
    return nullptr;
}

// The one table whose columns an operand reads (a column, or arithmetic and
// conversions over columns of that table and literals), or null.
bool one_table(const ExpressionNode* node, TableNode** table) {
    if (node == nullptr) return false;
    switch (node->kind) {
        case kExprLiteral: return true;
        case kExprColumn: {
            TableNode* t = table_of_column(node);
            if (t == nullptr || (*table != nullptr && *table != t)) return false;
            *table = t;
            return true;
        }
        case kExprConversion: return one_table(as<ConversionNode>(node)->operand, table);
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < op_operands(op->word); ++i)
                if (!one_table(op->operands[i], table)) return false;
            return true;
        }
        default: return false;
    }
}

TableNode* table_of(const ExpressionNode* node) {
    TableNode* table = nullptr;
    return one_table(node, &table) ? table : nullptr;
}

OperatorWord mirrored(OperatorWord word, bool outer_written) {
    switch (op_code(word)) {
        case 1: return with_code(word, 2);
        case 2: return with_code(word, 1);
        case 12: return with_code(word, 13);
        case 13: return with_code(word, 12);
        case 4: return outer_written ? with_code(word, 5) : word;
        case 5: return outer_written ? with_code(word, 4) : word;
        default: return word;
    }
}

// In the ON condition of a LEFT (RIGHT) join, a comparison between the two joined
// tables has the preserved table's operand first (second); a table joined before the
// join counts as its left one.
void orient(const SearchContext* context, OperatorWord* word, ExpressionNode** left,
            ExpressionNode** right, bool outer_written) {
    if ((context->mode != 1 && context->mode != 2) || context->left == nullptr) return;
    TableNode* a = table_of(*left);
    TableNode* b = table_of(*right);
    if (a == nullptr || b == nullptr || a == b) return;
    // the other side of the join: left, or a table joined before it
    const auto kept = [context](const TableNode* t) {
        if (t == context->left) return true;
        for (int16_t i = 0; i < context->earlier_count; ++i)
            if (context->earlier[i] == t) return true;
        return false;
    };
    const bool swap = a == context->right && kept(b);
    if (!swap) return;
    std::swap(*left, *right);
    *word = mirrored(*word, outer_written);
}

ExpressionNode* embedded_value(SearchContext* context);
ExpressionNode* name_primary(SearchContext* context);
bool reads_column(const ExpressionNode* node, const TableNode* t);
bool of_literals(const ExpressionNode* node);

// The operands of a comparison, BETWEEN or LIKE in an outer join's ON read no column:
// they compare no table, and written with an outer code they would be read as a
// NULL-extended side's (a NULL operand as holding), so they take the plain one.
bool over_constants(std::initializer_list<const ExpressionNode*> operands) {
    for (const ExpressionNode* operand : operands)
        if (reads_column(operand, nullptr)) return false;
    return true;
}

}  // namespace

bool is_type_token(uint8_t c) {
    switch (c) {
        case kUnitBoolean:
        case kUnitSmallint:
        case kUnitInteger:
        case kUnitTinyint:
        case kUnitSmfloat:
        case kUnitFloat:
        case kUnitReal10:
        case kUnitReal12:
        case kUnitDate:
        case kUnitTime:
        case kUnitTimestamp:
        case kUnitChar:
        case kUnitVarchar:
        case kUnitBinary:
        case kUnitVarbinary:
        case kUnitUnicode:
        case kUnitDecimal:
        case kUnitMoney:
        case kUnitLongchar:
        case kUnitLongbin:
        case kUnitObjname:
            return true;
        default:
            return false;
    }
}

int which_operation(int mode, uint8_t token, OperatorWord* word) {
    OperatorWord w = 0;
    switch (token) {
        case kUnitGreater: w = 0x08120000; break;
        case kUnitLess: w = 0x10120000; break;
        case kUnitEqual:
        case kUnitEqualEqual: w = 0x18120000; break;
        case kUnitNotEqual: w = 0x18920000; break;
        case kUnitGreaterEqual: w = 0x10920000; break;
        case kUnitLessEqual: w = 0x08920000; break;
        case kUnitLeftOuter: w = 0x20120000; break;
        case kUnitRightOuter: w = 0x28120000; break;
        case kUnitFullOuter: w = 0x30120000; break;
        default: vm::i_error(kOuterJoinMismatch); return 0;
    }
    if ((token == kUnitLeftOuter && (mode == 2 || mode == 3)) ||
        (token == kUnitRightOuter && (mode == 1 || mode == 3)) ||
        (token == kUnitFullOuter && mode == 3)) {
        vm::i_error(kOuterJoinMismatch);
        return 0;
    }
    if (mode >= 1 && mode <= 3) {
        const uint32_t code = op_code(w);
        if (code == 3) w = with_code(w, static_cast<uint32_t>(3 + mode));
        else if (code == 1 || code == 2) w = with_code(w, code + 11);
    }
    *word = w;
    return 1;
}

namespace {

// A MAYBE anywhere in the tree (left under NOT, or as an operand of a comparison).
bool holds_maybe(const ExpressionNode* node) {
    if (is_maybe_literal(node)) return true;
    if (node == nullptr || node->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(node);
    for (uint32_t i = 0; i < operand_count(op); ++i)
        if (holds_maybe(op->operands[i])) return true;
    return false;
}

// Whether the condition may have the truth value `truth` (kTrue or kFalse), by
// three-valued logic over AND, OR, NOT and BOOLEAN literals (MAYBE is neither); any
// other condition may have either.
bool may_be(const ExpressionNode* node, TruthValue truth) {
    if (is_literal(node) && node->type == kBooleanType)
        return as<LiteralNode>(node)->null_flag == 0 && as<LiteralNode>(node)->value[0] == truth;
    if (node == nullptr || node->kind != kExprOperator) return true;
    const auto* op = as<OperatorNode>(node);
    if (op->word == kNot) return may_be(op->operands[0], truth == kTrue ? kFalse : kTrue);
    if (op->word != kAnd && op->word != kOr) return true;
    // AND is TRUE and OR FALSE only where both operands are
    if ((op->word == kAnd) == (truth == kTrue))
        return may_be(op->operands[0], truth) && may_be(op->operands[1], truth);
    return may_be(op->operands[0], truth) || may_be(op->operands[1], truth);
}

// An IN list's NULL elements leave a MAYBE beside it (value_list_expression). An ON
// condition only ever asks for TRUE, so under AND and OR from its root MAYBE is FALSE
// there, and is made so now: the optimiser would fold it likewise, but it sees the
// query's WHERE and ON conditions as one, and an ON conjunct that folded to FALSE would
// empty the query instead of null-extending its rows. So is a NOT there whose MAYBE
// leaves it never TRUE (NOT (x = 1 OR x IN (2, NULL))): its UNKNOWN acts as FALSE.
// A FALSE conjunct of the ON's own AND chain stays beside the others (its equality
// still pairs the join) and is carried like any constant (carry_on_conjuncts); below
// an OR, AND and OR over FALSE are folded here. Returns the node or what replaces it
// (the rest freed), null after -10112.
ExpressionNode* settle_unknowns(ExpressionNode* node, bool conjunct) {
    if (is_maybe_literal(node)) {
        as<LiteralNode>(node)->value[0] = kFalse;
        return node;
    }
    if (node->kind != kExprOperator) return node;
    auto* op = as<OperatorNode>(node);
    if (op->word != kAnd && op->word != kOr) {
        if (!holds_maybe(node) || may_be(node, kTrue)) return node;
        const uint8_t no = kFalse;
        ExpressionNode* never = literal_expression(kBooleanType, 0, &no);
        drop_expression(node);
        return never;
    }
    for (int i = 0; i < 2; ++i) {
        ExpressionNode* settled = settle_unknowns(op->operands[i], conjunct && op->word == kAnd);
        if (settled == nullptr) {
            op->operands[i] = nullptr;
            drop_expression(node);
            return nullptr;
        }
        op->operands[i] = settled;
    }
    if (conjunct && op->word == kAnd) return node;
    for (int i = 0; i < 2; ++i) {
        const ExpressionNode* side = op->operands[i];
        if (!is_literal(side) || side->type != kBooleanType || as<LiteralNode>(side)->null_flag != 0 ||
            as<LiteralNode>(side)->value[0] != kFalse)
            continue;
        // FALSE AND y is FALSE, FALSE OR y is y
        const int kept = op->word == kAnd ? i : 1 - i;
        ExpressionNode* result = op->operands[kept];
        op->operands[kept] = nullptr;
        drop_expression(node);
        return result;
    }
    return node;
}

// A comparison the translation wrote in an outer join's mode (class 2 codes 4-6 and
// 12-15, class 5 codes 4-6).
bool holds_on_form(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(node);
    const uint32_t cls = op_class(op->word), code = op_code(op->word);
    if ((cls == kClassCompare && ((code >= 4 && code <= 6) || (code >= 12 && code <= 15))) ||
        (cls == kClassQuantified && code >= 4 && code <= 6))
        return true;
    for (uint32_t i = 0; i < operand_count(op); ++i)
        if (holds_on_form(op->operands[i])) return true;
    return false;
}

bool is_true(const ExpressionNode* node) {
    return is_literal(node) && node->type == kBooleanType && as<LiteralNode>(node)->null_flag == 0 &&
           as<LiteralNode>(node)->value[0] == 1;
}

bool is_connective(const ExpressionNode* node) {
    if (node->kind != kExprOperator) return false;
    const OperatorWord w = as<OperatorNode>(node)->word;
    return w == kAnd || w == kOr || w == kNot;
}

// The conjuncts of *place (an AND chain) that hold no ON form become `c = TRUE` in ON
// form; so do the parts of an OR or NOT that holds ON form, so that no rule can take
// a plain part out of it as a condition of its own (the common factor of an OR).
// False after raising the error (*place then still owned by the caller).
bool carry_on_conjuncts(ExpressionNode** place) {
    ExpressionNode* node = *place;
    if (node->kind == kExprOperator && as<OperatorNode>(node)->word == kAnd) {
        auto* op = as<OperatorNode>(node);
        return carry_on_conjuncts(&op->operands[0]) && carry_on_conjuncts(&op->operands[1]);
    }
    if (node->type != kBooleanType || is_true(node)) return true;
    if (holds_on_form(node)) {
        if (!is_connective(node)) return true;
        auto* op = as<OperatorNode>(node);
        for (uint32_t i = 0; i < operand_count(op); ++i)
            if (op->operands[i] != nullptr && !carry_on_conjuncts(&op->operands[i])) return false;
        return true;
    }
    const uint8_t one = 1;
    ExpressionNode* yes = literal_expression(kBooleanType, 0, &one);
    if (yes == nullptr) return false;
    OperatorNode* carrier = new_binary_bool_expr(make_operator(kClassCompare, kCompEqualFirstNull, 2), node, yes);
    if (carrier == nullptr) {
        drop_expression(yes);
        vm::i_error(kOutOfMemory);
        return false;
    }
    *place = &carrier->header;
    return true;
}

// Whether the column's relation is one the FROM item supplies (a base table, a nested
// query relation, or a base table of a merged view).
bool supplies(const TableNode* t, int16_t relation) {
    if (t->relation >= 0) return t->relation == relation;
    if (t->relation == -1) return t->nested_number == relation;
    return relation >= t->first_base && relation < t->first_base + t->base_count;
}

// The operand reads columns of t and of no other table (literals beside them).
bool reads_only(const ExpressionNode* node, const TableNode* t, bool* read) {
    if (node == nullptr) return false;
    switch (node->kind) {
        case kExprLiteral:
        case kExprValueList: return true;  // literals only
        case kExprColumn:
            *read = true;
            return supplies(t, as<ColumnNode>(node)->column.relation);
        case kExprConversion: return reads_only(as<ConversionNode>(node)->operand, t, read);
        case kExprComposite: {
            const auto* c = as<CompositeNode>(node);
            for (uint16_t i = 0; i < c->count; ++i)
                if (!reads_only(c->elements[i], t, read)) return false;
            return true;
        }
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < op_operands(op->word); ++i)
                if (!reads_only(op->operands[i], t, read)) return false;
            return true;
        }
        default: return false;
    }
}

bool over(const ExpressionNode* node, const TableNode* t) {
    bool read = false;
    return reads_only(node, t, &read) && read;
}

}  // namespace

bool joins_tables(const ExpressionNode* on, const TableNode* left, const TableNode* right) {
    if (on == nullptr || on->kind != kExprOperator || left == nullptr || right == nullptr) return false;
    const auto* op = as<OperatorNode>(on);
    if (op->word == kAnd) return joins_tables(op->operands[0], left, right) || joins_tables(op->operands[1], left, right);
    const uint32_t code = op_code(op->word);
    if (op_class(op->word) != kClassCompare || code < 4 || code > 6 || op_negated(op->word) ||
        op_operands(op->word) != 2)
        return false;
    return (over(op->operands[0], left) && over(op->operands[1], right)) ||
           (over(op->operands[0], right) && over(op->operands[1], left));
}

namespace {

// The condition reads a column of t (of any table of this level where t is null).
bool reads_column(const ExpressionNode* node, const TableNode* t) {
    struct Finder {
        const TableNode* table;
        bool found;
        static void expression(void* context, ExpressionNode* e) {
            auto* f = static_cast<Finder*>(context);
            if (e == nullptr || f->found) return;
            if (e->kind == kExprColumn &&
                (f->table == nullptr || supplies(f->table, as<ColumnNode>(e)->column.relation)))
                f->found = true;
            else visit_expression_children(e, {context, nullptr, expression});
        }
    };
    Finder finder{t, false};
    Finder::expression(&finder, const_cast<ExpressionNode*>(node));
    return finder.found;
}

}  // namespace

namespace {

// A column of t as the operand itself or under arithmetic and conversions (NULL in,
// NULL out).
bool null_with(const ExpressionNode* node, const TableNode* t) {
    if (node == nullptr) return false;
    switch (node->kind) {
        case kExprColumn: return supplies(t, as<ColumnNode>(node)->column.relation);
        case kExprConversion: return null_with(as<ConversionNode>(node)->operand, t);
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            if (op_class(op->word) != kClassMath) return false;
            for (uint32_t i = 0; i < op_operands(op->word); ++i)
                if (null_with(op->operands[i], t)) return true;
            return false;
        }
        default: return false;
    }
}

}  // namespace

bool rejects_nulls_of(const ExpressionNode* on, const TableNode* t) {
    if (on == nullptr || on->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(on);
    if (op->word == kAnd) return rejects_nulls_of(op->operands[0], t) || rejects_nulls_of(op->operands[1], t);
    if (op_class(op->word) != kClassCompare || op_operands(op->word) != 2 || (op->word & kRowValueBit) != 0)
        return false;
    switch (op_code(op->word)) {
        case kCompGreater:
        case kCompLess:
        case kCompEqual:
        case kCompEqualFirstNull:
        case kCompEqualSecondNull:
        case kCompEqualOrNull:
        case kCompLike:
        case kCompGreaterOrNull:
        case kCompLessOrNull:
        case kCompLikeOrNull: break;
        default: return false;
    }
    return null_with(op->operands[0], t) || null_with(op->operands[1], t);
}

bool each_conjunct_reads(const ExpressionNode* on, const TableNode* t, const TableNode* alone) {
    if (on == nullptr) return false;
    if (on->kind == kExprOperator && as<OperatorNode>(on)->word == kAnd)
        return each_conjunct_reads(as<OperatorNode>(on)->operands[0], t, alone) &&
               each_conjunct_reads(as<OperatorNode>(on)->operands[1], t, alone);
    if ((alone != nullptr && over(on, alone)) || of_literals(on)) return true;
    return reads_column(on, t);
}

namespace {

// A two-operand comparison of the ON form's codes `low`..`high` between an operand
// over `a` and one over `b`; *a_first whether a's comes first.
bool compares(const ExpressionNode* node, uint32_t low, uint32_t high, const TableNode* a, const TableNode* b,
              bool* a_first) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(node);
    const uint32_t code = op_code(op->word);
    if (op_class(op->word) != kClassCompare || op_operands(op->word) != 2 || code < low || code > high) return false;
    *a_first = over(op->operands[0], a) && over(op->operands[1], b);
    return *a_first || (over(op->operands[0], b) && over(op->operands[1], a));
}

// The first conjunct of the AND chain that `test` accepts, or null.
template <typename Test>
OperatorNode* find_conjunct(ExpressionNode* node, const Test& test) {
    if (node == nullptr) return nullptr;
    if (node->kind == kExprOperator && as<OperatorNode>(node)->word == kAnd) {
        OperatorNode* found = find_conjunct(as<OperatorNode>(node)->operands[0], test);
        return found != nullptr ? found : find_conjunct(as<OperatorNode>(node)->operands[1], test);
    }
    return test(node) ? as<OperatorNode>(node) : nullptr;
}

// A comparison of the ON form's key codes between the two tables anywhere in the
// condition, under OR and NOT too: it names their pair itself.
bool holds_key_comparison(const ExpressionNode* node, const TableNode* a, const TableNode* b) {
    bool a_first = false;
    if (node == nullptr || node->kind != kExprOperator) return false;
    if (compares(node, kCompEqualFirstNull, kCompEqualOrNull, a, b, &a_first)) return true;
    const auto* op = as<OperatorNode>(node);
    if (op_class(op->word) != kClassBoolean) return false;
    for (uint32_t i = 0; i < op_operands(op->word); ++i)
        if (holds_key_comparison(op->operands[i], a, b)) return true;
    return false;
}

// A column the mark may compare: its reference and type, and whether it is NOT NULL.
struct MarkColumn {
    ColumnReference column;
    TypeWord type;
    bool not_null;
};

// The plain columns (no components, no domain) of t in order: a base table's from the
// dictionary, a derived table's or view's result columns of its own relation (their
// NULLs unknown).
std::vector<MarkColumn> mark_columns(const TableNode* t) {
    std::vector<MarkColumn> out;
    if (t->support != nullptr) {
        // a merged view of several tables: its columns name no one relation of the pair
        if (t->relation == -2 && t->base_count != 1) return out;
        for (uint16_t i = 0; i < t->support->item_count; ++i) {
            ColumnReference r = t->support->entries[i].column;
            if (t->relation == -1) r = ColumnReference{t->nested_number, r.column};
            if (t->support->entries[i].domain == nullptr && supplies(t, r.relation))
                out.push_back({r, t->support->descriptors[i].type, false});
        }
        return out;
    }
    if (t->relation < 0 || t->table == 0 || t->alias == nullptr || t->alias->entry == nullptr) return out;
    const int32_t count = client::get_table_columns(t->alias->entry, t->table);
    for (int32_t c = 1; c <= count && c <= INT16_MAX; ++c) {
        const uint8_t* column = client::get_column_description(t->alias->entry, t->table, c);
        if (column == nullptr || client::nr_of_comp_cols(column) != 0 || client::ret_column_domain(column) != nullptr ||
            client::ret_column_id(column) != c)
            continue;
        out.push_back({ColumnReference{t->relation, static_cast<int16_t>(c)}, client::ret_simple_column_type(column),
                       client::ret_simple_column_missing(column) == 0});
    }
    return out;
}

// `c IS NULL` of the column c: TRUE or FALSE, never unknown.
ExpressionNode* null_test_of(const MarkColumn& c) {
    ExpressionNode* column = column_var_expression(c.type, c.column, nullptr);
    return column != nullptr ? is_null_expression(0, column) : nullptr;
}

// A plain column x of `kept` and y of `extended` of one type, NOT NULL ones preferred;
// *x_null (*y_null) whether x (y) may be NULL where the pair should still join: a
// nullable column, or any column where `by_columns` is false. Between tables without
// columns of one type, x and y are the IS NULL tests of a nullable column of each: of
// one type (BOOLEAN), never unknown, and no rule folds them (a NOT NULL column's test
// would be FALSE, reading no table). False without such columns.
bool column_pair(const TableNode* kept, const TableNode* extended, bool by_columns, ExpressionNode** x,
                 ExpressionNode** y, bool* x_null, bool* y_null) {
    const std::vector<MarkColumn> kept_columns = mark_columns(kept), extended_columns = mark_columns(extended);
    const MarkColumn* a = nullptr;
    const MarkColumn* b = nullptr;
    int best = 3;  // the IS NULL tests the pair needs
    for (const MarkColumn& ca : kept_columns)
        for (const MarkColumn& cb : extended_columns) {
            const int tests = int{!by_columns || !ca.not_null} + int{!by_columns || !cb.not_null};
            if (cb.type != ca.type || tests >= best) continue;
            a = &ca, b = &cb, best = tests;
        }
    if (a == nullptr) {
        const auto nullable = [](const std::vector<MarkColumn>& columns) {
            return std::find_if(columns.begin(), columns.end(), [](const MarkColumn& c) { return !c.not_null; });
        };
        const auto na = nullable(kept_columns), nb = nullable(extended_columns);
        if (na == kept_columns.end() || nb == extended_columns.end()) return false;
        *x_null = *y_null = false;
        *x = null_test_of(*na);
        *y = *x != nullptr ? null_test_of(*nb) : nullptr;
        return true;
    }
    *x_null = !by_columns || !a->not_null;
    *y_null = !by_columns || !b->not_null;
    *x = column_var_expression(a->type, a->column, nullptr);
    *y = *x != nullptr ? column_var_expression(b->type, b->column, nullptr) : nullptr;
    return true;
}

// Operands x over `kept` and y over `extended` for the marker x = y OR x <> y: those
// of the first theta conjunct between them (NULL only where that conjunct fails);
// else, where the ON compares the two in no key comparison, a column of each of one
// type, the marker then holding for every pair of rows whose two columns are not NULL.
// *x_null (*y_null) whether x (y) may be NULL where the pair should still join: a
// nullable column, or any column where `by_columns` is false (another outer join of
// the FROM item may NULL-extend its table); NOT NULL columns are preferred. False when
// there are none.
bool marker_operands(ExpressionNode* on, const TableNode* kept, const TableNode* extended, bool by_columns,
                     ExpressionNode** x, ExpressionNode** y, bool* x_null, bool* y_null) {
    *x = *y = nullptr;
    *x_null = *y_null = false;
    bool kept_first = false;
    const OperatorNode* theta = find_conjunct(on, [&](const ExpressionNode* c) {
        return compares(c, kCompGreaterOrNull, kCompLessOrNull, kept, extended, &kept_first);
    });
    if (theta != nullptr) {
        ResultCode err = kOk;
        *x = dup_expression(theta->operands[kept_first ? 0 : 1], &err);
        *y = *x != nullptr ? dup_expression(theta->operands[kept_first ? 1 : 0], &err) : nullptr;
        return true;
    }
    if (holds_key_comparison(on, kept, extended)) return false;
    return column_pair(kept, extended, by_columns, x, y, x_null, y_null);
}

}  // namespace

bool pairs_tables(ExpressionNode* on, const TableNode* a, const TableNode* b) {
    bool a_first = false;
    return find_conjunct(on, [&](const ExpressionNode* c) {
               return compares(c, kCompEqualFirstNull, kCompEqualOrNull, a, b, &a_first);
           }) != nullptr;
}

bool names_pair(const ExpressionNode* on, const TableNode* a, const TableNode* b) {
    return holds_key_comparison(on, a, b);
}

bool reads_table(const ExpressionNode* on, const TableNode* t) {
    return t != nullptr && reads_column(on, t);
}

namespace {

// (x IS NULL OR y IS NULL) of copies of those of x and y asked for, as an ON test's
// carrier (carry_on_conjuncts); null where none is asked for or memory failed (*failed).
ExpressionNode* null_tests(const ExpressionNode* x, bool x_null, const ExpressionNode* y, bool y_null, bool* failed) {
    ExpressionNode* tests = nullptr;
    for (const ExpressionNode* operand : {x_null ? x : nullptr, y_null ? y : nullptr}) {
        if (operand == nullptr) continue;
        ResultCode err = kOk;
        ExpressionNode* test = is_null_expression(0, dup_expression(operand, &err));
        tests = tests == nullptr ? test : binary_expression(kOr, tests, test);
        if (tests == nullptr) break;
    }
    *failed = (x_null || y_null) && (tests == nullptr || !carry_on_conjuncts(&tests));
    if (*failed) {
        drop_expression(tests);
        return nullptr;
    }
    return tests;
}

}  // namespace

namespace {

// x = y OR x <> y in ON form, the code of a pair that keeps x's rows (both sides' when
// `both`): it names the pair, and is unknown where x or y is NULL, else TRUE. Takes
// over x and y; null after the error (both freed).
ExpressionNode* equal_or_not(ExpressionNode* x, ExpressionNode* y, bool both) {
    const uint32_t code = both ? kCompEqualOrNull : kCompEqualFirstNull;
    ResultCode err = kOk;
    ExpressionNode* x2 = dup_expression(x, &err);
    ExpressionNode* y2 = x2 != nullptr ? dup_expression(y, &err) : nullptr;
    OperatorNode* equal = x2 == nullptr || y2 == nullptr
                              ? nullptr
                              : new_binary_bool_expr(make_operator(kClassCompare, code, 2), x2, y2);
    OperatorNode* unequal =
        equal == nullptr ? nullptr : new_binary_bool_expr(make_operator(kClassCompare, code, 2, true), x, y);
    if (unequal == nullptr) {
        if (equal == nullptr) {
            drop_expression(x2);
            drop_expression(y2);
        }
        drop_expression(equal != nullptr ? &equal->header : nullptr);
        drop_expression(x);
        drop_expression(y);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    // frees both after raising the error
    return binary_expression(kOr, &equal->header, &unequal->header);
}

}  // namespace

ExpressionNode* mark_kept_side(ExpressionNode* on, const TableNode* kept, const TableNode* extended, bool both,
                               bool by_columns) {
    // x <> y in ON form has the code of its join already
    if (pairs_tables(on, kept, extended)) return on;
    ExpressionNode* first_x = nullptr;
    ExpressionNode* first_y = nullptr;
    bool x_null = false, y_null = false;
    if (!marker_operands(on, kept, extended, by_columns, &first_x, &first_y, &x_null, &y_null)) return on;
    bool failed = first_x == nullptr || first_y == nullptr;
    ExpressionNode* tests = failed ? nullptr : null_tests(first_x, x_null, first_y, y_null, &failed);
    ExpressionNode* either = failed ? nullptr : equal_or_not(first_x, first_y, both);
    if (failed) {
        drop_expression(first_x);
        drop_expression(first_y);
    }
    if (either != nullptr && tests != nullptr) either = binary_expression(kOr, either, tests);
    else if (either == nullptr) drop_expression(tests);
    if (either == nullptr) {
        drop_expression(on);
        if (failed) vm::i_error(kOutOfMemory);
        return nullptr;
    }
    return binary_expression(kAnd, on, either);
}

namespace {

// The conjunct at *place becomes `c OR NOT (x = y OR x <> y)`, x and y a column of
// `kept` and of `extended` of one type compared in ON form with the codes of their
// join (`both`: a full join), or NOT (x = y OR x <> y) alone where c is never TRUE
// (`never`: no rule then takes a c that two ONs share out of both as a common factor).
// *tied whether it was (without the columns column_pair takes it is left as it is). False after raising the error (*place still owned by the caller).
bool tie_conjunct(ExpressionNode** place, const TableNode* kept, const TableNode* extended, bool both, bool never,
                  bool* tied) {
    *tied = false;
    ExpressionNode* x = nullptr;
    ExpressionNode* y = nullptr;
    bool x_null = false, y_null = false;
    if (!column_pair(kept, extended, false, &x, &y, &x_null, &y_null)) return true;
    if (x == nullptr || y == nullptr) {
        drop_expression(x);
        vm::i_error(kOutOfMemory);
        return false;
    }
    ExpressionNode* either = equal_or_not(x, y, both);
    if (either == nullptr) return false;
    OperatorNode* no_pair = new_unary_bool_expr(kNot, either);
    OperatorNode* tie = no_pair == nullptr || never ? no_pair : new_binary_bool_expr(kOr, *place, &no_pair->header);
    if (tie == nullptr) {
        drop_expression(no_pair != nullptr ? &no_pair->header : either);
        vm::i_error(kOutOfMemory);
        return false;
    }
    if (never) drop_expression(*place);
    *place = &tie->header;
    *tied = true;
    return carry_on_conjuncts(place);
}

// visit(place) for each conjunct of the AND chain at *place, until one returns false.
template <typename Visit>
bool each_conjunct_place(ExpressionNode** place, const Visit& visit) {
    ExpressionNode* node = *place;
    if (node == nullptr) return true;
    if (node->kind == kExprOperator && as<OperatorNode>(node)->word == kAnd) {
        auto* op = as<OperatorNode>(node);
        return each_conjunct_place(&op->operands[0], visit) && each_conjunct_place(&op->operands[1], visit);
    }
    return visit(place);
}

// A FALSE or MAYBE literal, or an ON test's carrier of one (carry_on_conjuncts).
bool never_true_literal(const ExpressionNode* node) {
    if (node->kind == kExprOperator) {
        const auto* op = as<OperatorNode>(node);
        const uint32_t code = op_code(op->word);
        if (op_class(op->word) != kClassCompare || code < kCompEqual || code > kCompEqualOrNull ||
            op_negated(op->word) || operand_count(op) != 2 || !is_true(op->operands[1]))
            return false;
        node = op->operands[0];
    }
    return is_literal(node) && node->type == kBooleanType && !is_true(node);
}

// Literals only, under operators and conversions: no column, no subquery (a host
// value is a literal by now).
bool of_literals(const ExpressionNode* node) {
    if (node == nullptr) return false;
    switch (node->kind) {
        case kExprLiteral:
        case kExprValueList: return true;
        case kExprConversion: return of_literals(as<ConversionNode>(node)->operand);
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i)
                if (!of_literals(op->operands[i])) return false;
            return true;
        }
        default: return false;
    }
}

// The condition reads a column that neither table supplies.
bool reads_beyond(const ExpressionNode* node, const TableNode* a, const TableNode* b) {
    struct Finder {
        const TableNode* a;
        const TableNode* b;
        bool found;
        static void expression(void* context, ExpressionNode* e) {
            auto* f = static_cast<Finder*>(context);
            if (e == nullptr || f->found) return;
            if (e->kind == kExprColumn) {
                const int16_t relation = as<ColumnNode>(e)->column.relation;
                f->found = !supplies(f->a, relation) && !supplies(f->b, relation);
            } else {
                visit_expression_children(e, {context, nullptr, expression});
            }
        }
    };
    Finder finder{a, b, false};
    Finder::expression(&finder, const_cast<ExpressionNode*>(node));
    return finder.found;
}

}  // namespace

bool tie_filters_to_pair(ExpressionNode** place, const TableNode* filtered, const TableNode* kept,
                         const TableNode* extended, bool both) {
    return each_conjunct_place(place, [&](ExpressionNode** conjunct) {
        bool tied = false;
        return is_true(*conjunct) || !over(*conjunct, filtered) ||
               tie_conjunct(conjunct, kept, extended, both, false, &tied);
    });
}

bool tie_constants_to_pair(ExpressionNode** place, const TableNode* kept, const TableNode* extended, bool both) {
    return each_conjunct_place(place, [&](ExpressionNode** conjunct) {
        bool tied = false;
        return is_true(*conjunct) || !of_literals(*conjunct) ||
               tie_conjunct(conjunct, kept, extended, both, never_true_literal(*conjunct), &tied);
    });
}

ExpressionNode* and_never_true(ExpressionNode* on) {
    const uint8_t no = kFalse;
    ExpressionNode* never = literal_expression(kBooleanType, 0, &no);
    if (never == nullptr) return raise(kOutOfMemory, on);
    if (!carry_on_conjuncts(&never)) {
        drop_expression(never);
        return raise(kOk, on);
    }
    // frees both after raising the error
    return binary_expression(kAnd, on, never);
}

bool tie_third_tables(ExpressionNode** place, const TableNode* kept, const TableNode* extended, bool both,
                      bool* untied) {
    return each_conjunct_place(place, [&](ExpressionNode** conjunct) {
        if (!reads_beyond(*conjunct, kept, extended)) return true;
        // its comparisons in ON form would name pairs of their own (a key between the
        // third table and the new one) or lie within none
        make_plain(*conjunct);
        *conjunct = unwrap_on_test(*conjunct);
        bool tied = false;
        if (!tie_conjunct(conjunct, kept, extended, both, false, &tied)) return false;
        if (!tied) *untied = true;
        return true;
    });
}

ExpressionNode* on_condition(SearchContext* context) {
    ExpressionNode* on = search_condition(context);
    if (on == nullptr || context->mode < 1 || context->mode > 3) return on;
    on = settle_unknowns(on, true);
    if (on == nullptr) return nullptr;
    // a MAYBE under a NOT that may still be TRUE (NOT (x = 1 AND x IN (2, NULL))) would
    // be read as FALSE by the optimiser's rules for the whole condition
    if (holds_maybe(on)) return raise(kOptimizerNotImplemented, on);
    if (!carry_on_conjuncts(&on)) return raise(kOk, on);
    return on;
}

ExpressionNode* search_condition(SearchContext* context) {
    DepthGuard guard;
    if (!guard.ok) return nullptr;
    ExpressionNode* left = srch_boolean_term(context);
    while (left != nullptr && at(kUnitOr)) {
        vm::i_next_token();
        ExpressionNode* right = srch_boolean_term(context);
        if (right == nullptr) return raise(kOk, left);
        left = binary_expression(kOr, left, right);
    }
    return left;
}

ExpressionNode* srch_boolean_term(SearchContext* context) {
    ExpressionNode* left = srch_boolean_factor(context);
    while (left != nullptr && at(kUnitAnd)) {
        vm::i_next_token();
        ExpressionNode* right = srch_boolean_factor(context);
        if (right == nullptr) {
            drop_expression(left);
            return nullptr;
        }
        left = binary_expression(kAnd, left, right);
    }
    return left;
}

ExpressionNode* srch_boolean_factor(SearchContext* context) {
    if (at(kUnitNot) && !vm::i_is_following_token(kUnitBetween, 0) &&
        !vm::i_is_following_token(kUnitIn, 0) && !vm::i_is_following_token(kUnitLike, 0)) {
        vm::i_next_token();
        ExpressionNode* operand = srch_predicate(context);
        if (operand == nullptr) return nullptr;
        if (is_literal(operand)) return unary_calc_expression(kNot, operand);
        if (negate_membership(operand)) return operand;
        OperatorNode* node = new_unary_bool_expr(kNot, operand);
        if (node == nullptr) return raise(kOutOfMemory, operand);
        return &node->header;
    }
    return srch_predicate(context);
}

ExpressionNode* srch_quantified_pred(SearchContext* context, OperatorWord comparison,
                                     ExpressionNode* value) {
    const bool any = !at(kUnitAll);
    vm::i_next_token();  // ALL, ANY or SOME
    OperatorWord word = make_operator(kClassQuantified, op_code(comparison), 2, op_negated(comparison));
    if (any) word |= kAnyBit;
    if (at(kUnitLeftParen) && vm::i_is_following_token(kUnitSelect, 0)) {
        ExpressionNode* sub = subquery(context);
        if (sub == nullptr) return raise(kOk, value);
        return binary_expression(word, value, sub);
    }
    // A word search: the left side is a text column or a "words" call on one.
    ExpressionNode* left = value;
    const bool words_call = left->kind == kExprOperator && as<OperatorNode>(left)->word == 0x68310000;
    if (!words_call) {
        if (!is_column(left)) return raise(kFunctionNotImplemented, left);
        const uint32_t code = type_code(left->type);
        if (code != kTypeUnicode && code != kTypeChar && code != kTypeVarchar && code != kTypeLongchar)
            return raise(kBadParameterType, left);
        const TypeWord type = code == kTypeUnicode ? 1 : 0xF5007;
        OperatorNode* wrap = new_operator_expr(0x68310000, type);
        if (wrap == nullptr) return raise(kOutOfMemory, left);
        wrap->operands[0] = left;
        left = &wrap->header;
    }
    ExpressionNode* right = srch_expression(context);
    if (right == nullptr) return raise(kOk, left);
    if (type_code(as<OperatorNode>(left)->operands[0]->type) == kTypeUnicode) {
        right = convert_expression(make_type_word(kTypeUnicode, 0, 0), right);
        if (right == nullptr) return raise(kOk, left);
    }
    OperatorNode* node = new_binary_bool_expr(word, left, right);
    if (node == nullptr) return raise(kOutOfMemory, left, right);
    return &node->header;
}

ExpressionNode* srch_comparison_pred(SearchContext* context, ExpressionNode* value) {
    const uint8_t token = vm::token_code();
    const bool star = vm::i_is_following_token(kUnitStar, 0) != 0;
    OperatorWord word = 0;
    if (!which_operation(star ? 2 : context->mode, token, &word)) return raise(kOk, value);
    vm::i_next_token();
    if (star) vm::i_next_token();
    if (at(kUnitAll) || at(kUnitAny) || at(kUnitSome)) return srch_quantified_pred(context, word, value);
    ExpressionNode* right = nullptr;
    if (at(kUnitLeftParen) && vm::i_is_following_token(kUnitSelect, 0))
        right = subquery(context);
    else
        right = srch_expression(context);
    if (right == nullptr) return raise(kOk, value);
    orient(context, &word, &value, &right, written_outer(token));
    if (!star && !written_outer(token) && over_constants({value, right})) which_operation(0, token, &word);
    return binary_expression(word, value, right);
}

ExpressionNode* srch_between_pred(SearchContext* context, ExpressionNode* value, bool negated) {
    vm::i_next_token();  // BETWEEN
    bool outer = context->mode != 0;
    const bool star = at(kUnitStar);
    if (star) {
        outer = true;
        vm::i_next_token();
    }
    ExpressionNode* low = srch_expression(context);
    if (low == nullptr) return raise(kOk, value);
    skip(kUnitAnd);
    ExpressionNode* high = srch_expression(context);
    if (high == nullptr) return raise(kOk, value, low);
    if (!star && over_constants({value, low, high})) outer = false;
    return between_expression(negated, outer, value, low, high);
}

ExpressionNode* srch_in_pred(SearchContext* context, ExpressionNode* value, bool negated) {
    vm::i_next_token();  // IN
    if (at(kUnitStar)) return raise(kOuterJoinMismatch, value);
    const uint32_t code = static_cast<uint32_t>(3 + (context->mode >= 1 && context->mode <= 3 ? context->mode : 0));
    OperatorWord word = negated ? make_operator(kClassQuantified, code, 2, true)
                                : (make_operator(kClassQuantified, code, 2) | kAnyBit);
    if (at(kUnitLeftParen) && vm::i_is_following_token(kUnitSelect, 0)) {
        ExpressionNode* sub = subquery(context);
        if (sub == nullptr) return raise(kOk, value);
        return binary_expression(word, value, sub);
    }
    return value_list_expression(word, value);
}

ExpressionNode* srch_like_pred(SearchContext* context, ExpressionNode* value, bool negated) {
    vm::i_next_token();  // LIKE
    bool outer = context->mode != 0 && !over_constants({value});
    if (at(kUnitStar)) {
        outer = true;
        vm::i_next_token();
    }
    OperatorWord word = outer ? 0x78120000 : 0x40120000;
    if (negated) word |= kNegateBit;
    Literal* pattern = vm::expression(0);
    if (pattern == nullptr) return raise(kOk, value);
    Literal* escape = nullptr;
    if (at_ext(kExtEscape)) {
        vm::i_next_token();
        escape = vm::expression(0);
        if (escape == nullptr) {
            free_literal(pattern);
            return raise(kOk, value);
        }
    }
    return like_expression(word, value, pattern, escape);
}

ExpressionNode* srch_null_pred(ExpressionNode* value) {
    vm::i_next_token();  // IS
    const bool negated = at(kUnitNot);
    if (negated) vm::i_next_token();
    skip(kUnitNull);
    return is_null_expression(negated, value);
}

ExpressionNode* srch_exists_pred(SearchContext* context, int code) {
    ExpressionNode* sub = subquery(context);
    if (sub == nullptr) return nullptr;
    return universal_expression(code, 0, sub);
}

ExpressionNode* srch_predicate(SearchContext* context) {
    if (at(kUnitExists)) {
        vm::i_next_token();
        return srch_exists_pred(context, 10);
    }
    if (at(kUnitFor) && vm::i_is_following_token(kUnitAll, 0)) {
        vm::i_next_token();
        vm::i_next_token();
        return srch_exists_pred(context, 11);
    }
    ExpressionNode* value = srch_expression(context);
    if (value == nullptr) return nullptr;
    const uint8_t c = vm::token_code();
    const bool negated = c == kUnitNot;
    const uint8_t word = negated ? 0 : c;
    if (vm::i_is_following_token(kUnitStar, 0) && (context->mode == 1 || context->mode == 3) &&
        (is_comparison_token(c) || c == kUnitBetween || c == kUnitIn || c == kUnitLike))
        return raise(kOuterJoinMismatch, value);
    if (is_comparison_token(word)) return srch_comparison_pred(context, value);
    if (word == kUnitIs) return srch_null_pred(value);
    if (negated) vm::i_next_token();
    if (at(kUnitBetween)) return srch_between_pred(context, value, negated);
    if (at(kUnitIn)) return srch_in_pred(context, value, negated);
    if (at(kUnitLike)) return srch_like_pred(context, value, negated);
    return value;
}

ExpressionNode* srch_expression(SearchContext* context) {
    ExpressionNode* left = srch_term(context);
    for (;;) {
        if (left == nullptr) return nullptr;
        OperatorWord word = 0;
        switch (vm::token_code()) {
            case kUnitPlus: word = 0x080A0000; break;
            case kUnitMinus: word = 0x100A0000; break;
            case kUnitAmpersand: word = 0x10220000; break;
            case kUnitBar: word = 0x08220000; break;
            case kUnitCaret: word = 0x18220000; break;
            default: return left;
        }
        vm::i_next_token();
        ExpressionNode* right = srch_term(context);
        if (right == nullptr) return raise(kOk, left);
        left = binary_expression(word, left, right);
    }
}

ExpressionNode* srch_term(SearchContext* context) {
    ExpressionNode* left = srch_conversion_factor(context);
    for (;;) {
        if (left == nullptr) return nullptr;
        OperatorWord word = 0;
        switch (vm::token_code()) {
            case kUnitStar: word = 0x180A0000; break;
            case kUnitSlash: word = 0x200A0000; break;
            case kUnitPercent: word = 0x280A0000; break;
            default: return left;
        }
        vm::i_next_token();
        ExpressionNode* right = srch_conversion_factor(context);
        if (right == nullptr) return raise(kOk, left);
        left = binary_expression(word, left, right);
    }
}

ExpressionNode* srch_conversion_factor(SearchContext* context) {
    if (!is_type_token(vm::token_code())) return srch_factor(context);
    TypeWord type = 0;
    if (!vm::data_type(0, &type)) return nullptr;
    ExpressionNode* value = srch_factor(context);
    if (value == nullptr) return nullptr;
    drop_subquery_support(value);
    return convert_expression(type, value);
}

ExpressionNode* srch_factor(SearchContext* context) {
    const uint8_t c = vm::token_code();
    if (c == kUnitPlus) {
        vm::i_next_token();
        return srch_primary(context);
    }
    if (c == kUnitMinus || c == kUnitTilde) {
        vm::i_next_token();
        ExpressionNode* operand = srch_primary(context);
        if (operand == nullptr) return nullptr;
        return unary_calc_expression(c == kUnitMinus ? 0x30090000 : 0x20210000, operand);
    }
    return srch_primary(context);
}

ExpressionNode* srch_primary(SearchContext* context) {
    DepthGuard guard;
    if (!guard.ok) return nullptr;
    const uint8_t c = vm::token_code();
    if (c == kUnitLeftParen) {
        vm::i_next_token();
        ExpressionNode* inner = search_condition(context);
        if (inner == nullptr) return nullptr;
        skip(kUnitRightParen);
        return inner;
    }
    if ((c == kUnitIf && vm::i_is_following_token(kUnitLeftParen, 0)) || c == kUnitUser ||
        (c == kUnitExtended && find_function_token() != nullptr) ||
        (at_name() && vm::i_is_following_token(kUnitLeftParen, 0)))
        return built_in_function(context);
    if (c == kUnitLeftBrace) return composite_column(context);
    if (c == kUnitNull) {
        vm::i_next_token();
        return literal_expression(0x1006, 1, nullptr);
    }
    if (c == kUnitCount || c == kUnitAvg || c == kUnitMax || c == kUnitMin || c == kUnitSum)
        return set_function_spec(context);
    if (c == kUnitDot) {
        vm::i_next_token();
        char name[kObjectNameSize] = {};
        if (!vm::name(name, 0)) return nullptr;
        return column_expression(context, nullptr, name);
    }
    if (at_name()) return name_primary(context);
    return embedded_value(context);
}

namespace {

// [qualifier.]name, or a visible DAL variable's value for a lone unqualified name.
ExpressionNode* name_primary(SearchContext* context) {
    char parts[3][kObjectNameSize] = {};
    int count = 0;
    const bool lenient = vm::token_code() == kTokenColumnName;
    for (;;) {
        copy_name(parts[count], kObjectNameSize, token_text());
        vm::i_next_token();
        ++count;
        if (count == 3 || !at(kUnitDot)) break;
        vm::i_next_token();
        if (!at_name()) break;
    }
    if (count == 1 && lenient) {
        if (const Literal* value = visible_variable(parts[0])) {
            if (literal_holds_reference(value)) return raise(kIllegalSearchType);
            ExpressionNode* node = literal_expression(value->type, literal_is_null(value) ? 1 : 0, literal_value(value));
            if (node != nullptr && host_input_watch != nullptr)
                host_input_watch->literal_made(host_input_watch->context, node, -1);
            return node;
        }
    }
    if (count == 1 && lenient && objname_cmp(parts[0], "user") == 0) {
        // USER alone: the compiler keeps the keyword as a name.
        ExpressionNode* none[1] = {};
        return type_function(0x20300000, none, 0);
    }
    if (count == 1) return column_expression(context, nullptr, parts[0]);
    // owner.table.column: the qualifier is the table (correlation) name.
    return column_expression(context, parts[count - 2], parts[count - 1]);
}

ExpressionNode* embedded_value(SearchContext* context) {
    // A token without a node here (a subquery as an operand, a relayed form) is
    // refused: taken as a value it put the value index out of step and ended the
    // statement without an error.
    const uint8_t kind = vm::token_code();
    if (kind != kTokenPushedValue && kind != kTokenPushedName) return raise(kFunctionNotImplemented);
    Literal* value = vm::expression(0);
    if (value == nullptr) return nullptr;
    if (literal_holds_reference(value)) {
        free_literal(value);
        return raise(kIllegalSearchType);
    }
    const uint32_t code = type_code(value->type);
    if (code == kTypeObjname && !literal_is_null(value)) {
        char owner[kObjectNameSize] = {};
        char table[kObjectNameSize] = {};
        char name[kObjectNameSize] = {};
        const char* text = reinterpret_cast<const char*>(literal_value(value));
        const int ok = vm::ascii_to_names(nullptr, owner, table, name, text,
                                          static_cast<int32_t>(strnlen(text, type_length(value->type))),
                                          nullptr);
        free_literal(value);
        if (!ok) return nullptr;
        return column_expression(context, table[0] != '\0' ? table : nullptr, name);
    }
    if (!value_type_allowed(code)) {
        free_literal(value);
        return raise(kIllegalSearchType);
    }
    ExpressionNode* node = expr_from_literal(value);
    if (node != nullptr && host_input_watch != nullptr && current.process != nullptr)
        host_input_watch->literal_made(host_input_watch->context, node, current.process->embedded_index - 1);
    return node;
}

}  // namespace

ExpressionNode* composite_column(SearchContext* context) {
    vm::i_next_token();  // "{"
    ExpressionNode* items[256];
    int count = 0;
    for (;;) {
        ExpressionNode* item = srch_expression(context);
        if (item == nullptr || count == 256) {
            drop_expression(item);
            for (int i = 0; i < count; ++i) drop_expression(items[i]);
            if (item != nullptr) vm::i_error(kComponentCountDiffers);
            return nullptr;
        }
        drop_subquery_support(item);
        items[count++] = item;
        if (!at(kUnitComma)) break;
        vm::i_next_token();
    }
    skip(kUnitRightBrace);
    return composite_expression(nullptr, items, count);
}

ExpressionNode* column_expression(SearchContext* context, const char* qualifier, const char* name) {
    if (context->domain != nullptr) {
        const bool named = objname_cmp(name, client::ret_object_name(context->domain)) == 0;
        const bool owner = qualifier == nullptr || qualifier[0] == '\0' ||
                           objname_cmp(qualifier, client::ret_object_creator(context->domain)) == 0;
        if (!named || !owner) return raise(kBadRuleVariable);
        return column_var_expression(client::ret_domain_type(context->domain), ColumnReference{0, 0}, nullptr);
    }
    ColumnFound found{};
    TableNode* table = find_column(context, qualifier, name, &found, kPrivilegeSelect);
    if (table == nullptr) return nullptr;
    QueryScope* scope = current_scope();
    const bool own = scope == nullptr || found.level == scope->level;
    if (own) {
        if (context->referenced != nullptr) set_add(context->referenced, table->position & 0x7FFF);
    } else {
        table->position = static_cast<int16_t>(table->position | kReferencedFromSubquery);
    }
    auto column_node = [&](TypeWord type, ColumnReference ref, const uint8_t* domain) -> ExpressionNode* {
        if (own) return column_var_expression(type, ref, domain);
        auto* node = static_cast<OuterColumnNode*>(new_node(sizeof(OuterColumnNode)));
        if (node == nullptr) return raise(kOutOfMemory);
        std::memset(node, 0, sizeof *node);
        node->header.kind = kExprOuterColumn;
        node->header.type = type;
        node->level = found.level;
        node->column = ref;
        node->domain = domain;
        return &node->header;
    };
    if (found.composite != nullptr) {
        const int n = client::nr_of_comp_cols(found.composite);
        ExpressionNode* parts[256];
        for (int i = 0; i < n && i < 256; ++i) {
            const uint8_t* part = client::comp_col_ptr(found.composite, i);
            parts[i] = column_node(client::ret_simple_column_type(part),
                                   ColumnReference{found.column.relation, client::ret_column_id(part)},
                                   client::ret_column_domain(part));
            if (parts[i] == nullptr) {
                for (int j = 0; j < i; ++j) free_expression(parts[j]);
                return nullptr;
            }
        }
        return composite_expression(client::ret_column_domain(found.composite), parts, n);
    }
    return column_node(found.type, found.column, found.domain);
}

ExpressionNode* subquery(SearchContext* context) {
    skip(kUnitLeftParen);
    QueryScope* enclosing = current_scope();
    const int16_t last = static_cast<int16_t>(context->first_computed + context->used - 1);
    QueryHeader* q = q_query_spec(0, 0, context->nested, last, context->aggregates);
    if (q == nullptr) return nullptr;
    // A subquery is one SELECT block: a set operation after it would otherwise be read
    // as one of the enclosing query.
    if (!at(kUnitRightParen)) {
        free_client_query(q);
        return raise(kFunctionNotImplemented);
    }
    skip(kUnitRightParen);
    if (enclosing != nullptr) {
        for (TableNode* t = enclosing->first; t != nullptr; t = t->next) {
            if (!(t->position & kReferencedFromSubquery)) continue;
            t->position = static_cast<int16_t>(t->position & 0x7FFF);
            if (context->referenced != nullptr) set_add(context->referenced, t->position);
        }
    }
    QuerySupport* support = q->support;
    context->nested = static_cast<int16_t>(context->nested + support->nested_count);
    context->used = static_cast<int16_t>(context->used + support->computed_count);
    QueryTableEntry* tables = nullptr;
    auto* node = new_node_with_items<SubqueryNode, QueryTableEntry>(q->table_count, &tables);
    if (node == nullptr) {
        free_client_query(q);
        return raise(kOutOfMemory);
    }
    node->header.kind = kExprSubquery;
    node->header.type = support->item_count == 1 ? support->descriptors[0].type : 0;
    node->query = *q;
    node->query.tables = tables;
    if (q->table_count != 0) std::memcpy(tables, q->tables, q->table_count * sizeof(QueryTableEntry));
    free_memory(q);
    return &node->header;
}

ExpressionNode* set_function_spec(SearchContext* context) {
    int16_t function = 0;
    switch (vm::token_code()) {
        case kUnitCount: function = kAggregateCount; break;
        case kUnitMax: function = kAggregateMax; break;
        case kUnitMin: function = kAggregateMin; break;
        case kUnitAvg: function = kAggregateAvg; break;
        default: function = kAggregateSum; break;
    }
    vm::i_next_token();
    skip(kUnitLeftParen);
    if (context->aggregates == nullptr) return raise(kFunctionNotImplemented);
    ExpressionNode* argument = nullptr;
    bool distinct = false;
    TypeWord type = kInt4Type;
    if (function == kAggregateCount && at(kUnitStar)) {
        vm::i_next_token();
        if (QueryScope* scope = current_scope(); scope != nullptr && context->referenced != nullptr)
            for (int i = 0; i < scope->table_count; ++i) set_add(context->referenced, i);
    } else {
        if (at(kUnitDistinct)) {
            distinct = true;
            vm::i_next_token();
        } else {
            skip(kUnitAll);
        }
        argument = srch_expression(context);
        if (argument == nullptr) return nullptr;
        drop_subquery_support(argument);
        const uint32_t code = type_code(argument->type);
        const bool number = code >= kTypeWord && code <= kTypeDecimal;
        if (function == kAggregateAvg || function == kAggregateSum) {
            if (!number) return raise(kIllegalAggregateType, argument);
            TypeWord target = argument->type;
            if (function == kAggregateAvg && (code == kTypeWord || code == kTypeInt)) target = 0x7F0;
            if (function == kAggregateSum && code == kTypeWord) target = 0x400C;
            if (function == kAggregateSum && code == kTypeInt) target = 0x400D;
            argument = convert_expression(target, argument);
            if (argument == nullptr) return nullptr;
        }
        if (function != kAggregateCount) type = argument->type;
    }
    skip(kUnitRightParen);
    const int16_t n = static_cast<int16_t>(context->first_computed + context->used);
    AggregateItem item{};
    item.function = function;
    item.distinct = distinct ? 1 : 0;
    item.argument = argument;
    item.result = ColumnReference{-1, n};
    if (function == kAggregateCount && argument == nullptr) {
        // COUNT(*) counts the rows its input stands for: the input carries the duplicate count
        // (otherwise an input without columns gives at most one row).
        item.weighting = 1;
        item.weight = ColumnReference{kComputedRelation, kDuplicateCountColumn};
    }
    if (!append_aggregate(context->aggregates, item)) return raise(kOutOfMemory, argument);
    ++context->used;
    return column_var_expression(type, ColumnReference{-1, n}, nullptr);
}

}  // namespace qx::translate

// Query trees as text for the translation tests.
//   expressions: {r,c}:T column, outer{l;r,c}:T, 3:T literal (integers in decimal,
//   texts quoted, NULL), list(n):T, [WORD:T a b] operator, cvt:T(x), row(a b),
//   sub:T(relation)
//   relations: T<n> base table (T<n>:count{-1,c} count only), I<n>(id;code[;one]) index
//   relation, restrict(child; cond), join(l, r; eq; other),
//   project(child; ref=expr ...), group(child; gid; refs), apply(child; items),
//   applygid(child; gid; items), union/minus/intersect(l, r; all [distinct sides]; refs),
//   query<n>(root)
#pragma once

#include <cstdio>
#include <string>

#include "client/translation/query_support.h"
#include "query/tree/tree_nodes.h"

namespace qx::test {

// Prints upper case without leading zeros, so 0x400D gives 400D and 0 gives a single 0. Eight
// digits and the terminator fit easily in the buffer.
inline std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

inline std::string ref_text(ColumnReference r) {
    return "{" + std::to_string(r.relation) + "," + std::to_string(r.column) + "}";
}

// Declared ahead because the two printers call each other: a subquery expression prints a
// relation, and relations print their conditions and values.
std::string relation_text(const RelationNode* node);

// Prints the value alone; expression_text adds the type. The null flag is tested first, so the
// value bytes of a NULL are not read.
inline std::string literal_value_text(const LiteralNode* n) {
    const TypeWord t = n->header.type;
    if (n->null_flag) return "NULL";
    const uint32_t code = type_code(t);
    const uint32_t len = type_length(t);
    if (code == kTypeInt || code == kTypeWord || code == kTypeBoolean) {
        int64_t v = 0;
        // The type decides the sign: a one-byte 0xFF prints as -1 for kTypeInt and as 255 for the
        // two other types. A length other than 1, 2 or 4 leaves v at 0.
        if (len == 1) v = code == kTypeInt ? static_cast<int8_t>(n->value[0]) : n->value[0];
        if (len == 2) v = code == kTypeInt ? load_value<int16_t>(n->value) : load_value<uint16_t>(n->value);
        if (len == 4) v = code == kTypeInt ? load_value<int32_t>(n->value) : load_value<uint32_t>(n->value);
        return std::to_string(v);
    }
    // Trailing zeros and blanks are taken as padding and dropped, so a ten-byte field holding ab
    // prints 'ab'. Expected texts therefore cannot tell how far a value was padded.
    if (code == kTypeChar) {
        std::string text(reinterpret_cast<const char*>(n->value), len);
        while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
        return "'" + text + "'";
    }
    if (code == kTypeVarchar) {
        // The first two bytes hold the used length and the text starts after them; nothing is
        // trimmed, so trailing blanks do show.
        const uint16_t used = load_value<uint16_t>(n->value);
        return "'" + std::string(reinterpret_cast<const char*>(n->value + 2), used) + "'";
    }
    std::string out = "x";
    // Each byte is printed as two separate digits because hex() drops leading zeros: 0x0A must
    // give 0A, not A. At most 16 bytes are shown, so longer values that differ later print alike.
    for (uint32_t i = 0; i < len && i < 16; ++i) out += hex(n->value[i] >> 4) + hex(n->value[i] & 15);
    return out;
}

// Recurses over the operands and prints a missing expression as a dash, so callers can pass
// optional parts such as a join's conditions unchecked.
inline std::string expression_text(const ExpressionNode* e) {
    if (e == nullptr) return "-";
    const std::string type = ":" + hex(e->type);
    switch (e->kind) {
        case kExprColumn: return ref_text(as<ColumnNode>(e)->column) + type;
        case kExprOuterColumn: {
            const auto* o = as<OuterColumnNode>(e);
            return "outer{" + std::to_string(o->level) + ";" + std::to_string(o->column.relation) + "," +
                   std::to_string(o->column.column) + "}" + type;
        }
        case kExprLiteral: return literal_value_text(as<LiteralNode>(e)) + type;
        case kExprValueList: return "list(" + std::to_string(as<ValueListNode>(e)->count) + ")" + type;
        // Prints the subquery's root relation but not its table list, so table numbers inside
        // refer to a list the text does not show.
        case kExprSubquery: return "sub" + type + "(" + relation_text(as<SubqueryNode>(e)->query.root) + ")";
        case kExprOperator: {
            const auto* op = as<OperatorNode>(e);
            std::string out = "[" + hex(op->word) + type;
            // The number of operands comes from operand_count, not from looking for null pointers,
            // so a missing operand still prints as a dash in its place.
            for (uint32_t i = 0; i < operand_count(op); ++i) out += " " + expression_text(op->operands[i]);
            return out + "]";
        }
        case kExprConversion: return "cvt" + type + "(" + expression_text(as<ConversionNode>(e)->operand) + ")";
        case kExprComposite: {
            const auto* c = as<CompositeNode>(e);
            std::string out = "row(";
            for (uint16_t i = 0; i < c->count; ++i) out += (i ? " " : "") + expression_text(c->elements[i]);
            return out + ")";
        }
        default: return "?";
    }
}

inline std::string items_text(const AggregateItem* items, uint16_t n) {
    std::string out;
    // An item reads function number, d if distinct, argument, then result column. A count without
    // an argument and with result {-1, 2} ends in -:  no, its argument prints as a dash, followed
    // by the arrow and the result.
    for (uint16_t i = 0; i < n; ++i) {
        out += (i ? " " : "") + std::to_string(items[i].function) + (items[i].distinct ? "d" : "") + ":" +
               expression_text(items[i].argument) + "->" + ref_text(items[i].result);
    }
    return out;
}

// Prints the child before the node's own details, so the text reads like nested calls. Tests
// compare it as a whole, and a change in spacing or punctuation here alters every expected tree.
inline std::string relation_text(const RelationNode* node) {
    if (node == nullptr) return "-";
    switch (node->kind) {
        case kRelBase: {
            const auto* b = as<BaseNode>(node);
            // count only: the row count in its count column
            if (b->access == 2) return "T" + std::to_string(b->object) + ":count" + ref_text({-1, b->rowid_column});
            // The number is the position in the query's table list, not the dictionary's id;
            // query_text prints the list so that the two can be matched.
            return "T" + std::to_string(b->object);
        }
        case kRelIndex: {
            // I<table>(index id; direction code; one row)
            const auto* x = as<IndexNode>(node);
            // The index id lies above the low 12 bits of the word, so 0x5000 prints as 5. The
            // one-row mark comes from the lowest bit of mode, and the key is added when there is
            // one.
            return "I" + std::to_string(x->object) + "(" + std::to_string(x->index_word >> 12) + ";" +
                   std::to_string(x->direction) + ((x->mode & 1) != 0 ? ";one" : "") +
                   (x->key != nullptr ? "; " + expression_text(x->key) : "") + ")";
        }
        case kRelRestrict: {
            const auto* r = as<RestrictNode>(node);
            return "restrict(" + relation_text(r->child) + "; " + expression_text(r->condition) + ")";
        }
        case kRelJoin: {
            const auto* j = as<JoinNode>(node);
            // Both conditions are printed even when absent, which keeps their places apart: a join
            // with neither reads join(T0, T1; -; -).
            return "join(" + relation_text(j->left) + ", " + relation_text(j->right) + "; " +
                   expression_text(j->equal) + "; " + expression_text(j->other) + ")";
        }
        case kRelProject: {
            // A spec without a value expression prints as {0,1}=-, which sets a column passed on
            // unchanged apart from a computed one.
            const auto* p = as<ProjectNode>(node);
            std::string out = "project(" + relation_text(p->child) + ";";
            for (uint16_t i = 0; i < p->count; ++i)
                out += " " + ref_text(p->specs[i].column) + "=" + expression_text(p->specs[i].value);
            return out + ")";
        }
        case kRelGroup: {
            const auto* g = as<GroupNode>(node);
            std::string out = "group(" + relation_text(g->child) + "; " + ref_text(g->group_id) + ";";
            for (uint16_t i = 0; i < g->count; ++i) out += " " + ref_text(g->columns[i]);
            return out + ")";
        }
        case kRelApply: {
            const auto* a = as<ApplyNode>(node);
            return "apply(" + relation_text(a->child) + "; " + items_text(a->items, a->count) + ")";
        }
        case kRelApplyGid: {
            const auto* a = as<ApplyNode>(node);
            return "applygid(" + relation_text(a->child) + "; " + ref_text(a->group_id) + "; " +
                   items_text(a->items, a->count) + ")";
        }
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: {
            // The three set operations share one node type and differ in the name. The distinct
            // part appears when it is not zero, as in union(T0, T1; 0 distinct 1; {-1,1}).
            const auto* s = as<SetOperationNode>(node);
            const char* name = node->kind == kRelUnion ? "union" : node->kind == kRelMinus ? "minus" : "intersect";
            std::string out = std::string(name) + "(" + relation_text(s->left) + ", " + relation_text(s->right) +
                              "; " + std::to_string(s->all_rows) +
                              (s->distinct_sides != 0 ? " distinct " + std::to_string(s->distinct_sides) : "") + ";";
            for (uint16_t i = 0; i < s->count; ++i) out += " " + ref_text(s->columns[i]);
            return out + ")";
        }
        case kRelSort: {
            const auto* sort = as<SortNode>(node);
            std::string out = "sort(" + relation_text(sort->child) + ";";
            for (uint16_t i = 0; i < sort->count; ++i) {
                const OrderItem& o = sort->items[i];
                // A descending column gets a d directly after its reference, and a column with
                // sequence flags an s and the sequence word: {0,1}d is column 1 of table 0,
                // descending.
                out += " " + ref_text(o.column) + (o.descending ? "d" : "");
                if (o.sequence_flags != 0) out += "s" + hex(o.sequence_word);
            }
            return out + ")";
        }
        case kRelQuery: {
            const auto* q = as<QueryNode>(node);
            // The relation number is negative and follows the name directly, so relation -2 with
            // one computed column starts as query-2/1 before its root.
            return "query" + std::to_string(q->relation_number) + "/" + std::to_string(q->computed_columns) +
                   "(" + relation_text(q->query.root) + ")";
        }
        // A kind without a case prints its number, so an unexpected node shows up in a failed
        // comparison instead of vanishing from the text.
        default: return "kind" + std::to_string(node->kind);
    }
}

inline std::string query_text(const QueryHeader* q) {
    std::string out = relation_text(q->root) + " tables";
    for (uint16_t i = 0; i < q->table_count; ++i) out += " " + hex(q->tables[i].object_word);
    // The masked flag is printed as it stands, so a set flag shows the value of kSelectAllRows and
    // a clear one shows 0.
    return out + " all " + std::to_string(q->select_flags & kSelectAllRows);
}

// Descriptors and entries are parallel arrays: one gives the name and type, the other the column
// reference. With a qualifier, an item reads x.DBID{0,2}:400D.
inline std::string support_text(const QuerySupport* s) {
    if (s == nullptr) return "-";
    std::string out = "nested " + std::to_string(s->nested_count) + " computed " +
                      std::to_string(s->computed_count) + ":";
    for (uint16_t i = 0; i < s->item_count; ++i) {
        out += " ";
        if (s->descriptors[i].qualifier[0] != '\0') out += std::string(s->descriptors[i].qualifier) + ".";
        out += std::string(s->descriptors[i].name) + ref_text(s->entries[i].column) + ":" +
               hex(s->descriptors[i].type);
    }
    return out;
}

// The condition of the first restrict node met going down the left children.
inline std::string first_condition_text(const RelationNode* node) {
    // A break leaves the switch, not the loop, so the walk goes on with the child just chosen; it
    // ends at the first restrict or at a kind not listed.
    while (node != nullptr) {
        switch (node->kind) {
            case kRelRestrict: return expression_text(as<RestrictNode>(node)->condition);
            case kRelProject: node = as<ProjectNode>(node)->child; break;
            case kRelApply:
            case kRelApplyGid: node = as<ApplyNode>(node)->child; break;
            case kRelGroup: node = as<GroupNode>(node)->child; break;
            // Follows the left side alone, so a restrict under a join's right child is not found.
            case kRelJoin: node = as<JoinNode>(node)->left; break;
            // Base tables, set operations and sorts, among others, end the walk with an empty
            // text, even if a restrict lies below them.
            default: return "";
        }
    }
    return "";
}

}  // namespace qx::test

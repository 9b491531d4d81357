// An optimised query tree as the plan tests read it: one node a line, children indented
// by two blanks below their parent, each line the node's kind, its relation number,
// its flag bytes when set (acc: access, res: result in hex, keys: join-key count),
// then what the kind holds:
//   T<entry> [access <n>]             base table (access: 1 by record id, 2 count)
//   I<entry> index <id> key <cond> eq <n> skip <n> one <0|1> dir <n>
//   restrict <cond>; join eq <cond> other <cond>; sort <r.c>[ desc] ...;
//   project <r.c>[=<expr>] ...; group <r.c> ...; apply, applygid; union, minus,
//   intersect; query<n>
// Expressions are printed as the optimiser's tests print them (c<relation>.<column>).
#pragma once

#include <string>

#include "tests/client/optimiser/optimiser_fixture.h"
#include "tests/client/tree_printer.h"

namespace qx::test {

inline std::string plan_column(ColumnReference r) {
    return "c" + std::to_string(r.relation) + "." + std::to_string(r.column);
}

inline void plan_lines(const RelationNode* node, int depth, std::string* out) {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    if (node == nullptr) {
        *out += line + "-\n";
        return;
    }
    const auto with_flags = [&](const std::string& kind) {
        line += kind + " #" + std::to_string(node->relation);
        if (node->access_flags != 0) line += " acc" + hex(node->access_flags);
        if (node->result_flags != 0) line += " res" + hex(node->result_flags);
        if (node->join_keys != 0) line += " keys" + std::to_string(node->join_keys);
    };
    switch (node->kind) {
        case kRelBase: {
            const auto* b = as<BaseNode>(node);
            with_flags("T" + std::to_string(b->object));
            if (b->access != 0) line += " access " + std::to_string(b->access);
            *out += line + "\n";
            return;
        }
        case kRelIndex: {
            const auto* x = as<IndexNode>(node);
            with_flags("I" + std::to_string(x->object));
            line += " index " + std::to_string(x->index_word >> 12) + " key " + printed(x->key) + " eq " +
                    std::to_string(x->equal_prefix) + " skip " + std::to_string(x->skipped) + " one " +
                    std::to_string(x->mode & 1) + " dir " + std::to_string(x->direction);
            *out += line + "\n";
            return;
        }
        case kRelRestrict: {
            const auto* r = as<RestrictNode>(node);
            with_flags("restrict");
            *out += line + " " + printed(r->condition) + "\n";
            plan_lines(r->child, depth + 1, out);
            return;
        }
        case kRelJoin: {
            const auto* j = as<JoinNode>(node);
            with_flags("join");
            *out += line + " eq " + printed(j->equal) + " other " + printed(j->other) + "\n";
            plan_lines(j->left, depth + 1, out);
            plan_lines(j->right, depth + 1, out);
            return;
        }
        case kRelSort: {
            const auto* s = as<SortNode>(node);
            with_flags("sort");
            for (uint16_t i = 0; i < s->count; ++i)
                line += " " + plan_column(s->items[i].column) + (s->items[i].descending ? " desc" : "");
            *out += line + "\n";
            plan_lines(s->child, depth + 1, out);
            return;
        }
        case kRelProject:
        case kRelProjectRef: {
            const auto* p = as<ProjectNode>(node);
            with_flags(node->kind == kRelProject ? "project" : "projectref");
            for (uint16_t i = 0; i < p->count; ++i)
                line += " " + plan_column(p->specs[i].column) +
                        (p->specs[i].value != nullptr ? "=" + printed(p->specs[i].value) : "");
            *out += line + "\n";
            plan_lines(p->child, depth + 1, out);
            return;
        }
        case kRelGroup: {
            const auto* g = as<GroupNode>(node);
            with_flags("group");
            for (uint16_t i = 0; i < g->count; ++i) line += " " + plan_column(g->columns[i]);
            *out += line + "\n";
            plan_lines(g->child, depth + 1, out);
            return;
        }
        case kRelApply:
        case kRelApplyGid: {
            with_flags(node->kind == kRelApply ? "apply" : "applygid");
            *out += line + "\n";
            plan_lines(as<ApplyNode>(node)->child, depth + 1, out);
            return;
        }
        case kRelUnion:
        case kRelMinus:
        case kRelIntersect: {
            const auto* s = as<SetOperationNode>(node);
            with_flags(node->kind == kRelUnion ? "union" : node->kind == kRelMinus ? "minus" : "intersect");
            *out += line + "\n";
            plan_lines(s->left, depth + 1, out);
            plan_lines(s->right, depth + 1, out);
            return;
        }
        case kRelQuery: {
            with_flags("query");
            *out += line + "\n";
            plan_lines(as<QueryNode>(node)->query.root, depth + 1, out);
            return;
        }
        default:
            with_flags("kind" + std::to_string(node->kind));
            *out += line + "\n";
            return;
    }
}

inline std::string plan_text(const RelationNode* root) {
    std::string out;
    plan_lines(root, 0, &out);
    return out;
}

}  // namespace qx::test

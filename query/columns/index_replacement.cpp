// Replacing record-access joins by the index that covers them.
#include "query/columns/index_replacement.h"

#include <initializer_list>

#include "common/base/codes.h"
#include "query/columns/relation_children.h"
#include "query/columns/unique_sorts.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_release.h"
#include "query/tree/work_stack.h"

namespace qx {

namespace {

// Built-in codes that read or build texts.
constexpr uint32_t kTextBuiltins[] = {
    kBiConcat,  kBiSubstr, kBiLocate, kBiUpper,     kBiLower,       kBiInitcap, kBiLpad, kBiLtrim,
    kBiReplace, kBiRpad,   kBiRtrim,  kBiTranslate, kBiLocatewords, kBiLeft,    kBiRight};

// A code from the list counts only together with the builtin class, so the class is tested first.
bool is_text_builtin(OperatorWord word) {
    if (op_class(word) != kClassBuiltin) return false;
    for (uint32_t code : kTextBuiltins) {
        if (op_code(word) == code) return true;
    }
    return false;
}

// One stack holds both relations and expressions. The flag decides which type the pointer is cast
// back to, so it must match what was pushed.
struct Pending {
    const void* node;
    bool relation;
};

// Pushes the expressions a relation holds, and its children.
bool push_relation(WorkStack<Pending>* stack, const RelationNode* node) {
    // A null expression counts as pushed. False therefore means just one thing: the stack could
    // not grow.
    auto expression = [stack](const ExpressionNode* e) {
        return e == nullptr || stack->push({e, false});
    };
    bool ok = true;
    switch (node->kind) {
        case kRelIndex:
            ok = expression(as<IndexNode>(node)->key);
            break;
        case kRelJoin:
            ok = expression(as<JoinNode>(node)->equal) && expression(as<JoinNode>(node)->other);
            break;
        case kRelRestrict:
            ok = expression(as<RestrictNode>(node)->condition);
            break;
        case kRelProject:
        case kRelProjectRef:
            for (uint16_t i = 0; ok && i < as<ProjectNode>(node)->count; ++i)
                ok = expression(as<ProjectNode>(node)->specs[i].value);
            break;
        case kRelApply:
        case kRelApplyGid:
            for (uint16_t i = 0; ok && i < as<ApplyNode>(node)->count; ++i)
                ok = expression(as<ApplyNode>(node)->items[i].argument);
            break;
        case kRelQuery:
            // The nested query's tree is pushed as a relation, so operators inside it are found as
            // well.
            ok = as<QueryNode>(node)->query.root == nullptr ||
                 stack->push({as<QueryNode>(node)->query.root, true});
            break;
        default:
            break;
    }
    const RelationChildren children = relation_children(node);
    for (const RelationNode* child : {children.first, children.second}) {
        if (ok && child != nullptr) ok = stack->push({child, true});
    }
    return ok;
}

// Pushes the direct operands only; the loop in uses_text_builtins takes them further. A kind
// without a case here adds nothing and counts as success.
bool push_expression(WorkStack<Pending>* stack, const ExpressionNode* node) {
    auto push = [stack](const ExpressionNode* e) {
        return e == nullptr || stack->push({e, false});
    };
    switch (node->kind) {
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i)
                if (!push(op->operands[i])) return false;
            return true;
        }
        case kExprConversion:
            return push(as<ConversionNode>(node)->operand);
        case kExprComposite: {
            const auto* composite = as<CompositeNode>(node);
            for (uint16_t i = 0; i < composite->count; ++i)
                if (!push(composite->elements[i])) return false;
            return true;
        }
        case kExprSubquery:
            // Leads from an expression back to a relation tree, which is why both kinds share the
            // stack.
            return as<SubqueryNode>(node)->query.root == nullptr ||
                   stack->push({as<SubqueryNode>(node)->query.root, true});
        default:
            return true;
    }
}

}  // namespace

bool uses_text_builtins(const QueryHeader* query) {
    WorkStack<Pending> stack;
    // Without room to look, the query is taken to use one: the join then stays.
    if (query->root != nullptr && !stack.push({query->root, true})) return true;
    // Stops at the first text builtin found. A failed push also answers true, as at the start, so
    // false is returned only after the whole walk.
    while (!stack.empty()) {
        const Pending next = stack.pop();
        if (next.relation) {
            if (!push_relation(&stack, static_cast<const RelationNode*>(next.node))) return true;
            continue;
        }
        const auto* e = static_cast<const ExpressionNode*>(next.node);
        if (e->kind == kExprOperator && is_text_builtin(as<OperatorNode>(e)->word)) return true;
        if (!push_expression(&stack, e)) return true;
    }
    return false;
}

// Expects a join in *slot. Returns 0 both when the join stays and when it was replaced, so the
// caller must read *slot again. On kServerNoMemory the join is still in place with its index.
ResultCode index_projection(ProjectionWork* work, RelationNode** slot) {
    auto* join = as<JoinNode>(*slot);
    RelationNode* index = join->left;
    // All three must hold: an index on the left, the record-access side on the right, and an index
    // that covers. The last is set by mark_index_cover when the keys hold every needed column and
    // no record id is needed, so the index can deliver them without the right side.
    if (index->kind != kRelIndex || (join->right->description->access_flags & kDescRecordAccessSide) == 0 ||
        (index->description->result_flags & kDescIndexCovers) == 0)
        return 0;
    // Looked for once, before the first replacement: the pass adds no operator and
    // drops none but by a replacement, so the answer is the whole query's.
    if (work->text_query != nullptr) {
        // text_query also serves as the mark that the search is still due: once it is null, the
        // stored answer is reused for later joins.
        work->text_builtins = uses_text_builtins(work->text_query);
        work->text_query = nullptr;
    }
    if (work->text_builtins) return 0;
    const int16_t table = as<IndexNode>(index)->object;
    // An index keeps only a prefix of long text, so a table flagged for it keeps its join. The
    // range test comes first because the number indexes the table map.
    if (table < 0 || table >= work->table_count ||
        (work->tables[table].flags & kTableLongText) != 0)
        return 0;
    const ResultDescription* delivered = join->header.description;
    RelationNode* replacement = index;
    // With three index columns and one delivered by the join, a projection cuts the rows down to
    // that one. If the join delivers no fewer, the index takes its place directly.
    if (delivered->column_count < index->description->column_count) {
        ProjectNode* project = new_project_rel(index, delivered->column_count);
        // A copy is needed because the replacement outlives the join, which is released below
        // along with its tree.
        ResultDescription* copy = copy_description(delivered);
        if (project == nullptr || copy == nullptr) {
            // Frees the projection node alone; the index under it still belongs to the join.
            if (project != nullptr) free_node(project);
            return kServerNoMemory;
        }
        for (uint16_t i = 0; i < delivered->column_count; ++i) {
            const ResultColumn& c = delivered->columns[i];
            // The spec and its value carry the same relation and column numbers as the join's
            // column, so references from above still find it.
            ColumnNode* value = new_column_var(c.type, c.relation, c.column);
            if (value == nullptr) {
                // The index is detached first, since it still hangs under the join and would
                // otherwise be released with the half-built projection. The release takes the
                // specs appended so far.
                project->child = nullptr;
                release_relation_tree(&project->header);
                return kServerNoMemory;
            }
            append_project_spec(project, ProjectSpec{{c.relation, c.column}, &value->header});
        }
        // The projection answers under the join's relation byte instead of taking a new derived
        // number.
        project->header.relation = join->header.relation;
        project->header.description = copy;
        replacement = &project->header;
    }
    join->left = nullptr;  // kept: it takes the join's place
    // Comes after the last use of delivered, which was read from the join. The right side goes
    // with the join; the index survives because its link was cleared.
    release_relation_tree(&join->header);
    *slot = replacement;
    return 0;
}

}  // namespace qx

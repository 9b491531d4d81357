/*
 * Deep-copies expression trees, relation trees and query headers without recursion. An entry point
 * pushes the root with the address of the slot its copy belongs in; Copier::run then pops one node
 * at a time, makes its copy, stores it in that slot and pushes the children with the addresses of
 * the copy's own child slots. Slots not yet filled are null, so a copy broken off by an error is
 * still a tree the release walk can take apart. The copy_ functions leave such a partial tree to
 * their caller, while the dup_ functions free it and report kOutOfMemory.
 */
#include "query/tree/tree_copy.h"

#include <cstring>

#include "common/memory/small_objects.h"
#include "query/tree/node_storage.h"
#include "query/tree/tree_release.h"
#include "query/tree/work_stack.h"

namespace qx {

namespace {

constexpr NodeAllocator kSmallObjects = {alloc_memory, free_memory};

// One node still to be copied. The source is a RelationNode when relation is set and an
// ExpressionNode otherwise; run relies on that flag alone to choose the cast.
struct Pending {
    const void* source;
    void* dest;  // the pointer field the copy goes into
    bool relation;
    // The slot of the outermost subquery of an expression copy this node lies under,
    // or null: a failure under it drops the whole subquery.
    ExpressionNode** subquery;
};

// The slot may be a RelationNode* or an ExpressionNode* field but is known here just as an
// address, so the pointer's bytes are copied in. A null needs the explicit set_slot<void>, since T
// cannot be deduced from nullptr.
template <class T>
void set_slot(void* dest, T* node) {
    std::memcpy(dest, &node, sizeof node);
}

class Copier {
  public:
    explicit Copier(const NodeAllocator& allocator) : allocator_(allocator) {}

    // Copies everything reachable from the pushed roots; the first error stops it.
    ResultCode run() {
        while (!stack_.empty()) {
            const Pending next = stack_.pop();
            const ResultCode rc = next.relation ? relation(next) : expression(next);
            if (rc == kOk) continue;
            // The failed node lies below a guarded subquery. That subquery is released with all
            // that was copied under it, and its slot is nulled so that the caller's own release
            // does not meet it again. The code becomes kOptimizerNoMemory whatever the error was:
            // an unknown relation kind in there gives -12593, not -12455. Entries left on the
            // stack may point into the freed nodes, so the walk has to end here.
            if (next.subquery != nullptr && *next.subquery != nullptr) {
                release_expression_tree(*next.subquery, {allocator_.free, nullptr});
                *next.subquery = nullptr;
                return kOptimizerNoMemory;
            }
            return rc;
        }
        return kOk;
    }

    // False means the stack refused the entry. The slot is cleared first, so it reads null after a
    // null source, a failed push, or a node that is refused later.
    bool push(const void* source, void* dest, bool relation, ExpressionNode** subquery) {
        set_slot<void>(dest, nullptr);
        if (source == nullptr) return true;
        return stack_.push({source, dest, relation, subquery});
    }

  private:
    // A byte copy, child pointers included: they name the source's children until the caller
    // replaces them.
    template <class Record>
    Record* plain(const Record* source) {
        auto* node = static_cast<Record*>(allocator_.allocate(sizeof(Record)));
        if (node != nullptr) std::memcpy(static_cast<void*>(node), source, sizeof(Record));
        return node;
    }

    // A zero-filled record with room for n items.
    template <class Record, class Item>
    Record* with_items(uint64_t n, Item** items) {
        const size_t bytes = node_bytes<Record, Item>(n);
        if (bytes == 0) return nullptr;
        auto* base = static_cast<uint8_t*>(allocator_.allocate(bytes));
        if (base == nullptr) return nullptr;
        // Record and items are one block, so freeing the record frees the items. The zero fill
        // makes every pointer slot null before any child is copied.
        std::memset(base, 0, bytes);
        *items = n != 0 ? reinterpret_cast<Item*>(base + items_offset<Record, Item>()) : nullptr;
        return reinterpret_cast<Record*>(base);
    }

    template <class Item>
    static void copy_items(Item* to, const Item* from, size_t n) {
        // An empty array is a null pointer here, which memcpy may not be given even for 0 bytes.
        if (n != 0) std::memcpy(static_cast<void*>(to), from, n * sizeof(Item));
    }

    // A node with `count` items: the record and its items copied, room for just them.
    // Pointers inside the items still name the source until the caller fills them.
    template <class Record, class Item>
    Record* counted(const Record* source, Item* Record::*items) {
        Item* to = nullptr;
        auto* node = with_items<Record, Item>(source->count, &to);
        if (node == nullptr) return nullptr;
        *node = *source;
        // A source with count 2 and capacity 8 gives a copy with capacity 2, as the block was
        // sized from count. The struct assignment brought over the source's capacity and item
        // pointer, so both are replaced after it.
        node->capacity = source->count;
        node->*items = to;
        copy_items(to, source->*items, source->count);
        return node;
    }

    // The made node goes into its slot before its children are queued.
    static RelationNode* started(const Pending& at, RelationNode* made) {
        set_slot(at.dest, made);
        return made;
    }

    // Shared by query nodes and subquery expressions, which embed the header. The tables array
    // must have room for from.table_count entries. It is set after the struct assignment, which
    // would otherwise overwrite it with the source's pointer.
    bool query(QueryHeader* to, const QueryHeader& from, QueryTableEntry* tables,
               ExpressionNode** subquery) {
        *to = from;
        to->table_set = nullptr;
        to->tables = tables;
        copy_items(tables, from.tables, from.table_count);
        return push(from.root, &to->root, true, subquery);  // clears the root slot first
    }

    // Copies one relation node and queues its children, last field first: a join's left input is
    // copied before its right one, and both before its conditions. For an unknown kind nothing is
    // stored, and the slot keeps the null that push gave it.
    ResultCode relation(const Pending& at) {
        const auto* source = static_cast<const RelationNode*>(at.source);
        RelationNode* made = nullptr;
        bool pushed = true;
        // Every child slot is cleared, also past a failed push: the copy holds no
        // pointer into the source tree.
        auto child = [&](const void* from, void* dest, bool is_relation) {
            if (pushed)
                pushed = push(from, dest, is_relation, at.subquery);
            else
                set_slot<void>(dest, nullptr);
        };
        switch (source->kind) {
            case kRelBase:
                if (auto* x = plain(as<BaseNode>(source))) made = &x->header;
                break;
            case kRelIndex:
                if (auto* x = plain(as<IndexNode>(source))) {
                    made = &x->header;
                    set_slot(at.dest, made);
                    child(as<IndexNode>(source)->key, &x->key, false);
                }
                break;
            case kRelJoin:
                if (auto* x = plain(as<JoinNode>(source))) {
                    made = &x->header;
                    set_slot(at.dest, made);
                    const auto* s = as<JoinNode>(source);
                    child(s->other, &x->other, false);
                    child(s->equal, &x->equal, false);
                    child(s->right, &x->right, true);
                    child(s->left, &x->left, true);
                }
                break;
            case kRelRestrict:
                if (auto* x = plain(as<RestrictNode>(source))) {
                    made = &x->header;
                    set_slot(at.dest, made);
                    child(as<RestrictNode>(source)->condition, &x->condition, false);
                    child(as<RestrictNode>(source)->child, &x->child, true);
                }
                break;
            case kRelProject:
            case kRelProjectRef: {
                const auto* s = as<ProjectNode>(source);
                ProjectNode* x = counted(s, &ProjectNode::specs);
                if (x == nullptr) break;
                made = started(at, &x->header);
                // With count 3 this visits specs 2, 1, 0, and with count 0 none, as i is tested
                // before it is decremented. The loop does not stop at a failed push, because each
                // spec still holds the source's value pointer and child() has to clear it.
                for (uint16_t i = s->count; i-- > 0;)
                    child(s->specs[i].value, &x->specs[i].value, false);
                child(s->child, &x->child, true);
                break;
            }
            case kRelMinus:
            case kRelUnion:
            case kRelIntersect: {
                const auto* s = as<SetOperationNode>(source);
                // The columns hold no child pointers, so the byte copy in counted() completes
                // them.
                SetOperationNode* x = counted(s, &SetOperationNode::columns);
                if (x == nullptr) break;
                made = started(at, &x->header);
                child(s->right, &x->right, true);
                child(s->left, &x->left, true);
                break;
            }
            case kRelGroup: {
                const auto* s = as<GroupNode>(source);
                GroupNode* x = counted(s, &GroupNode::columns);
                if (x == nullptr) break;
                made = started(at, &x->header);
                child(s->child, &x->child, true);
                break;
            }
            case kRelApply:
            case kRelApplyGid: {
                const auto* s = as<ApplyNode>(source);
                ApplyNode* x = counted(s, &ApplyNode::items);
                if (x == nullptr) break;
                made = started(at, &x->header);
                for (uint16_t i = s->count; i-- > 0;)
                    child(s->items[i].argument, &x->items[i].argument, false);
                child(s->child, &x->child, true);
                break;
            }
            case kRelSort: {
                const auto* s = as<SortNode>(source);
                SortNode* x = counted(s, &SortNode::items);
                if (x == nullptr) break;
                made = started(at, &x->header);
                child(s->child, &x->child, true);
                break;
            }
            case kRelQuery: {
                const auto* s = as<QueryNode>(source);
                QueryTableEntry* tables = nullptr;
                // After the struct assignment the embedded header still names the source's tables
                // and root; query() replaces both.
                auto* x = with_items<QueryNode, QueryTableEntry>(s->query.table_count, &tables);
                if (x == nullptr) break;
                *x = *s;
                made = &x->header;
                set_slot(at.dest, made);
                pushed = query(&x->query, s->query, tables, at.subquery);
                break;
            }
            default:
                return kOptimizerNotImplemented;
        }
        if (made == nullptr) return kOptimizerNoMemory;
        // The struct and byte copies brought the source's description pointer along, so it is
        // dropped here for every kind at once.
        made->description = nullptr;
        // Linked even when a push failed, so that a release starting at the root reaches this
        // node.
        set_slot(at.dest, made);
        return pushed ? kOk : kOptimizerNoMemory;
    }

    // Operator, conversion and composite nodes start from zero instead of from a copy of the
    // source. Their operand loops may therefore stop at the first failed push: the slots not
    // reached are null already.
    ResultCode expression(const Pending& at) {
        const auto* source = static_cast<const ExpressionNode*>(at.source);
        ExpressionNode* made = nullptr;
        bool pushed = true;
        switch (source->kind) {
            case kExprColumn:
                if (auto* x = plain(as<ColumnNode>(source))) made = &x->header;
                break;
            case kExprOuterColumn:
                if (auto* x = plain(as<OuterColumnNode>(source))) made = &x->header;
                break;
            case kExprLiteral: {
                const auto* s = as<LiteralNode>(source);
                // The value carries no length of its own; its size follows from the node's type.
                const uint32_t length = type_length(s->header.type);
                uint8_t* value = nullptr;
                auto* x = with_items<LiteralNode, uint8_t>(length, &value);
                if (x == nullptr) break;
                *x = *s;
                x->value = value;
                if (length != 0) std::memcpy(value, s->value, length);
                made = &x->header;
                break;
            }
            case kExprValueList: {
                const auto* s = as<ValueListNode>(source);
                // Multiplied in 64 bits: 0x40000000 values of 4 bytes give 2^32, where 32 bits
                // would wrap to 0.
                const uint64_t bytes = uint64_t{s->count} * type_length(s->header.type);
                uint8_t* values = nullptr;
                auto* x = with_items<ValueListNode, uint8_t>(bytes, &values);
                if (x == nullptr) break;
                *x = *s;
                x->values = values;
                if (bytes != 0) std::memcpy(values, s->values, static_cast<size_t>(bytes));
                made = &x->header;
                break;
            }
            case kExprSubquery: {
                const auto* s = as<SubqueryNode>(source);
                QueryTableEntry* tables = nullptr;
                auto* x = with_items<SubqueryNode, QueryTableEntry>(s->query.table_count, &tables);
                if (x == nullptr) break;
                *x = *s;
                made = &x->header;
                set_slot(at.dest, made);
                // The outermost subquery of an expression copy answers for its relations.
                ExpressionNode** guard = at.subquery;
                // A subquery already under another keeps the outer guard. A relation copy sets
                // none, since dup_relation_using frees the whole tree on failure. The guard slot
                // lies in the parent node or is the caller's out-parameter, so it outlives the
                // subquery released through it.
                if (guard == nullptr && !in_relation_copy_)
                    guard = static_cast<ExpressionNode**>(at.dest);
                pushed = query(&x->query, s->query, tables, guard);
                break;
            }
            case kExprOperator: {
                const auto* s = as<OperatorNode>(source);
                ExpressionNode** operands = nullptr;
                // The copy gets as many slots as the source has room for, while operand_count
                // decides how many are filled.
                auto* x = with_items<OperatorNode, ExpressionNode*>(s->room, &operands);
                if (x == nullptr) break;
                start(&x->header, s->header);
                x->word = s->word;
                x->room = s->room;
                // Aimed at the copy's own area; the source's result pointer would tie the copy to
                // storage it does not own.
                x->result = x->inline_result;
                x->operands = operands;
                made = &x->header;
                set_slot(at.dest, made);
                // Unpushed operand slots stay null (zero-filled).
                for (uint32_t i = operand_count(s); i-- > 0 && pushed;)
                    pushed = push(s->operands[i], &operands[i], false, at.subquery);
                break;
            }
            case kExprConversion: {
                const auto* s = as<ConversionNode>(source);
                auto* x = static_cast<ConversionNode*>(allocator_.allocate(sizeof(ConversionNode)));
                if (x == nullptr) break;
                std::memset(static_cast<void*>(x), 0, sizeof *x);
                start(&x->header, s->header);
                x->result = x->inline_result;
                made = &x->header;
                set_slot(at.dest, made);
                pushed = push(s->operand, &x->operand, false, at.subquery);
                break;
            }
            case kExprComposite: {
                const auto* s = as<CompositeNode>(source);
                ExpressionNode** elements = nullptr;
                auto* x = with_items<CompositeNode, ExpressionNode*>(s->count, &elements);
                if (x == nullptr) break;
                start(&x->header, s->header);
                x->count = x->capacity = s->count;
                x->elements = elements;
                made = &x->header;
                set_slot(at.dest, made);
                for (uint16_t i = s->count; i-- > 0 && pushed;)
                    pushed = push(s->elements[i], &elements[i], false, at.subquery);
                break;
            }
            default:  // a database variable (kind 7) or an unknown kind
                return kOptimizerNotImplemented;
        }
        if (made == nullptr) return kOptimizerNoMemory;
        made->spare = 0;
        set_slot(at.dest, made);
        return pushed ? kOk : kOptimizerNoMemory;
    }

    static void start(ExpressionNode* to, const ExpressionNode& from) {
        to->kind = from.kind;
        to->spare = 0;
        to->type = from.type;
    }

  public:
    // Has to be set before run, because expression() reads it when it meets a subquery.
    bool in_relation_copy_ = false;

  private:
    NodeAllocator allocator_;
    WorkStack<Pending> stack_;
};

}  // namespace

ResultCode copy_expression_using(const NodeAllocator& allocator, ExpressionNode** out,
                                 const ExpressionNode* node) {
    Copier copier(allocator);
    // A null node passes push and leaves nothing to pop, so run returns kOk with *out null. After
    // an error the partial tree in *out must be freed with this allocator's free function.
    if (!copier.push(node, out, false, nullptr)) return kOptimizerNoMemory;
    return copier.run();
}

ResultCode copy_expression(ExpressionNode** out, const ExpressionNode* node) {
    return copy_expression_using(kSmallObjects, out, node);
}

ExpressionNode* dup_expression(const ExpressionNode* node, ResultCode* err) {
    ExpressionNode* copy = nullptr;
    if (copy_expression(&copy, node) == kOk) return copy;
    // Every error, a refused kind included, becomes kOutOfMemory. A null node does not get here:
    // it returns null with *err untouched, so a null result alone does not mean failure.
    release_expression_tree(copy, {kSmallObjects.free, nullptr});
    *err = kOutOfMemory;
    return nullptr;
}

RelationNode* dup_relation_using(const NodeAllocator& allocator, const RelationNode* node,
                                 ResultCode* err) {
    RelationNode* copy = nullptr;
    Copier copier(allocator);
    copier.in_relation_copy_ = true;
    if (copier.push(node, &copy, true, nullptr) && copier.run() == kOk) return copy;
    // The nodes came from the allocator passed in, so its free function must release them, not
    // that of kSmallObjects.
    release_relation_tree(copy, {allocator.free, nullptr});
    *err = kOutOfMemory;
    return nullptr;
}

RelationNode* dup_relation(const RelationNode* node, ResultCode* err) {
    return dup_relation_using(kSmallObjects, node, err);
}

QueryHeader* dup_query(const QueryHeader* query, ResultCode* err) {
    // Null in, null out, with *err left as it was.
    if (query == nullptr) return nullptr;
    QueryTableEntry* tables = nullptr;
    const size_t bytes = node_bytes<QueryHeader, QueryTableEntry>(query->table_count);
    auto* copy = static_cast<QueryHeader*>(alloc_memory(bytes));
    if (copy == nullptr) {
        *err = kOutOfMemory;
        return nullptr;
    }
    std::memset(static_cast<void*>(copy), 0, bytes);
    if (query->table_count != 0)
        tables = reinterpret_cast<QueryTableEntry*>(reinterpret_cast<uint8_t*>(copy) +
                                                    items_offset<QueryHeader, QueryTableEntry>());
    *copy = *query;
    // The struct assignment also copied the source's pointers, so each of these is nulled or
    // replaced.
    copy->support = nullptr;
    copy->table_set = nullptr;
    copy->tables = tables;
    if (query->table_count != 0)
        std::memcpy(tables, query->tables, query->table_count * sizeof(QueryTableEntry));
    copy->root = nullptr;
    if (query->root != nullptr) {
        copy->root = dup_relation(query->root, err);
        // dup_relation has freed its own nodes and set *err; what remains is the one block that
        // holds the header and its table entries.
        if (copy->root == nullptr) {
            free_memory(copy);
            return nullptr;
        }
    }
    return copy;
}

}  // namespace qx

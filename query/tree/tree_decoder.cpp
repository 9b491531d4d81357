/*
 * Turns a serialized tree in a byte image into native query, relation and expression nodes. The
 * decode_ functions run a checker over the records first, except decode_checked_query_tree, whose
 * caller must have done so, because the Decoder uses offsets and counts without testing them. The
 * Decoder keeps a stack of references, each with the pointer slot its node goes into: it pops one,
 * builds the node, links it into the slot and queues the node's own references. Linking comes
 * before queueing, so after an error the release function can reach every node built so far from
 * the root.
 */
#include "query/tree/tree_decoder.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "datadic/memory/tree_layout.h"
#include "query/tree/node_storage.h"
#include "query/tree/tree_release.h"
#include "query/tree/work_stack.h"

namespace qx {

using namespace tree_wire;

namespace {

// Selects the record layout for a reference. The field that holds the reference determines the
// family; the Decoder does not derive it from the record's bytes.
enum class Family : uint8_t { kQuery, kRelation, kExpression };

// One record still to be decoded. The slot at dest has to stay valid until the entry is popped; it
// lies in a node already linked, or is the caller's out-parameter.
struct Pending {
    uint32_t reference;
    Family family;
    void* dest;  // the pointer field the built node goes into
};

// Stores a node into a pointer field of its parent (or the caller's out-parameter).
template <class T>
void set_slot(void* dest, T* node) {
    std::memcpy(dest, &node, sizeof node);
}

// For signed fields: the bytes FF FF load as 65535 and come back as -1.
int16_t i16(const uint8_t* p) {
    return static_cast<int16_t>(load_le16(p));
}

ColumnReference column_at(const uint8_t* p) {
    return {i16(p + kReferenceRelation), i16(p + kReferenceColumn)};
}

// Builds native nodes from bytes that tree_checker.h's walk has passed: every record
// it reaches lies inside them, so it reads without checking again.
class Decoder {
  public:
    // A null literals turns off the recording of literal places. The image is held by reference
    // and must outlive the decoder.
    explicit Decoder(const TreeImage& image, LiteralPlaces* literals = nullptr)
        : image_(image), literals_(literals) {}

    // root is the address of the caller's pointer. The first error ends the walk with entries
    // still queued; their slots have not been written, and the caller releases what hangs from
    // root.
    ResultCode run(uint32_t reference, Family family, void* root) {
        if (!stack_.push({reference, family, root})) return kServerNoMemory;
        while (!stack_.empty()) {
            // Last in, first out: everything below the entry on top is built before the next entry
            // is looked at. This is why the queue_ methods push in reverse.
            const Pending next = stack_.pop();
            ResultCode rc = kOk;
            switch (next.family) {
                case Family::kQuery:
                    rc = query(next);
                    break;
                case Family::kRelation:
                    rc = relation(next);
                    break;
                case Family::kExpression:
                    rc = expression(next);
                    break;
            }
            if (rc != kOk) return rc;
        }
        return kOk;
    }

  private:
    const uint8_t* record(uint32_t reference) const {
        // References count from image_.base: with base 1000, reference 1024 is the record at bytes
        // + 24. Both are widened first so that the subtraction is signed and does not wrap in 32
        // bits.
        return image_.bytes + (int64_t{reference} - int64_t{image_.base});
    }

    // Queues the reference at `field` unless it is a nullable 0.
    bool child(const uint8_t* p, size_t field, bool nullable, Family family, void* dest) {
        // A nullable 0 leaves dest untouched, so this counts on the slots of a new node being null
        // already. In any other field 0 is queued like every other reference. The result is false
        // just when the stack refuses the entry.
        const uint32_t reference = load_le32(p + field);
        if (reference == 0 && nullable) return true;
        return stack_.push({reference, family, dest});
    }

    // Two forms, one with room for n trailing items and one for a record of fixed size. A null
    // from either ends up as kServerNoMemory.
    template <class Record, class Item>
    static Record* build(uint64_t n, Item** items) {
        return new_node_with_items<Record, Item>(n, items);
    }
    template <class Record>
    static Record* build() {
        return static_cast<Record*>(new_node(sizeof(Record)));
    }

    // p is the start of a query header, either a record of its own or one embedded in a query node
    // or a subquery. The tables array must hold as many entries as the count stored there; the
    // callers size it from the same field, so the two agree.
    static void read_tables(const uint8_t* p, QueryHeader* q, QueryTableEntry* tables) {
        q->table_count = load_le16(p + kQueryTableCount);
        q->select_flags = load_le16(p + kQuerySelectFlags);
        q->tables = tables;
        for (uint16_t i = 0; i < q->table_count; ++i) {
            const uint8_t* entry = p + kQueryTables + i * kTableEntrySize;
            tables[i] = {load_le32(entry + kTableDatabase), load_le32(entry + kTableObjectWord)};
        }
    }

    ResultCode query(const Pending& at) {
        const uint8_t* p = record(at.reference);
        // Read ahead of read_tables because the header and its table entries are allocated
        // together.
        const uint16_t n = load_le16(p + kQueryTableCount);
        QueryTableEntry* tables = nullptr;
        auto* q = build<QueryHeader, QueryTableEntry>(n, &tables);
        if (q == nullptr) return kServerNoMemory;
        read_tables(p, q, tables);
        // Linked first: if the root cannot be queued, the header is already reachable from the
        // caller's pointer and gets released.
        set_slot(at.dest, q);
        return child(p, kQueryRoot, false, Family::kRelation, &q->root) ? kOk : kServerNoMemory;
    }

    // Finds the item count, which has its own offset in each layout, and passes it on.
    // build_relation then makes and links the node, and queue_relation queues its references.
    ResultCode relation(const Pending& at) {
        const uint8_t* p = record(at.reference);
        const uint32_t kind = load_le32(p + kRelKind);

        // The items after the fixed part.
        uint64_t n = 0;
        switch (kind) {
            case kRelProject:
            case kRelProjectRef: n = load_le16(p + kProjectCount); break;
            case kRelMinus:
            case kRelUnion:
            case kRelIntersect: n = load_le16(p + kSetCount); break;
            case kRelGroup: n = load_le16(p + kGroupCount); break;
            case kRelApply: n = load_le16(p + kApplyCount); break;
            case kRelApplyGid: n = load_le16(p + kApplyGidCount); break;
            case kRelSort: n = load_le16(p + kSortCount); break;
            // The header is embedded in the node's record, so its offsets are counted from
            // kQueryNodeHeader.
            case kRelQuery: n = load_le16(p + kQueryNodeHeader + kQueryTableCount); break;
            // Base, index, join and restrict records have no trailing items and keep n at 0.
            default: break;
        }
        return build_relation(at, p, kind, n);
    }

    // Fills the fields a node holds by value and leaves the child pointers to queue_relation. A
    // case whose build gives null breaks out with node still null, so one test after the switch
    // serves them all.
    ResultCode build_relation(const Pending& at, const uint8_t* p, uint32_t kind, uint64_t n) {
        RelationNode* node = nullptr;
        switch (kind) {
            case kRelBase: {
                auto* b = build<BaseNode>();
                if (b == nullptr) break;
                b->object = i16(p + kBaseObject);
                b->rowid_column = i16(p + kBaseRowidColumn);
                b->access = i16(p + kBaseAccess);
                b->spare = i16(p + kBaseSpare);
                node = &b->header;
                break;
            }
            case kRelIndex: {
                auto* x = build<IndexNode>();
                if (x == nullptr) break;
                x->database = load_le32(p + kIndexDatabase);
                x->index_word = load_le32(p + kIndexObjectWord);
                x->object = i16(p + kIndexObject);
                x->rowid_column = load_le16(p + kIndexRowidColumn);
                x->equal_prefix = p[kIndexEqualPrefix];
                x->skipped = p[kIndexSkipped];
                x->mode = p[kIndexMode];
                x->direction = p[kIndexDirection];
                node = &x->header;
                break;
            }
            case kRelJoin:
                // Nothing is read here for a join or a restrict: the common fields follow after
                // the switch, and their references are queued later.
                if (auto* x = build<JoinNode>()) node = &x->header;
                break;
            case kRelRestrict:
                if (auto* x = build<RestrictNode>()) node = &x->header;
                break;
            case kRelProject:
            case kRelProjectRef: {
                ProjectSpec* specs = nullptr;
                auto* x = build<ProjectNode, ProjectSpec>(n, &specs);
                if (x == nullptr) break;
                x->reference = column_at(p + kProjectReference);
                // n came from a 16-bit count, so the cast loses nothing. Capacity equals count
                // because the block was sized for n items.
                x->count = x->capacity = static_cast<uint16_t>(n);
                x->spare = load_le16(p + kProjectSpare);
                x->specs = specs;
                // Just the column of each spec is stored now. Its value expression is queued
                // later, or stays null when the record has a 0 there.
                for (uint16_t i = 0; i < x->count; ++i)
                    specs[i].column = column_at(p + kProjectSpecs + i * kProjectSpecSize);
                node = &x->header;
                break;
            }
            case kRelMinus:
            case kRelUnion:
            case kRelIntersect: {
                ColumnReference* columns = nullptr;
                auto* x = build<SetOperationNode, ColumnReference>(n, &columns);
                if (x == nullptr) break;
                x->count = x->capacity = static_cast<uint16_t>(n);
                x->all_rows = i16(p + kSetAllRows);
                x->distinct_sides = load_le32(p + kSetDistinctSides);
                x->columns = columns;
                for (uint16_t i = 0; i < x->count; ++i)
                    columns[i] = column_at(p + kSetColumns + i * kReferenceSize);
                node = &x->header;
                break;
            }
            case kRelGroup: {
                ColumnReference* columns = nullptr;
                auto* x = build<GroupNode, ColumnReference>(n, &columns);
                if (x == nullptr) break;
                x->group_id = column_at(p + kGroupId);
                x->count = x->capacity = static_cast<uint16_t>(n);
                x->spare = load_le16(p + kGroupSpare);
                x->columns = columns;
                for (uint16_t i = 0; i < x->count; ++i)
                    columns[i] = column_at(p + kGroupColumns + i * kReferenceSize);
                node = &x->header;
                break;
            }
            case kRelApply:
            case kRelApplyGid: {
                AggregateItem* items = nullptr;
                auto* x = build<ApplyNode, AggregateItem>(n, &items);
                if (x == nullptr) break;
                // Two record layouts feed one ApplyNode. The grouped one has a group id, and its
                // spare word and items have offsets of their own. The items themselves have the
                // same form in both, so one loop reads them; their arguments are left to
                // queue_relation.
                const bool per_group = kind == kRelApplyGid;
                const size_t first = per_group ? kApplyGidItems : kApplyItems;
                if (per_group) x->group_id = column_at(p + kApplyGidId);
                x->count = x->capacity = static_cast<uint16_t>(n);
                x->spare = load_le16(p + (per_group ? kApplyGidSpare : kApplySpare));
                x->items = items;
                for (uint16_t i = 0; i < x->count; ++i) {
                    const uint8_t* a = p + first + i * kAggregateSize;
                    items[i].function = i16(a + kAggregateFunction);
                    items[i].weighting = a[kAggregateWeighting];
                    items[i].distinct = a[kAggregateDistinct];
                    items[i].result = column_at(a + kAggregateResult);
                    items[i].weight = column_at(a + kAggregateWeight);
                }
                node = &x->header;
                break;
            }
            case kRelSort: {
                OrderItem* items = nullptr;
                auto* x = build<SortNode, OrderItem>(n, &items);
                if (x == nullptr) break;
                x->rewindable = p[kSortRewindable];
                x->spare = p[kSortSpare];
                x->count = x->capacity = static_cast<uint16_t>(n);
                x->items = items;
                // Order items hold no references, so this loop completes them and a sort has just
                // its child left to queue.
                for (uint16_t i = 0; i < x->count; ++i) {
                    const uint8_t* o = p + kSortItems + i * kOrderSize;
                    items[i].descending = o[kOrderDescending];
                    items[i].sequence_flags = o[kOrderSequenceFlags];
                    items[i].sequence_relation = i16(o + kOrderSequenceRelation);
                    items[i].column = column_at(o + kOrderColumn);
                    items[i].sequence_word = load_le32(o + kOrderSequenceWord);
                }
                node = &x->header;
                break;
            }
            case kRelQuery: {
                QueryTableEntry* tables = nullptr;
                auto* x = build<QueryNode, QueryTableEntry>(n, &tables);
                if (x == nullptr) break;
                x->relation_number = i16(p + kQueryNodeRelation);
                x->computed_columns = i16(p + kQueryNodeComputed);
                x->spare = load_le32(p + kQueryNodeSpare);
                // Takes the count, flags and table entries from the embedded header; its root is
                // queued later from the same place.
                read_tables(p + kQueryNodeHeader, &x->query, tables);
                node = &x->header;
                break;
            }
        }
        // A kind without a case above would end here too, so a new kind needs its case in this
        // switch as well as in relation and queue_relation.
        if (node == nullptr) return kServerNoMemory;
        // These fields have the same offsets in every relation record, so they are read once for
        // all kinds.
        node->join_keys = p[kRelJoinKeys];
        node->relation = p[kRelRelation];
        node->access_flags = p[kRelAccessFlags];
        node->result_flags = p[kRelResultFlags];
        node->kind = kind;
        // The node has to be in its slot before queue_relation can fail, or the release that
        // follows the error would miss it.
        set_slot(at.dest, node);
        return queue_relation(p, kind, n, node);
    }

    // Queues the references of a relation record in reverse field order, so that they
    // are read in field order.
    ResultCode queue_relation(const uint8_t* p, uint32_t kind, uint64_t n, RelationNode* node) {
        // The && chains and the loop conditions stop at the first refused push. Slots not reached
        // then are left as the allocation made them.
        bool ok = true;
        // The slots have different pointer types while child() takes a bare address. The lambda
        // turns the address of a member into the void* that set_slot later writes through.
        auto field = [](auto member) -> void* { return static_cast<void*>(member()); };
        switch (kind) {
            case kRelIndex:
                ok = child(p, kIndexKey, true, Family::kExpression,
                           field([&] { return &as<IndexNode>(node)->key; }));
                break;
            case kRelJoin:
                // Pushed as other, equal, right, left, so they come off as left, right, equal,
                // other. The two conditions may be 0, the two inputs may not.
                ok = child(p, kJoinOther, true, Family::kExpression,
                           field([&] { return &as<JoinNode>(node)->other; })) &&
                     child(p, kJoinEqual, true, Family::kExpression,
                           field([&] { return &as<JoinNode>(node)->equal; })) &&
                     child(p, kJoinRight, false, Family::kRelation,
                           field([&] { return &as<JoinNode>(node)->right; })) &&
                     child(p, kJoinLeft, false, Family::kRelation,
                           field([&] { return &as<JoinNode>(node)->left; }));
                break;
            case kRelRestrict:
                ok = child(p, kRestrictCondition, false, Family::kExpression,
                           field([&] { return &as<RestrictNode>(node)->condition; })) &&
                     child(p, kRestrictChild, false, Family::kRelation,
                           field([&] { return &as<RestrictNode>(node)->child; }));
                break;
            case kRelProject:
            case kRelProjectRef:
                // With n = 2 the values are pushed as 1, 0 and the child last, so the child is
                // decoded first, then value 0, then value 1. With n = 0 the body is skipped, as i
                // is tested before it is decremented.
                for (uint64_t i = n; ok && i-- > 0;)
                    ok = child(p, kProjectSpecs + i * kProjectSpecSize + kSpecValue, true,
                               Family::kExpression,
                               field([&] { return &as<ProjectNode>(node)->specs[i].value; }));
                ok = ok && child(p, kProjectChild, false, Family::kRelation,
                                 field([&] { return &as<ProjectNode>(node)->child; }));
                break;
            case kRelMinus:
            case kRelUnion:
            case kRelIntersect:
                ok = child(p, kSetRight, false, Family::kRelation,
                           field([&] { return &as<SetOperationNode>(node)->right; })) &&
                     child(p, kSetLeft, false, Family::kRelation,
                           field([&] { return &as<SetOperationNode>(node)->left; }));
                break;
            case kRelGroup:
                ok = child(p, kGroupChild, false, Family::kRelation,
                           field([&] { return &as<GroupNode>(node)->child; }));
                break;
            case kRelApply:
            case kRelApplyGid: {
                // Must be chosen as in build_relation, since each argument reference lies inside
                // an item read there. The child reference has one offset for both layouts.
                const size_t first = kind == kRelApplyGid ? kApplyGidItems : kApplyItems;
                for (uint64_t i = n; ok && i-- > 0;)
                    ok = child(p, first + i * kAggregateSize + kAggregateArgument, true,
                               Family::kExpression,
                               field([&] { return &as<ApplyNode>(node)->items[i].argument; }));
                ok = ok && child(p, kApplyChild, false, Family::kRelation,
                                 field([&] { return &as<ApplyNode>(node)->child; }));
                break;
            }
            case kRelSort:
                ok = child(p, kSortChild, false, Family::kRelation,
                           field([&] { return &as<SortNode>(node)->child; }));
                break;
            case kRelQuery:
                ok = child(p, kQueryNodeHeader + kQueryRoot, false, Family::kRelation,
                           field([&] { return &as<QueryNode>(node)->query.root; }));
                break;
            default:
                break;
        }
        return ok ? kOk : kServerNoMemory;
    }

    // The counterpart of relation(): it finds the item count, builds the node, links it and queues
    // its references. The type is read up front because the byte length of a literal or a list
    // value comes from it.
    ResultCode expression(const Pending& at) {
        const uint8_t* p = record(at.reference);
        const uint16_t kind = load_le16(p + kExprKind);
        const TypeWord type = load_le32(p + kExprType);
        const uint64_t length = type_length(type);
        // The items after the fixed part: n of `item` bytes.
        uint64_t n = 0;
        uint64_t item = 0;
        switch (kind) {
            case kExprLiteral: n = 1; item = length; break;
            // For a type of length 4, a list of 3 values has n = 3 and item = 4, so 12 bytes are
            // copied. The kinds below leave item at 0, because their items are table entries or
            // references and not raw values.
            case kExprValueList: n = load_le32(p + kListCount); item = length; break;
            case kExprSubquery: n = load_le16(p + kSubqueryHeader + kQueryTableCount); break;
            case kExprOperator: n = op_operands(load_le32(p + kOperatorWord)); break;
            case kExprComposite: n = load_le16(p + kCompositeCount); break;
            default: break;
        }
        ExpressionNode* node = build_expression(p, kind, n, item);
        if (node == nullptr) return kServerNoMemory;
        // The node has no type yet at this point, so it is passed along. For a literal, item is
        // the length of its value.
        if (kind == kExprLiteral && literals_ != nullptr) note_literal(p, as<LiteralNode>(node), item, type);
        node->kind = kind;
        node->spare = load_le16(p + kExprSpare);
        node->type = type;
        // Linked before its operands are queued, for the same reason as a relation node.
        set_slot(at.dest, node);
        return queue_expression(p, kind, n, node);
    }

    // Leaves kind, spare and type to expression() and the child slots to queue_expression, so a
    // node returned from here is not finished.
    static ExpressionNode* build_expression(const uint8_t* p, uint16_t kind,
                                     uint64_t n, uint64_t item) {
        switch (kind) {
            case kExprColumn: {
                auto* x = build<ColumnNode>();
                if (x == nullptr) return nullptr;
                x->column = column_at(p + kColumnReference);
                return &x->header;
            }
            case kExprOuterColumn: {
                auto* x = build<OuterColumnNode>();
                if (x == nullptr) return nullptr;
                x->level = i16(p + kOuterLevel);
                x->spare = i16(p + kOuterSpare);
                x->column = column_at(p + kOuterReference);
                return &x->header;
            }
            case kExprLiteral: {
                uint8_t* value = nullptr;
                auto* x = build<LiteralNode, uint8_t>(item, &value);
                if (x == nullptr) return nullptr;
                x->null_flag = p[kLiteralNull];
                x->spare1 = p[kLiteralSpare1];
                x->spare2 = i16(p + kLiteralSpare2);
                x->value = value;
                // The bytes are copied out of the image, so the value in the node can be read
                // after the image is gone. A type of length 0 has nothing to copy.
                if (item != 0) std::memcpy(value, p + kLiteralValue, item);
                return &x->header;
            }
            case kExprValueList: {
                uint8_t* values = nullptr;
                // The product is formed in 64 bits, so 0x40000000 values of 4 bytes come to 2^32
                // and not to 0.
                auto* x = build<ValueListNode, uint8_t>(n * item, &values);
                if (x == nullptr) return nullptr;
                x->ordered = load_le32(p + kListOrdered);
                x->count = static_cast<uint32_t>(n);
                x->values = values;
                if (n * item != 0) std::memcpy(values, p + kListValues, n * item);
                return &x->header;
            }
            case kExprSubquery: {
                QueryTableEntry* tables = nullptr;
                auto* x = build<SubqueryNode, QueryTableEntry>(n, &tables);
                if (x == nullptr) return nullptr;
                read_tables(p + kSubqueryHeader, &x->query, tables);
                return &x->header;
            }
            case kExprOperator: {
                ExpressionNode** operands = nullptr;
                auto* x = build<OperatorNode, ExpressionNode*>(n, &operands);
                if (x == nullptr) return nullptr;
                x->word = load_le32(p + kOperatorWord);
                x->room = static_cast<uint8_t>(n);
                // No result is read from the record; the node starts out pointing at its own
                // inline area.
                x->result = x->inline_result;
                x->operands = operands;
                return &x->header;
            }
            case kExprConversion: {
                auto* x = build<ConversionNode>();
                if (x == nullptr) return nullptr;
                x->result = x->inline_result;
                return &x->header;
            }
            // Composite is the default case, so a new kind needs a case of its own above, or it
            // will be built as a composite without elements.
            default: {
                ExpressionNode** elements = nullptr;
                auto* x = build<CompositeNode, ExpressionNode*>(n, &elements);
                if (x == nullptr) return nullptr;
                x->count = x->capacity = static_cast<uint16_t>(n);
                x->spare = load_le16(p + kCompositeSpare);
                x->elements = elements;
                return &x->header;
            }
        }
    }

    // Records where a literal's value lies in the image, as an offset from its first byte,
    // together with the address of the copy in the node. That address is good for as long as the
    // tree lives.
    void note_literal(const uint8_t* p, LiteralNode* node, uint64_t length, TypeWord type) {
        if (literals_->count < literals_->capacity) {
            const auto at = static_cast<uint32_t>(p + kLiteralValue - image_.bytes);
            literals_->places[literals_->count] = {at, static_cast<uint32_t>(length), node->value, type};
        }
        // Counted even when there is no room left: with capacity 4 and 6 literals, 4 places are
        // stored and count ends at 6, which tells the caller how many are needed. Counting goes on
        // from the value the caller passed in, as it is not reset here.
        ++literals_->count;
    }

    // Columns, outer columns, literals and value lists refer to no other record and end at the
    // default with kOk. The references queued here are not nullable, unlike some of those in
    // relation records.
    ResultCode queue_expression(const uint8_t* p, uint16_t kind, uint64_t n,
                                ExpressionNode* node) {
        bool ok = true;
        auto field = [](auto member) -> void* { return static_cast<void*>(member()); };
        switch (kind) {
            case kExprSubquery:
                ok = child(p, kSubqueryHeader + kQueryRoot, false, Family::kRelation,
                           field([&] { return &as<SubqueryNode>(node)->query.root; }));
                break;
            case kExprOperator:
                // Three operands are pushed as 2, 1, 0, so operand 0 and all below it are decoded
                // before operand 1. The order matters for note_literal too, which fills its places
                // in the order the literals are decoded.
                for (uint64_t i = n; ok && i-- > 0;)
                    ok = child(p, kOperatorOperands + i * kReferenceSize, false,
                               Family::kExpression,
                               field([&] { return &as<OperatorNode>(node)->operands[i]; }));
                break;
            case kExprConversion:
                ok = child(p, kConversionOperand, false, Family::kExpression,
                           field([&] { return &as<ConversionNode>(node)->operand; }));
                break;
            case kExprComposite:
                for (uint64_t i = n; ok && i-- > 0;)
                    ok = child(p, kCompositeElements + i * kReferenceSize, false,
                               Family::kExpression,
                               field([&] { return &as<CompositeNode>(node)->elements[i]; }));
                break;
            default:
                break;
        }
        return ok ? kOk : kServerNoMemory;
    }

    const TreeImage& image_;
    LiteralPlaces* literals_;
    WorkStack<Pending> stack_;
};

// Builds a tree already checked.
template <class Root>
ResultCode build_tree(const TreeImage& image, uint32_t reference, Family family, Root** out,
                      void (*release)(Root*), LiteralPlaces* literals = nullptr) {
    Decoder decoder(image, literals);
    const ResultCode rc = decoder.run(reference, family, out);
    // *out must be null on entry: an error before the root is linked leaves it as it was, and
    // release is called on it all the same. Afterwards the caller holds a whole tree or null.
    if (rc != kOk) {
        release(*out);
        *out = nullptr;
    }
    return rc;
}

// Checks the records, then builds from them. Any family but kQuery goes to the expression checker,
// so kRelation is not to be passed here.
template <class Root>
ResultCode decode_tree(const TreeImage& image, uint32_t reference, size_t* position,
                       Family family, Root** out, void (*release)(Root*)) {
    *out = nullptr;
    // The checker works on a copy of the position. If it moves end from 40 to 96 and the build
    // then runs out of memory, *position is still 40; it changes just when both steps succeed.
    size_t end = *position;
    ResultCode rc = family == Family::kQuery ? check_query_tree(image, reference, &end)
                                             : check_expression_tree(image, reference, &end);
    if (rc != kOk) return rc;
    rc = build_tree(image, reference, family, out, release);
    if (rc == kOk) *position = end;
    return rc;
}

}  // namespace

ResultCode decode_query_tree(const TreeImage& image, uint32_t reference, size_t* position,
                             QueryHeader** out) {
    return decode_tree<QueryHeader>(image, reference, position, Family::kQuery, out,
                                    release_query_tree);
}

// Goes straight to the build, so the image must have passed the check before. No end position is
// given back. If the build fails, places already recorded in literals point to released nodes and
// must not be followed.
ResultCode decode_checked_query_tree(const TreeImage& image, uint32_t reference, QueryHeader** out,
                                     LiteralPlaces* literals) {
    *out = nullptr;
    return build_tree<QueryHeader>(image, reference, Family::kQuery, out, release_query_tree, literals);
}

ResultCode decode_expression_tree(const TreeImage& image, uint32_t reference, size_t* position,
                                  ExpressionNode** out) {
    return decode_tree<ExpressionNode>(image, reference, position, Family::kExpression, out,
                                       release_expression_tree);
}

ResultCode decode_stored_expression_tree(const TreeImage& image, ExpressionNode** out) {
    *out = nullptr;
    // Wanted by the checker; the end it finds is not passed on to the caller.
    size_t end = 0;
    ResultCode rc = check_stored_expression_tree(image, &end);
    if (rc != kOk) return rc;
    Decoder decoder(image);
    // The root has no reference of its own here. Passing image.base makes record() return the
    // first byte of the image, so the root record has to stand at the very start.
    rc = decoder.run(image.base, Family::kExpression, out);
    if (rc != kOk) {
        release_expression_tree(*out);
        *out = nullptr;
    }
    return rc;
}

}  // namespace qx

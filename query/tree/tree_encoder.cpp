/*
 * Flattens a tree of native query, relation and expression nodes into one byte image, in which a
 * record names each child by its offset. The encode functions give the root to a TreeWalk, whose
 * run loop takes a node, stores where its record will start in the parent's reference field, and
 * calls the write function for its kind. That function appends the record and hands the children
 * back to the walk, so a parent lies before its children. A buffer that is too small does not stop
 * the walk: it goes on counting, still returns kOk, and leaves the full length needed in the
 * writer, so callers must compare that length with the size. Only a failed stack allocation or a
 * reference beyond 32 bits ends it early.
 */
#include "query/tree/tree_encoder.h"

#include <cstring>

#include "common/base/assertion.h"
#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "datadic/memory/tree_layout.h"
#include "values/unicode/conversion_table.h"

namespace qx {

using namespace tree_wire;

namespace {

// Where the assertion for a node left out is reported from.
constexpr const char* kAssertSource = "common/sqlutils";
// These numbers are passed to cl_assert where __LINE__ might be expected, so moving code in this
// file does not change what is reported.
constexpr int kAssertExpressionLine = 176;
constexpr int kAssertRelationLine = 331;

// No field can start at this offset, so it can stand for "nothing to patch": the root, and a child
// whose parent's record was not copied.
constexpr size_t kNoPatch = SIZE_MAX;

// Tells run which type to cast a waiting node's void pointer back to.
enum class Family : uint8_t { kQuery, kRelation, kExpression };

// One node still to be written. The pointer is borrowed from the caller's tree, and family must
// match its real type, as nothing else records it.
struct Pending {
    const void* node;
    Family family;
    size_t patch;  // offset of the reference field that names this node, or kNoPatch
};

// Must pass before write_relation's switch, whose default case treats the node as a QueryNode; an
// out-of-range kind would otherwise be read through the wrong type.
bool known_relation(uint32_t kind) {
    return kind < kRelationKinds;
}

// kExprVariable needs its own test: it has no case in expression_size or write_expression, and the
// latter's default would read it as a CompositeNode.
bool known_expression(uint16_t kind) {
    return kind < kExpressionKinds && kind != kExprVariable;
}

// The length comes from the type word alone, so a node's value must hold that many bytes, whatever
// its content.
uint64_t value_length(const ExpressionNode* node) {
    return type_length(node->type);
}

// Converts one char or varchar value of `length` bytes in the image copy.
void convert_text(const ConversionTable* table, uint32_t code, uint8_t* value, size_t length) {
    // The whole fixed length is converted, with no prefix to skip.
    if (code == kTypeChar) {
        ConvertFrom(table, value, length);
    } else if (code == kTypeVarchar && length >= 2) {
        // A varchar begins with a 2-byte little-endian text length, which must stay unconverted.
        // Only the text it counts is converted; the bytes after it stay as copied.
        size_t text = load_le16(value);
        // The prefix is data, so it is held to the room there is: with a length of 12 and a prefix
        // of 20, only 10 bytes are converted, and the conversion stays inside this value.
        if (text > length - 2) text = length - 2;
        ConvertFrom(table, value + 2, text);
    }
}

// Bytes of one record on the wire (before rounding); 0 for an unknown kind.
inline size_t query_size(const QueryHeader* query) {
    // The count is widened before the multiplication so that the product is computed in size_t.
    return kQueryHeaderSize + size_t{query->table_count} * kTableEntrySize;
}

// The write functions work out their piece sizes themselves and do not call this, so a change to a
// record's layout has to be made in both places or relation_wire_size will disagree with the
// image.
inline size_t relation_size(const RelationNode* node) {
    switch (node->kind) {
        case kRelBase:
            return kBaseSize;
        case kRelIndex:
            return kIndexSize;
        case kRelJoin:
            return kJoinSize;
        case kRelRestrict:
            return kRestrictSize;
        case kRelProject:
        case kRelProjectRef:
            return kProjectHeaderSize + size_t{as<ProjectNode>(node)->count} * kProjectSpecSize;
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            return kSetHeaderSize + size_t{as<SetOperationNode>(node)->count} * kReferenceSize;
        case kRelGroup:
            return kGroupHeaderSize + size_t{as<GroupNode>(node)->count} * kReferenceSize;
        case kRelApply:
            return kApplyHeaderSize + size_t{as<ApplyNode>(node)->count} * kAggregateSize;
        case kRelApplyGid:
            return kApplyGidHeaderSize + size_t{as<ApplyNode>(node)->count} * kAggregateSize;
        case kRelSort:
            return kSortHeaderSize + size_t{as<SortNode>(node)->count} * kOrderSize;
        case kRelQuery:
            return kQueryNodeHeader + query_size(&as<QueryNode>(node)->query);
        default:
            return 0;
    }
}

// As with relation_size, these sums repeat those in the write functions and must change together
// with them.
inline size_t expression_size(const ExpressionNode* node) {
    switch (node->kind) {
        case kExprColumn:
            return kColumnSize;
        case kExprOuterColumn:
            return kOuterSize;
        case kExprLiteral:
            return kLiteralHeaderSize + type_length(node->type);
        case kExprValueList:
            return kListHeaderSize +
                   size_t{as<ValueListNode>(node)->count} * type_length(node->type);
        case kExprSubquery:
            return kSubqueryHeader + query_size(&as<SubqueryNode>(node)->query);
        case kExprOperator:
            // The number of operand slots comes from the operator word, not from a count field as
            // in a composite.
            return kOperatorHeaderSize + op_operands(as<OperatorNode>(node)->word) * kReferenceSize;
        case kExprConversion:
            return kConversionSize;
        case kExprComposite:
            return kCompositeHeaderSize + size_t{as<CompositeNode>(node)->count} * kReferenceSize;
        default:
            return 0;
    }
}

// A column reference is a relation and column pair in two 16-bit fields, not to be confused with
// the 32-bit offset that names a child. The casts keep the low 16 bits, so a value of -1 is stored
// as 0xFFFF.
void put_reference(uint8_t* at, ColumnReference c) {
    store_le16(at + kReferenceRelation, static_cast<uint16_t>(c.relation));
    store_le16(at + kReferenceColumn, static_cast<uint16_t>(c.column));
}

// Shared by the plain query, the query node and the subquery, which differ only in where p points.
// The root field is not written here: it stays zero until the walk reaches the root and patches
// it.
void put_query_fields(uint8_t* p, const QueryHeader* q) {
    store_le16(p + kQueryTableCount, q->table_count);
    store_le16(p + kQuerySelectFlags, q->select_flags);
    for (uint16_t i = 0; i < q->table_count; ++i) {
        uint8_t* entry = p + kQueryTables + i * kTableEntrySize;
        store_le32(entry + kTableDatabase, q->tables[i].database);
        store_le32(entry + kTableObjectWord, q->tables[i].object_word);
    }
}

// Copies a value; the usual lengths without a call.
inline void copy_value(uint8_t* to, const uint8_t* from, size_t n) {
    // Case 0 leaves both pointers alone, because memcpy requires valid pointers even when no bytes
    // are copied.
    switch (n) {
        case 0: break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        case 8: std::memcpy(to, from, 8); break;
        default: std::memcpy(to, from, n); break;
    }
}

// Zeroes a piece of `rounded` bytes (a multiple of 8): word stores for the usual
// small records, which a call would cost more than.
inline void zero_piece(uint8_t* p, size_t rounded) {
    if (rounded <= 32) {
        constexpr uint64_t kZero = 0;
        // The loop has a fixed four turns with a test inside, so it can be unrolled into plain
        // stores. For 24 bytes, the offsets 0, 8 and 16 are stored and 24 is skipped.
        for (size_t i = 0; i < 32; i += 8)
            if (i < rounded) std::memcpy(p + i, &kZero, 8);
    } else {
        std::memset(p, 0, rounded);
    }
}

// What grow returns: the new stack and how many nodes it can hold.
struct Room {
    Pending* items;
    size_t capacity;
};

// Trees that never have more than this many nodes waiting are written without a heap allocation.
constexpr size_t kInlineDepth = 64;

// Room for one more waiting node: the stack moves to the server heap (the inline
// array is never freed). Null items when that fails.
[[gnu::noinline]] Room grow(Pending* items, size_t capacity, const Pending* inline_items) {
    // Guards the byte count of the doubled stack against wrapping, which would allocate too little
    // for the copy below.
    if (capacity > SIZE_MAX / (2 * sizeof(Pending))) return {nullptr, 0};
    auto* heap = static_cast<Pending*>(sql_malloc(2 * capacity * sizeof(Pending)));
    // The old stack is neither freed nor changed here, so the walk still owns it and its
    // destructor releases it.
    if (heap == nullptr) return {nullptr, 0};
    std::memcpy(static_cast<void*>(heap), items, capacity * sizeof(Pending));
    // Only after the copy may the old block go. The first growth, from 64 to 128, leaves the
    // inline array; later ones free the heap block they replace.
    if (items != inline_items) sql_free(items);
    return {heap, 2 * capacity};
}

// The walk. Children are handed over last first; the last one handed over (the first
// child) is held and written next, the others wait on the stack, so going down a tree
// costs no trip through memory. The walk's state is one local object whose functions
// are all inline here, so that it stays in registers (the image bytes may alias
// anything, the walk cannot).
class TreeWalk {
  public:
    // The writer's fields are copied in and the root becomes the held node, so the first call to
    // next returns it. The writer itself is not touched again until run stores the length.
    TreeWalk(TreeImageWriter* writer, const void* root, Family family)
        : image_(writer->image),
          size_(writer->size),
          base_(writer->base),
          conversion_(writer->conversion),
          length_(writer->length),
          held_node_(root),
          held_family_(family) {}
    // The stack is on the heap only if grow has moved it there.
    ~TreeWalk() {
        if (stack_ != inline_items_) sql_free(stack_);
    }
    // A copy would point into the other object's inline array, or free the same heap block twice.
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Writes every node; the image's length and the first failure.
    ResultCode run(size_t* length);

  private:
    // The next node to write, false when none is left.
    bool next(Pending* out);
    // Reserves the next piece; its bytes (zeroed) when it fits the buffer, else null.
    uint8_t* piece(size_t bytes);
    // A reference field of the piece at p (null: not copied): a null child stays 0, any
    // other is written later with the field to patch. False when there is no room.
    bool child(const uint8_t* p, size_t field, const void* node, Family family);

    // The write functions return false only after child has failed and set rc_. A record that does
    // not fit is not a failure: its p is null, its fields are skipped, and its children are still
    // handed over to be counted.
    bool write_query(const QueryHeader* q);

    // Relations: the piece with its header written, and each kind's fields and children.
    bool write_relation(const RelationNode* node);
    uint8_t* relation_piece(const RelationNode* node, size_t bytes);
    bool write_base(const BaseNode* n);
    bool write_index(const IndexNode* n);
    bool write_join(const JoinNode* n);
    bool write_restrict(const RestrictNode* n);
    bool write_project(const ProjectNode* n);
    bool write_set_operation(const SetOperationNode* n);
    bool write_group(const GroupNode* n);
    bool write_apply(const ApplyNode* n);
    bool write_sort(const SortNode* n);
    bool write_query_node(const QueryNode* n);

    // Expressions likewise.
    bool write_expression(const ExpressionNode* node);
    uint8_t* expression_piece(const ExpressionNode* node, size_t bytes);
    bool write_column(const ColumnNode* n);
    bool write_outer_column(const OuterColumnNode* n);
    bool write_literal(const LiteralNode* n);
    bool write_value_list(const ValueListNode* n);
    bool write_subquery(const SubqueryNode* n);
    bool write_operator(const OperatorNode* n);
    bool write_conversion(const ConversionNode* n);
    bool write_composite(const CompositeNode* n);

    uint8_t* const image_;
    // Bytes available in image_; length_ may go beyond it, and then stands for the size needed.
    const size_t size_;
    const uint64_t base_;
    const ConversionTable* const conversion_;
    size_t length_;
    // Left uninitialised on purpose of cost: only the entries below top_ are ever read.
    Pending inline_items_[kInlineDepth];
    Pending* stack_ = inline_items_;
    size_t room_ = kInlineDepth;
    // Number of waiting nodes, and so the index of the next free entry; the held node is not
    // counted.
    size_t top_ = 0;
    // The held node, kept as scalars so that it stays in registers.
    const void* held_node_;
    Family held_family_;
    size_t held_patch_ = kNoPatch;
    // True while the held fields name a node not yet taken by next.
    bool holding_ = true;
    size_t at_ = 0;  // offset of the piece being written
    ResultCode rc_ = kOk;
};

inline bool TreeWalk::next(Pending* out) {
    // The held node goes before the stack because it was handed over last. It is the first child
    // of the node just written, and its whole subtree is written before a waiting sibling is
    // popped.
    if (holding_) {
        *out = Pending{held_node_, held_family_, held_patch_};
        holding_ = false;
        return true;
    }
    if (top_ == 0) return false;
    *out = stack_[--top_];
    return true;
}

inline uint8_t* TreeWalk::piece(size_t bytes) {
    const size_t rounded = round_piece(bytes);
    const size_t start = length_;
    // Sticking at SIZE_MAX keeps a huge sum from wrapping to a small length that would seem to
    // fit.
    length_ = rounded > SIZE_MAX - start ? SIZE_MAX : start + rounded;
    // length_ has already moved and never goes down, so once one piece is refused all later ones
    // are too, even small ones. With 40 bytes used of 56, a piece of 24 makes the length 64 and is
    // not written.
    if (length_ > size_) return nullptr;
    at_ = start;
    // Padding, fields that are not stored and references to null children all rely on these
    // zeroes, since the buffer's earlier content is unknown.
    zero_piece(image_ + start, rounded);
    return image_ + start;
}

// Must be called after this node's own piece and before the next one, because at_ names the latest
// piece that fitted.
inline bool TreeWalk::child(const uint8_t* p, size_t field, const void* node, Family family) {
    // The zero left in the field cannot be mistaken for a real child, whose record always starts
    // after its parent's.
    if (node == nullptr) return true;
    // Only one node can be held, so the earlier one moves to the stack. After a node's first child
    // call, each further one pushes the sibling before it.
    if (holding_) {
        // The check comes before the push, so a full stack is grown before anything is stored past
        // its end.
        if (top_ == room_) {
            const Room r = grow(stack_, room_, inline_items_);
            if (r.items == nullptr) {
                rc_ = kOptimizerNoMemory;
                return false;
            }
            stack_ = r.items;
            room_ = r.capacity;
        }
        stack_[top_++] = Pending{held_node_, held_family_, held_patch_};
    }
    held_node_ = node;
    held_family_ = family;
    // The field is remembered as an offset in the image, as the child's own place is not known
    // until its turn comes. Without a copied parent there are no bytes to patch.
    held_patch_ = p != nullptr ? at_ + field : kNoPatch;
    holding_ = true;
    return true;
}

inline ResultCode TreeWalk::run(size_t* length) {
    Pending next_node;
    while (next(&next_node)) {
        // Patching comes before writing, while length_ is still the offset at which this node's
        // record will start.
        if (next_node.patch != kNoPatch) {
            // References are 32 bits wide and count from base_, not from the start of this buffer.
            // The test applies only where a reference is really stored, so a pure count is not
            // limited by it.
            if (base_ + length_ > UINT32_MAX) {
                rc_ = kQueryStructureBad;
                break;
            }
            // With a base of 1000 and 64 bytes written, the parent's field receives 1064. The
            // patch offset itself is relative to the image and needs no base.
            store_le32(image_ + next_node.patch, static_cast<uint32_t>(base_ + length_));
        }
        bool ok = true;
        switch (next_node.family) {
            case Family::kQuery:
                ok = write_query(static_cast<const QueryHeader*>(next_node.node));
                break;
            case Family::kRelation:
                ok = write_relation(static_cast<const RelationNode*>(next_node.node));
                break;
            case Family::kExpression:
                ok = write_expression(static_cast<const ExpressionNode*>(next_node.node));
                break;
        }
        // rc_ already holds the reason, and nodes still waiting are dropped; the destructor frees
        // their stack.
        if (!ok) break;
    }
    *length = length_;
    // The length is stored on failure as well, so a caller that wants to go on after an error
    // cannot assume the writer is as it was.
    return rc_;
}

inline bool TreeWalk::write_query(const QueryHeader* q) {
    uint8_t* p = piece(query_size(q));
    if (p != nullptr) put_query_fields(p, q);
    // For an empty query with a null root, the field stays 0 and nothing is handed over.
    return child(p, kQueryRoot, q->root, Family::kRelation);
}

// ---- Relations ---------------------------------------------------------------------

inline bool TreeWalk::write_relation(const RelationNode* node) {
    if (!known_relation(node->kind)) {
        cl_assert("FALSE", kAssertSource, kAssertRelationLine);
        return true;
    }
    switch (node->kind) {
        case kRelBase: return write_base(as<BaseNode>(node));
        case kRelIndex: return write_index(as<IndexNode>(node));
        case kRelJoin: return write_join(as<JoinNode>(node));
        case kRelRestrict: return write_restrict(as<RestrictNode>(node));
        case kRelProject:
        case kRelProjectRef: return write_project(as<ProjectNode>(node));
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: return write_set_operation(as<SetOperationNode>(node));
        case kRelGroup: return write_group(as<GroupNode>(node));
        case kRelApply:
        case kRelApplyGid: return write_apply(as<ApplyNode>(node));
        case kRelSort: return write_sort(as<SortNode>(node));
        default: return write_query_node(as<QueryNode>(node));  // kRelQuery
    }
}

// Writes the part common to all relation records: four single bytes and the 32-bit kind. A null
// result means that the caller must skip its own fields too.
inline uint8_t* TreeWalk::relation_piece(const RelationNode* node, size_t bytes) {
    uint8_t* p = piece(bytes);
    if (p != nullptr) {
        p[kRelJoinKeys] = node->join_keys;
        p[kRelRelation] = node->relation;
        p[kRelAccessFlags] = node->access_flags;
        p[kRelResultFlags] = node->result_flags;
        store_le32(p + kRelKind, node->kind);
    }
    return p;
}

inline bool TreeWalk::write_base(const BaseNode* n) {
    uint8_t* p = relation_piece(&n->header, kBaseSize);
    if (p != nullptr) {
        store_le16(p + kBaseObject, static_cast<uint16_t>(n->object));
        store_le16(p + kBaseRowidColumn, static_cast<uint16_t>(n->rowid_column));
        store_le16(p + kBaseAccess, static_cast<uint16_t>(n->access));
        store_le16(p + kBaseSpare, static_cast<uint16_t>(n->spare));
    }
    return true;
}

inline bool TreeWalk::write_index(const IndexNode* n) {
    uint8_t* p = relation_piece(&n->header, kIndexSize);
    if (p != nullptr) {
        store_le32(p + kIndexDatabase, n->database);
        store_le32(p + kIndexObjectWord, n->index_word);
        store_le16(p + kIndexObject, static_cast<uint16_t>(n->object));
        store_le16(p + kIndexRowidColumn, n->rowid_column);
        p[kIndexEqualPrefix] = n->equal_prefix;
        p[kIndexSkipped] = n->skipped;
        p[kIndexMode] = n->mode;
        p[kIndexDirection] = n->direction;
    }
    return child(p, kIndexKey, n->key, Family::kExpression);
}

inline bool TreeWalk::write_join(const JoinNode* n) {
    uint8_t* p = relation_piece(&n->header, kJoinSize);
    // Handed over as other, equal, right, left, these are written as left, right, equal, other,
    // each with its whole subtree. The chain stops at the first call that fails.
    return child(p, kJoinOther, n->other, Family::kExpression) &&
           child(p, kJoinEqual, n->equal, Family::kExpression) &&
           child(p, kJoinRight, n->right, Family::kRelation) &&
           child(p, kJoinLeft, n->left, Family::kRelation);
}

inline bool TreeWalk::write_restrict(const RestrictNode* n) {
    uint8_t* p = relation_piece(&n->header, kRestrictSize);
    return child(p, kRestrictCondition, n->condition, Family::kExpression) &&
           child(p, kRestrictChild, n->child, Family::kRelation);
}

inline bool TreeWalk::write_project(const ProjectNode* n) {
    uint8_t* p = relation_piece(&n->header, kProjectHeaderSize + size_t{n->count} * kProjectSpecSize);
    if (p != nullptr) {
        put_reference(p + kProjectReference, n->reference);
        store_le16(p + kProjectCount, n->count);
        store_le16(p + kProjectSpare, n->spare);
        for (uint16_t i = 0; i < n->count; ++i)
            put_reference(p + kProjectSpecs + i * kProjectSpecSize + kSpecColumn, n->specs[i].column);
    }
    // Counting down makes the walk write value 0 first. The test-then-decrement form suits an
    // unsigned index: with a count of 0 the body does not run, whereas a test for i >= 0 would
    // never end.
    for (uint16_t i = n->count; i-- > 0;) {
        if (!child(p, kProjectSpecs + i * kProjectSpecSize + kSpecValue, n->specs[i].value, Family::kExpression))
            return false;
    }
    // Handed over last, so the input relation is written before the values. With two specs the
    // order in the image is child, value 0, value 1.
    return child(p, kProjectChild, n->child, Family::kRelation);
}

inline bool TreeWalk::write_set_operation(const SetOperationNode* n) {
    uint8_t* p = relation_piece(&n->header, kSetHeaderSize + size_t{n->count} * kReferenceSize);
    if (p != nullptr) {
        store_le16(p + kSetCount, n->count);
        store_le16(p + kSetAllRows, static_cast<uint16_t>(n->all_rows));
        store_le32(p + kSetDistinctSides, n->distinct_sides);
        for (uint16_t i = 0; i < n->count; ++i) put_reference(p + kSetColumns + i * kReferenceSize, n->columns[i]);
    }
    // The columns are stored in the record itself, so the two sides are the only children.
    return child(p, kSetRight, n->right, Family::kRelation) && child(p, kSetLeft, n->left, Family::kRelation);
}

inline bool TreeWalk::write_group(const GroupNode* n) {
    uint8_t* p = relation_piece(&n->header, kGroupHeaderSize + size_t{n->count} * kReferenceSize);
    if (p != nullptr) {
        put_reference(p + kGroupId, n->group_id);
        store_le16(p + kGroupCount, n->count);
        store_le16(p + kGroupSpare, n->spare);
        for (uint16_t i = 0; i < n->count; ++i) put_reference(p + kGroupColumns + i * kReferenceSize, n->columns[i]);
    }
    return child(p, kGroupChild, n->child, Family::kRelation);
}

inline bool TreeWalk::write_apply(const ApplyNode* n) {
    const bool per_group = n->header.kind == kRelApplyGid;
    // The per-group form has a group id in its header, so its items start at another offset. The
    // same value serves for the size, the item fields and the argument patches, which keeps the
    // three in agreement.
    const size_t items = per_group ? kApplyGidItems : kApplyItems;
    uint8_t* p = relation_piece(&n->header, items + size_t{n->count} * kAggregateSize);
    if (p != nullptr) {
        if (per_group) {
            put_reference(p + kApplyGidId, n->group_id);
            store_le16(p + kApplyGidCount, n->count);
            store_le16(p + kApplyGidSpare, n->spare);
        } else {
            store_le16(p + kApplyCount, n->count);
            store_le16(p + kApplySpare, n->spare);
        }
        for (uint16_t i = 0; i < n->count; ++i) {
            uint8_t* item = p + items + i * kAggregateSize;
            const AggregateItem& a = n->items[i];
            store_le16(item + kAggregateFunction, static_cast<uint16_t>(a.function));
            item[kAggregateWeighting] = a.weighting;
            item[kAggregateDistinct] = a.distinct;
            put_reference(item + kAggregateResult, a.result);
            put_reference(item + kAggregateWeight, a.weight);
        }
    }
    // Runs even when the piece was not copied, as the arguments' sizes still have to be counted.
    for (uint16_t i = n->count; i-- > 0;) {
        if (!child(p, items + i * kAggregateSize + kAggregateArgument, n->items[i].argument, Family::kExpression))
            return false;
    }
    return child(p, kApplyChild, n->child, Family::kRelation);
}

inline bool TreeWalk::write_sort(const SortNode* n) {
    uint8_t* p = relation_piece(&n->header, kSortHeaderSize + size_t{n->count} * kOrderSize);
    if (p != nullptr) {
        p[kSortRewindable] = n->rewindable;
        p[kSortSpare] = n->spare;
        store_le16(p + kSortCount, n->count);
        for (uint16_t i = 0; i < n->count; ++i) {
            uint8_t* item = p + kSortItems + i * kOrderSize;
            const OrderItem& o = n->items[i];
            item[kOrderDescending] = o.descending;
            item[kOrderSequenceFlags] = o.sequence_flags;
            store_le16(item + kOrderSequenceRelation, static_cast<uint16_t>(o.sequence_relation));
            put_reference(item + kOrderColumn, o.column);
            store_le32(item + kOrderSequenceWord, o.sequence_word);
        }
    }
    // Sort items hold only column references and plain values, so the input relation is the single
    // child.
    return child(p, kSortChild, n->child, Family::kRelation);
}

inline bool TreeWalk::write_query_node(const QueryNode* n) {
    uint8_t* p = relation_piece(&n->header, kQueryNodeHeader + query_size(&n->query));
    if (p != nullptr) {
        store_le16(p + kQueryNodeRelation, static_cast<uint16_t>(n->relation_number));
        store_le16(p + kQueryNodeComputed, static_cast<uint16_t>(n->computed_columns));
        store_le32(p + kQueryNodeSpare, n->spare);
        // The embedded query starts after the node's own header, so its fields are written through
        // a shifted pointer, and the root's patch offset below needs the same shift.
        put_query_fields(p + kQueryNodeHeader, &n->query);
    }
    return child(p, kQueryNodeHeader + kQueryRoot, n->query.root, Family::kRelation);
}

// ---- Expressions -------------------------------------------------------------------

inline bool TreeWalk::write_expression(const ExpressionNode* node) {
    if (!known_expression(node->kind)) {
        cl_assert("FALSE", kAssertSource, kAssertExpressionLine);
        return true;
    }
    switch (node->kind) {
        case kExprColumn: return write_column(as<ColumnNode>(node));
        case kExprOuterColumn: return write_outer_column(as<OuterColumnNode>(node));
        case kExprLiteral: return write_literal(as<LiteralNode>(node));
        case kExprValueList: return write_value_list(as<ValueListNode>(node));
        case kExprSubquery: return write_subquery(as<SubqueryNode>(node));
        case kExprOperator: return write_operator(as<OperatorNode>(node));
        case kExprConversion: return write_conversion(as<ConversionNode>(node));
        default: return write_composite(as<CompositeNode>(node));  // kExprComposite
    }
}

// Writes the 8 bytes common to expression records: 16-bit kind, 16-bit spare and the 32-bit type
// that fixes the length of any value that follows.
inline uint8_t* TreeWalk::expression_piece(const ExpressionNode* node, size_t bytes) {
    uint8_t* p = piece(bytes);
    if (p != nullptr) {
        store_le16(p + kExprKind, node->kind);
        store_le16(p + kExprSpare, node->spare);
        store_le32(p + kExprType, node->type);
    }
    return p;
}

inline bool TreeWalk::write_column(const ColumnNode* n) {
    uint8_t* p = expression_piece(&n->header, kColumnSize);
    if (p != nullptr) put_reference(p + kColumnReference, n->column);
    return true;
}

inline bool TreeWalk::write_outer_column(const OuterColumnNode* n) {
    uint8_t* p = expression_piece(&n->header, kOuterSize);
    if (p != nullptr) {
        store_le16(p + kOuterLevel, static_cast<uint16_t>(n->level));
        store_le16(p + kOuterSpare, static_cast<uint16_t>(n->spare));
        put_reference(p + kOuterReference, n->column);
    }
    return true;
}

inline bool TreeWalk::write_literal(const LiteralNode* n) {
    const size_t value_bytes = static_cast<size_t>(value_length(&n->header));
    uint8_t* p = expression_piece(&n->header, kLiteralHeaderSize + value_bytes);
    if (p != nullptr) {
        p[kLiteralNull] = n->null_flag;
        p[kLiteralSpare1] = n->spare1;
        store_le16(p + kLiteralSpare2, static_cast<uint16_t>(n->spare2));
        // The value is copied even for a null literal, which keeps the record's length dependent
        // on its type alone; only the conversion is skipped.
        copy_value(p + kLiteralValue, n->value, value_bytes);
        if (conversion_ != nullptr && n->null_flag == 0)
            convert_text(conversion_, type_code(n->header.type), p + kLiteralValue, value_bytes);
    }
    return true;
}

inline bool TreeWalk::write_value_list(const ValueListNode* n) {
    const size_t value_bytes = static_cast<size_t>(value_length(&n->header));
    // The count is widened first, so that a long list is multiplied in size_t rather than 32 bits.
    uint8_t* p = expression_piece(&n->header, kListHeaderSize + size_t{n->count} * value_bytes);
    if (p != nullptr) {
        store_le32(p + kListOrdered, n->ordered);
        store_le32(p + kListCount, n->count);
        // The values lie packed in the node as in the record, so one copy moves them all: three
        // 4-byte values take 12 bytes, the last at offset 8.
        if (value_bytes != 0 && n->count != 0) std::memcpy(p + kListValues, n->values, n->count * value_bytes);
        if (conversion_ != nullptr && value_bytes != 0) {
            const uint32_t code = type_code(n->header.type);
            // Each value is converted on its own because every varchar has its own length prefix.
            // The work is done in the image, so the node's values stay as they were.
            for (uint32_t i = 0; i < n->count; ++i)
                convert_text(conversion_, code, p + kListValues + i * value_bytes, value_bytes);
        }
    }
    return true;
}

inline bool TreeWalk::write_subquery(const SubqueryNode* n) {
    uint8_t* p = expression_piece(&n->header, kSubqueryHeader + query_size(&n->query));
    if (p != nullptr) put_query_fields(p + kSubqueryHeader, &n->query);
    return child(p, kSubqueryHeader + kQueryRoot, n->query.root, Family::kRelation);
}

inline bool TreeWalk::write_operator(const OperatorNode* n) {
    uint8_t* p = expression_piece(&n->header, kOperatorHeaderSize + op_operands(n->word) * kReferenceSize);
    if (p != nullptr) store_le32(p + kOperatorWord, n->word);
    // The slots were sized from the operator word, while this loop follows operand_count; the
    // latter must not exceed the former, or a patch would land outside the record.
    for (uint32_t i = operand_count(n); i-- > 0;) {
        if (!child(p, kOperatorOperands + i * kReferenceSize, n->operands[i], Family::kExpression)) return false;
    }
    return true;
}

inline bool TreeWalk::write_conversion(const ConversionNode* n) {
    uint8_t* p = expression_piece(&n->header, kConversionSize);
    return child(p, kConversionOperand, n->operand, Family::kExpression);
}

inline bool TreeWalk::write_composite(const CompositeNode* n) {
    uint8_t* p = expression_piece(&n->header, kCompositeHeaderSize + size_t{n->count} * kReferenceSize);
    if (p != nullptr) {
        store_le16(p + kCompositeCount, n->count);
        store_le16(p + kCompositeSpare, n->spare);
    }
    for (uint16_t i = n->count; i-- > 0;) {
        if (!child(p, kCompositeElements + i * kReferenceSize, n->elements[i], Family::kExpression)) return false;
    }
    return true;
}

ResultCode encode(TreeImageWriter* writer, const void* root, Family family, uint32_t* reference) {
    // Checked before the cast, which would otherwise cut the offset short. On this refusal neither
    // *reference nor the writer is changed.
    if (writer->base + writer->length > UINT32_MAX) return kQueryStructureBad;
    *reference = static_cast<uint32_t>(writer->base + writer->length);
    // The walk starts at the writer's present length, so several trees can be encoded one after
    // another into the same image, each with its own root reference.
    TreeWalk walk(writer, root, family);
    return walk.run(&writer->length);
}

}  // namespace

// The top record is a bare query header, with no relation or expression header before it.
ResultCode encode_query_tree(TreeImageWriter* writer, const QueryHeader* query,
                             uint32_t* reference) {
    return encode(writer, query, Family::kQuery, reference);
}

ResultCode encode_expression_tree(TreeImageWriter* writer, const ExpressionNode* node,
                                  uint32_t* reference) {
    return encode(writer, node, Family::kExpression, reference);
}

// These three give the size of a single record, before rounding and without its children, so
// adding them up does not give the image's length.
size_t query_wire_size(const QueryHeader* query) {
    return query_size(query);
}

size_t relation_wire_size(const RelationNode* node) {
    return relation_size(node);
}

size_t expression_wire_size(const ExpressionNode* node) {
    return expression_size(node);
}

}  // namespace qx

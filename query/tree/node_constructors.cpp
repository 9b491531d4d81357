/*
 * Builds the nodes of a query tree in memory from the installed node allocator. A constructor sets
 * the kind, the fields known at birth and the pointer to its item array, and returns null when
 * memory runs out. Children are linked by pointer, not copied, so after a failure they still
 * belong to the caller. Nodes with lists come in two styles: some start with a capacity and are
 * filled by the append functions, others get their full count at once and leave the entries to the
 * caller.
 */
#include "query/tree/node_constructors.h"

#include <cstring>

#include "common/base/calc_error.h"
#include "query/tree/node_storage.h"
#include "values/conversion_matrix.h"

namespace qx {

namespace {

constexpr ColumnReference kUnsetColumn = {-1, -1};

// new_node zero-fills, so a field that a constructor does not set reads as 0 or null.
template <class Record>
Record* new_plain_node() {
    return static_cast<Record*>(new_node(sizeof(Record)));
}

void start_relation(RelationNode* header, uint32_t kind, const RelationNode* child) {
    header->kind = kind;
    // A node with one input takes over its child's relation number. Callers pass null when there
    // is no child or more than one, and the number is then left alone.
    if (child != nullptr) header->relation = child->relation;
}

void start_expression(ExpressionNode* header, uint16_t kind, TypeWord type) {
    header->kind = kind;
    header->type = type;
}

// A literal of the type with room for its value, converted from `source`; null when
// the conversion fails.
LiteralNode* new_converted_literal(TypeWord type, TypeWord source_type, const void* source) {
    uint8_t* value = nullptr;
    auto* node = new_node_with_items<LiteralNode, uint8_t>(type_length(type), &value);
    if (node == nullptr) return nullptr;
    start_expression(&node->header, kExprLiteral, type);
    node->value = value;
    // Tells convert that the source holds a value; the null flag of the result is written straight
    // into the node.
    const uint8_t source_null = 0;
    if (convert(type, &node->null_flag, value, source_type, &source_null, source) < 0) {
        // The half-built node is given back here, so callers have nothing to release when they get
        // null.
        free_node(node);
        return nullptr;
    }
    return node;
}

OperatorNode* new_operator_with_room(OperatorWord word, TypeWord type, uint32_t room) {
    ExpressionNode** operands = nullptr;
    auto* node = new_node_with_items<OperatorNode, ExpressionNode*>(room, &operands);
    if (node == nullptr) return nullptr;
    start_expression(&node->header, kExprOperator, type);
    node->word = word;
    node->room = static_cast<uint8_t>(room);
    // Points into the node itself, so a bytewise copy of the node would still refer to the
    // original's result buffer and needs this pointer set anew.
    node->result = node->inline_result;
    node->operands = operands;
    return node;
}

// Takes the larger of the operand count in the word and the number of operands the constructor
// stores. A word with one operand passed to new_binary_bool_expr still gets room for 2, so writing
// operands[1] stays inside the array.
uint32_t room_for(OperatorWord word, uint32_t at_least) {
    const uint32_t n = op_operands(word);
    return n > at_least ? n : at_least;
}

}  // namespace

LiteralNode* new_literal_expr(TypeWord type, int32_t value) {
    // The value always enters as a 4-byte integer and is converted to the requested type, so null
    // can mean a failed conversion as well as lack of memory.
    return new_converted_literal(type, kInt4Type, &value);
}

LiteralNode* new_char_literal_expr(TypeWord type, const char* text) {
    // The terminating zero counts: "abc" gives a source length of 4. The text must not be null.
    const size_t length = std::strlen(text) + 1;
    if (length > kMaxTypeLength) return nullptr;
    const TypeWord source = make_type_word(kTypeCstring, 0, static_cast<uint32_t>(length));
    // The literal's final type comes from to_type, which sees the requested type and the text's
    // own, so it may differ from the type passed in. A negative calc_error or a type code of 0
    // ends the attempt before anything is allocated.
    const TypeWord target = to_type(type, source, 0, text);
    if (calc_error < 0 || type_code(target) == 0) return nullptr;
    return new_converted_literal(target, source, text);
}

ConversionNode* new_convert_expr(TypeWord type, ExpressionNode* operand) {
    auto* node = new_plain_node<ConversionNode>();
    if (node == nullptr) return nullptr;
    start_expression(&node->header, kExprConversion, type);
    node->result = node->inline_result;
    node->operand = operand;
    return node;
}

OperatorNode* new_operator_expr(OperatorWord word, TypeWord type) {
    // Reserves exactly the operands the word calls for and stores none; the caller fills them in.
    return new_operator_with_room(word, type, op_operands(word));
}

OperatorNode* new_unary_bool_expr(OperatorWord word, ExpressionNode* operand) {
    OperatorNode* node = new_operator_with_room(word, kBooleanType, room_for(word, 1));
    if (node != nullptr) node->operands[0] = operand;
    return node;
}

OperatorNode* new_binary_bool_expr(OperatorWord word, ExpressionNode* left,
                                   ExpressionNode* right) {
    OperatorNode* node = new_operator_with_room(word, kBooleanType, room_for(word, 2));
    if (node != nullptr) {
        node->operands[0] = left;
        node->operands[1] = right;
    }
    return node;
}

OperatorNode* new_between_expr(ExpressionNode* value, ExpressionNode* low,
                               ExpressionNode* high) {
    OperatorNode* node = new_operator_with_room(kBetweenWord, kBooleanType, 3);
    if (node != nullptr) {
        // The order is fixed as value, low, high.
        node->operands[0] = value;
        node->operands[1] = low;
        node->operands[2] = high;
    }
    return node;
}

ColumnNode* new_column_var(TypeWord type, int16_t relation, int16_t column) {
    auto* node = new_plain_node<ColumnNode>();
    if (node == nullptr) return nullptr;
    start_expression(&node->header, kExprColumn, type);
    node->column = {relation, column};
    return node;
}

CompositeNode* new_composite(uint16_t count) {
    ExpressionNode** elements = nullptr;
    auto* node = new_node_with_items<CompositeNode, ExpressionNode*>(count, &elements);
    if (node == nullptr) return nullptr;
    start_expression(&node->header, kExprComposite, 0);
    // Only the capacity is set; append_component advances count from zero up to it.
    node->capacity = count;
    node->elements = elements;
    return node;
}

ResultCode append_component(CompositeNode* composite, ExpressionNode* node) {
    // The array never grows: a composite made for 2 elements refuses the third with
    // kQueryStructureBad and stays unchanged, and the refused node remains with the caller.
    if (composite->count >= composite->capacity) return kQueryStructureBad;
    composite->elements[composite->count++] = node;
    return kOk;
}

BaseNode* new_base_rel(int16_t relation, int16_t a, int16_t b) {
    auto* node = new_plain_node<BaseNode>();
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kRelBase, nullptr);
    // The header keeps only the low 8 bits of the number, object keeps all 16: relation 300 is 44
    // in the header and 300 in object. is_single_row_rel uses object as its table index.
    node->header.relation = static_cast<uint8_t>(relation);
    node->object = relation;
    node->rowid_column = a;
    node->access = b;
    return node;
}

IndexNode* new_index_rel(int16_t relation, uint32_t database, uint32_t index_word,
                         ExpressionNode* key, uint8_t equal_prefix, uint8_t skipped,
                         uint8_t single_row) {
    auto* node = new_plain_node<IndexNode>();
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kRelIndex, nullptr);
    // There is no child to inherit from, so the number is set by hand, cut to 8 bits as in
    // new_base_rel.
    node->header.relation = static_cast<uint8_t>(relation);
    node->database = database;
    node->index_word = index_word;
    node->object = relation;
    node->equal_prefix = equal_prefix;
    node->skipped = skipped;
    node->mode = single_row;
    node->key = key;
    return node;
}

RestrictNode* new_restrict_rel(RelationNode* child) {
    // The condition stays null until the caller sets it; set_expr_cmap accepts that and finds no
    // columns.
    auto* node = new_plain_node<RestrictNode>();
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kRelRestrict, child);
    node->child = child;
    return node;
}

SortNode* new_sort_rel(RelationNode* child, uint16_t count) {
    OrderItem* items = nullptr;
    auto* node = new_node_with_items<SortNode, OrderItem>(count, &items);
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kRelSort, child);
    node->child = child;
    node->capacity = count;
    node->items = items;
    return node;
}

ResultCode append_order(SortNode* sort, ColumnReference column) {
    if (sort->count >= sort->capacity) return kQueryStructureBad;
    OrderItem& item = sort->items[sort->count++];
    // Resets the whole item first, so its other fields have their initial values whatever the slot
    // held.
    item = OrderItem{};
    item.column = column;
    return kOk;
}

JoinNode* new_join_rel(RelationNode* left, RelationNode* right, ExpressionNode* equal,
                       ExpressionNode* other) {
    auto* node = new_plain_node<JoinNode>();
    if (node == nullptr) return nullptr;
    // With two inputs there is no single relation number to take over, hence the null child.
    start_relation(&node->header, kRelJoin, nullptr);
    node->left = left;
    node->right = right;
    node->equal = equal;
    node->other = other;
    return node;
}

ProjectNode* new_project_rel(RelationNode* child, uint16_t count) {
    ProjectSpec* specs = nullptr;
    auto* node = new_node_with_items<ProjectNode, ProjectSpec>(count, &specs);
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kRelProject, child);
    node->child = child;
    // Relation -1 marks the reference as not yet assigned.
    node->reference = {-1, 0};
    node->capacity = count;
    node->specs = specs;
    return node;
}

ResultCode append_project_spec(ProjectNode* project, ProjectSpec spec) {
    // As with the other append functions, the bound is checked before count moves, so a refused
    // spec changes nothing.
    if (project->count >= project->capacity) return kQueryStructureBad;
    project->specs[project->count++] = spec;
    return kOk;
}

namespace {

// Shared by both apply constructors. It leaves count alone because they differ there:
// new_apply_rel sets it to the full number, new_apply_per_gid_rel does not.
ApplyNode* new_apply_node(uint32_t kind, RelationNode* child, uint16_t count) {
    AggregateItem* items = nullptr;
    auto* node = new_node_with_items<ApplyNode, AggregateItem>(count, &items);
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kind, child);
    node->child = child;
    node->capacity = count;
    node->items = items;
    return node;
}

}  // namespace

ApplyNode* new_apply_rel(RelationNode* child, uint16_t count) {
    ApplyNode* node = new_apply_node(kRelApply, child, count);
    if (node == nullptr) return nullptr;
    // An aggregate over the whole input gives one row. The flag lets is_single_row_rel see this
    // when the node is an input of a join.
    node->header.result_flags = kResultAtMostOneRow;
    node->count = count;
    return node;
}

ApplyNode* new_apply_per_gid_rel(RelationNode* group, uint16_t count) {
    ApplyNode* node = new_apply_node(kRelApplyGid, group, count);
    // Column numbers count from 1, so {-1, -1} cannot be mistaken for a real group column.
    if (node != nullptr) node->group_id = kUnsetColumn;
    return node;
}

GroupNode* new_group_rel(RelationNode* child, uint16_t count) {
    ColumnReference* columns = nullptr;
    auto* node = new_node_with_items<GroupNode, ColumnReference>(count, &columns);
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kRelGroup, child);
    node->child = child;
    node->group_id = kUnsetColumn;
    node->capacity = count;
    node->columns = columns;
    return node;
}

SetOperationNode* new_binary_rel(RelationNode* left, uint16_t kind, RelationNode* right,
                                 uint16_t count) {
    // Other kinds are refused before allocating, so null here does not always mean lack of memory.
    if (kind != kRelMinus && kind != kRelUnion && kind != kRelIntersect) return nullptr;
    ColumnReference* columns = nullptr;
    auto* node = new_node_with_items<SetOperationNode, ColumnReference>(count, &columns);
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kind, nullptr);
    node->left = left;
    node->right = right;
    // Count equals capacity from the start, so the caller must fill all the columns before the
    // node is read.
    node->count = count;
    node->capacity = count;
    node->columns = columns;
    return node;
}

QueryNode* new_query_rel(RelationNode* root, const QueryHeader* header, int16_t relation,
                         int16_t computed_columns) {
    QueryTableEntry* tables = nullptr;
    auto* node = new_node_with_items<QueryNode, QueryTableEntry>(header->table_count, &tables);
    if (node == nullptr) return nullptr;
    start_relation(&node->header, kRelQuery, nullptr);
    node->relation_number = relation;
    node->computed_columns = computed_columns;
    // The whole header is copied first and three fields are then replaced. Reversing this would
    // overwrite the new root and leave tables pointing at the caller's array.
    node->query = *header;
    node->query.root = root;
    node->query.support = nullptr;
    node->query.tables = tables;
    // Copies the entries so that the node has its own table array. The test keeps memcpy from
    // being called with null pointers when the header has no tables.
    if (header->table_count != 0)
        std::memcpy(tables, header->tables, header->table_count * sizeof(QueryTableEntry));
    return node;
}

QueryHeader* new_query(RelationNode* root, uint16_t count) {
    QueryTableEntry* tables = nullptr;
    auto* query = new_node_with_items<QueryHeader, QueryTableEntry>(count, &tables);
    if (query == nullptr) return nullptr;
    query->root = root;
    // The entries count as present at once, though the caller still has to fill them.
    query->table_count = count;
    query->tables = tables;
    return query;
}

}  // namespace qx

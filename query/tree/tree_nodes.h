// Query trees in memory: the RelationNodes and ExpressionNodes of a statement and the
// QueryHeader that roots them, as native records.
//
// A record starts with its family's header (RelationNode or ExpressionNode), so a
// pointer to the header is converted to the kind's record after reading `kind`. Items
// (projection specs, order items, table entries, operands, literal bytes) live in the
// same allocation right after the record; the record's item pointer names them and its
// capacity says how many fit. The wire layouts (datadic/memory/tree_layout.h) are read and
// written only by the decoder and the encoder.
//
// Fields written by the data server where the client sends 32-bit words (a node's
// ResultDescription, a column's binding, result areas) are native fields of their own
// and never travel. Client-side pointers (domains, the QuerySupport) never travel
// either: the encoder writes 0 for them and the decoder leaves them null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/operator_word.h"
#include "values/type_word.h"

namespace qx {

struct ResultDescription;  // the row layout execution gives a prepared node
struct QuerySupport;       // the client's description of a query's result columns
struct QueryTableSet;      // the statement's tables on the data server
struct ExpressionNode;

// One column of one relation: 0 and above a base table by its position in the
// QueryHeader, -1 a column computed inside the query, -2 and below nested queries.
struct ColumnReference {
    int16_t relation;
    int16_t column;
};

inline constexpr bool operator==(ColumnReference a, ColumnReference b) {
    return a.relation == b.relation && a.column == b.column;
}

// ---- Relation nodes ----------------------------------------------------------

enum RelationKind : uint32_t {
    kRelBase = 0,
    kRelIndex = 1,
    kRelJoin = 2,
    kRelRestrict = 3,
    kRelProject = 4,
    kRelProjectRef = 5,  // projection whose reference word is renumbered; built nowhere
    kRelMinus = 6,
    kRelUnion = 7,
    kRelIntersect = 8,
    kRelGroup = 9,
    kRelApply = 10,     // aggregates over the whole input
    kRelApplyGid = 11,  // aggregates per group
    kRelSort = 12,
    kRelQuery = 13,  // nested query kept as a unit
};
inline constexpr uint32_t kRelationKinds = 14;

// Access flags (byte 2 of the node word), set by the optimiser.
inline constexpr uint8_t kAccessUniqueJoinColumns = 0x01;  // join columns cover an indexed unique key
// Result flags (byte 3 of the node word).
inline constexpr uint8_t kResultAtMostOneRow = 0x10;

struct RelationNode {
    uint8_t join_keys;     // join-key columns at the start of the row (0 from the translation)
    uint8_t relation;      // relation number, low byte; unary nodes copy their child's
    uint8_t access_flags;  // optimiser: kAccess* bits
    uint8_t result_flags;  // kResultAtMostOneRow and the optimiser's bits
    uint32_t kind;         // RelationKind
    ResultDescription* description;  // the data server's row layout of this node
};

// Kind 0. `object` is the table's position in the QueryHeader (the QueryObject on the
// server); `rowid_column` the column number that carries the record id (0 none);
// `access` 0 read all, 1 read by record id, 2 count only.
struct BaseNode {
    RelationNode header;
    int16_t object;
    int16_t rowid_column;
    int16_t access;
    int16_t spare;
};

// Kind 1. `database` and `index_word` form the index's global object id.
struct IndexNode {
    RelationNode header;
    uint32_t database;
    uint32_t index_word;
    int16_t object;
    uint16_t rowid_column;
    uint8_t equal_prefix;  // leading key columns bound by the restriction
    uint8_t skipped;       // leading equality columns before the order columns
    uint8_t mode;          // bit 0 at most one row; non-zero: key equality is a direct match
    uint8_t direction;     // 2 read downward, 7 the last key wanted (optimiser: shortcut code)
    ExpressionNode* key;  // restriction on the key, null for a full read
};

// Kind 2.
struct JoinNode {
    RelationNode header;
    RelationNode* left;
    RelationNode* right;
    ExpressionNode* equal;  // equality condition, or null
    ExpressionNode* other;  // residual condition, or null
};

// Kind 3.
struct RestrictNode {
    RelationNode header;
    RelationNode* child;
    ExpressionNode* condition;
};

struct ProjectSpec {
    ColumnReference column;         // the output column
    ExpressionNode* value;  // its expression, or null
};

// Kinds 4 and 5.
struct ProjectNode {
    RelationNode header;
    RelationNode* child;
    ColumnReference reference;  // {-1, 0} from the constructor; kind 5 renumbers it
    uint16_t count;
    uint16_t spare;
    uint16_t capacity;
    ProjectSpec* specs;
};

// Kinds 6, 7 and 8.
struct SetOperationNode {
    RelationNode header;
    RelationNode* left;
    RelationNode* right;
    uint16_t count;
    int16_t all_rows;  // 1: duplicates kept (ALL)
    uint32_t distinct_sides;  // kSetDistinct* bits: operands whose rows are made distinct
    uint16_t capacity;
    ColumnReference* columns;  // result columns
};

// Operands of a set operation that deliver distinct rows (a DISTINCT query under an
// ALL operation); 0 from older clients, whose operands follow the statement's flags.
inline constexpr uint32_t kSetDistinctLeft = 0x1;
inline constexpr uint32_t kSetDistinctRight = 0x2;

// Kind 9.
struct GroupNode {
    RelationNode header;
    RelationNode* child;
    ColumnReference group_id;
    uint16_t count;
    uint16_t spare;
    uint16_t capacity;
    ColumnReference* columns;  // grouping columns
};

// Aggregate function codes of an AggregateItem.
enum AggregateFunction : int16_t {
    kAggregatePass = 0,  // pass-through of a plain column
    kAggregateCount = 1,
    kAggregateMax = 2,
    kAggregateMin = 3,
    kAggregateAvg = 4,
    kAggregateSum = 5,
};

struct AggregateItem {
    int16_t function;
    uint8_t weighting;  // duplicate-count flag
    uint8_t distinct;
    ExpressionNode* argument;  // null for COUNT(*)
    ColumnReference result;
    ColumnReference weight;
};

// Kinds 10 and 11 (`group_id` belongs to kind 11 only).
struct ApplyNode {
    RelationNode header;
    RelationNode* child;
    ColumnReference group_id;
    uint16_t count;
    uint16_t spare;
    uint16_t capacity;
    AggregateItem* items;
};

struct OrderItem {
    uint8_t descending;
    uint8_t sequence_flags;     // 1: `sequence_word` holds a collating sequence
    int16_t sequence_relation;  // relation the sequence belongs to (0 from the translation)
    ColumnReference column;
    uint32_t sequence_word;     // ObjectWord of the collating sequence
};

// Kind 12.
struct SortNode {
    RelationNode header;
    RelationNode* child;
    uint8_t rewindable;  // the data server asks for a rewindable sort
    uint8_t spare;
    uint16_t count;
    uint16_t capacity;
    OrderItem* items;
};

// ---- Query headers -------------------------------------------------------------

struct QueryTableEntry {
    uint32_t database;     // database id
    uint32_t object_word;  // the table's ObjectWord
};

// Select flags of a QueryHeader; a SELECT carrying either delivers its rows as they come.
inline constexpr uint16_t kSelectAllRows = 0x001;
inline constexpr uint16_t kSelectRowsAsSent = 0x100;

struct QueryHeader {
    RelationNode* root;
    QuerySupport* support;     // client only
    QueryTableSet* table_set;  // data server only
    uint16_t table_count;
    uint16_t select_flags;
    QueryTableEntry* tables;   // entry i is the table of relation number i
};

// Kind 13.
struct QueryNode {
    RelationNode header;
    int16_t relation_number;   // negative
    int16_t computed_columns;  // computed columns of the nested query
    uint32_t spare;
    QueryHeader query;  // its root is the nested root, its support null
};

// ---- Expression nodes ----------------------------------------------------------

enum ExpressionKind : uint16_t {
    kExprColumn = 0,
    kExprOuterColumn = 1,  // on the server: a column bound by rule evaluation
    kExprLiteral = 2,
    kExprValueList = 3,
    kExprSubquery = 4,
    kExprOperator = 5,
    kExprConversion = 6,
    kExprVariable = 7,  // database variable: built nowhere, refused everywhere
    kExprComposite = 8,
};
inline constexpr uint16_t kExpressionKinds = 9;

inline constexpr TypeWord kBooleanType = 0x100B;
inline constexpr TypeWord kInt4Type = 0x400D;

struct ExpressionNode {
    uint16_t kind;
    uint16_t spare;
    TypeWord type;
};

// Results up to this many bytes stay inside an operator or conversion node.
inline constexpr size_t kInlineResultBytes = 8;

// Kind 0.
struct ColumnNode {
    ExpressionNode header;
    ColumnReference column;
    const void* domain;  // client: the column's domain description
    // Bound by the data server before evaluation.
    uint8_t* value;
    const uint8_t* indicator;
    const void* sequence;  // the value engine's collating argument, or null
};

// Kind 1.
struct OuterColumnNode {
    ExpressionNode header;
    int16_t level;  // query level that owns the column (0 outermost)
    int16_t spare;
    ColumnReference column;
    const void* domain;  // client: the column's domain description
    // Bound by rule evaluation.
    uint8_t* value;
    const uint8_t* indicator;
};

// Kind 2: the value has type_length(header.type) bytes.
struct LiteralNode {
    ExpressionNode header;
    uint8_t null_flag;  // 1 NULL: the value bytes are then 1s
    uint8_t spare1;
    int16_t spare2;
    uint8_t* value;
};

// Kind 3: `count` values of type_length(header.type) bytes each.
struct ValueListNode {
    ExpressionNode header;
    uint32_t ordered;  // first byte 1: sorted (client); sorted under its sequence (server)
    uint32_t count;
    uint8_t* values;
};

// Kind 4.
struct SubqueryNode {
    ExpressionNode header;
    QueryHeader query;
};

// Kind 5: op_operands(word) operands; `room` slots were allocated.
struct OperatorNode {
    ExpressionNode header;
    OperatorWord word;
    uint8_t flags;  // data server: kBetweenOrdered
    uint8_t room;
    uint8_t* result;  // result area: `inline_result` or a larger area
    alignas(8) uint8_t inline_result[kInlineResultBytes];
    ExpressionNode** operands;
};
inline constexpr uint8_t kBetweenOrdered = 0x02;

// Kind 6: converts the operand into header.type.
struct ConversionNode {
    ExpressionNode header;
    uint8_t* result;
    alignas(8) uint8_t inline_result[kInlineResultBytes];
    ExpressionNode* operand;
};

// Kind 7.
struct VariableNode {
    ExpressionNode header;
    uint32_t object_word;
};

// Kind 8: a row value.
struct CompositeNode {
    ExpressionNode header;
    const void* domain;  // client: the composite domain
    uint16_t count;
    uint16_t spare;
    uint16_t capacity;
    ExpressionNode** elements;
};

// The record of a kind, after its kind has been checked.
template <class T>
inline T* as(RelationNode* node) {
    return reinterpret_cast<T*>(node);
}
template <class T>
inline const T* as(const RelationNode* node) {
    return reinterpret_cast<const T*>(node);
}
template <class T>
inline T* as(ExpressionNode* node) {
    return reinterpret_cast<T*>(node);
}
template <class T>
inline const T* as(const ExpressionNode* node) {
    return reinterpret_cast<const T*>(node);
}

// Operands of an operator as its word counts them, never more than were allocated.
inline uint32_t operand_count(const OperatorNode* node) {
    const uint32_t n = op_operands(node->word);
    return n < node->room ? n : node->room;
}

}  // namespace qx

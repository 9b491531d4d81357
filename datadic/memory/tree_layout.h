// The wire layout of query trees, as they travel inside statement images and stored
// view and rule trees. Every offset is named here once. It lives with the dictionary,
// the lowest layer that reads it (the loader of stored views sets the database of a
// view's tables); the tree encoder and decoder of query/ write and read these bytes,
// and the statement images and byte-order conversions of comms/ walk them.
//
// Multi-byte fields are little-endian (the data server's order; a client of the other
// order converts the whole image). A reference field holds the image's recorded
// address plus the offset of the record it names; 0 in a nullable field means none.
// Records are pieces of the image: each begins at a multiple of 8 and takes its size
// rounded up to 8, in depth-first pre-order (a record, then what its first reference
// leads to, then its second, ...).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::tree_wire {

inline constexpr size_t kPieceAlignment = 8;
inline constexpr size_t kNodeAlignment = 4;  // a node reference is a multiple of 4

// ---- QueryHeader (12 + 8n) ---------------------------------------------------------
inline constexpr size_t kQueryRoot = 0;        // reference: root RelationNode
inline constexpr size_t kQuerySupport = 4;     // u32: client address, never followed
inline constexpr size_t kQueryTableCount = 8;  // u16 n
inline constexpr size_t kQuerySelectFlags = 10;  // u16: 0x001 all rows, 0x100 rows as sent
inline constexpr size_t kQueryTables = 12;     // n entries
inline constexpr size_t kQueryHeaderSize = 12;
inline constexpr size_t kTableEntrySize = 8;
inline constexpr size_t kTableDatabase = 0;    // u32 database id
inline constexpr size_t kTableObjectWord = 4;  // u32 table ObjectWord

// ---- RelationNode header (8) ---------------------------------------------------------
inline constexpr size_t kRelJoinKeys = 0;     // u8
inline constexpr size_t kRelRelation = 1;     // u8 relation number, low byte
inline constexpr size_t kRelAccessFlags = 2;  // u8
inline constexpr size_t kRelResultFlags = 3;  // u8
inline constexpr size_t kRelKind = 4;         // u32 kind 0..13
inline constexpr size_t kRelHeaderSize = 8;

// Kind 0 base table (16).
inline constexpr size_t kBaseObject = 8;        // i16 relation number / QueryObject index
inline constexpr size_t kBaseRowidColumn = 10;  // i16 record-id (count) column number
inline constexpr size_t kBaseAccess = 12;       // i16 0 scan, 1 by record id, 2 count
inline constexpr size_t kBaseSpare = 14;        // i16 0
inline constexpr size_t kBaseSize = 16;

// Kind 1 index (28).
inline constexpr size_t kIndexDatabase = 8;      // u32 database id of the table
inline constexpr size_t kIndexObjectWord = 12;   // u32 ObjectWord of the index
inline constexpr size_t kIndexObject = 16;       // i16 relation number
inline constexpr size_t kIndexRowidColumn = 18;  // u16 record-id column number
inline constexpr size_t kIndexEqualPrefix = 20;  // u8
inline constexpr size_t kIndexSkipped = 21;      // u8
inline constexpr size_t kIndexMode = 22;         // u8 single-row / mode
inline constexpr size_t kIndexDirection = 23;    // u8 shortcut / direction
inline constexpr size_t kIndexKey = 24;          // reference, nullable: ExpressionNode
inline constexpr size_t kIndexSize = 28;

// Kind 2 join (24).
inline constexpr size_t kJoinLeft = 8;    // reference: RelationNode
inline constexpr size_t kJoinRight = 12;  // reference: RelationNode
inline constexpr size_t kJoinEqual = 16;  // reference, nullable: ExpressionNode
inline constexpr size_t kJoinOther = 20;  // reference, nullable: ExpressionNode
inline constexpr size_t kJoinSize = 24;

// Kind 3 restrict (16).
inline constexpr size_t kRestrictChild = 8;       // reference: RelationNode
inline constexpr size_t kRestrictCondition = 12;  // reference: ExpressionNode
inline constexpr size_t kRestrictSize = 16;

// Kinds 4, 5 project (20 + 8n).
inline constexpr size_t kProjectChild = 8;       // reference: RelationNode
inline constexpr size_t kProjectReference = 12;  // ColumnReference ({-1, 0} for kind 4)
inline constexpr size_t kProjectCount = 16;      // u16 n
inline constexpr size_t kProjectSpare = 18;      // u16 0
inline constexpr size_t kProjectSpecs = 20;
inline constexpr size_t kProjectHeaderSize = 20;
inline constexpr size_t kProjectSpecSize = 8;
inline constexpr size_t kSpecColumn = 0;  // ColumnReference
inline constexpr size_t kSpecValue = 4;   // reference, nullable: ExpressionNode

// Kinds 6, 7, 8 set operations (24 + 4n).
inline constexpr size_t kSetLeft = 8;       // reference: RelationNode
inline constexpr size_t kSetRight = 12;     // reference: RelationNode
inline constexpr size_t kSetCount = 16;     // u16 n
inline constexpr size_t kSetAllRows = 18;   // i16 1: duplicates kept
inline constexpr size_t kSetDistinctSides = 20;  // u32 bit 0 left, bit 1 right operand distinct
inline constexpr size_t kSetColumns = 24;   // n ColumnReferences
inline constexpr size_t kSetHeaderSize = 24;

// Kind 9 group (20 + 4n).
inline constexpr size_t kGroupChild = 8;     // reference: RelationNode
inline constexpr size_t kGroupId = 12;       // ColumnReference of the group-id column
inline constexpr size_t kGroupCount = 16;    // u16 n
inline constexpr size_t kGroupSpare = 18;    // u16 0
inline constexpr size_t kGroupColumns = 20;  // n ColumnReferences
inline constexpr size_t kGroupHeaderSize = 20;

// Kind 10 apply (16 + 16n) and kind 11 apply per group (20 + 16n).
inline constexpr size_t kApplyChild = 8;        // reference: RelationNode
inline constexpr size_t kApplyCount = 12;       // kind 10: u16 n
inline constexpr size_t kApplySpare = 14;       // kind 10: u16 0
inline constexpr size_t kApplyItems = 16;       // kind 10
inline constexpr size_t kApplyHeaderSize = 16;
inline constexpr size_t kApplyGidId = 12;       // kind 11: ColumnReference of the group id
inline constexpr size_t kApplyGidCount = 16;    // kind 11: u16 n
inline constexpr size_t kApplyGidSpare = 18;    // kind 11: u16 0
inline constexpr size_t kApplyGidItems = 20;    // kind 11
inline constexpr size_t kApplyGidHeaderSize = 20;
inline constexpr size_t kAggregateSize = 16;
inline constexpr size_t kAggregateFunction = 0;   // i16
inline constexpr size_t kAggregateWeighting = 2;  // u8
inline constexpr size_t kAggregateDistinct = 3;   // u8
inline constexpr size_t kAggregateArgument = 4;   // reference, nullable: ExpressionNode
inline constexpr size_t kAggregateResult = 8;     // ColumnReference
inline constexpr size_t kAggregateWeight = 12;    // ColumnReference

// Kind 12 sort (16 + 12n).
inline constexpr size_t kSortChild = 8;        // reference: RelationNode
inline constexpr size_t kSortRewindable = 12;  // u8 (0 from the translation)
inline constexpr size_t kSortSpare = 13;       // u8 0
inline constexpr size_t kSortCount = 14;       // u16 n
inline constexpr size_t kSortItems = 16;
inline constexpr size_t kSortHeaderSize = 16;
inline constexpr size_t kOrderSize = 12;
inline constexpr size_t kOrderDescending = 0;        // u8
inline constexpr size_t kOrderSequenceFlags = 1;     // u8 1: a collating sequence at 8
inline constexpr size_t kOrderSequenceRelation = 2;  // i16
inline constexpr size_t kOrderColumn = 4;            // ColumnReference
inline constexpr size_t kOrderSequenceWord = 8;      // u32 ObjectWord

// Kind 13 nested query (28 + 8n): a QueryHeader embedded at 16.
inline constexpr size_t kQueryNodeRelation = 8;   // i16 relation number (negative)
inline constexpr size_t kQueryNodeComputed = 10;  // i16 computed columns
inline constexpr size_t kQueryNodeSpare = 12;     // u32
inline constexpr size_t kQueryNodeHeader = 16;
inline constexpr size_t kQueryNodeHeaderSize = kQueryNodeHeader + kQueryHeaderSize;

// ColumnReference (4): relation then column, both i16.
inline constexpr size_t kReferenceRelation = 0;
inline constexpr size_t kReferenceColumn = 2;

// ---- ExpressionNode header (8) ---------------------------------------------------------
inline constexpr size_t kExprKind = 0;   // u16 kind 0..8
inline constexpr size_t kExprSpare = 2;  // u16 0
inline constexpr size_t kExprType = 4;   // TypeWord
inline constexpr size_t kExprHeaderSize = 8;

// Kind 0 column variable (24).
inline constexpr size_t kColumnReference = 8;  // ColumnReference
inline constexpr size_t kColumnBinding = 12;   // 12 bytes: client domain / server binding, sent 0
inline constexpr size_t kColumnSize = 24;

// Kind 1 outer column variable (24).
inline constexpr size_t kOuterLevel = 8;       // i16
inline constexpr size_t kOuterSpare = 10;      // i16 0
inline constexpr size_t kOuterReference = 12;  // ColumnReference
inline constexpr size_t kOuterBinding = 16;    // 8 bytes: client domain / binding, sent 0
inline constexpr size_t kOuterSize = 24;

// Kind 2 literal (12 + value length).
inline constexpr size_t kLiteralNull = 8;    // u8 1: NULL
inline constexpr size_t kLiteralSpare1 = 9;  // u8 0
inline constexpr size_t kLiteralSpare2 = 10;  // i16 0
inline constexpr size_t kLiteralValue = 12;
inline constexpr size_t kLiteralHeaderSize = 12;

// Kind 3 value list (16 + n x value length).
inline constexpr size_t kListOrdered = 8;  // u32
inline constexpr size_t kListCount = 12;   // u32 n
inline constexpr size_t kListValues = 16;
inline constexpr size_t kListHeaderSize = 16;

// Kind 4 subquery (20 + 8n): a QueryHeader embedded at 8.
inline constexpr size_t kSubqueryHeader = 8;
inline constexpr size_t kSubqueryHeaderSize = kSubqueryHeader + kQueryHeaderSize;

// Kind 5 operator (16 + 4k, k = the word's operand count).
inline constexpr size_t kOperatorWord = 8;       // u32 OperatorWord
inline constexpr size_t kOperatorResult = 12;    // u32 evaluation state, sent 0
inline constexpr size_t kOperatorOperands = 16;  // k references: ExpressionNodes
inline constexpr size_t kOperatorHeaderSize = 16;

// Kind 6 conversion (16).
inline constexpr size_t kConversionResult = 8;    // u32 evaluation state, sent 0
inline constexpr size_t kConversionOperand = 12;  // reference: ExpressionNode
inline constexpr size_t kConversionSize = 16;

// Kind 7 database variable (12): known to the format, accepted nowhere.
inline constexpr size_t kVariableObjectWord = 8;
inline constexpr size_t kVariableSize = 12;

// Kind 8 composite (16 + 4n).
inline constexpr size_t kCompositeDomain = 8;    // u32 client domain, sent 0
inline constexpr size_t kCompositeCount = 12;    // u16 n
inline constexpr size_t kCompositeSpare = 14;    // u16 0
inline constexpr size_t kCompositeElements = 16;  // n references: ExpressionNodes
inline constexpr size_t kCompositeHeaderSize = 16;

inline constexpr size_t kReferenceSize = 4;

constexpr size_t round_piece(size_t size) {
    return (size + kPieceAlignment - 1) & ~(kPieceAlignment - 1);
}

}  // namespace qx::tree_wire

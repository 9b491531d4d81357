// MemoryDictionary: the layout of the dictionary block, its records and its objects.
//
// The block is an image (little-endian, 32-bit fields): an address field holds the
// image's base plus the block offset of its target, 0 for none. Every block this
// process holds has the base kDictionaryBase, so growing, moving or copying it changes
// no reference. Offsets below are block offsets unless a record is named.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// The house image base (the value statement images use): not 0, a multiple of 8.
inline constexpr uint32_t kDictionaryBase = 0x00010000;

namespace dic {

// Block: the answer header, the DictionaryHeader, the database record, the bump area.
inline constexpr size_t kAnswerHeader = 0;      // 24 bytes of a ServerAnswer
inline constexpr size_t kAnswerCode = 16;       // u32 result code of the answer
inline constexpr size_t kAnswerType = 22;       // u8: 6 in an OPEN DATABASE answer
inline constexpr uint8_t kOpenDatabaseAnswer = 6;
inline constexpr size_t kHeader = 24;           // DictionaryHeader, 60 bytes
inline constexpr size_t kRecord = 84;           // MDD_DATABASE_TYPE, 68 bytes
inline constexpr size_t kRecordSize = 68;
inline constexpr size_t kBumpArea = kRecord + kRecordSize;  // 152

// DictionaryHeader, block offsets.
inline constexpr size_t kHeaderDatabaseId = 24;   // i32
inline constexpr size_t kHeaderOpenEntry = 28;    // receiver's OpenDatabaseEntry: index + 1
inline constexpr size_t kHeaderUserName = 32;     // char[32]
inline constexpr size_t kHeaderAbortTime = 64;    // i32 seconds
inline constexpr size_t kHeaderUserId = 68;       // i32
inline constexpr size_t kHeaderPrivileges = 72;   // u32 command PrivilegeWord
inline constexpr size_t kHeaderBase = 76;         // base + 24 when the addresses were valid
inline constexpr size_t kHeaderPrivilegeLength = 80;  // u32 bytes of the appended list

// MDD_DATABASE_TYPE, block offsets. "used" and "capacity" count from kRecord.
inline constexpr size_t kMoveCount = 84;          // i32
inline constexpr size_t kDatabaseId = 88;         // i32
inline constexpr size_t kReserved1 = 92;          // data server only, 0 here
inline constexpr size_t kReserved2 = 96;          // data server only, 0 here
inline constexpr size_t kUseCount = 100;          // i16
inline constexpr size_t kObjectCount = 102;       // u16 entries of each order
inline constexpr size_t kDropCount = 104;         // i32 drops since the last reset
inline constexpr size_t kTableCount = 108;        // i16
inline constexpr size_t kViewCount = 110;         // i16
inline constexpr size_t kUsed = 112;              // u32
inline constexpr size_t kCapacity = 116;          // u32
inline constexpr size_t kStatArea = 120;          // data server only; the holder keeps it
inline constexpr size_t kStatUsed = 124;          // u32
inline constexpr size_t kStatCapacity = 128;      // u32
inline constexpr size_t kLastByName = 132;        // address of the last object found by name
inline constexpr size_t kLastById = 136;          // address of the last object found by id
inline constexpr size_t kNameOrder = 140;         // address; 0 while the holder keeps it
inline constexpr size_t kIdOrder = 144;           // address; 0 while the holder keeps it
inline constexpr size_t kOrderCapacity = 148;     // u32 entries of each order array

// Sizes of a new dictionary and the growth steps.
inline constexpr uint32_t kInitialCapacity = 40960;
inline constexpr uint32_t kGrowthStep = 8192;
inline constexpr uint32_t kInitialOrderCapacity = 100;
inline constexpr uint32_t kOrderGrowth = 100;
inline constexpr uint32_t kInitialStatCapacity = 16384;
inline constexpr uint32_t kExpandSlack = 16;

// ObjectType: the kind bits of an ObjectWord (bits 0-11), the id in bits 12-31.
inline constexpr uint32_t kKindTable = 1;
inline constexpr uint32_t kKindView = 2;
inline constexpr uint32_t kKindDomain = 4;
inline constexpr uint32_t kKindDefault = 8;
inline constexpr uint32_t kKindRule = 16;
inline constexpr uint32_t kKindKey = 32;
inline constexpr uint32_t kKindIndex = 64;
inline constexpr uint32_t kKindVariable = 128;
inline constexpr uint32_t kKindMask = 0xFFF;
inline constexpr uint32_t kIdShift = 12;
inline constexpr uint32_t kMaxObjectId = 0xFFFFF;

inline constexpr uint32_t object_word(uint32_t kind, uint32_t id) {
    return (id << kIdShift) | (kind & kKindMask);
}
inline constexpr uint32_t word_kind(uint32_t word) { return word & kKindMask; }
inline constexpr uint32_t word_id(uint32_t word) { return word >> kIdShift; }

// MDD_OBJECT_TYPE, object offsets; the kind part follows at 16.
inline constexpr size_t kObjWord = 0;      // u32 ObjectWord
inline constexpr size_t kObjOwner = 4;     // address of the owner name
inline constexpr size_t kObjCreator = 8;   // i32 creator's user id
inline constexpr size_t kObjName = 12;     // address of the object name
inline constexpr size_t kObjectHeadSize = 16;
inline constexpr size_t kKindPart = 16;
inline constexpr size_t kNameMax = 31;

// MDD_TABLE_TYPE (48 bytes).
inline constexpr size_t kTableSize = 48;
inline constexpr size_t kTabRule = 16;            // address of the rule's kind part
inline constexpr size_t kTabKeyCount = 20;        // u16
inline constexpr size_t kTabIndexCount = 22;      // u16
inline constexpr size_t kTabKeys = 24;            // address of an array of addresses
inline constexpr size_t kTabIndexes = 28;         // address of an array of addresses
inline constexpr size_t kTabSimpleCount = 32;     // u16, columns 1..n (at most 255)
inline constexpr size_t kTabCompoundCount = 34;   // u16, columns from 256
inline constexpr size_t kTabColumns = 36;         // address: columns in number order
inline constexpr size_t kTabColumnsByName = 40;   // address: the same, by name
inline constexpr size_t kTabStatEntry = 44;       // data server only: stat handle

// MDD_COLUMN_TYPE (24 bytes + 4 per component).
inline constexpr size_t kColumnSize = 24;
inline constexpr size_t kColName = 0;             // address
inline constexpr size_t kColDefault = 4;          // address of the default's kind part
inline constexpr size_t kColType = 8;             // MDD_COMPONENT_TYPE
inline constexpr size_t kColNumber = 20;          // i16
inline constexpr size_t kColComponentCount = 22;  // u16
inline constexpr size_t kColComponents = 24;      // addresses of component columns

// MDD_COMPONENT_TYPE (12 bytes).
inline constexpr size_t kComponentSize = 12;
inline constexpr size_t kCompTypeWord = 0;        // u32 TypeWord
inline constexpr size_t kCompDomain = 4;          // address of the domain's head (source 2)
inline constexpr size_t kCompSource = 8;          // i16: 1 built-in, 2 domain, 3 unbound
inline constexpr size_t kCompNulls = 10;          // i16: 1 nulls allowed
inline constexpr int16_t kSourceBuiltIn = 1;
inline constexpr int16_t kSourceDomain = 2;
inline constexpr int16_t kSourceUnbound = 3;

// MDD_VIEW_TYPE (40 bytes).
inline constexpr size_t kViewSize = 40;
inline constexpr size_t kViewQuery = 16;          // address of the stored query
inline constexpr size_t kViewFlag = 20;           // i16
inline constexpr size_t kViewValue = 22;          // u16
inline constexpr size_t kViewSimpleCount = 24;    // u16
inline constexpr size_t kViewCompoundCount = 26;  // u16
inline constexpr size_t kViewPairs = 28;          // address of u16 pairs
inline constexpr size_t kViewColumns = 32;        // address of the column array
inline constexpr size_t kViewStatEntry = 36;      // data server only: stat handle

// MDD_DOMAIN_TYPE (36 + 12 per component).
inline constexpr size_t kDomainSize = 36;
inline constexpr size_t kDomSingle = 16;          // u8
inline constexpr size_t kDomPrimary = 17;         // u8
inline constexpr size_t kDomOrder = 18;           // u8
inline constexpr size_t kDomArithmetic = 19;      // u8
inline constexpr size_t kDomRule = 20;            // address of the rule's kind part
inline constexpr size_t kDomDefault = 24;         // address of the default's kind part
inline constexpr size_t kDomSequence = 28;        // u32 ObjectWord of a variable, or 0
inline constexpr size_t kDomComponentCount = 32;  // u16, at least 1
inline constexpr size_t kDomComponents = 36;      // 12 bytes each

// MDD_DEFAULT_TYPE (36 bytes, and a literal's 4 + value length unless it is NULL).
// A literal is kept as the CREATE DEFAULT statement carries it: its NULL word, then
// the type's length of bytes, or for varchar and varbinary a u16 length and that many.
inline constexpr size_t kDefaultSize = 36;
inline constexpr size_t kDefOwnerKind = 16;       // i16: 1 a column, 0 a domain
inline constexpr size_t kDefKind = 18;            // i16: 3 object, 4 literal
inline constexpr size_t kDefOwner = 20;           // address of the column or domain kind part
inline constexpr size_t kDefValue = 24;           // ObjectWord, or a literal's u32 NULL word (not 0: NULL)
inline constexpr size_t kDefLiteral = 28;         // a literal's value bytes
inline constexpr size_t kDefLiteralHead = kDefLiteral - kDefValue;
inline constexpr int16_t kDefaultObject = 3;
inline constexpr int16_t kDefaultLiteral = 4;

// MDD_RULE_TYPE (28 bytes).
inline constexpr size_t kRuleSize = 28;
inline constexpr size_t kRuleOwner = 16;          // address of the owner's kind part
inline constexpr size_t kRuleTree = 20;           // address of the expression tree
inline constexpr size_t kRuleOwnerKind = 24;      // i16: 1 a table, else a domain

// MDD_KEY_TYPE (36 + 4 per reference).
inline constexpr size_t kKeySize = 36;
inline constexpr size_t kKeyType = 16;            // u8: 0 primary, 1 candidate, 2 foreign
inline constexpr size_t kKeyOnDelete = 17;
inline constexpr size_t kKeyOnUpdate = 18;
inline constexpr size_t kKeyTable = 20;           // u32 the table's ObjectWord
inline constexpr size_t kKeyColumn = 24;          // i16 the key column's number
inline constexpr size_t kKeyRefCount = 28;        // u16
inline constexpr size_t kKeyRefs = 32;            // addresses of referenced tables' kind parts

// MDD_INDEX_TYPE (158 + 2 per column).
inline constexpr size_t kIndexSize = 158;
inline constexpr size_t kIdxOption1 = 16;
inline constexpr size_t kIdxOption2 = 17;
inline constexpr size_t kIdxUnique = 18;          // 0 no, 1 unique, 2 text
inline constexpr size_t kIdxStats = 20;           // 3 x 16 bytes
inline constexpr size_t kIdxKind = 68;            // u8: 1 on a table, 0 given by an object
inline constexpr size_t kIdxPosition = 70;        // u16 in the table's index array
inline constexpr size_t kIdxTarget = 72;          // INDEX_TABLE_TYPE or an ObjectWord
inline constexpr size_t kIdxTableWord = 76;       // INDEX_TABLE_TYPE: the table's ObjectWord
inline constexpr size_t kIdxColumnCount = 80;     // u16 n
inline constexpr size_t kIdxColumns = 82;         // n u16 column numbers

// MDD_VARIABLE_TYPE (28 bytes).
inline constexpr size_t kVariableSize = 28;
inline constexpr size_t kVarType = 16;            // u32: three characters
inline constexpr size_t kVarTypeWord = 20;        // u32 TypeWord
inline constexpr size_t kVarValue = 24;           // "Cha": address; "Seq"/"Uni": slot reference
inline constexpr uint32_t variable_type(const char (&text)[4]) {
    return uint32_t{static_cast<uint8_t>(text[0])} |
           (uint32_t{static_cast<uint8_t>(text[1])} << 8) |
           (uint32_t{static_cast<uint8_t>(text[2])} << 16);
}

// TableStatEntry (24 + 4 per column) in the statistics area.
inline constexpr size_t kStatBaseName = 0;        // char[10]
inline constexpr size_t kStatRowSize = 10;        // u16 (unsigned: rows reach 61400)
inline constexpr size_t kStatTableHandle = 12;    // the open table's handle, 0 none
inline constexpr size_t kStatColumnCount = 16;    // u16
inline constexpr size_t kStatColumns = 18;        // per column: u16 value, u16 indicator

}  // namespace dic
}  // namespace qx

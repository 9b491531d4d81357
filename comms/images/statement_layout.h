// The bodies of the StatementRecords that images carry, by StatementCode: every offset
// the flattening, the checks and the byte-order conversion use, named once. Offsets
// are from the start of the statement (the header is common/base/statement_header.h).
// Reference fields hold the image's recorded address plus the offset of the piece they
// name; "block" pieces (column definitions, arrays, texts) are opaque bytes that
// belong to the statement builders and readers beyond the counts given here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::statement_body {

// StatementCodes with a body of their own.
inline constexpr uint8_t kControl = 0;           // sub-codes: 0 LOGIN, 1 token list, 4 blob part
inline constexpr uint8_t kSubLogin = 0;
inline constexpr uint8_t kSubTokenList = 1;
inline constexpr uint8_t kSubBlobPart = 4;
inline constexpr uint8_t kOpenDatabase = 4;
inline constexpr uint8_t kCloseDatabase = 5;
inline constexpr uint8_t kRestoreDatabase = 12;
inline constexpr uint8_t kDescribeDatabases = 15;
inline constexpr uint8_t kComment = 22;
inline constexpr uint8_t kCreateDomain = 23;
inline constexpr uint8_t kDropDomain = 24;
inline constexpr uint8_t kCreateTable = 25;
inline constexpr uint8_t kDropTable = 26;
inline constexpr uint8_t kAlterTable = 27;
inline constexpr uint8_t kReorgTable = 28;
inline constexpr uint8_t kBackupTable = 29;
inline constexpr uint8_t kCheckTable = 30;
inline constexpr uint8_t kOpenTable = 31;
inline constexpr uint8_t kCloseTable = 32;
inline constexpr uint8_t kCreateKey = 33;
inline constexpr uint8_t kDropKey = 34;
inline constexpr uint8_t kCreateDefault = 35;
inline constexpr uint8_t kDropDefault = 36;
inline constexpr uint8_t kCreateIndex = 37;
inline constexpr uint8_t kDropIndex = 38;
inline constexpr uint8_t kCreateRule = 39;
inline constexpr uint8_t kDropRule = 40;
inline constexpr uint8_t kCreateView = 41;
inline constexpr uint8_t kDropView = 42;
inline constexpr uint8_t kCreateVariable = 43;
inline constexpr uint8_t kSetVariable = 44;
inline constexpr uint8_t kDropVariable = 45;
inline constexpr uint8_t kDropObject46 = 46;
inline constexpr uint8_t kRenameObject = 47;
inline constexpr uint8_t kCreateUser = 48;
inline constexpr uint8_t kAlterUser = 49;
inline constexpr uint8_t kDropUser = 50;
inline constexpr uint8_t kAddUserToGroup = 51;
inline constexpr uint8_t kRemoveUserFromGroup = 52;
inline constexpr uint8_t kCreateGroup = 53;
inline constexpr uint8_t kDropGroup = 54;
inline constexpr uint8_t kGrant = 55;
inline constexpr uint8_t kRevoke = 56;
inline constexpr uint8_t kSelect = 57;
inline constexpr uint8_t kUpdate = 61;
inline constexpr uint8_t kDelete = 62;
inline constexpr uint8_t kInsert = 63;
inline constexpr uint8_t kResizeResult = 83;
inline constexpr uint8_t kLastKnownCode = 90;  // 91 and above are no statement

// ---- LOGIN (0/0): the ConnectPacket ----------------------------------------------------
inline constexpr size_t kLoginWord48 = 48;         // u8: 1
inline constexpr size_t kLoginReplyCharset = 49;   // u8: 1 the reply names the character set
inline constexpr size_t kLoginByteOrderMark = 56;  // u8: 1 when sent in the server's order
inline constexpr size_t kLoginAdministrator = 57;  // u8: 1 an administrator login is asked for
inline constexpr size_t kLoginWord58 = 58;         // u16: the client's session number
inline constexpr size_t kLoginUserName = 60;       // char[32]: the login name
inline constexpr size_t kLoginPassword = 92;       // 12 bytes: the scrambled password field
inline constexpr size_t kLoginClientVersion = 104; // u32
inline constexpr size_t kLoginWorkstation = 108;   // char[32]
inline constexpr size_t kLoginApplication = 140;   // char[32]
inline constexpr size_t kLoginZone = 172;          // char[32]
inline constexpr size_t kLoginInformation = 204;   // char[32]
inline constexpr size_t kLoginOptions = 236;       // the option string, NUL-padded to 4
                                                   // bytes, then the 32-byte password field
inline constexpr size_t kLoginSize = 240;          // the fixed part and the shortest options

// ---- token list (0/1) ---------------------------------------------------------------
inline constexpr size_t kTokenList = 48;

// ---- blob part request (0/4) -----------------------------------------------------------
inline constexpr size_t kBlobPartWord56 = 56;  // u32
inline constexpr size_t kBlobPartWord60 = 60;  // u32
inline constexpr size_t kBlobPartSize = 64;

// ---- OPEN_DATABASE (4), RESIZE_RESULT (83) --------------------------------------------
inline constexpr size_t kOpenWord80 = 80;  // u32
inline constexpr size_t kOpenSize = 84;

// ---- CLOSE_DATABASE (5) ------------------------------------------------------------------
inline constexpr size_t kCloseWord48 = 48;  // u32
inline constexpr size_t kCloseSize = 52;

// ---- RESTORE_DATABASE (12) --------------------------------------------------------------
inline constexpr size_t kRestoreWord80 = 80;   // u32
inline constexpr size_t kRestoreHalf84 = 84;   // u16
inline constexpr size_t kRestoreWord88 = 88;   // u32
inline constexpr size_t kRestoreWord92 = 92;   // u32
inline constexpr size_t kRestoreType = 96;     // TypeWord
inline constexpr size_t kRestoreValue = 100;   // a value by that TypeWord

// ---- describe databases (15) --------------------------------------------------------------
inline constexpr size_t kDescribeWord48 = 48;   // u32
inline constexpr size_t kDescribeWord52 = 52;   // u32
inline constexpr size_t kDescribeHalves = 56;   // 9 u16 at 56, 58, ... 72
inline constexpr size_t kDescribeHalfCount = 9;
inline constexpr size_t kDescribeSize = 74;

// ---- a global object id: u32 database, ObjectWord -----------------------------------------
inline constexpr size_t kGlobalDatabase = 0;
inline constexpr size_t kGlobalObjectWord = 4;
inline constexpr size_t kGlobalIdSize = 8;

// ---- COMMENT (22) ---------------------------------------------------------------------------
inline constexpr size_t kCommentObject = 48;  // global object id
inline constexpr size_t kCommentWord56 = 56;  // u32
inline constexpr size_t kCommentHalf60 = 60;  // u16
inline constexpr size_t kCommentSize = 62;

// ---- the dictionary statements' common words ---------------------------------------------------
inline constexpr size_t kDdlWord48 = 48;   // u32
inline constexpr size_t kDdlWord116 = 116; // u32

// ---- CREATE_DOMAIN (23) -----------------------------------------------------------------------
inline constexpr size_t kDomainCount = 126;       // u16 n
inline constexpr size_t kDomainObjectWord = 128;  // ObjectWord
inline constexpr size_t kDomainComponents = 132;  // n components
inline constexpr size_t kComponentSize = 8;
inline constexpr size_t kComponentKind = 0;  // u16: 1 TypeWord at 4, 0 and 2 ObjectWord at 4
inline constexpr size_t kComponentWord = 4;

// ---- the DROP statements (24, 26, 34, 36, 38, 40, 42, 45, 46) ------------------------------------
inline constexpr size_t kDropCount = 52;    // u16 n
inline constexpr size_t kDropObjects = 56;  // n ObjectWords

// ---- CREATE_TABLE (25) -------------------------------------------------------------------------
inline constexpr size_t kTableCount = 120;    // u16 n
inline constexpr size_t kTableColumns = 124;  // n references: column-definition records
inline constexpr size_t kTableFixedSize = 124;

// Column-definition record (48 + 2m).
inline constexpr size_t kColumnDefHalf0 = 0;        // u16
inline constexpr size_t kColumnDefComponent = 36;   // a component
inline constexpr size_t kColumnDefHalf44 = 44;      // u16
inline constexpr size_t kColumnDefCount = 46;       // u16 m
inline constexpr size_t kColumnDefNumbers = 48;     // m u16
inline constexpr size_t kColumnDefFixedSize = 48;

// ---- ALTER_TABLE (27) ------------------------------------------------------------------------
inline constexpr size_t kAlterObject = 48;  // global object id
inline constexpr size_t kAlterKind = 56;    // u16: 0 a column definition at 60; 1, 2 a u16 at 60
inline constexpr size_t kAlterDetail = 60;

// ---- BACKUP, CHECK, OPEN, CLOSE TABLE (29-32) --------------------------------------------------
inline constexpr size_t kTableObject = 48;  // global object id

// ---- CREATE_KEY (33) -----------------------------------------------------------------------------
inline constexpr size_t kKeyColumn = 120;     // column id: ObjectWord, u16 column
inline constexpr size_t kKeyKind = 128;       // u16; 2: n ObjectWords follow
inline constexpr size_t kKeyCount = 132;      // u16 n
inline constexpr size_t kKeyObjects = 136;
inline constexpr size_t kColumnIdWord = 0;    // of a column id
inline constexpr size_t kColumnIdNumber = 4;

// ---- CREATE_DEFAULT (35) -------------------------------------------------------------------------
inline constexpr size_t kDefaultType = 120;     // TypeWord
inline constexpr size_t kDefaultTarget = 124;   // u16: 0 an ObjectWord at 128, 1 a column id there
inline constexpr size_t kDefaultSource = 126;   // u16: 3 an ObjectWord at 140, 4 the value there
inline constexpr size_t kDefaultTargetId = 128;
inline constexpr size_t kDefaultText = 136;     // reference: the source text, NUL-terminated
inline constexpr size_t kDefaultValue = 140;

// ---- CREATE_INDEX (37) ---------------------------------------------------------------------------
inline constexpr size_t kIndexByColumns = 120;   // u8 1: a column list
inline constexpr size_t kIndexTableWord = 124;   // ObjectWord (no column list)
inline constexpr size_t kIndexObjectWord = 128;  // ObjectWord (column list)
inline constexpr size_t kIndexCount = 132;       // u16 n
inline constexpr size_t kIndexNumbers = 134;     // n u16

// ---- CREATE_RULE (39) ---------------------------------------------------------------------------
inline constexpr size_t kRuleHalf120 = 120;     // u16
inline constexpr size_t kRuleObjectWord = 124;  // ObjectWord
inline constexpr size_t kRuleTreeBytes = 128;   // u32: bytes of the expression's pieces
inline constexpr size_t kRuleExpression = 132;  // reference: ExpressionNode
inline constexpr size_t kRuleText = 136;        // reference: NUL-terminated text
inline constexpr size_t kRuleSize = 140;

// ---- CREATE_VIEW (41) ---------------------------------------------------------------------------
inline constexpr size_t kViewWord120 = 120;   // u32
inline constexpr size_t kViewTreeBytes = 124; // u32: bytes of the query's pieces
inline constexpr size_t kViewQuery = 128;     // reference: QueryHeader
inline constexpr size_t kViewText = 132;      // reference: NUL-terminated text
inline constexpr size_t kViewHalf136 = 136;   // u16
inline constexpr size_t kViewCount = 138;     // u16 n
inline constexpr size_t kViewReferences = 140; // reference: n ColumnReferences (4 bytes each)
inline constexpr size_t kViewColumns = 144;   // n references: column-definition records
inline constexpr size_t kViewFixedSize = 144;

// ---- CREATE_VARIABLE (43) -----------------------------------------------------------------------
inline constexpr size_t kVariableType = 120;      // TypeWord
inline constexpr size_t kVariableText = 128;      // reference: the source text, NUL-terminated
inline constexpr size_t kVariableValue = 132;

// ---- SET_VARIABLE (44) --------------------------------------------------------------------------
inline constexpr size_t kSetVariableObject = 48;  // global object id
inline constexpr size_t kSetVariableType = 56;    // TypeWord
inline constexpr size_t kSetVariableValue = 60;

// ---- RENAME_OBJECT (47) -------------------------------------------------------------------------
inline constexpr size_t kRenameObjectWord = 52;  // ObjectWord
inline constexpr size_t kRenameSize = 56;

// ---- users and groups (48-54) ---------------------------------------------------------------------
inline constexpr size_t kUserWord52 = 52;     // u32
inline constexpr size_t kUserCount = 56;      // u16 n (48, 49); a u16 (50, 53, 54)
inline constexpr size_t kUserEntries = 60;    // n entries of 84 bytes (48, 49)
inline constexpr size_t kUserEntrySize = 84;
inline constexpr size_t kUserEntryWord = 68;  // u32 of an entry
inline constexpr size_t kUserHalf56Size = 58;
inline constexpr size_t kGroupMemberHalf = 84; // u16 (51, 52)
inline constexpr size_t kGroupMemberSize = 86;

// ---- GRANT, REVOKE (55, 56) -----------------------------------------------------------------------
inline constexpr size_t kGrantWord52 = 52;     // u32
inline constexpr size_t kGrantHalf56 = 56;     // u16
inline constexpr size_t kGrantKind = 58;       // i16: 1 column privileges
inline constexpr size_t kGrantOptions = 60;    // privilege options word
inline constexpr size_t kGrantObjectWord = 64; // ObjectWord
inline constexpr size_t kGrantColumnCount = 68; // u16 m
inline constexpr size_t kGrantColumns = 72;    // reference, nullable: m u16 column numbers
inline constexpr size_t kGrantCount = 76;      // u16 n
inline constexpr size_t kGrantFixedSize = 80;  // then n entries of 32 bytes
inline constexpr size_t kGrantEntrySize = 32;

// ---- SELECT (57) -------------------------------------------------------------------------------
inline constexpr size_t kSelectHalf48 = 48;  // u16
inline constexpr size_t kSelectWord52 = 52;  // u32
inline constexpr size_t kSelectWord56 = 56;  // u32
inline constexpr size_t kSelectQuery = 60;   // reference: QueryHeader
inline constexpr size_t kSelectSize = 64;

// ---- UPDATE (61) -------------------------------------------------------------------------------
inline constexpr size_t kUpdateObject = 48;       // global object id
inline constexpr size_t kUpdateQuery = 56;        // reference: QueryHeader, when 60 is 0
inline constexpr size_t kUpdateNoWhere = 60;      // i16: not 0, no query
inline constexpr size_t kUpdateCount = 62;        // u16 n
inline constexpr size_t kUpdateEntries = 64;      // n entries of 8 bytes
inline constexpr size_t kUpdateEntrySize = 8;
inline constexpr size_t kAssignmentColumn = 0;    // ColumnReference
inline constexpr size_t kAssignmentValue = 4;     // reference: ExpressionNode
inline constexpr size_t kUpdateFixedSize = 64;

// ---- DELETE (62) -------------------------------------------------------------------------------
inline constexpr size_t kDeleteObject = 48;   // global object id
inline constexpr size_t kDeleteNoWhere = 56;  // i16: not 0, no query
inline constexpr size_t kDeleteHalf58 = 58;   // u16
inline constexpr size_t kDeleteQuery = 60;    // reference: QueryHeader, when 56 is 0
inline constexpr size_t kDeleteSize = 64;

// ---- INSERT (63) -------------------------------------------------------------------------------
inline constexpr size_t kInsertObject = 48;       // global object id
inline constexpr size_t kInsertKind = 56;         // i16: 1 from a query, else values
inline constexpr size_t kInsertHalf58 = 58;       // u16
inline constexpr size_t kInsertQuery = 60;        // 1: reference: QueryHeader
inline constexpr size_t kInsertQueryCount = 64;   // 1: u16 m
inline constexpr size_t kInsertQueryColumns = 66; // 1: m u16
inline constexpr size_t kInsertHalf60 = 60;       // values: u16
inline constexpr size_t kInsertValueCount = 62;  // values: u16 k
inline constexpr size_t kInsertColumns = 64;      // values: reference, nullable: k u16
inline constexpr size_t kInsertWord68 = 68;       // values: u32
inline constexpr size_t kInsertRowLength = 72;    // values: u16, the row's bytes
inline constexpr size_t kInsertValuesFixed = 68;  // first piece: 68 + row rounded up to 32
inline constexpr size_t kInsertValuesFields = 74; // the fields read lie below this
inline constexpr size_t kInsertRowRounding = 32;
inline constexpr uint16_t kInsertFromQuery = 1;

}  // namespace qx::statement_body

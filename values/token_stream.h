// The token stream: the byte-coded form in which statements travel inside compiled
// programs, in statement records to a data server, and through the byte-order layer.
// The kinds, the unit and extended-keyword codes that serve as kinds, and the walker
// live here so that every reader (the data server, the byte-order layer, the DAL
// runtime) shares one definition; the builder lives with the DAL compiler.
//
// Format (sent as it stands; offsets relative to the kind byte at p):
//   p + 0  u8   kind
//   p + 1  payload, its size fixed by the kind:
//     1 end                                      none (exactly one, last)
//     2 line                                     u16 line, low byte first
//     3 name, 5 object name, 7 column name       the text and a NUL
//     4 extended keyword                         u8 code
//     6 pushed name, 9 pushed value, 39 NULL mark none
//     11 BOOLEAN, 29 SINT1, 30 TINYINT           1 byte
//     12 SMALLINT, 31 UINT2                      2 bytes
//     13 INTEGER, 14 SMFLOAT, 16 DATE, 17 TIME, 32 UINT4   4 bytes
//     15 FLOAT, 18 TIMESTAMP                     8 bytes
//     33 REAL10                                  10 bytes
//     34 REAL12                                  12 bytes
//     20 DECIMAL, 21 MONEY                       u16 n, u8 scale, u8 reserved (0), n bytes
//     22 character string                        u16 n, n bytes, NUL
//     23 binary, 24 LONGCHAR, 25 LONGBIN         u16 n, n bytes
//     any other                                  none: a reserved word or operator (its
//                                                unit code, 41 to 230)
// Lengths are low byte first; line numbers and values are in host order (little-endian).
// A NULL mark is followed by a zero-filled token of the value's type.
//
// Rules:
// 1. A received list is checked with valid_token_list before anything steps through
//    it; step_token trusts that check and reads no byte beyond the token it steps.
// 2. step_token never passes an end token; with a line out-parameter it never stops on
//    a line token.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Token kinds of the list format.
inline constexpr uint8_t kTokenEnd = 1;
inline constexpr uint8_t kTokenLine = 2;
inline constexpr uint8_t kTokenName = 3;
inline constexpr uint8_t kTokenExtended = 4;
inline constexpr uint8_t kTokenObjectName = 5;
inline constexpr uint8_t kTokenPushedName = 6;
inline constexpr uint8_t kTokenColumnName = 7;
inline constexpr uint8_t kTokenPushedValue = 9;
inline constexpr uint8_t kTokenBoolean = 11;
inline constexpr uint8_t kTokenSmallint = 12;
inline constexpr uint8_t kTokenInteger = 13;
inline constexpr uint8_t kTokenSmfloat = 14;
inline constexpr uint8_t kTokenFloat = 15;
inline constexpr uint8_t kTokenDate = 16;
inline constexpr uint8_t kTokenTime = 17;
inline constexpr uint8_t kTokenTimestamp = 18;
inline constexpr uint8_t kTokenDecimal = 20;
inline constexpr uint8_t kTokenMoney = 21;
inline constexpr uint8_t kTokenString = 22;
inline constexpr uint8_t kTokenBinary = 23;
inline constexpr uint8_t kTokenLongchar = 24;
inline constexpr uint8_t kTokenLongbin = 25;
inline constexpr uint8_t kTokenSint1 = 29;
inline constexpr uint8_t kTokenTinyint = 30;
inline constexpr uint8_t kTokenUint2 = 31;
inline constexpr uint8_t kTokenUint4 = 32;
inline constexpr uint8_t kTokenReal10 = 33;
inline constexpr uint8_t kTokenReal12 = 34;
inline constexpr uint8_t kTokenNullMark = 39;

// Unit codes of the lexer. Codes 1-8 are the lexer's own units; 41-230 are reserved
// words and operators and serve as token kinds unchanged. Synonyms share a code.
inline constexpr uint8_t kUnitEmpty = 0;
inline constexpr uint8_t kUnitEnd = 1;
inline constexpr uint8_t kUnitLine = 2;  // between the lexer and the unit loader only
inline constexpr uint8_t kUnitName = 3;
inline constexpr uint8_t kUnitExtended = 4;  // the keyword's code is the unit's ext
inline constexpr uint8_t kUnitLiteral = 8;
inline constexpr uint8_t kUnitColonName = 75;  // ":" directly before a name
inline constexpr uint8_t kUnitColon = 47;
inline constexpr uint8_t kUnitLeftParen = 41;     // (
inline constexpr uint8_t kUnitRightParen = 42;    // )
inline constexpr uint8_t kUnitLeftBracket = 43;   // [
inline constexpr uint8_t kUnitRightBracket = 44;  // ]
inline constexpr uint8_t kUnitLeftBrace = 45;     // {
inline constexpr uint8_t kUnitRightBrace = 46;    // }
inline constexpr uint8_t kUnitSemicolon = 48;     // ;
inline constexpr uint8_t kUnitComma = 49;         // ,
inline constexpr uint8_t kUnitBang = 50;          // !
inline constexpr uint8_t kUnitDot = 51;           // .
inline constexpr uint8_t kUnitPlus = 52;          // +
inline constexpr uint8_t kUnitMinus = 53;         // -
inline constexpr uint8_t kUnitStar = 54;          // *
inline constexpr uint8_t kUnitSlash = 55;         // /
inline constexpr uint8_t kUnitPercent = 56;       // %
inline constexpr uint8_t kUnitAmpersand = 57;     // &
inline constexpr uint8_t kUnitBar = 58;           // |
inline constexpr uint8_t kUnitCaret = 59;         // ^
inline constexpr uint8_t kUnitTilde = 60;         // ~
inline constexpr uint8_t kUnitGreater = 61;       // >
inline constexpr uint8_t kUnitLess = 62;          // <
inline constexpr uint8_t kUnitEqual = 63;         // =
inline constexpr uint8_t kUnitEqualEqual = 64;    // ==
inline constexpr uint8_t kUnitNotEqual = 65;      // !=
inline constexpr uint8_t kUnitGreaterEqual = 66;  // >=
inline constexpr uint8_t kUnitLessEqual = 67;     // <=
inline constexpr uint8_t kUnitLeftOuter = 68;     // *=
inline constexpr uint8_t kUnitRightOuter = 69;    // =*
inline constexpr uint8_t kUnitFullOuter = 70;     // *=*
inline constexpr uint8_t kUnitArrow = 71;         // ->
inline constexpr uint8_t kUnitIncrement = 72;     // ++
inline constexpr uint8_t kUnitDecrement = 73;     // --
inline constexpr uint8_t kUnitAssign = 74;        // :=
inline constexpr uint8_t kUnitBoolean = 81;       // BOOLEAN
inline constexpr uint8_t kUnitSmint = 82;         // SMINT
inline constexpr uint8_t kUnitSmallint = 82;      // SMALLINT
inline constexpr uint8_t kUnitInteger = 83;       // INTEGER
inline constexpr uint8_t kUnitInt = 83;           // INT
inline constexpr uint8_t kUnitSmfloat = 84;       // SMFLOAT
inline constexpr uint8_t kUnitSmallfloat = 84;    // SMALLFLOAT
inline constexpr uint8_t kUnitReal = 84;          // REAL
inline constexpr uint8_t kUnitFloat = 85;         // FLOAT
inline constexpr uint8_t kUnitDouble = 85;        // DOUBLE
inline constexpr uint8_t kUnitDate = 86;          // DATE
inline constexpr uint8_t kUnitTime = 87;          // TIME
inline constexpr uint8_t kUnitTimestamp = 88;     // TIMESTAMP
inline constexpr uint8_t kUnitDatetime = 88;      // DATETIME
inline constexpr uint8_t kUnitChar = 89;          // CHAR
inline constexpr uint8_t kUnitCharacter = 89;     // CHARACTER
inline constexpr uint8_t kUnitDecimal = 90;       // DECIMAL
inline constexpr uint8_t kUnitNumeric = 90;       // NUMERIC
inline constexpr uint8_t kUnitMoney = 91;         // MONEY
inline constexpr uint8_t kUnitVarchar = 92;       // VARCHAR
inline constexpr uint8_t kUnitVarbin = 93;        // VARBIN
inline constexpr uint8_t kUnitVarbinary = 93;     // VARBINARY
inline constexpr uint8_t kUnitLongchar = 94;      // LONGCHAR
inline constexpr uint8_t kUnitLongbin = 95;       // LONGBIN
inline constexpr uint8_t kUnitCursor = 96;        // CURSOR
inline constexpr uint8_t kUnitObjname = 97;       // OBJNAME
inline constexpr uint8_t kUnitGeneric = 98;       // GENERIC
inline constexpr uint8_t kUnitTinyint = 100;      // TINYINT
inline constexpr uint8_t kUnitReal10 = 103;       // REAL10
inline constexpr uint8_t kUnitReal12 = 104;       // REAL12
inline constexpr uint8_t kUnitBinary = 105;       // BINARY
inline constexpr uint8_t kUnitBin = 105;          // BIN
inline constexpr uint8_t kUnitUnicode = 107;      // UNICODE
inline constexpr uint8_t kUnitAbsolute = 188;     // ABSOLUTE
inline constexpr uint8_t kUnitAlias = 193;        // ALIAS
inline constexpr uint8_t kUnitAll = 160;          // ALL
inline constexpr uint8_t kUnitAnd = 151;          // AND
inline constexpr uint8_t kUnitAny = 161;          // ANY
inline constexpr uint8_t kUnitArgument = 194;     // ARGUMENT
inline constexpr uint8_t kUnitAs = 180;           // AS
inline constexpr uint8_t kUnitAsc = 195;          // ASC
inline constexpr uint8_t kUnitBetween = 156;      // BETWEEN
inline constexpr uint8_t kUnitBreak = 112;        // BREAK
inline constexpr uint8_t kUnitBy = 196;           // BY
inline constexpr uint8_t kUnitCall = 140;         // CALL
inline constexpr uint8_t kUnitCase = 145;         // CASE
inline constexpr uint8_t kUnitClose = 111;        // CLOSE
inline constexpr uint8_t kUnitColumns = 197;      // COLUMNS
inline constexpr uint8_t kUnitCommit = 120;       // COMMIT
inline constexpr uint8_t kUnitContinue = 113;     // CONTINUE
inline constexpr uint8_t kUnitCurrent = 198;      // CURRENT
inline constexpr uint8_t kUnitDatabase = 182;     // DATABASE
inline constexpr uint8_t kUnitDatabases = 183;    // DATABASES
inline constexpr uint8_t kUnitDbms = 184;         // DBMS
inline constexpr uint8_t kUnitDeclare = 144;      // DECLARE
inline constexpr uint8_t kUnitDefault = 146;      // DEFAULT
inline constexpr uint8_t kUnitDelete = 142;       // DELETE
inline constexpr uint8_t kUnitDesc = 199;         // DESC
inline constexpr uint8_t kUnitDescribe = 116;     // DESCRIBE
inline constexpr uint8_t kUnitDeselect = 119;     // DESELECT
inline constexpr uint8_t kUnitDistinct = 159;     // DISTINCT
inline constexpr uint8_t kUnitDo = 141;           // DO
inline constexpr uint8_t kUnitEach = 200;         // EACH
inline constexpr uint8_t kUnitElse = 147;         // ELSE
inline constexpr uint8_t kUnitEndKeyword = 186;   // END
inline constexpr uint8_t kUnitErrorctl = 127;     // ERRORCTL
inline constexpr uint8_t kUnitExecute = 117;      // EXECUTE
inline constexpr uint8_t kUnitExists = 153;       // EXISTS
inline constexpr uint8_t kUnitExtract = 201;      // EXTRACT
inline constexpr uint8_t kUnitFetch = 118;        // FETCH
inline constexpr uint8_t kUnitFile = 221;         // FILE
inline constexpr uint8_t kUnitFirst = 187;        // FIRST
inline constexpr uint8_t kUnitFor = 130;          // FOR
inline constexpr uint8_t kUnitFrom = 202;         // FROM
inline constexpr uint8_t kUnitGoto = 128;         // GOTO
inline constexpr uint8_t kUnitGroup = 203;        // GROUP
inline constexpr uint8_t kUnitHaving = 204;       // HAVING
inline constexpr uint8_t kUnitIf = 129;           // IF
inline constexpr uint8_t kUnitImmediate = 230;    // IMMEDIATE
inline constexpr uint8_t kUnitIn = 157;           // IN
inline constexpr uint8_t kUnitInsert = 143;       // INSERT
inline constexpr uint8_t kUnitInto = 185;         // INTO
inline constexpr uint8_t kUnitIs = 154;           // IS
inline constexpr uint8_t kUnitLabel = 131;        // LABEL
inline constexpr uint8_t kUnitLast = 189;         // LAST
inline constexpr uint8_t kUnitLike = 158;         // LIKE
inline constexpr uint8_t kUnitLinksets = 205;     // LINKSETS
inline constexpr uint8_t kUnitLocation = 206;     // LOCATION
inline constexpr uint8_t kUnitNext = 190;         // NEXT
inline constexpr uint8_t kUnitNot = 152;          // NOT
inline constexpr uint8_t kUnitNull = 155;         // NULL
inline constexpr uint8_t kUnitOf = 181;           // OF
inline constexpr uint8_t kUnitOpen = 110;         // OPEN
inline constexpr uint8_t kUnitOr = 149;           // OR
inline constexpr uint8_t kUnitOrder = 207;        // ORDER
inline constexpr uint8_t kUnitPassword = 208;     // PASSWORD
inline constexpr uint8_t kUnitPrevious = 191;     // PREVIOUS
inline constexpr uint8_t kUnitPrint = 121;        // PRINT
inline constexpr uint8_t kUnitPrintall = 122;     // PRINTALL
inline constexpr uint8_t kUnitPrintctl = 123;     // PRINTCTL
inline constexpr uint8_t kUnitPrintf = 124;       // PRINTF
inline constexpr uint8_t kUnitPrintinfo = 125;    // PRINTINFO
inline constexpr uint8_t kUnitPrintrow = 126;     // PRINTROW
inline constexpr uint8_t kUnitProcedure = 139;    // PROCEDURE
inline constexpr uint8_t kUnitProtected = 209;    // the lexer gives PROTECTED as kExtProtected
inline constexpr uint8_t kUnitReadonly = 210;     // READONLY
inline constexpr uint8_t kUnitRelative = 192;     // RELATIVE
inline constexpr uint8_t kUnitReturn = 148;       // RETURN
inline constexpr uint8_t kUnitReturning = 211;    // RETURNING
inline constexpr uint8_t kUnitReturns = 212;      // RETURNS
inline constexpr uint8_t kUnitRollback = 132;     // ROLLBACK
inline constexpr uint8_t kUnitScrolling = 213;    // SCROLLING
inline constexpr uint8_t kUnitSelect = 133;       // SELECT
inline constexpr uint8_t kUnitSet = 134;          // SET
inline constexpr uint8_t kUnitShared = 213;       // SHARED
inline constexpr uint8_t kUnitSome = 162;         // SOME
inline constexpr uint8_t kUnitSwitch = 138;       // SWITCH
inline constexpr uint8_t kUnitTable = 215;        // TABLE
inline constexpr uint8_t kUnitTables = 216;       // TABLES
inline constexpr uint8_t kUnitUndeclare = 137;    // UNDECLARE
inline constexpr uint8_t kUnitUpdate = 136;       // UPDATE
inline constexpr uint8_t kUnitUse = 115;          // USE
inline constexpr uint8_t kUnitUser = 220;         // USER
inline constexpr uint8_t kUnitValues = 219;       // VALUES
inline constexpr uint8_t kUnitWhere = 218;        // WHERE
inline constexpr uint8_t kUnitWhile = 135;        // WHILE
inline constexpr uint8_t kUnitWork = 217;         // WORK
inline constexpr uint8_t kUnitXor = 150;          // XOR
inline constexpr uint8_t kUnitCount = 223;        // COUNT
inline constexpr uint8_t kUnitAvg = 224;          // AVG
inline constexpr uint8_t kUnitMax = 225;          // MAX
inline constexpr uint8_t kUnitMin = 226;          // MIN
inline constexpr uint8_t kUnitSum = 227;          // SUM
inline constexpr uint8_t kUnitWith = 228;         // WITH
inline constexpr uint8_t kUnitOption = 229;       // OPTION
inline constexpr uint8_t kUnitExclusive = 230;    // EXCLUSIVE
inline constexpr uint8_t kUnitUnion = 222;        // UNION

// The extended keywords: the code in a unit's ext and in the byte of a kind-4 token.
inline constexpr uint8_t kExtCreate = 0;         // CREATE
inline constexpr uint8_t kExtDrop = 1;           // DROP
inline constexpr uint8_t kExtAdd = 2;            // ADD
inline constexpr uint8_t kExtRemove = 3;         // REMOVE
inline constexpr uint8_t kExtGrant = 4;          // GRANT
inline constexpr uint8_t kExtRevoke = 5;         // REVOKE
inline constexpr uint8_t kExtRename = 6;         // RENAME
inline constexpr uint8_t kExtAlter = 7;          // ALTER
inline constexpr uint8_t kExtBegin = 8;          // BEGIN
inline constexpr uint8_t kExtServer = 9;         // SERVER
inline constexpr uint8_t kExtVeskctl = 10;       // VESKCTL
inline constexpr uint8_t kExtQxctl = 171;        // QXCTL
inline constexpr uint8_t kExtAbort = 70;         // ABORT
inline constexpr uint8_t kExtActivate = 71;      // ACTIVATE
inline constexpr uint8_t kExtAppend = 72;        // APPEND
inline constexpr uint8_t kExtApplicable = 73;    // APPLICABLE
inline constexpr uint8_t kExtArithmetic = 74;    // ARITHMETIC
inline constexpr uint8_t kExtBackup = 75;        // BACKUP
inline constexpr uint8_t kExtCandidate = 76;     // CANDIDATE
inline constexpr uint8_t kExtCascade = 77;       // CASCADE
inline constexpr uint8_t kExtCheck = 78;         // CHECK
inline constexpr uint8_t kExtCheckpoint = 79;    // CHECKPOINT
inline constexpr uint8_t kExtCold = 80;          // COLD
inline constexpr uint8_t kExtColumn = 81;        // COLUMN
inline constexpr uint8_t kExtCollating = 82;     // COLLATING
inline constexpr uint8_t kExtComment = 83;       // COMMENT
inline constexpr uint8_t kExtCounter = 84;       // COUNTER
inline constexpr uint8_t kExtCrash = 85;         // CRASH
inline constexpr uint8_t kExtCreator = 86;       // CREATOR
inline constexpr uint8_t kExtData = 87;          // DATA
inline constexpr uint8_t kExtDba = 88;           // DBA
inline constexpr uint8_t kExtDiacritical = 89;   // DIACRITICAL
inline constexpr uint8_t kExtDomain = 90;        // DOMAIN
inline constexpr uint8_t kExtDown = 91;          // DOWN
inline constexpr uint8_t kExtError = 92;         // ERROR
inline constexpr uint8_t kExtForeign = 93;       // FOREIGN
inline constexpr uint8_t kExtIgnore = 94;        // IGNORE
inline constexpr uint8_t kExtImark = 95;         // IMARK
inline constexpr uint8_t kExtImport = 96;        // IMPORT
inline constexpr uint8_t kExtIndex = 97;         // INDEX
inline constexpr uint8_t kExtInsensitive = 98;   // INSENSITIVE
inline constexpr uint8_t kExtKey = 99;           // KEY
inline constexpr uint8_t kExtLog = 100;          // LOG
inline constexpr uint8_t kExtMarks = 101;        // MARKS
inline constexpr uint8_t kExtMount = 102;        // MOUNT
inline constexpr uint8_t kExtNormal = 103;       // NORMAL
inline constexpr uint8_t kExtNow = 104;          // NOW
inline constexpr uint8_t kExtOn = 105;           // ON
inline constexpr uint8_t kExtPartial = 106;      // PARTIAL
inline constexpr uint8_t kExtPreserve = 107;     // PRESERVE
inline constexpr uint8_t kExtPrimary = 108;      // PRIMARY
inline constexpr uint8_t kExtPrivileges = 109;   // PRIVILEGES
inline constexpr uint8_t kExtReference = 110;    // REFERENCE
inline constexpr uint8_t kExtReferences = 111;   // REFERENCES
inline constexpr uint8_t kExtReorg = 112;        // REORG
inline constexpr uint8_t kExtReplace = 113;      // REPLACE
inline constexpr uint8_t kExtResource = 114;     // RESOURCE
inline constexpr uint8_t kExtRestart = 115;      // RESTART
inline constexpr uint8_t kExtRestore = 116;      // RESTORE
inline constexpr uint8_t kExtRestrict = 117;     // RESTRICT
inline constexpr uint8_t kExtRule = 118;         // RULE
inline constexpr uint8_t kExtSa = 119;           // SA
inline constexpr uint8_t kExtSequence = 120;     // SEQUENCE
inline constexpr uint8_t kExtSerial = 121;       // SERIAL
inline constexpr uint8_t kExtShutdown = 122;     // SHUTDOWN
inline constexpr uint8_t kExtSuppress = 123;     // SUPPRESS
inline constexpr uint8_t kExtTo = 124;           // TO
inline constexpr uint8_t kExtTrans = 125;        // TRANS
inline constexpr uint8_t kExtTransaction = 125;  // TRANSACTION
inline constexpr uint8_t kExtTrigger = 126;      // TRIGGER
inline constexpr uint8_t kExtUnique = 127;       // UNIQUE
inline constexpr uint8_t kExtUnmount = 128;      // UNMOUNT
inline constexpr uint8_t kExtUntil = 129;        // UNTIL
inline constexpr uint8_t kExtVariable = 130;     // VARIABLE
inline constexpr uint8_t kExtView = 131;         // VIEW
inline constexpr uint8_t kExtVirtual = 132;      // VIRTUAL
inline constexpr uint8_t kExtWithout = 133;      // WITHOUT
inline constexpr uint8_t kExtZero = 134;         // ZERO
inline constexpr uint8_t kExtZones = 135;        // ZONES
inline constexpr uint8_t kExtRecover = 135;      // RECOVER
inline constexpr uint8_t kExtPublic = 136;       // PUBLIC
inline constexpr uint8_t kExtLocal = 137;        // LOCAL
inline constexpr uint8_t kExtRemote = 11;        // REMOTE
inline constexpr uint8_t kExtGlobal = 138;       // GLOBAL
inline constexpr uint8_t kExtNative = 139;       // NATIVE
inline constexpr uint8_t kExtConcat = 141;       // CONCAT
inline constexpr uint8_t kExtSubstr = 142;       // SUBSTR
inline constexpr uint8_t kExtLocate = 143;       // LOCATE
inline constexpr uint8_t kExtYear = 144;         // YEAR
inline constexpr uint8_t kExtMonth = 145;        // MONTH
inline constexpr uint8_t kExtDay = 146;          // DAY
inline constexpr uint8_t kExtHour = 147;         // HOUR
inline constexpr uint8_t kExtMinute = 148;       // MINUTE
inline constexpr uint8_t kExtSecond = 149;       // SECOND
inline constexpr uint8_t kExtClass = 150;        // CLASS
inline constexpr uint8_t kExtNew = 151;          // NEW
inline constexpr uint8_t kExtExtends = 152;      // EXTENDS
inline constexpr uint8_t kExtStatic = 153;       // STATIC
inline constexpr uint8_t kExtPrivate = 154;      // PRIVATE
inline constexpr uint8_t kExtProtected = 155;    // PROTECTED
inline constexpr uint8_t kExtVoid = 156;         // VOID
inline constexpr uint8_t kExtFinal = 157;        // FINAL
inline constexpr uint8_t kExtAbstract = 158;     // ABSTRACT
inline constexpr uint8_t kExtThis = 159;         // THIS
inline constexpr uint8_t kExtSuper = 160;        // SUPER
inline constexpr uint8_t kExtMinus = 161;        // MINUS
inline constexpr uint8_t kExtIntersect = 162;    // INTERSECT
inline constexpr uint8_t kExtInstanceof = 163;   // INSTANCEOF
inline constexpr uint8_t kExtLeft = 164;         // LEFT
inline constexpr uint8_t kExtRight = 165;        // RIGHT
inline constexpr uint8_t kExtOuter = 166;        // OUTER
inline constexpr uint8_t kExtJoin = 167;         // JOIN
inline constexpr uint8_t kExtEscape = 168;       // ESCAPE
inline constexpr uint8_t kExtTolower = 170;      // TOLOWER
inline constexpr uint8_t kExtToupper = 169;      // TOUPPER
inline constexpr uint8_t kExtWords = 173;        // WORDS
inline constexpr uint8_t kExtFulltext = 174;     // FULLTEXT
inline constexpr uint8_t kExtFull = 175;         // FULL

// The position of the token after the one at p (p itself for an end token). With a
// line out-parameter, line tokens at the new position (or at p) are skipped as well
// and the last line is stored.
const uint8_t* step_token(const uint8_t* p, uint16_t* line);
inline uint8_t* step_token(uint8_t* p, uint16_t* line) {
    return const_cast<uint8_t*>(step_token(static_cast<const uint8_t*>(p), line));
}
// With a line out-parameter, the position after the leading line tokens (their last
// line stored); otherwise p unchanged.
const uint8_t* first_token(const uint8_t* p, uint16_t* line);
inline uint8_t* first_token(uint8_t* p, uint16_t* line) {
    return const_cast<uint8_t*>(first_token(static_cast<const uint8_t*>(p), line));
}
// The bytes of the token at p, kind byte included, when the whole token lies inside
// `left` bytes (a string token ending with its NUL, a name with its NUL); else 0. An
// end token is 1 byte.
size_t token_extent(const uint8_t* p, size_t left);
// 1 when every token of the list, names and payloads included, ends inside the size,
// every string token ends with its NUL, and an end token lies inside the size; else 0.
int valid_token_list(const uint8_t* list, size_t size);

}  // namespace qx

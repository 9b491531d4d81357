// StatementCodes: byte 46 of a StatementRecord header (statement_header.h). The names
// are those the data server traces (statement_name).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

enum StatementCode : uint8_t {
    kStmtLogin = 0,  // code 0: sub-codes 0 LOGIN, 1 token list, 4 blob part
    kStmtOpenDatabase = 4,
    kStmtCloseDatabase = 5,
    kStmtUseDatabase = 6,
    kStmtCreateDatabase = 7,
    kStmtDropDatabase = 8,
    kStmtMountDatabase = 9,
    kStmtUnmountDatabase = 10,
    kStmtBackupDatabase = 11,
    kStmtRestoreDatabase = 12,
    kStmtDescribeDatabases = 15,
    kStmtComment = 22,
    kStmtCreateDomain = 23,
    kStmtDropDomain = 24,
    kStmtCreateTable = 25,
    kStmtDropTable = 26,
    kStmtAlterTable = 27,
    kStmtReorgTable = 28,
    kStmtBackupTable = 29,
    kStmtCheckTable = 30,
    kStmtOpenTable = 31,
    kStmtCloseTable = 32,
    kStmtCreateKey = 33,
    kStmtDropKey = 34,
    kStmtCreateDefault = 35,
    kStmtDropDefault = 36,
    kStmtCreateIndex = 37,
    kStmtDropIndex = 38,
    kStmtCreateRule = 39,
    kStmtDropRule = 40,
    kStmtCreateView = 41,
    kStmtDropView = 42,
    kStmtCreateVariable = 43,
    kStmtSetVariable = 44,
    kStmtDropVariable = 45,
    kStmtDropObject = 46,
    kStmtRenameObject = 47,
    kStmtCreateUser = 48,
    kStmtAlterUser = 49,
    kStmtDropUser = 50,
    kStmtAddUserToGroup = 51,
    kStmtRemoveUserFromGroup = 52,
    kStmtCreateGroup = 53,
    kStmtDropGroup = 54,
    kStmtGrant = 55,
    kStmtRevoke = 56,
    kStmtSelect = 57,
    kStmtNextPage = 58,
    kStmtFetch = 59,
    kStmtDeselect = 60,
    kStmtUpdate = 61,
    kStmtDelete = 62,
    kStmtInsert = 63,
    kStmtReset = 65,
    kStmtNextRow = 66,
    kStmtInitConnection = 80,
    kStmtDropConnection = 81,
    kStmtStatCancel = 82,
    kStmtResizeResult = 83,
    kStmtCommit = 86,
    kStmtRollback = 87,
    kStmtBegin = 88,
};

}  // namespace qx

// Request fields the process layer reads (offsets from the start of the statement).
namespace qx::request_fields {

inline constexpr size_t kFirstWord = 48;         // u32: SELECT 1 adds system table 17
inline constexpr size_t kPageSize = 52;          // u32: SELECT: page size the client asked for
inline constexpr size_t kRowLimit = 56;          // u32: SELECT: row limit
inline constexpr size_t kSelectQuery = 60;       // u32: SELECT: reference of its QueryHeader
inline constexpr size_t kSelectFixedSize = 64;   // SELECT: its pieces follow
inline constexpr size_t kInsertFromQuery = 56;   // u16: INSERT 1: rows of a query; DELETE: no query tables
inline constexpr size_t kUpdateNoQuery = 60;     // u16: UPDATE: no query tables
inline constexpr size_t kInsertAnswersRow = 62;  // u16: INSERT of values answers the row

}  // namespace qx::request_fields

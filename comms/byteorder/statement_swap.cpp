// The statement members of the byte-order conversion: one per statement body, by
// StatementCode, each converting its fixed fields and queuing the records its
// references lead to in piece order (the walk follows them after the record).
#include <initializer_list>
#include <utility>

#include "common/base/statement_header.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/byteorder/statement_swap.h"
#include "comms/byteorder/tree_swap.h"
#include "comms/byteorder/value_swap.h"
#include "comms/images/statement_layout.h"
#include "values/token_stream.h"

namespace qx {

using namespace statement_body;

namespace {

// The two words shared by the CREATE members below. DROP, RENAME and the user and group members
// convert kDdlWord48 alone, so they don't call this.
void ddl_words(SwapWalk& w) {
    w.swap4(kDdlWord48);
    w.swap4(kDdlWord116);
}

// The value at `at` by the TypeWord at `type_at`, read as found.
void typed_value(SwapWalk& w, size_t type_at, size_t at) {
    // The type word is read straight from the bytes, so its bounds are checked first. It must be
    // read before w.word converts it: afterwards it may be in the target order, and the value
    // would be converted by a wrong type.
    if (!w.inside(type_at, 4)) return;
    const TypeWord type = read_type_word(w.context(), w.bytes() + type_at);
    w.word(type_at, SWAP_DATA_TYPE);
    w.value(at, type);
}

// `n` ObjectWords from `at`.
void object_words(SwapWalk& w, size_t at, uint32_t n) {
    // The product is taken in 64 bits so that a large n can't wrap to a small size and pass the
    // check.
    if (!w.inside(at, uint64_t{n} * 4)) return;
    for (uint32_t i = 0; i < n; ++i) w.word(at + 4 * size_t{i}, DO_SWAP_OBJECT_ID);
}

// A count read as found, then converted.
uint16_t count_at(SwapWalk& w, size_t at) {
    // The order matters: when sending, a count of 3 is stored as 03 00 and becomes 00 03, which
    // would then read as 768.
    const uint16_t n = w.read16(at);
    w.swap2(at);
    return n;
}

// Bytes 1 and 2 exchanged, or bytes 1-4 reversed, by token kind; 0 for the others.
size_t token_width(uint8_t kind) {
    // The result counts the bytes after the kind byte that need reordering, not the token's whole
    // length; token_extent gives that.
    switch (kind) {
        case kTokenLine:
        case kTokenSmallint:
        case kTokenDate:
        case kTokenTimestamp:
        case kTokenDecimal:
        case kTokenMoney:
        case kTokenString:
        case kTokenBinary:
        case kTokenLongchar:
        case kTokenLongbin:
        case kTokenUint2:
            return 2;
        case kTokenInteger:
        case kTokenUint4:
            return 4;
        default:
            return 0;
    }
}

// Byte 0 is the kind and stays. Applying this twice with the same width restores the token, which
// the checking pass relies on.
void convert_token(uint8_t* p, size_t width) {
    if (width == 2) {
        std::swap(p[1], p[2]);
    } else if (width == 4) {
        std::swap(p[1], p[4]);
        std::swap(p[2], p[3]);
    }
}

}  // namespace

// Works on the raw bytes, as the tokens vary in length and have no fixed offsets, so it makes its
// own bounds checks. In each round the token is measured while its length is in this host's order,
// whichever side of the conversion that is.
void SWAP_TOKEN_LIST(SwapWalk& w, size_t at) {
    uint8_t* bytes = w.bytes();
    const size_t end = w.length();
    const bool swapping = w.context().bs_flag != 0;
    const bool other_first = source_is_other(w.context());
    size_t p = at;
    for (;;) {
        // The list must be closed by kTokenEnd; reaching the end of the image first is an error.
        if (p >= end) {
            w.fail(kQueryStructureBad);
            return;
        }
        const uint8_t kind = bytes[p];
        if (kind == kTokenEnd) return;
        // Without swapping the width is 0, so convert_token does nothing and the list is only
        // walked and checked.
        const size_t width = swapping ? token_width(kind) : 0;
        // p is below end here, so end - p - 1 can't wrap. The check comes before convert_token
        // touches the bytes after the kind.
        if (width > end - p - 1) {
            w.fail(kQueryStructureBad);
            return;
        }
        // Lengths are read in this host's order: a token found in the other order is
        // converted first (and back at once while only checking).
        if (other_first) convert_token(bytes + p, width);
        const size_t n = token_extent(bytes + p, end - p);
        if (other_first && !w.converting()) convert_token(bytes + p, width);
        // An extent of 0 means the token can't be measured; going on would also leave p where it
        // is and loop forever.
        if (n == 0) {
            w.fail(kQueryStructureBad);
            return;
        }
        // When sending, the token is already readable, so it is converted only after it has been
        // measured, and only in the converting pass.
        if (!other_first && w.converting()) convert_token(bytes + p, width);
        p += n;
    }
}

void SWAP_LOGIN_TYPE(SwapWalk& w) {
    w.swap4(kLoginClientVersion);
    w.swap2(kLoginWord58);
}

void SWAP_REQ_BLOB_TYPE(SwapWalk& w) {
    w.swap4(kBlobPartWord56);
    w.swap4(kBlobPartWord60);
}

void SWAP_OBJECT_TYPE(SwapWalk& w) {
    w.swap4(kOpenWord80);
}

void SWAP_CLOSE_DB_TYPE(SwapWalk& w) {
    w.swap4(kCloseWord48);
}

void SWAP_RESTORE_DB_TYPE(SwapWalk& w) {
    w.swap4(kRestoreWord80);
    w.swap2(kRestoreHalf84);
    w.swap4(kRestoreWord88);
    w.swap4(kRestoreWord92);
    typed_value(w, kRestoreType, kRestoreValue);
}

void SWAP_DESCRIBE_DB_TYPE(SwapWalk& w) {
    w.swap4(kDescribeWord48);
    w.swap4(kDescribeWord52);
    for (size_t i = 0; i < kDescribeHalfCount; ++i) w.swap2(kDescribeHalves + 2 * i);
}

void SWAP_COMMENT_TYPE(SwapWalk& w) {
    // The size is passed because this routine touches two words, the database id at p and the
    // ObjectWord at p + 4.
    w.word(kCommentObject, DO_SWAP_GLOBAL_OBJECT_ID, kGlobalIdSize);
    w.swap4(kCommentWord56);
    w.swap2(kCommentHalf60);
}

void SWAP_DOMAIN_TYPE(SwapWalk& w) {
    ddl_words(w);
    const uint16_t n = count_at(w, kDomainCount);
    w.word(kDomainObjectWord, DO_SWAP_OBJECT_ID);
    // The whole array is checked once, before its first component is visited. The count was taken
    // in readable order by count_at, so n stays valid after the field was converted.
    if (!w.inside(kDomainComponents, uint64_t{n} * kComponentSize)) return;
    for (uint16_t i = 0; i < n; ++i) SWAP_COMPONENT_TYPE(w, kDomainComponents + i * kComponentSize);
}

void SWAP_DROP_TYPE(SwapWalk& w) {
    w.swap4(kDdlWord48);
    const uint16_t n = count_at(w, kDropCount);
    object_words(w, kDropObjects, n);
}

void SWAP_TABLE_TYPE(SwapWalk& w) {
    // The count is read here but converted last; the code in between uses the local n. With three
    // columns the first piece ends 12 bytes after kTableColumns.
    const uint16_t n = w.read16(kTableCount);
    if (!w.inside(kTableColumns, uint64_t{n} * 4)) return;
    w.first_piece_ends(kTableColumns + size_t{n} * 4);
    // Runs from the last column to the first. The test comes before the decrement, so n = 3 visits
    // 2, 1, 0 and n = 0 visits nothing, although i is unsigned.
    for (uint16_t i = n; i-- > 0;)
        w.reference(kTableColumns + 4 * size_t{i}, SwapPiece::kColumnDef, false);
    ddl_words(w);
    w.swap2(kTableCount);
}

// A column-definition record inside the statement (ALTER_TABLE): no piece of its own.
void inline_column_definition(SwapWalk& w, size_t at) {
    if (!w.inside(at, kColumnDefFixedSize)) return;
    const uint16_t m = w.read16(at + kColumnDefCount);
    // The fixed part had to be inside before the count in it could be read; this second check
    // covers the m 16-bit numbers that follow it.
    if (!w.inside(at, kColumnDefFixedSize + uint64_t{m} * 2)) return;
    w.swap2(at + kColumnDefHalf0);
    SWAP_COMPONENT_TYPE(w, at + kColumnDefComponent);
    w.swap2(at + kColumnDefHalf44);
    w.swap2(at + kColumnDefCount);
    for (uint16_t i = 0; i < m; ++i) w.swap2(at + kColumnDefNumbers + 2 * size_t{i});
}

void SWAP_ALTER_TABLE_TYPE(SwapWalk& w) {
    w.word(kAlterObject, DO_SWAP_GLOBAL_OBJECT_ID, kGlobalIdSize);
    // The kind decides what lies at kAlterDetail: a column definition for 0, a single 16-bit
    // number for 1 and 2. For other kinds the detail is left as it is.
    const uint16_t kind = count_at(w, kAlterKind);
    if (kind == 0)
        inline_column_definition(w, kAlterDetail);
    else if (kind == 1 || kind == 2)
        w.swap2(kAlterDetail);
}

void SWAP_USE_TABLE_TYPE(SwapWalk& w) {
    w.word(kTableObject, DO_SWAP_GLOBAL_OBJECT_ID, kGlobalIdSize);
}

void SWAP_KEY_TYPE(SwapWalk& w) {
    ddl_words(w);
    // The size is 6: four bytes of ObjectWord and two of column number.
    w.word(kKeyColumn, SWAP_DATABASE_COLUMN_ID, 6);
    const uint16_t kind = count_at(w, kKeyKind);
    // Only kind 2 carries a count and a list of ObjectWords; for the others the record ends, as
    // far as conversion goes, with the kind.
    if (kind != 2) return;
    const uint16_t n = count_at(w, kKeyCount);
    object_words(w, kKeyObjects, n);
}

void SWAP_DEFAULT_TYPE(SwapWalk& w) {
    ddl_words(w);
    if (!w.inside(kDefaultType, 4)) return;
    // The type is kept because the value that needs it is converted last, and only when source is
    // 4. By then the type word itself has been converted.
    const TypeWord type = read_type_word(w.context(), w.bytes() + kDefaultType);
    w.word(kDefaultType, SWAP_DATA_TYPE);
    const uint16_t target = count_at(w, kDefaultTarget);
    const uint16_t source = count_at(w, kDefaultSource);
    // The target id has two shapes: an ObjectWord for 0, a 6-byte column id for 1. Other targets
    // have nothing converted there.
    if (target == 0)
        w.word(kDefaultTargetId, DO_SWAP_OBJECT_ID);
    else if (target == 1)
        w.word(kDefaultTargetId, SWAP_DATABASE_COLUMN_ID, 6);
    w.swap4(kDefaultText);
    // The same offset holds an ObjectWord for source 3 and a value of the type read above for
    // source 4; any other source leaves it alone.
    if (source == 3)
        w.word(kDefaultValue, DO_SWAP_OBJECT_ID);
    else if (source == 4)
        w.value(kDefaultValue, type);
}

void SWAP_INDEX_TYPE(SwapWalk& w) {
    ddl_words(w);
    if (!w.inside(kIndexByColumns, 1)) return;
    // The flag is one byte, so it reads the same in both orders. It chooses between two forms: an
    // ObjectWord with a counted list of 16-bit numbers, or a single table word.
    if (w.bytes()[kIndexByColumns] == 1) {
        w.word(kIndexObjectWord, DO_SWAP_OBJECT_ID);
        const uint16_t n = count_at(w, kIndexCount);
        if (!w.inside(kIndexNumbers, uint64_t{n} * 2)) return;
        for (uint16_t i = 0; i < n; ++i) w.swap2(kIndexNumbers + 2 * size_t{i});
    } else {
        w.word(kIndexTableWord, DO_SWAP_OBJECT_ID);
    }
}

void SWAP_RULE_TYPE(SwapWalk& w) {
    w.first_piece_ends(kRuleSize);
    w.reference(kRuleText, SwapPiece::kText, false);
    w.reference(kRuleExpression, SwapPiece::kExpression, false);
    ddl_words(w);
    w.swap2(kRuleHalf120);
    w.word(kRuleObjectWord, DO_SWAP_OBJECT_ID);
    w.swap4(kRuleTreeBytes);
}

void SWAP_VIEW_TYPE(SwapWalk& w) {
    // n counts both the column references and the column definitions, so it is read once up front
    // and its field is converted at the very end.
    const uint16_t n = w.read16(kViewCount);
    if (!w.inside(kViewColumns, uint64_t{n} * 4)) return;
    w.first_piece_ends(kViewColumns + size_t{n} * 4);
    w.reference(kViewText, SwapPiece::kText, false);
    w.reference(kViewReferences, SwapPiece::kColumnRefs, n == 0, n);
    w.reference(kViewQuery, SwapPiece::kQuery, false);
    // Queued after the text, the column references and the query, again from the last column to
    // the first. Keep this sequence: the walk depends on the order of the pieces.
    for (uint16_t i = n; i-- > 0;)
        w.reference(kViewColumns + 4 * size_t{i}, SwapPiece::kColumnDef, false);
    ddl_words(w);
    w.swap4(kViewWord120);
    w.swap4(kViewTreeBytes);
    w.swap2(kViewHalf136);
    w.swap2(kViewCount);
}

void SWAP_VARIABLE_TYPE(SwapWalk& w) {
    ddl_words(w);
    w.swap4(kVariableText);
    typed_value(w, kVariableType, kVariableValue);
}

void SWAP_SET_VARIABLE_TYPE(SwapWalk& w) {
    w.word(kSetVariableObject, DO_SWAP_GLOBAL_OBJECT_ID, kGlobalIdSize);
    typed_value(w, kSetVariableType, kSetVariableValue);
}

void SWAP_RENAME_TYPE(SwapWalk& w) {
    w.swap4(kDdlWord48);
    w.word(kRenameObjectWord, DO_SWAP_OBJECT_ID);
}

void SWAP_MODIFY_USER_TYPE(SwapWalk& w) {
    w.swap4(kDdlWord48);
    w.swap4(kUserWord52);
    const uint16_t n = count_at(w, kUserCount);
    if (!w.inside(kUserEntries, uint64_t{n} * kUserEntrySize)) return;
    // Only one word in each entry depends on byte order; the rest of the entry is passed over.
    for (uint16_t i = 0; i < n; ++i) w.swap4(kUserEntries + i * kUserEntrySize + kUserEntryWord);
}

void SWAP_USER_GROUP_TYPE(SwapWalk& w) {
    w.swap4(kDdlWord48);
    w.swap4(kUserWord52);
    // The count is converted as a plain field; unlike SWAP_MODIFY_USER_TYPE, no entries are
    // visited.
    w.swap2(kUserCount);
}

void SWAP_USER_GROUP_LIST_TYPE(SwapWalk& w) {
    w.swap4(kDdlWord48);
    w.swap2(kGroupMemberHalf);
}

void SWAP_GRANT_REVOKE_TYPE(SwapWalk& w) {
    const uint16_t n = w.read16(kGrantCount);
    w.first_piece_ends(kGrantFixedSize + size_t{n} * kGrantEntrySize);
    // The check runs from byte 0, so it covers the fixed part and all n entries at once. The
    // entries count toward the first piece, but none of their bytes are converted.
    if (!w.inside(0, kGrantFixedSize + uint64_t{n} * kGrantEntrySize)) return;
    const uint16_t kind = w.read16(kGrantKind);
    // Kind 1 alone has a list of column numbers, a privilege word and an ObjectWord. The column
    // count is read before the reference that needs it and converted after.
    if (kind == 1) {
        const uint16_t m = w.read16(kGrantColumnCount);
        w.reference(kGrantColumns, SwapPiece::kNumbers, true, m);
        w.word(kGrantOptions, SWAP_PRIVILEGE_OPTIONS);
        w.word(kGrantObjectWord, DO_SWAP_OBJECT_ID);
        w.swap2(kGrantColumnCount);
    }
    w.swap4(kDdlWord48);
    w.swap4(kGrantWord52);
    w.swap2(kGrantHalf56);
    w.swap2(kGrantKind);
    w.swap2(kGrantCount);
}

void SWAP_SELECT_TYPE(SwapWalk& w) {
    w.first_piece_ends(kSelectSize);
    w.reference(kSelectQuery, SwapPiece::kQuery, false);
    w.swap2(kSelectHalf48);
    w.swap4(kSelectWord52);
    w.swap4(kSelectWord56);
}

void SWAP_COLUMN_UPDATE_TYPE(SwapWalk& w, size_t at) {
    // The reference leads to the assigned expression; the column variable beside it is two 16-bit
    // numbers converted in place.
    w.reference(at + kAssignmentValue, SwapPiece::kExpression, false);
    w.word(at + kAssignmentColumn, SWAP_COLUMN_VAR_TYPE);
}

void SWAP_UPDATE_TYPE(SwapWalk& w) {
    const uint16_t n = w.read16(kUpdateCount);
    // The flag is negative: 0 means that a query is present. It is read before its field is
    // converted below, and only then is the query reference followed.
    const bool where = static_cast<int16_t>(w.read16(kUpdateNoWhere)) == 0;
    if (!w.inside(kUpdateEntries, uint64_t{n} * kUpdateEntrySize)) return;
    w.first_piece_ends(kUpdateFixedSize + size_t{n} * kUpdateEntrySize);
    for (uint16_t i = n; i-- > 0;)
        SWAP_COLUMN_UPDATE_TYPE(w, kUpdateEntries + size_t{i} * kUpdateEntrySize);
    // The query is queued after all the assigned values, which the loop above queued from the last
    // entry to the first.
    if (where) w.reference(kUpdateQuery, SwapPiece::kQuery, false);
    w.word(kUpdateObject, DO_SWAP_GLOBAL_OBJECT_ID, kGlobalIdSize);
    w.swap2(kUpdateNoWhere);
    w.swap2(kUpdateCount);
}

void SWAP_DELETE_TYPE(SwapWalk& w) {
    w.first_piece_ends(kDeleteSize);
    // As in UPDATE, 0 means there is a query. For any other value the reference field is neither
    // followed nor converted.
    const bool where = w.read16(kDeleteNoWhere) == 0;
    if (where) w.reference(kDeleteQuery, SwapPiece::kQuery, false);
    w.word(kDeleteObject, DO_SWAP_GLOBAL_OBJECT_ID, kGlobalIdSize);
    w.swap2(kDeleteNoWhere);
    w.swap2(kDeleteHalf58);
}

void SWAP_INSERT_VALUES_TYPE(SwapWalk& w) {
    const uint16_t k = w.read16(kInsertValueCount);
    const uint16_t row = w.read16(kInsertRowLength);
    // The row follows the fixed part and is padded, so its length is rounded up to a multiple of
    // kInsertRowRounding. If that were 4, a row of 10 bytes would take (10 + 3) / 4 * 4 = 12. The
    // row's own bytes are not converted here.
    w.first_piece_ends(kInsertValuesFixed +
                       (size_t{row} + kInsertRowRounding - 1) / kInsertRowRounding *
                           kInsertRowRounding);
    w.reference(kInsertColumns, SwapPiece::kNumbers, true, k);
    w.swap2(kInsertHalf60);
    w.swap2(kInsertValueCount);
    w.swap4(kInsertWord68);
    w.swap2(kInsertRowLength);
}

void SWAP_INSERT_QUERY_TYPE(SwapWalk& w) {
    const uint16_t m = w.read16(kInsertQueryCount);
    // The column numbers lie inside this record, two bytes each, so they extend the first piece;
    // the form with values reaches its numbers through a reference instead.
    w.first_piece_ends(kInsertQueryColumns + size_t{m} * 2);
    w.reference(kInsertQuery, SwapPiece::kQuery, false);
    w.swap2(kInsertQueryCount);
    if (!w.inside(kInsertQueryColumns, uint64_t{m} * 2)) return;
    for (uint16_t i = 0; i < m; ++i) w.swap2(kInsertQueryColumns + 2 * size_t{i});
}

void SWAP_INSERT_TYPE(SwapWalk& w) {
    w.word(kInsertObject, DO_SWAP_GLOBAL_OBJECT_ID, kGlobalIdSize);
    // The kind selects the layout of the rest, so it is read as found here and converted only
    // after the chosen member has run.
    if (static_cast<int16_t>(w.read16(kInsertKind)) == static_cast<int16_t>(kInsertFromQuery))
        SWAP_INSERT_QUERY_TYPE(w);
    else
        SWAP_INSERT_VALUES_TYPE(w);
    w.swap2(kInsertKind);
    w.swap2(kInsertHalf58);
}

void SWAP_REC_HEAD_TYPE(SwapWalk& w) {
    using namespace statement_header;
    // These words are converted after the body. byte_swap_statement has already taken the base
    // address from the first of them, so no reference depends on their order any more.
    for (size_t at : {kRecordedAddress, kConnection, kLength, kAnswerSize, kLockWaitLimit,
                      kTimeLimit, kSpare40})
        w.swap4(at);
}

// The body member of a StatementCode (and sub-code).
void swap_body(SwapWalk& w, uint8_t code, uint8_t sub_code) {
    // Codes whose bodies share a layout share a member. A code or control sub-code without one is
    // not an error: its body stays as it came.
    switch (code) {
        case kControl:
            if (sub_code == kSubLogin) SWAP_LOGIN_TYPE(w);
            else if (sub_code == kSubTokenList) SWAP_TOKEN_LIST(w, kTokenList);
            else if (sub_code == kSubBlobPart) SWAP_REQ_BLOB_TYPE(w);
            break;
        case kOpenDatabase:
        case kResizeResult: SWAP_OBJECT_TYPE(w); break;
        case kCloseDatabase: SWAP_CLOSE_DB_TYPE(w); break;
        case kRestoreDatabase: SWAP_RESTORE_DB_TYPE(w); break;
        case kDescribeDatabases: SWAP_DESCRIBE_DB_TYPE(w); break;
        case kComment: SWAP_COMMENT_TYPE(w); break;
        case kCreateDomain: SWAP_DOMAIN_TYPE(w); break;
        case kDropDomain:
        case kDropTable:
        case kDropKey:
        case kDropDefault:
        case kDropIndex:
        case kDropRule:
        case kDropView:
        case kDropVariable:
        case kDropObject46: SWAP_DROP_TYPE(w); break;
        case kCreateTable: SWAP_TABLE_TYPE(w); break;
        case kAlterTable: SWAP_ALTER_TABLE_TYPE(w); break;
        case kBackupTable:
        case kCheckTable:
        case kOpenTable:
        case kCloseTable: SWAP_USE_TABLE_TYPE(w); break;
        case kCreateKey: SWAP_KEY_TYPE(w); break;
        case kCreateDefault: SWAP_DEFAULT_TYPE(w); break;
        case kCreateIndex: SWAP_INDEX_TYPE(w); break;
        case kCreateRule: SWAP_RULE_TYPE(w); break;
        case kCreateView: SWAP_VIEW_TYPE(w); break;
        case kCreateVariable: SWAP_VARIABLE_TYPE(w); break;
        case kSetVariable: SWAP_SET_VARIABLE_TYPE(w); break;
        case kRenameObject: SWAP_RENAME_TYPE(w); break;
        case kCreateUser:
        case kAlterUser: SWAP_MODIFY_USER_TYPE(w); break;
        case kDropUser:
        case kCreateGroup:
        case kDropGroup: SWAP_USER_GROUP_TYPE(w); break;
        case kAddUserToGroup:
        case kRemoveUserFromGroup: SWAP_USER_GROUP_LIST_TYPE(w); break;
        case kGrant:
        case kRevoke: SWAP_GRANT_REVOKE_TYPE(w); break;
        case kSelect: SWAP_SELECT_TYPE(w); break;
        case kUpdate: SWAP_UPDATE_TYPE(w); break;
        case kDelete: SWAP_DELETE_TYPE(w); break;
        case kInsert: SWAP_INSERT_TYPE(w); break;
        default: break;  // REORG_TABLE, NEXT_PAGE, DESELECT, COMMIT, ...: the header only
    }
}

ResultCode byte_swap_statement(uint8_t* statement, size_t bytes, int use_nr_after_swap,
                               int swap_bytes_first) {
    using namespace statement_header;
    // The header must be complete before anything is read, since the address and the codes below
    // come straight from it.
    if (statement == nullptr || bytes < kHeaderSize) return kQueryStructureBad;
    // The adjustment is 0, so the references keep the addresses they name and change only their
    // byte order.
    const SwapContext s{1, use_nr_after_swap, swap_bytes_first, 0};
    // Read before any pass converts it. A recorded address of 0x1008 gives base 0x1000, so a
    // reference to 0x1060 leads to offset 0x60.
    const uint32_t recorded = read_source32(s, statement + kRecordedAddress);
    // The references name the address byte 0 had when they were written; the
    // recorded address carries the sender's reserve correction.
    const uint32_t base = recorded != 0 ? recorded - static_cast<uint32_t>(kReserveSize) : 0;
    // Both codes are single bytes, the same in either order. Reading them once makes both passes
    // choose the same body member.
    const uint8_t code = statement[kStatementCode];
    const uint8_t sub_code = statement[kSubCode];
    // The function given here runs in the checking pass and again in the converting pass, so a
    // body member must make the same visits in both.
    return run_swap_passes(s, {statement, bytes, base}, false, [&](SwapWalk& w) {
        // The header is the first piece unless the body says otherwise; each body member that
        // follows references sets its own, longer end.
        w.first_piece_ends(kHeaderSize);
        swap_body(w, code, sub_code);
        SWAP_REC_HEAD_TYPE(w);
    });
}

}  // namespace qx

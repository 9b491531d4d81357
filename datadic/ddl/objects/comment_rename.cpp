/*
 * Changes the remark of an object or column and the name of an object, directly in the rows of
 * SysObjects and SysColumns. Both statements read their body first, then begin the dictionary
 * statement, check the user's right to the object, and only then open the catalogue table. The row
 * is found by key, locked, changed in the accessor's row buffer and written back with update_row.
 * The table is closed on each path after a successful open.
 */
#include "datadic/ddl/objects/comment_rename.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "datadic/access/accessor.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/patch/statement_body.h"

namespace qx::dd {
namespace {

constexpr int kExclusive = 5;
constexpr size_t kCommentWord = 4;
constexpr size_t kCommentLength = 8;
constexpr size_t kCommentColumn = 12;
constexpr size_t kCommentText = 14;
constexpr uint32_t kMaxComment = 120;
constexpr size_t kRenameWord = 4;
constexpr size_t kRenameName = 8;
constexpr int kObjectsNameColumn = 4;
constexpr int kObjectsRemarkColumn = 7;
constexpr int kColumnsRemarkColumn = 7;

Result32 with_code(Result32 result, ResultCode secondary) {
    return make_result(result_primary(result), secondary);
}

// Positions the accessor on the row of the key with a row lock. 0; a missing row
// `missing` (with the table's code high), a failure the ISAM code with it.
Result32 lock_keyed_row(SystemTableAccessor* a, const void* key, Result32 missing, ResultCode secondary) {
    Result32 error = 0;
    // A result other than 1 without an error means there is no such row; the caller chooses the
    // code for that, since a missing column and a missing object are reported differently.
    if (find_row(a, 0, key, &error) != 1) return error != 0 ? with_code(error, secondary) : missing;
    error = lock_row(a);
    return error == 0 ? 0 : with_code(error, secondary);
}

// Invariant 1: the remark of the row replaced by the text.
Result32 replace_remark(int32_t database, int table, int column, const void* key, Result32 missing,
                        ResultCode secondary, const uint8_t* text, size_t length) {
    Result32 error = 0;
    SystemTableAccessor* a = init_table(database, table, kExclusive, &error);
    if (a == nullptr) return with_code(error, secondary);
    error = lock_keyed_row(a, key, missing, secondary);
    if (error == 0) {
        CatalogueRow row;
        bind_catalogue_row(&row, table, table_row_buffer(a));
        const uint8_t* old = nullptr;
        size_t old_length = 0;
        get_bytes(&row, column, &old, &old_length);
        // Clears the old remark first, so that a shorter text leaves none of its bytes in the
        // buffer: replacing "abcdef" by "xy" must not keep "cdef". A column without a value has
        // nothing to clear.
        if (old != nullptr) std::memset(const_cast<uint8_t*>(old), 0, old_length);
        put_bytes(&row, column, text, length);
        error = update_row(a);
        if (error != 0) error = with_code(error, secondary);
    }
    exit_table(a);
    return error;
}

// The reader of the operation's body, which lies in the request's image after its
// 48-byte header.
StatementBody whole_statement(uint8_t* body, size_t length) {
    // Steps back from the body to the start of the image, so the body must really lie behind its
    // header in the same buffer; a separate copy of the body would not do.
    return open_statement_body(body - statement_header::kBody, length + statement_header::kBody);
}

}  // namespace

Result32 dd_comment(uint8_t* body, size_t length, int) {
    StatementBody reader = whole_statement(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint32_t word = body_u32(&reader, kCommentWord);
    const uint32_t text_length = body_u32(&reader, kCommentLength);
    const int16_t column = body_i16(&reader, kCommentColumn);
    // Touches the last byte of the text, so a length reaching past the body marks the reader bad
    // before the text is used. For 5 characters this is offset 18.
    if (text_length > 0) body_u8(&reader, kCommentText + text_length - 1);
    if (reader.bad) return make_result(kQueryStructureBad);
    if (text_length > kMaxComment) {
        // The secondary code tells by how much the text is too long: 150 characters give 30. The
        // cap of 32767 keeps the excess within a signed 16-bit number.
        const uint32_t over = std::min<uint32_t>(text_length - kMaxComment, 0x7FFF);
        return make_result(kStatementTextTooLarge, static_cast<ResultCode>(over));
    }
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, database);
    if (result != 0) return result;
    const uint32_t kind = dic::word_kind(word);
    // Only tables and views have columns, so a column number with any other kind is refused before
    // the object is looked up.
    if (column != 0 && kind != dic::kKindTable && kind != dic::kKindView) return make_result(kUnknownDatabaseObject);
    DicAddress object = 0;
    result = check_change_right(s, word, &object);
    if (result != 0) return result;
    const char* type = object_type_text(kind);
    const auto id = static_cast<int32_t>(dic::word_id(word));
    // Column number 0 means the remark belongs to the object itself and goes to SysObjects.
    if (column == 0) {
        const ObjectKey key = object_key(type, id);
        return replace_remark(s.database, kSysObjects, kObjectsRemarkColumn, key.bytes, isam_error(kSysObjectsError),
                              kSysObjectsError, body + kCommentText, text_length);
    }
    // The SysColumns key is the eight bytes of the object key followed by the two-byte column
    // number, copied in the machine's own byte order.
    uint8_t key[10];
    std::memcpy(key, object_key(type, id).bytes, 8);
    std::memcpy(key + 8, &column, sizeof column);
    return replace_remark(s.database, kSysColumns, kColumnsRemarkColumn, key,
                          make_result(kIntegrityColumnNotFound, kSysColumnsError), kSysColumnsError,
                          body + kCommentText, text_length);
}

Result32 dd_rename_object(uint8_t* body, size_t length, int) {
    // Invariant 2: the name cut at 31 characters, then read as the patch reads it.
    if (length >= kRenameName + kObjectNameSize) body[kRenameName + kObjectNameMax] = '\0';
    // The terminator must be set before this point, as body_name reads the name from the same
    // bytes. It is written only when the body is long enough to hold the whole name field.
    StatementBody reader = whole_statement(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint32_t word = body_u32(&reader, kRenameWord);
    char name[dic::kNameMax + 1];
    body_name(&reader, kRenameName, name);
    if (reader.bad || name[0] == '\0') return make_result(kQueryStructureBad);
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, database);
    if (result != 0) return result;
    if (dic::word_kind(word) == 0) return make_result(kUnknownDatabaseObject);
    // A missing object is not answered here: the address stays 0, the system object test is passed
    // over, and check_change_right decides. An existing system object is refused before any right
    // is considered.
    DicAddress object = find_obj_by_ID(s.dictionary, dic::word_kind(word), dic::word_id(word));
    if (object != 0 && is_system_object(s.database, dic::word_id(word))) return make_result(kOperationNotAllowed);
    result = check_change_right(s, word, &object);
    if (result != 0) return result;
    const DicAddress same = find_obj_by_name(s.dictionary, obj_owner(s.dictionary, object), name);
    // Names are compared among the objects of the same owner. Finding the object itself is
    // allowed, so renaming it to the name it already has goes through.
    if (same != 0 && same != object) return make_result(kObjectExists);
    Result32 error = 0;
    SystemTableAccessor* a = init_table(s.database, kSysObjects, kExclusive, &error);
    if (a == nullptr) return with_code(error, kSysObjectsError);
    const ObjectKey key = object_key(object_type_text(dic::word_kind(word)), static_cast<int32_t>(dic::word_id(word)));
    // The row is keyed by type and id, not by name, so the key stays the same when the name
    // changes.
    error = lock_keyed_row(a, key.bytes, isam_error(kSysObjectsError), kSysObjectsError);
    if (error == 0) {
        CatalogueRow row;
        bind_catalogue_row(&row, kSysObjects, table_row_buffer(a));
        put_text(&row, kObjectsNameColumn, name);
        error = update_row(a);
        if (error != 0) error = with_code(error, kSysObjectsError);
    }
    exit_table(a);
    return error;
}

}  // namespace qx::dd

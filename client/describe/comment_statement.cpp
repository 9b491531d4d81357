/*
 * Turns a COMMENT ON statement from the token stream into one record and sends it over the
 * connection of the database that holds the object. The name is resolved first, then the creator
 * check is made, and only then is the text expression read; a failure in any of these steps leaves
 * no record, so nothing is sent. The executor at the end returns a foreign connection to its
 * caller, and 0 otherwise.
 */
#include "client/describe/comment_statement.h"

#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/ddl/checks/ddl_checks.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_header.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/references.h"
#include "dal/process/dal_process.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "values/literal.h"
#include "values/token_stream.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

namespace header = statement_header;

constexpr uint8_t kCommentCode = 22;
constexpr size_t kCommentFixed = 62;
constexpr size_t kCommentLimit = 120;

// The comment's bytes (rule 2): 1 with the text, or 0 after the error.
int comment_text(const uint8_t** text, size_t* length, Literal** held) {
    *held = vm::expression(0);
    Literal* value = *held;
    *text = nullptr;
    *length = 0;
    if (value == nullptr) return 0;
    const uint32_t code = type_code(value->type);
    if (code != kTypeChar && code != kTypeVarchar) {
        vm::i_error(kCharTypeExpected);
        return 0;
    }
    // A NULL value counts as success with length 0, so a record is still built and carries an
    // empty comment.
    if (literal_is_null(value)) return 1;
    const uint8_t* bytes = literal_value(value);
    // A VARCHAR keeps a two-byte length before its bytes, so the text starts at +2; a CHAR has no
    // prefix and takes its length from the type. The text is not copied here, so the caller must
    // keep *held until it has used it.
    if (code == kTypeVarchar) {
        *length = load_le16(bytes);
        *text = bytes + 2;
    } else {
        *length = type_length(value->type);
        *text = bytes;
    }
    // Exactly 120 bytes pass and 121 fail. The item in the message is a separate string, so it has
    // to change together with kCommentLimit.
    if (*length > kCommentLimit) {
        vm::i_error_with_item(kCommentTooLong, "120");
        return 0;
    }
    return 1;
}

}  // namespace

uint8_t* comment_record(DbmsConnection** connection, intptr_t* foreign) {
    *foreign = 0;
    vm::i_next_token();  // COMMENT
    vm::i_next_token();  // ON
    DatabaseAlias* alias = nullptr;
    uint32_t object = 0;
    int16_t column = 0;
    if (vm::at_token(kUnitExtended, kExtColumn)) {
        vm::i_next_token();
        DdlObject table;
        const int kind = column_database(&table);
        if (kind == kCheckFailed) return nullptr;
        if (kind == kCheckForeign) {
            *foreign = foreign_statement(table);
            return nullptr;
        }
        TableColumn target{};
        if (!vm::column_of_table_reference(current.process->default_alias, &target)) return nullptr;
        alias = target.alias;
        object = target.table;
        column = target.column.column_id;
    } else {
        const uint32_t type = object_type();
        DdlObject target;
        const int kind = find_object(&target, type);
        if (kind == kCheckFailed) return nullptr;
        if (kind == kCheckForeign) {
            *foreign = foreign_statement(target);
            return nullptr;
        }
        alias = target.alias;
        object = target.object;
    }
    // Both branches meet here with alias and object set. Checking before the text is read means
    // that a user who fails the check never gets as far as the expression.
    if (!check_user_is_creator(alias, object)) return nullptr;
    if (vm::at_token(kUnitIs)) vm::i_next_token();
    const uint8_t* text = nullptr;
    size_t length = 0;
    Literal* held = nullptr;
    uint8_t* record = nullptr;
    if (comment_text(&text, &length, &held)) {
        record = vm::create_statement(kCommentCode, kCommentFixed + length + 1);
        if (record != nullptr) {
            store_le32(record + header::kBody, alias->server_database_id);
            store_le32(record + header::kBody + 4, object);
            if (length > 0) std::memcpy(record + kCommentFixed, text, length);
            record[kCommentFixed + length] = '\0';
            // The length sent stops at the first NUL although all bytes were copied: a CHAR(5)
            // holding ab, NUL, cd gives 2 here, while the record has all five bytes and the
            // closing NUL.
            const size_t up_to_nul = strnlen(reinterpret_cast<const char*>(record + kCommentFixed), length);
            store_le32(record + header::kBody + 8, static_cast<uint32_t>(up_to_nul));
            store_le16(record + header::kBody + 12, static_cast<uint16_t>(column));
        }
    }
    // Freed only after the copy, since text refers to the literal's value.
    free_literal(held);
    *connection = alias->connection;
    return record;
}

intptr_t a_comment_specification_stat(const char*) {
    DbmsConnection* connection = nullptr;
    intptr_t foreign = 0;
    uint8_t* record = comment_record(&connection, &foreign);
    if (record != nullptr) send_to_dataserver(connection, record, kCommentAnswerSize, nullptr, nullptr, 0, kCommentCode);
    return foreign;
}

}  // namespace qx::client

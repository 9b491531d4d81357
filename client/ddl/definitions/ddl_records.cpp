/*
 * Lays out the dictionary records of data-definition statements and passes them to the
 * connection's dictionary link. A flat record is allocated, filled at fixed offsets and given to
 * send_definition. A statement with column entries, a query or an expression is gathered in a
 * DdlTree instead, which send_tree flattens into one image and sends through the same
 * send_definition. That function also works out the names a refusal will carry, from whether the
 * target already has an object word.
 */
#include "client/ddl/definitions/ddl_records.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/connections/dbms_connection.h"
#include "client/requests/dictionary_requests.h"
#include "client/requests/prepare_statement.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/images/statement_image.h"
#include "comms/images/statement_tree.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/process/error_texts.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_operands.h"
#include "datadic/connections/connection_records.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

// The copy into a string lets send_definition hold two names at once, whatever buffer
// db_bang_a_dot_b returns. An empty name gives an empty string without touching the alias.
std::string qualified(const DdlObject& object) {
    if (object.name[0] == '\0') return {};
    return db_bang_a_dot_b(object.alias->database_name, object.owner, object.name);
}

}  // namespace

uint8_t* new_record(uint8_t code, size_t length) {
    return vm::alloc_statement(code, length);
}

// Needs a target that came through create_object as own brand: alias->entry is read untested, and
// the owner must already be filled in. The statement's own fields start behind this body, at
// kBody.
void put_create_body(uint8_t* record, const DdlObject& target) {
    store_le32(record + ddl_record::kDatabase, target.alias->server_database_id);
    put_name(record + ddl_record::kName, target.name);
    put_name(record + ddl_record::kOwner, target.owner);
    store_le32(record + ddl_record::kUserId, static_cast<uint32_t>(target.alias->entry->user_id));
}

uint8_t* new_create_record(uint8_t code, size_t length, const DdlObject& target) {
    uint8_t* record = new_record(code, length);
    if (record != nullptr) put_create_body(record, target);
    return record;
}

DdlObject column_table(const TableColumn& column) {
    DdlObject table;
    table.alias = column.alias;
    objname_cpy(table.owner, column.owner);
    objname_cpy(table.name, column.table_name);
    // The object word marks the table as existing when the result is used as a target of
    // send_definition.
    table.object = column.table;
    return table;
}

// The field is cleared first, so no old bytes remain behind a short name. A name of 40 characters
// is cut to 31 and the last byte stays 0.
void put_name(uint8_t* field, const char* name) {
    std::memset(field, 0, kObjectNameSize);
    std::memcpy(field, name, std::min(std::strlen(name), kObjectNameSize - 1));
}

// The field holds the image base plus the offset, so subtracting the recorded address gives the
// offset back: for at = 148 the difference is 148. Repeated calls on one record store the same
// base.
void put_reference(uint8_t* record, size_t field, size_t at) {
    store_le32(record + statement_header::kRecordedAddress, kImageBase);
    store_le32(record + field, kImageBase + static_cast<uint32_t>(at));
}

int send_definition(const DdlObject& target, uint8_t* record, const DdlObject* about) {
    const std::string target_name = qualified(target);
    // For a new default on a table, taken is the default's name and object the table's. Without
    // about, an existing target names itself and a new one leaves object empty. The items point
    // into these two strings, which must outlive the send.
    const std::string about_name = about != nullptr ? qualified(*about) : target.object != 0 ? target_name : "";
    RefusalItems items;
    items.taken = target.object == 0 ? target_name.c_str() : nullptr;
    items.object = about_name.c_str();
    return send_to_data_dictionary(target.alias->connection, record, 0, items);
}

// The size follows the component count: three components take 48 + 6 = 54 bytes. The zero fill
// covers the gaps behind the id and the kind.
std::vector<uint8_t> make_column_entry(int16_t id, const char* name, uint16_t kind, uint32_t word,
                                       bool nulls, const std::vector<int16_t>& components) {
    std::vector<uint8_t> entry(column_entry::kComponents + 2 * components.size(), 0);
    store_le16(entry.data() + column_entry::kId, static_cast<uint16_t>(id));
    put_name(entry.data() + column_entry::kName, name);
    store_le16(entry.data() + column_entry::kKind, kind);
    store_le32(entry.data() + column_entry::kWord, word);
    store_le16(entry.data() + column_entry::kNulls, nulls ? 1 : 0);
    store_le16(entry.data() + column_entry::kCount, static_cast<uint16_t>(components.size()));
    for (size_t i = 0; i < components.size(); ++i)
        store_le16(entry.data() + column_entry::kComponents + 2 * i, static_cast<uint16_t>(components[i]));
    return entry;
}

// A VARCHAR whose type length is 22 and whose stored length is 5 takes min(22, 2 + 5) = 7 bytes.
// The minimum keeps a stored length from reaching past the type's own.
size_t value_bytes(const Literal* value) {
    const TypeWord type = value->type;
    const size_t length = type_length(type);
    const uint32_t code = type_code(type);
    if ((code == kTypeVarchar || code == kTypeVarbin) && length >= 2)
        return std::min<size_t>(length, 2 + size_t{load_le16(literal_value(value))});
    return length;
}

bool at_type_keyword() {
    const uint8_t c = vm::token_code();
    // The range test depends on the order of the unit codes; a type keyword with a code outside it
    // has to be listed singly.
    return (c >= kUnitBoolean && c <= kUnitLongbin && c != kUnitCursor) || c == kUnitObjname ||
           c == kUnitGeneric || c == kUnitTinyint || c == kUnitReal10 || c == kUnitReal12 ||
           c == kUnitBinary || c == kUnitUnicode;
}

// Clears the columns too, so a tree can be used again. The length must reach past the statement
// code byte.
void start_tree(DdlTree* tree, uint8_t code, size_t length) {
    tree->record.assign(length, 0);
    tree->record[statement_header::kStatementCode] = code;
    tree->columns.clear();
}

int send_tree(const DdlObject& target, const DdlTree& tree, const QueryHeader* query,
              const ExpressionNode* expression, const std::vector<uint8_t>* array, const char* text,
              const DdlObject* about) {
    // The blocks point into the tree's own buffers, so the tree must not change until
    // prepare_statement has returned.
    std::vector<ImageBlock> blocks;
    blocks.reserve(tree.columns.size());
    for (const std::vector<uint8_t>& c : tree.columns) blocks.push_back(ImageBlock{c.data(), c.size()});
    StatementTree t{tree.record.data(), tree.record.size()};
    t.query = query;
    t.expression = expression;
    t.columns = blocks.empty() ? nullptr : blocks.data();
    if (array != nullptr) t.array = ImageBlock{array->data(), array->size()};
    t.text = text;
    uint8_t* image = nullptr;
    const ResultCode code = prepare_statement(&t, target.alias->client_id, &image);
    if (code != kOk) {
        // An error already flagged in the session result is left as it is, so one failure is not
        // raised twice.
        if (!current.process->result.error_flag) vm::i_error(code);  // not raised yet
        return 0;
    }
    return send_definition(target, image, about);
}

}  // namespace qx::client

/*
 * Turns an object or column reference into a qualified name and raises an error that carries it.
 * The public raisers differ in where the names come from: the active dictionary, an alias's open
 * database, a ready column record or plain strings. All of them end in raise_named, which decides
 * between a single code and a split value. A failed lookup does not stop the raise; the parts that
 * could not be read are passed as empty strings.
 */
#include "dal/errors/dictionary_errors.h"

#include <cstdio>

#include "common/base/byte_order.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/dictionary_orders.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/error_texts.h"
#include "dal/services/dictionary_services.h"

namespace qx::vm {

namespace {

// Longer qualified names are cut to 159 characters plus the terminator.
constexpr size_t kQualifiedSize = 160;

// The field holds a 32-bit little-endian reference that dic_text resolves within d, so record and
// dictionary must belong together. Null is never returned, which lets callers pass on failed
// lookups unchecked.
const char* text_at(const MemoryDictionary* d, const uint8_t* record, size_t field) {
    if (d == nullptr || record == nullptr) return "";
    const char* text = dic_text(d, load_le32(record + field));
    return text != nullptr ? text : "";
}

// The object head of an object of the alias's database, with its dictionary.
const uint8_t* object_head(const DatabaseAlias* alias, uint32_t object_id, const MemoryDictionary** d) {
    *d = nullptr;
    if (alias == nullptr || alias->entry == nullptr) return nullptr;
    const uint8_t* head = nullptr;
    // Column number 0 asks for the object head; column_record uses the same call with a real
    // column number. The dictionary is set only after success, so a null head always comes with a
    // null dictionary.
    if (dd_describe(alias->entry, object_id, 0, &head) != 0) return nullptr;
    *d = dd::entry_dictionary(alias->entry);
    return head;
}

// The code alone (low 16 bits) or, with `split`, the primary and secondary codes of a
// 32-bit value; the item, else the qualified name, is item 1.
int raise_named(int32_t value, bool split, const char* item, const char* qualified) {
    char copy[kQualifiedSize];
    std::snprintf(copy, sizeof copy, "%s", qualified);
    const bool has_item = item != nullptr && item[0] != '\0';
    if (!split) return i_error_with_2_items(value, has_item ? item : nullptr, copy);
    // With item "x" and name "a.b", item 1 is "x" and item 2 "a.b"; without an item, "a.b" moves
    // up to item 1 and item 2 is null.
    return i_runtime_error(value, 0, 1, has_item ? item : copy, has_item ? copy : nullptr);
}

int raise_named(int32_t code, const char* item, const char* qualified) {
    return raise_named(code, false, item, qualified);
}

const char* object_name(const DatabaseAlias* alias, uint32_t object_id) {
    const MemoryDictionary* d = nullptr;
    const uint8_t* head = object_head(alias, object_id, &d);
    const char* database = alias != nullptr ? alias->database_name : "";
    return db_bang_a_dot_b(database, text_at(d, head, dic::kObjOwner),
                           text_at(d, head, dic::kObjName));
}

// Here the object's own name takes the middle place that the owner has in object_name. The column
// text is read through the dictionary found with the head, so if the head lookup fails the column
// part is empty too, even for a valid record.
const char* column_name(const DatabaseAlias* alias, uint32_t object_id, const uint8_t* column) {
    const MemoryDictionary* d = nullptr;
    const uint8_t* head = object_head(alias, object_id, &d);
    const char* database = alias != nullptr ? alias->database_name : "";
    return db_bang_a_dot_b(database, text_at(d, head, dic::kObjName),
                           text_at(d, column, dic::kColName));
}

// Null, for a missing alias or a failed lookup, is a valid result: column_name then leaves the
// column part empty.
const uint8_t* column_record(const DatabaseAlias* alias, uint32_t object_id,
                             int32_t column_number) {
    const uint8_t* column = nullptr;
    if (alias == nullptr || alias->entry == nullptr ||
        dd_describe(alias->entry, object_id, column_number, &column) != 0)
        return nullptr;
    return column;
}

int raise_column(int32_t code, const char* item, const DatabaseAlias* alias, uint32_t object_id,
                 const uint8_t* column) {
    return raise_named(code, item, column_name(alias, object_id, column));
}

}  // namespace

int i_error_with_object_ptr(int32_t code, const uint8_t* object) {
    // There is no alias here, so the names are read from activ_dic and no database is given.
    return raise_named(code, nullptr,
                       db_bang_a_dot_b(nullptr, text_at(activ_dic, object, dic::kObjOwner),
                                       text_at(activ_dic, object, dic::kObjName)));
}

int i_error_with_object(int32_t code, const char* item, const DatabaseAlias* alias,
                        uint32_t object_id) {
    return raise_named(code, item, object_name(alias, object_id));
}

int i_sql_error_with_object(int32_t value, const char* item, const DatabaseAlias* alias,
                            uint32_t object_id) {
    return raise_named(value, true, item, object_name(alias, object_id));
}

int i_error_with_column(int32_t code, const char* item, const DatabaseAlias* alias,
                        uint32_t object_id, int32_t column_number) {
    return raise_column(code, item, alias, object_id,
                        column_record(alias, object_id, column_number));
}

int i_sql_error_with_column(int32_t value, const char* item, const DatabaseAlias* alias,
                            uint32_t object_id, int32_t column_number) {
    return raise_named(value, true, item,
                       column_name(alias, object_id, column_record(alias, object_id, column_number)));
}

int i_error_with_column_name(int32_t code, const char* database, const char* table,
                             const char* column) {
    // Nothing is looked up, so this works without an open database.
    return raise_named(code, nullptr, db_bang_a_dot_b(database, table, column));
}

int i_error_with_column_ptr(int32_t code, const char* item, const DatabaseAlias* alias,
                            uint32_t object_id, const uint8_t* column) {
    return raise_column(code, item, alias, object_id, column);
}

}  // namespace qx::vm

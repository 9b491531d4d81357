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

constexpr size_t kQualifiedSize = 160;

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
    if (dd_describe(alias->entry, object_id, 0, &head) != 0) return nullptr;
    *d = dd::entry_dictionary(alias->entry);
    return head;
}

int raise_named(int32_t code, const char* item, const char* qualified) {
    char copy[kQualifiedSize];
    std::snprintf(copy, sizeof copy, "%s", qualified);
    return i_error_with_2_items(code, item != nullptr && item[0] != '\0' ? item : nullptr, copy);
}

int raise_column(int32_t code, const char* item, const DatabaseAlias* alias, uint32_t object_id,
                 const uint8_t* column) {
    const MemoryDictionary* d = nullptr;
    const uint8_t* head = object_head(alias, object_id, &d);
    const char* database = alias != nullptr ? alias->database_name : "";
    return raise_named(code, item,
                       db_bang_a_dot_b(database, text_at(d, head, dic::kObjName),
                                       text_at(d, column, dic::kColName)));
}

}  // namespace

int i_error_with_object_ptr(int32_t code, const uint8_t* object) {
    return raise_named(code, nullptr,
                       db_bang_a_dot_b(nullptr, text_at(activ_dic, object, dic::kObjOwner),
                                       text_at(activ_dic, object, dic::kObjName)));
}

int i_error_with_object(int32_t code, const char* item, const DatabaseAlias* alias,
                        uint32_t object_id) {
    const MemoryDictionary* d = nullptr;
    const uint8_t* head = object_head(alias, object_id, &d);
    const char* database = alias != nullptr ? alias->database_name : "";
    return raise_named(code, item,
                       db_bang_a_dot_b(database, text_at(d, head, dic::kObjOwner),
                                       text_at(d, head, dic::kObjName)));
}

int i_error_with_column(int32_t code, const char* item, const DatabaseAlias* alias,
                        uint32_t object_id, int32_t column_number) {
    const uint8_t* column = nullptr;
    if (alias != nullptr && alias->entry != nullptr &&
        dd_describe(alias->entry, object_id, column_number, &column) != 0)
        column = nullptr;
    return raise_column(code, item, alias, object_id, column);
}

int i_error_with_column_ptr(int32_t code, const char* item, const DatabaseAlias* alias,
                            uint32_t object_id, const uint8_t* column) {
    return raise_column(code, item, alias, object_id, column);
}

}  // namespace qx::vm

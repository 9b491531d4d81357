/*
 * Answers row-access requests for an object's description with a pointer straight into the open
 * dictionary's block, and registers that lookup with the transaction system.
 */
#include "datadic/memory/object_description.h"

#include "datadic/hooks/row_access.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/table_description.h"

namespace qx::dd {

ResultCode get_object_description(int32_t database, uint32_t object, void** holder,
                                  ObjectDescription** description) {
    *description = nullptr;
    if (holder != nullptr) *holder = nullptr;
    MemoryDictionary* dictionary = find_memory_dd(database);
    if (dictionary == nullptr) return kDatabaseNotOpen;
    // Set before the object is looked up, so a kUnknownDatabaseObject answer still leaves this
    // database's dictionary active.
    activ_dic = dictionary;
    remember_described_database(database);
    const DicAddress head = find_obj_by_ID(dictionary, dic::word_kind(object), dic::word_id(object));
    // Address 0 means absent and must be caught before dic_ptr makes a pointer of it.
    if (head == 0) return kUnknownDatabaseObject;
    *description = reinterpret_cast<ObjectDescription*>(dic_ptr(dictionary, head));
    if (holder != nullptr) *holder = dictionary;
    return kOk;
}

void install_dictionary_services() {
    install_dictionary_row_access(&get_object_description);
}

}  // namespace qx::dd

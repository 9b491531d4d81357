/*
 * Takes the rule's id from its object word, deletes the SysRules row with that key and, if that
 * worked, the SysObjects row of the same id.
 */
#include "datadic/ddl/tables/dependent_rule.h"

#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::dd {

Result32 drop_dependent_rule(const MemoryDictionary* dictionary, DicAddress rule) {
    const auto database = static_cast<int32_t>(dic_u32(dictionary, dic::kDatabaseId));
    const auto id = static_cast<int32_t>(dic::word_id(obj_word(dictionary, rule)));
    Result32 error = 0;
    SystemTableAccessor* rules = open_exclusive(database, kSysRules, kSysRulesError, &error);
    if (rules == nullptr) return error;
    error = delete_keyed_row(rules, RowKey{}.i32(id), kSysRulesError);
    // Given back before the error is looked at, so a failed delete leaves no open accessor.
    exit_table(rules);
    return error != 0 ? error : drop_object_row(dictionary, "Rule", id);
}

}  // namespace qx::dd

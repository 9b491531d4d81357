/*
 * Reads a list of column names from the token stream and turns it into column ids. column_id_group
 * walks the tokens and hands each name to resolve, which looks it up, checks the privilege,
 * expands a composite and appends the ids. The error is raised where it is found, and the ids
 * gathered before it stay in the vector, so callers use the vector only after a 1.
 */
#include "client/select/column_id_group.h"

#include <algorithm>

#include "client/translation/token_reading.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx {

namespace {

// The table is asked first, as column 0, and the column only if that fails. The word is passed by
// address, so it is set again before the second call.
bool has_privilege(client::Dictionary dictionary, uint32_t table, int16_t column, uint32_t privilege) {
    uint32_t wanted = privilege;
    if (result_primary(vm::dd_check_access(dictionary, table, 0, &wanted)) == kOk) return true;
    wanted = privilege;
    return result_primary(vm::dd_check_access(dictionary, table, column, &wanted)) == kOk;
}

// The ids one name stands for; false after the error.
bool resolve(client::Dictionary dictionary, uint32_t table, uint32_t privilege, const char* name,
             std::vector<int16_t>* ids) {
    DictionaryColumn column{};
    int16_t code = vm::dd_resolve_column(dictionary, table, &column, name);
    client::ColumnLookup lookup{};
    lookup.column_id = column.column_id;
    if (code == kOk) code = client::get_col_id_data(dictionary, table, &lookup, nullptr);
    if (code != kOk) {
        vm::i_error_with_item(code, name);
        return false;
    }
    // For a composite the privilege is checked on the composite's own id, not on its components.
    if (privilege != 0 && !has_privilege(dictionary, table, column.column_id, privilege)) {
        vm::i_error_with_item(kColumnPrivilegeViolation, name);
        return false;
    }
    std::vector<int16_t> named;
    if (lookup.composite != nullptr) {
        const int n = client::nr_of_comp_cols(lookup.composite);
        for (int i = 0; i < n; ++i) named.push_back(client::comp_col_id(lookup.composite, i));
    } else {
        named.push_back(column.column_id);
    }
    for (int16_t id : named) {
        // Components count as named: with 3 already in the list, a composite of 3 and 4 is refused
        // at 3.
        if (std::find(ids->begin(), ids->end(), id) != ids->end()) {
            vm::i_error(kColumnListRepeat);
            return false;
        }
        ids->push_back(id);
    }
    return true;
}

}  // namespace

int column_id_group(client::Dictionary dictionary, uint32_t table, uint32_t privilege,
                    std::vector<int16_t>* ids) {
    ids->clear();
    // Remembered before the token is passed, because only the "(" form has a closing token to
    // skip.
    const bool parenthesised = translate::at(kUnitLeftParen);
    vm::i_next_token();  // "(" or OF
    for (;;) {
        if (!translate::at_name()) break;
        const char* name = translate::token_text();
        if (!resolve(dictionary, table, privilege, name, ids)) return 0;
        vm::i_next_token();
        if (!translate::at(kUnitComma)) break;
        vm::i_next_token();
    }
    if (parenthesised) translate::skip(kUnitRightParen);
    return 1;
}

}  // namespace qx

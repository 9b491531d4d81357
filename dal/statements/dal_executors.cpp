/*
 * Runs SET, UNDECLARE, RETURNING and the extended DESCRIBE straight from the current token list.
 * The executors step past the keyword, read names and operators, and pass the work to the symbol,
 * PRINT or client routines. The order of steps matters, because each helper continues from the
 * token that the one before it left current.
 */
#include "dal/statements/dal_executors.h"

#include "dal/output/print_statements.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "values/token_stream.h"

namespace qx::vm {

intptr_t set_stat(const char*) {
    // Tested before SET is consumed, because the check looks at the token after the current one
    // and the PRINT routine then starts with SET still current.
    if (i_is_following_token(kTokenExtended, kExtLocal)) {
        p_print_set_local();
        return kExecutorDone;
    }
    i_next_token();  // SET
    const char* name = identifier_ptr();
    if (name == nullptr) return kExecutorDone;
    if (at_token(kUnitEqual) || at_token(kUnitAssign)) {
        i_next_token();
        Literal* value = expression(0);
        set_symbol(0, name, value);
    } else if (at_token(kUnitIncrement)) {
        alter_symbol(name, 1);
    } else if (at_token(kUnitDecrement)) {
        alter_symbol(name, -1);
    }
    return kExecutorDone;
}

intptr_t undeclare_stat(const char*) {
    i_next_token();  // UNDECLARE
    for (;;) {
        const char* name = identifier_ptr();
        // A false result ends the whole list, so names after the failing one are not tried.
        if (name == nullptr || !undeclare_symbol(name, 0)) return kExecutorDone;
        if (!at_token(kUnitComma)) return kExecutorDone;
        i_next_token();
    }
}

intptr_t returning_stat(const char*) {
    if (!at_token(kUnitReturning)) return kExecutorDone;
    if (i_is_following_token(kTokenExtended, kExtLocal)) {
        p_print_return_local();
        return kExecutorDone;
    }
    i_next_token();  // RETURNING
    // i counts names and frame values together: RETURNING a, b gives a value 0 and b value 1.
    for (uint32_t i = 0;; ++i) {
        const char* name = identifier_ptr();
        if (name == nullptr) return kExecutorDone;
        set_symbol(0, name, get_local_value(i, 0));
        if (!at_token(kUnitComma)) return kExecutorDone;
        i_next_token();
    }
}

intptr_t describe_extended_stat(const char*) {
    i_next_token();  // DESCRIBE
    if (at_token(kTokenExtended, kExtPrivileges)) {
        i_next_token();
        return a_describe_privileges_stat(nullptr);
    }
    if (at_token(kTokenExtended, kExtZones)) {
        i_next_token();
        a_describe_zones_stat(nullptr);
    }
    return kExecutorDone;
}

}  // namespace qx::vm

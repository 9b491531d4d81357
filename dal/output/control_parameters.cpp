/*
 * Parses a comma list of parameter settings from the token stream and hands each one to the
 * caller's setter as soon as it is read. A value is read, then an equals sign decides whether it
 * was the parameter number or the setting itself. Settings applied before an error therefore stay
 * in force. The functions here raise errors and return false, and the main loop simply stops.
 */
#include "dal/output/control_parameters.h"

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

// A value fills one of the two fields; the other keeps its default, and the setter receives both.
struct Value {
    int32_t number = 0;
    Symbol* procedure = nullptr;
};

bool at_end() {
    return current.token == nullptr || at_token(kTokenEnd) || at_token(kUnitSemicolon);
}

// One value; false after an error was raised.
bool read_value(bool names_are_procedures, Value* out) {
    // A pushed value is a number even where names stand for procedures, which is what lets "2 =
    // name" give its parameter number.
    if (at_token(kTokenPushedValue)) return integer_expression(&out->number) != 0;
    const char* name = identifier_ptr();
    if (name == nullptr) {
        i_error(kControlParameterOutOfRange);
        return false;
    }
    if (!names_are_procedures) return use_integer_variable(name, &out->number) != 0;
    Symbol* symbol = find_symbol(0, name, nullptr, nullptr);
    if (symbol == nullptr) {
        i_error(kProcedureNotFound);
        return false;
    }
    out->procedure = symbol;
    return true;
}

bool apply(ControlSetter setter, int32_t n, const Value& value) {
    switch (setter(n, value.number, value.procedure)) {
        case 1:
            return true;
        case -1:
            i_error(kControlParameterOutOfRange);
            return false;
        case -2:
            i_error(kBadCompatibilityMode);
            return false;
        default:
            // The setter has refused and raised its own error, so none is added.
            return false;
    }
}

}  // namespace

void control_parameters(ControlSetter setter, void (*restore_defaults)(), bool names_are_procedures) {
    DalProcess* p = current.process;
    i_next_token();  // the keyword
    int32_t n = 1;
    int specifications = 0;
    // n counts positions, not values: in "5,,7" the 7 goes to parameter 3. An explicit number does
    // not move the count, so in "4 = 1, 9" the 9 goes to parameter 2.
    for (;;) {
        if (at_token(kUnitComma)) {
            ++n;
            i_next_token();
            continue;
        }
        // Also ends a list with a trailing comma, without an error.
        if (at_end()) return;
        Value first;
        if (!read_value(names_are_procedures, &first)) return;
        ++specifications;
        if (at_token(kUnitEqual)) {
            i_next_token();
            Value second;
            // A procedure cannot serve as a parameter number.
            if (first.procedure != nullptr) {
                i_error(kControlParameterOutOfRange);
                return;
            }
            if (!read_value(names_are_procedures, &second)) return;
            if (!apply(setter, first.number, second)) return;
        } else if (specifications == 1 && n == 1 && first.procedure == nullptr &&
                   first.number == 0 && at_end()) {
            // Only a lone 0 gets here; in "0, 3" the 0 is applied to parameter 1 like any other
            // value.
            restore_defaults();
            return;
        } else if (!apply(setter, n, first)) {
            return;
        }
        // The setter may report success and still have left an error on the process.
        if (p->result.error_flag) return;
        if (!at_token(kUnitComma)) return;
        ++n;
        i_next_token();
    }
}

}  // namespace qx::vm

/*
 * Maintains two sets of per-process settings: the table that says how each output type is printed,
 * and the numbered error switches. A print control passes a value as it is, turns it into text,
 * converts it to another type or hands it to a procedure; convert_output acts on the entry chosen
 * here. Procedure entries hold references, so replacing, copying or clearing an entry has to keep
 * the counts balanced. The two statement functions at the end hand the setters and their defaults
 * to control_parameters.
 */
#include "dal/output/print_controls.h"

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/output/control_parameters.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/symbols/symbol.h"
#include "dal/vm/value_stack.h"
#include "dal/process/dal_process.h"

namespace qx::vm {

namespace {

constexpr int kLongchar = 14;
constexpr int kLongbin = 15;
constexpr int kCursor = 16;
constexpr TypeWord kVarchar = kTypeVarchar;

}  // namespace

void release_print_controls(DalProcess* process) {
    for (PrintControl& entry : process->print_controls) {
        if (entry.kind == kPrintProcedure) {
            dereference_code(entry.procedure);
            remove_referenced_literal(&entry.object);
        }
        // Resetting the entry makes a second release find nothing to give back.
        entry = PrintControl{};
    }
}

void printctl_0(DalProcess* process) {
    release_print_controls(process);
    // Starts at 1: entry 0 keeps the cleared state that release_print_controls gave it.
    for (int n = 1; n < kPrintControls; ++n) {
        PrintControl& entry = process->print_controls[n];
        if (n == kLongchar || n == kLongbin || n == kCursor) {
            entry.kind = kPrintAsIs;
        } else {
            entry.kind = kPrintText;
            entry.target = kVarchar;
        }
    }
}

void copy_printctl(const DalProcess* from, DalProcess* to) {
    // The two processes must differ, since this release would otherwise clear the source as well.
    release_print_controls(to);
    for (int n = 0; n < kPrintControls; ++n) {
        PrintControl& entry = to->print_controls[n];
        entry = from->print_controls[n];
        if (entry.kind == kPrintProcedure) {
            // The assignment copied bare pointers, so the new table needs its own references;
            // otherwise releasing one table would take the procedure away from the other.
            reference_code(entry.procedure);
            if (entry.object != nullptr) count_literal(entry.object);
        }
    }
}

int set_printctl(int32_t n, int32_t v, void* procedure) {
    DalProcess* p = current.process;
    if (n < 1 || n >= kPrintControls) {
        i_error(kOutputConversionType);
        return 0;
    }
    // Built aside and installed at the end, so a refused request leaves the old control in force.
    PrintControl entry{};
    if (procedure != nullptr) {
        const auto* symbol = static_cast<const Symbol*>(procedure);
        SharedProcedure* code = symbol->kind == kSymbolCode ? symbol->procedure : nullptr;
        if (code == nullptr) {
            i_error_with_item(kSymbolNotExecutable, symbol->name);
            return 0;
        }
        if (code->code == nullptr || (code->code->first == nullptr && code->code->native == nullptr)) {
            i_error(kFunctionNotImplemented);
            return 0;
        }
        if (input_list_size(code->inputs) != 1) {
            i_error(kWrongParameterCount);
            return 0;
        }
        const DeclaredType& input = code->inputs->type;
        // A generic input is accepted for any n; otherwise the input must be a non-array whose
        // type code equals that of internal_type[n].
        const bool generic = input.kind == kDeclaredBasic && type_code(input.type) == kTypeGeneric;
        const bool same = input.kind == kDeclaredBasic && !input.array &&
                          type_code(input.type) == type_code(internal_type[n]);
        if (!generic && !same) {
            i_error(kOutputConversionInput);
            return 0;
        }
        if (output_list_size(code->outputs) != 1) {
            i_error(kWrongResultCount);
            return 0;
        }
        // Taken before the old entry is released, so setting the same procedure again does not
        // drop its last reference.
        reference_code(code);
        entry.kind = kPrintProcedure;
        entry.procedure = code;
    } else if (v < 0 || v >= kPrintControls) {
        i_error(kOutputConversionType);
        return 0;
    } else if (v == 0) {
        // For n = 5, v = 0 selects text, v = 5 passes the value as it is, and v = 3 converts to
        // internal_type[3].
        entry.kind = kPrintText;
        entry.target = kVarchar;
    } else if (v == n) {
        entry.kind = kPrintAsIs;
    } else {
        entry.kind = kPrintConvert;
        entry.target = internal_type[v];
    }
    PrintControl& old = p->print_controls[n];
    if (old.kind == kPrintProcedure) {
        dereference_code(old.procedure);
        remove_referenced_literal(&old.object);
    }
    old = entry;
    return 1;
}

namespace {

void printctl_defaults() {
    printctl_0(current.process);
}

void set_switch_1(DalProcess* p, int on) {
    // The switch lives in two places, the errorctl value and a control flag; reset_error_control
    // reads the flag, so both change together.
    if (p->system.errorctl != nullptr) store_value<int32_t>(p->system.errorctl, on);
    p->control_flags = static_cast<uint8_t>(on ? (p->control_flags | kControlErrorSwitch1)
                                               : (p->control_flags & ~kControlErrorSwitch1));
}

// Indexed by switch number; switch 1 is kept in control_flags and does not use this table.
constexpr uint8_t kSwitchFlags[6] = {0, 0, 0x10, 0x80, 0x40, 0x20};

}  // namespace

// Any nonzero v turns the switch on. Numbers outside 1 to 5 return -1 and change nothing.
int set_error_control(int32_t n, int32_t v, void*) {
    DalProcess* p = current.process;
    const int on = v != 0 ? 1 : 0;
    if (n == 1) {
        set_switch_1(p, on);
        return 1;
    }
    if (n < 2 || n > 5) return -1;
    const uint8_t flag = kSwitchFlags[n];
    p->run_flags = static_cast<uint8_t>(on ? (p->run_flags | flag) : (p->run_flags & ~flag));
    return 1;
}

// Returns the old setting, read before the new one is stored: with switch 3 on, a call with v = 0
// returns 1 and turns it off. An unknown number returns -1 and sets nothing.
int reset_error_control(int32_t n, int32_t v) {
    const DalProcess* p = current.process;
    int previous = -1;
    if (n == 1)
        previous = (p->control_flags & kControlErrorSwitch1) ? 1 : 0;
    else if (n >= 2 && n <= 5)
        previous = (p->run_flags & kSwitchFlags[n]) ? 1 : 0;
    if (previous >= 0) set_error_control(n, v, nullptr);
    return previous;
}

void errorctl_0() {
    for (int32_t n = 1; n <= 3; ++n) set_error_control(n, 0, nullptr);
}

int p_printctl_stat() {
    control_parameters(set_printctl, printctl_defaults, true);
    return 0;
}

int p_errorctl_stat() {
    control_parameters(set_error_control, errorctl_0, false);
    return 0;
}

}  // namespace qx::vm

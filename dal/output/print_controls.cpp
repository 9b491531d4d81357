#include "dal/output/print_controls.h"

#include "dal/procedures/shared_procedure.h"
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
        entry = PrintControl{};
    }
}

void printctl_0(DalProcess* process) {
    release_print_controls(process);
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

}  // namespace qx::vm

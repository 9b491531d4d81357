// PRINT: ops 44 print and 45 print_vchar (all values known to be VARCHAR) print the
// top a values of the stack, first pushed first, and remove them; b is the number
// written after "/" in the statement (the item's print mode).
//
// The direct path hands the values to the client's callback one by one
// (dal/output/direct_output.h). It is open only with a callback, an empty output
// queue and all values in the 40 inline entries; the print control of each value's
// output type decides whether that value may go direct (rules below). From the first
// value that may not, that value and the rest are queued as one output item; so is
// everything when the path is closed. A callback result other than 0 stops printing:
// the rest is queued (not sent), the slice ends, and a negative result is raised.
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/output/direct_output.h"
#include "dal/output/output_queue.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);
constexpr int32_t kVarcharEntry = 12;

// What became of one value.
enum class Passed { kGoOn, kQueueFromHere, kStopAfter, kStopped };

const PrintControl& control_of(const DalProcess* p, int32_t type) {
    return p->print_controls[type > 0 && type < kPrintControls ? type : 0];
}

Passed after_callback(int result) {
    if (result == 0) return Passed::kGoOn;
    if (result < 0) i_error(result);
    return Passed::kStopAfter;
}

// A NULL value: "$NULL" under text printing, else empty with the NULL flag.
Passed pass_null(DalProcess* p, bool as_text, int32_t type, uint32_t flags) {
    if (as_text)
        return after_callback(pass_bytes(p, kOutputVarchar, sizeof kNullText - 1, flags,
                                         reinterpret_cast<const uint8_t*>(kNullText)));
    return after_callback(pass_bytes(p, type, 0, flags | kOutputNull, nullptr));
}

// Op 44's rules for one value: mode 1 (as it is) goes direct for VARCHAR and VARBINARY
// only; mode 2 only when it converts to VARCHAR, and then as mode 8; mode 8 passes a
// VARCHAR as it is and converts anything else to VARCHAR; mode 4 never goes direct;
// other modes go direct.
Passed print_value(DalProcess* p, Literal* value, uint32_t flags) {
    if (literal_holds_reference(value)) return Passed::kQueueFromHere;
    const int32_t type = internal_to_cl1_type(value->type);
    const PrintControl& control = control_of(p, type);
    uint32_t mode = control.kind;
    if (mode == kPrintConvert) {
        if (type_code(control.target) != kTypeVarchar) return Passed::kQueueFromHere;
        mode = kPrintText;
    }
    if (mode == kPrintProcedure) return Passed::kQueueFromHere;
    if (mode == kPrintAsIs && type != kOutputVarchar && type != kOutputVarbin)
        return Passed::kQueueFromHere;
    if (literal_is_null(value)) return pass_null(p, mode == kPrintText, type, flags);
    if (type == kOutputVarchar)
        return after_callback(pass_literal(p, value, kOutputVarchar, flags));
    if (mode != kPrintText) return after_callback(pass_literal(p, value, kOutputVarbin, flags));
    Literal* text = basic_convert_literal(kOpenVarchar, value);
    if (text == nullptr)
        return p->state == kProcessIdle ? Passed::kStopped : Passed::kQueueFromHere;
    const int result = pass_literal(p, text, kOutputVarchar, flags);
    if (text != value) free_literal(text);
    return after_callback(result);
}

// Op 45's: the VARCHAR entry's mode 1 or 8 (checked before), every value as VARCHAR.
Passed print_varchar(DalProcess* p, Literal* value, uint32_t flags) {
    if (literal_is_null(value))
        return pass_null(p, control_of(p, kVarcharEntry).kind == kPrintText, kOutputVarchar, flags);
    return after_callback(pass_literal(p, value, kOutputVarchar, flags));
}

// Queues the entries from `from` to the top as one item.
void queue_from(DalProcess* p, uint32_t from, int16_t mode, int send) {
    LiteralListNode* first = nullptr;
    LiteralListNode* last = nullptr;
    for (uint32_t i = from; i < p->stack.count; ++i) {
        Literal* value = get_top_value(p->stack.count - i);
        if (value == nullptr) continue;
        last = append_literal_list(last, value);
        if (last == nullptr) {
            free_literal_list(first);
            i_error(kOutOfMemory);
            return;
        }
        if (first == nullptr) first = last;
    }
    literal_list_output(first, mode, send);
}

Instruction* print(bool varchar_only) {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const int64_t wanted = operand_value(instruction->a);
    const uint32_t height = p->stack.count;
    const uint32_t n = wanted > 0 ? (wanted < height ? static_cast<uint32_t>(wanted) : height) : 0;
    const uint32_t first = height - n;
    const auto mode = static_cast<int16_t>(operand_value(instruction->b));
    bool direct =
        p->output_callback != nullptr && p->output_first == nullptr && height <= kInlineValues;
    if (varchar_only) {
        const uint32_t kind = control_of(p, kVarcharEntry).kind;
        direct = direct && (kind == kPrintAsIs || kind == kPrintText);
    }
    uint32_t at = first;
    if (direct) {
        uint32_t last = height;
        for (uint32_t i = first; i < height; ++i)
            if (p->stack.inline_values[i] != nullptr) last = i;
        for (; at < height; ++at) {
            Literal* value = p->stack.inline_values[at];
            if (value == nullptr) continue;
            const uint32_t flags = at == last ? kOutputEndOfLine : 0;
            const Passed passed =
                varchar_only ? print_varchar(p, value, flags) : print_value(p, value, flags);
            if (passed == Passed::kGoOn) continue;
            if (passed == Passed::kQueueFromHere) break;
            if (passed == Passed::kStopped) {
                at = height;
                break;
            }
            // Stopped by the callback: this value was delivered, the rest waits.
            ++at;
            if (at < height) queue_from(p, at, mode, 0);
            at = height;
            yield_process();
            break;
        }
    }
    if (at < height) queue_from(p, at, mode, 1);
    cut_value_stack(first);
    return instruction->next;
}

}  // namespace

Instruction* int_cmd_print() {
    return print(false);
}

Instruction* int_cmd_print_vchar() {
    return print(true);
}

}  // namespace qx::vm

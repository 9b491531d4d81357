// Frames: the returns (38 ret, 39 fast_ret, 54 halt), the block frames (43 push_call,
// 52 pop_call) and the locals of a frame (41 push_locals, 42 pop_locals).
//
// A return leaves the values its RETURN pushed at the frame's value base, where the
// caller expects its results; ret converts them to the declared result types first.
// Without a return instruction control leaves the machine: to the built-in code that
// called when frames remain (yield_execution set, no next instruction), else the
// process ends, or waits while its output is queued. A procedure's return releases the
// cursors of its named locals as DESELECT does (at once, not postponed). A program
// that a statement pushed (a trigger's) ends that statement when it returns: the
// statement's values, and anything the program left above them, leave the stack as
// after any statement.
#include "common/base/result_code.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/services/client_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

// The values a RETURN pushed lie on top; when something lies between them and the
// frame's base (a SWITCH value), they move down to the base.
void settle_results(DalProcess* p, const CallFrame* frame, int64_t pushed) {
    const uint32_t base = static_cast<uint32_t>(frame->value_base);
    if (pushed <= 0 || p->stack.count <= base + pushed) return;
    const auto n = static_cast<uint32_t>(pushed);
    const uint32_t from = p->stack.count - n;
    for (uint32_t i = 0; i < n; ++i) {
        put_local_value(i, get_top_value(p->stack.count - (from + i)));
    }
    cut_value_stack(base + n);
}

void convert_results(const SharedProcedure* procedure) {
    uint32_t i = 0;
    for (const OutputListNode* output = procedure->outputs; output != nullptr;
         output = output->next, ++i) {
        Literal* value = get_local_value(i, 0);
        if (value == nullptr) continue;
        DeclaredType type = output->type;
        put_local_value(i, ext_convert_literal(&type, value));
    }
}

// pop_symbol_stack, then the end of the statement that pushed the frame.
int pop_frame(Instruction** back) {
    const bool statement = current.process->frame != nullptr && current.process->frame->ends_statement;
    const int frames_left = pop_symbol_stack(back);
    if (statement) end_statement();
    return frames_left;
}

// The cursors of the frame's named locals go at once when the frame goes.
void release_local_cursors(CallFrame* frame) {
    LocalSlot* slots = frame_slots(frame);
    for (int32_t i = 0; i < frame->slot_count; ++i)
        if (slots[i].symbol != nullptr) release_local_cursor(slots[i].symbol);
}

Instruction* return_from(bool convert) {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    if (CallFrame* frame = p->frame) {
        settle_results(p, frame, operand_value(instruction->a));
        const SharedProcedure* procedure = frame_procedure(frame);
        if (convert && procedure != nullptr) convert_results(procedure);
        if (procedure != nullptr) release_local_cursors(p->frame);
    }
    Instruction* back = nullptr;
    const int frames_left = pop_frame(&back);
    if (back != nullptr) return back;
    yield_execution = 1;
    if (frames_left) return nullptr;
    if (p->output_first != nullptr) return instruction;
    terminate_process();
    return nullptr;
}

// The instruction after the pop_call that ends the block of this push_call.
Instruction* after_block(const Instruction* push) {
    int depth = 0;
    for (Instruction* i = push->next; i != nullptr; i = i->next) {
        if (i->op == kOpPushCall) {
            ++depth;
        } else if (i->op == kOpPopCall) {
            if (depth == 0) return i->next;
            --depth;
        }
    }
    return push->next;
}

}  // namespace

Instruction* int_cmd_ret() {
    return return_from(true);
}

Instruction* int_cmd_fast_ret() {
    return return_from(false);
}

Instruction* int_cmd_halt() {
    DalProcess* p = current.process;
    Instruction* back = nullptr;
    const int frames_left = pop_frame(&back);
    if (back != nullptr) return back;
    yield_execution = 1;
    if (frames_left) return nullptr;
    if (p->output_first == nullptr || (p->control_flags & kControlBufferingOutput)) {
        terminate_process();
        return nullptr;
    }
    return &halt_cmd;
}

Instruction* int_cmd_pop_call() {
    pop_symbol_stack(nullptr);
    return current.instruction->next;
}

Instruction* int_cmd_push_call() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const int64_t slots = operand_value(instruction->a);
    // A block that cannot have its frame cannot run: execution goes on after it.
    if (p->frame == nullptr || slots < 0 || slots > kMaxFrameSlots ||
        !push_symbol_stack(nullptr, nullptr, static_cast<int32_t>(p->stack.count), nullptr,
                           kFrameScope, 0, nullptr, static_cast<int32_t>(slots)))
        return after_block(instruction);
    return instruction->next;
}

Instruction* int_cmd_push_locals() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    if (p->frame == nullptr) return instruction->next;
    const int64_t n = operand_value(instruction->a);
    if (n > p->frame->slot_count && !dim_symbol_stack(static_cast<int32_t>(n)))
        return instruction->next;
    const SharedProcedure* procedure = frame_procedure(p->frame);
    if (procedure == nullptr) return instruction->next;
    int32_t slot = 0;
    for (const InputListNode* input = procedure->inputs; input != nullptr;
         input = input->next, ++slot) {
        // The frame may move with every declaration: fetched anew each time.
        CallFrame* frame = p->frame;
        if (slot >= frame->slot_count) break;
        LocalSlot* s = &frame_slots(frame)[slot];
        if (s->symbol != nullptr) continue;
        Literal* value = s->value;
        s->value = nullptr;
        uncount_literal(value);
        DeclaredType type = input->type;
        declare_local_data_symbol(input->name, 0, &type, value, slot);
    }
    return instruction->next;
}

Instruction* int_cmd_pop_locals() {
    Instruction* instruction = current.instruction;
    CallFrame* frame = current.process->frame;
    if (frame == nullptr) return instruction->next;
    const int64_t first = operand_value(instruction->a);
    LocalSlot* slots = frame_slots(frame);
    for (int64_t i = first < 0 ? 0 : first; i < frame->slot_count; ++i) clear_slot(&slots[i]);
    return instruction->next;
}

}  // namespace qx::vm

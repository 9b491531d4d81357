/*
 * Keeps a process's call stack as one block of variable-size frames that can move. A push appends
 * a zeroed frame and takes references on its code and owner; a pop releases what the frame holds
 * and may shrink the block. Two totals change together: call_stack_size, in native bytes, places
 * the frames, while call_stack_counted, in documented bytes, serves the depth limit. Positions are
 * carried across a reallocation as offsets, from which p->frame is rebuilt. The collector's
 * marking walks the same chain of frames.
 */
#include "dal/vm/call_frames.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/garbage_collector.h"
#include "dal/procedures/executable.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

constexpr size_t kFirstBlock = 1024;

// Makes the block hold `used` bytes (invariant 1: it grows by doubling); the frames
// keep their offsets. 1, or 0 after -10112.
int reserve_block(DalProcess* p, size_t used) {
    if (used <= p->call_stack_capacity) return 1;
    // Doubling starts from at least 1024: an empty block asked for 3000 bytes goes through 1024
    // and 2048 to 4096.
    size_t capacity = p->call_stack_capacity < kFirstBlock ? kFirstBlock : p->call_stack_capacity;
    while (capacity < used) capacity *= 2;
    const size_t top = p->frame != nullptr ? frame_offset(p->frame) : 0;
    auto* block = static_cast<uint8_t*>(realloc_memory(p->call_stack, capacity));
    if (block == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    p->call_stack = block;
    p->call_stack_capacity = capacity;
    if (p->frame != nullptr) p->frame = reinterpret_cast<CallFrame*>(block + top);
    return 1;
}

// Gives memory back once the frames use a quarter of the block or none of it. Shrinking
// never fails: a block that cannot move stays as it is.
void trim_block(DalProcess* p) {
    if (p->call_stack_size == 0) {
        free_memory(p->call_stack);
        p->call_stack = nullptr;
        p->call_stack_capacity = 0;
        return;
    }
    // Halving only at a quarter full leaves room to push again without growing at once: 4096 bytes
    // with 1024 used become 2048, still half free.
    if (p->call_stack_capacity <= kFirstBlock || p->call_stack_size > p->call_stack_capacity / 4)
        return;
    const size_t capacity = p->call_stack_capacity / 2;
    const size_t top = frame_offset(p->frame);
    if (auto* block = static_cast<uint8_t*>(realloc_memory(p->call_stack, capacity))) {
        p->call_stack = block;
        p->call_stack_capacity = capacity;
        p->frame = reinterpret_cast<CallFrame*>(block + top);
    }
}

void release_code(uint8_t is_procedure, void* code) {
    if (code == nullptr) return;
    if (is_procedure)
        dereference_code(static_cast<SharedProcedure*>(code));
    else
        dereference_executable(static_cast<Executable*>(code));
}

}  // namespace

// Measured from the current process's block, so the frame must belong to that process.
size_t frame_offset(const CallFrame* frame) {
    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(frame) -
                               current.process->call_stack);
}

CallFrame* frame_at(size_t offset) {
    return reinterpret_cast<CallFrame*>(current.process->call_stack + offset);
}

int32_t frame_base() {
    const CallFrame* frame = current.process->frame;
    return frame != nullptr ? frame->value_base : 0;
}

CallFrame* scope_frame() {
    if (current.process == nullptr) return nullptr;
    for (CallFrame* f = current.process->frame; f != nullptr; f = previous_frame(f))
        if (f->kind != kFrameTransparent) return f;
    return nullptr;
}

CallFrame* code_frame() {
    if (current.process == nullptr) return nullptr;
    for (CallFrame* f = current.process->frame; f != nullptr; f = previous_frame(f))
        if (f->code != nullptr) return f;
    return nullptr;
}

// The type holds a reference only while typed is set, so typed is tested before it is cleared. The
// slot ends as empty as a newly zeroed one and can be used again.
void clear_slot(LocalSlot* slot) {
    if (slot->symbol != nullptr) {
        free_symbol(slot->symbol);
        slot->symbol = nullptr;
    }
    remove_referenced_literal(&slot->value);
    if (slot->typed) dereference_type(&slot->type);
    slot->typed = 0;
    slot->flags = 0;
    std::memset(&slot->type, 0, sizeof slot->type);
}

int push_symbol_stack(SharedProcedure* procedure, Executable* executable, int32_t value_base,
                      Instruction* return_instruction, uint8_t kind, int16_t method_flags,
                      Literal* owner, int32_t slot_count) {
    DalProcess* p = current.process;
    // Frames lie without gaps, so the distance back is the native size of the frame below; 0 marks
    // the bottom frame, where previous_frame stops.
    const size_t below = p->frame != nullptr ? frame_size(p->frame->slot_count) : 0;
    const size_t at = p->call_stack_size;
    // The slot count is tested first because a negative one would wrap in the size_t arithmetic.
    // The most that fits is 24998 slots: 32 + 24998 * 20 = 499992, within 499999.
    const bool fits = slot_count >= 0 && slot_count <= kMaxFrameSlots &&
                      p->call_stack_counted + counted_frame_size(slot_count) <= kMaxCallStack;
    if (!fits) i_error(kCallStackOverflow);
    if (!fits || !reserve_block(p, at + frame_size(slot_count))) {
        free_literal(owner);
        // An executable that nobody counts yet would be lost with the failed push, so it is freed;
        // one with references is left to its holders.
        if (executable != nullptr && executable->count == 0) free_executable(executable);
        return 0;
    }
    auto* frame = reinterpret_cast<CallFrame*>(p->call_stack + at);
    // Zeroing makes every slot empty and leaves code, owner and class null until set; popping and
    // marking test for these nulls.
    std::memset(static_cast<void*>(frame), 0, frame_size(slot_count));
    frame->value_base = value_base;
    frame->back = static_cast<int32_t>(below);
    frame->return_instruction = return_instruction;
    frame->method_flags = method_flags;
    frame->kind = kind;
    if (procedure != nullptr) {
        frame->code_is_procedure = 1;
        frame->code = procedure;
        reference_code(procedure);
    } else if (executable != nullptr) {
        frame->code = executable;
        reference_executable(executable);
    }
    if (owner != nullptr) set_literal_count(owner, literal_count(owner) + 1);
    frame->owner = owner;
    frame->slot_count = slot_count;
    p->frame = frame;
    p->call_stack_size = at + frame_size(slot_count);
    p->call_stack_counted += counted_frame_size(slot_count);
    return 1;
}

int pop_symbol_stack(Instruction** return_instruction) {
    DalProcess* p = current.process;
    CallFrame* frame = p->frame;
    if (frame == nullptr) {
        if (return_instruction != nullptr) *return_instruction = nullptr;
        return 0;
    }
    if (return_instruction != nullptr) *return_instruction = frame->return_instruction;
    const int32_t slot_count = frame->slot_count;
    LocalSlot* slots = frame_slots(frame);
    for (int32_t i = 0; i < slot_count; ++i) clear_slot(&slots[i]);
    remove_referenced_literal(&frame->owner);
    if (frame->class_object != nullptr) dereference_object(frame->class_object);
    const uint8_t is_procedure = frame->code_is_procedure;
    void* code = frame->code;
    // Size and top frame must be updated before trim_block, which picks the new capacity from the
    // one and rebases the other. After it the popped frame's memory may be gone, hence the local
    // copies of code and is_procedure.
    p->call_stack_size = frame_offset(frame);
    p->call_stack_counted -= counted_frame_size(slot_count);
    p->frame = previous_frame(frame);
    trim_block(p);
    // The code goes last: freeing a procedure's last reference may free instructions
    // the frames above no longer need, never the frame's own memory.
    release_code(is_procedure, code);
    return p->frame != nullptr ? 1 : 0;
}

int grow_frame(size_t offset, int32_t n) {
    DalProcess* p = current.process;
    CallFrame* frame = frame_at(offset);
    const int32_t old_count = frame->slot_count;
    // Frames never shrink here: an n at or below the present count succeeds and changes nothing.
    if (n <= old_count) return 1;
    const size_t counted_added = counted_frame_size(n) - counted_frame_size(old_count);
    if (n > kMaxFrameSlots || p->call_stack_counted + counted_added > kMaxCallStack) {
        i_error(kCallStackOverflow);
        return 0;
    }
    const size_t added = frame_size(n) - frame_size(old_count);
    const size_t end = offset + frame_size(old_count);
    const size_t above = p->call_stack_size - end;
    const bool is_top = p->frame == frame;
    if (!reserve_block(p, p->call_stack_size + added)) return 0;
    uint8_t* block = p->call_stack;
    if (above > 0) {
        std::memmove(block + end + added, block + end, above);
        // The frame directly above now lies further from this one.
        reinterpret_cast<CallFrame*>(block + end + added)->back += static_cast<int32_t>(added);
        // reserve_block has already rebased p->frame if the block moved, so only the shift by
        // added is left to apply.
        p->frame = reinterpret_cast<CallFrame*>(reinterpret_cast<uint8_t*>(p->frame) + added);
    }
    // The gap may still hold old bytes of the frames that moved up, so it is cleared to make the
    // new slots empty.
    std::memset(block + end, 0, added);
    frame = reinterpret_cast<CallFrame*>(block + offset);
    frame->slot_count = n;
    if (is_top) p->frame = frame;
    p->call_stack_size += added;
    p->call_stack_counted += counted_added;
    return 1;
}

int dim_symbol_stack(int32_t n) {
    DalProcess* p = current.process;
    if (p->frame == nullptr) return 0;
    return grow_frame(frame_offset(p->frame), n);
}

Instruction* pop_call_stack(int32_t* base) {
    Instruction* return_instruction = nullptr;
    // The pop comes first so that frame_base sees the caller's frame. With no frame to pop, the
    // result stays null.
    pop_symbol_stack(&return_instruction);
    if (base != nullptr) *base = frame_base();
    return return_instruction;
}

void reach_symbol_stack(CallFrame* frame) {
    // Only a procedure is marked as code; an executable is passed over.
    if (frame->code_is_procedure) reach_code(static_cast<SharedProcedure*>(frame->code));
    reach_literal(frame->owner);
    call_reach(frame->class_object);
    LocalSlot* slots = frame_slots(frame);
    for (int32_t i = 0; i < frame->slot_count; ++i) {
        if (slots[i].symbol != nullptr) reach_symbol(slots[i].symbol);
        if (slots[i].typed) reach_type(&slots[i].type);
        reach_literal(slots[i].value);
    }
}

void reach_call_stack(DalProcess* process) {
    // The walk uses back distances alone, so the process need not be the current one.
    for (CallFrame* f = process->frame; f != nullptr; f = previous_frame(f)) reach_symbol_stack(f);
}

}  // namespace qx::vm

// Call frames: the process's call stack, one block of frames laid out one after
// another, each a CallFrame header followed by its LocalSlots. Memory only.
//
// Invariants:
// 1. The frames are counted at their documented sizes, a 32-byte header and 20 bytes
//    per slot, and never exceed kMaxCallStack (-12600 beyond), so programs reach the
//    documented depth whatever the native sizes. The block itself grows and shrinks
//    by halves, not on every push.
// 2. A frame's back distance is the size of the frame below it (0 for the bottom
//    one); the top frame is process->frame.
// 3. Growing a frame that is not the top one moves the frames above it up; a
//    reallocation moves them all. No CallFrame or LocalSlot pointer is kept across a
//    push, a growth or a declaration of a named local: keep offsets or fetch again.
// 4. A frame holds one reference on its code (a procedure or an executable), on its
//    owner literal and on its class under declaration; a slot holds its named local's
//    symbol, or one reference on its value and on its type's class.
// 5. The scope frame of running code is the nearest frame of kind 1 or 2; frames of
//    kind 0 are transparent to names and "this".
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/literal.h"

namespace qx {

struct DalProcess;
struct Executable;
struct Instruction;
struct SharedProcedure;
struct Symbol;

inline constexpr uint8_t kFrameTransparent = 0;
inline constexpr uint8_t kFrameScope = 1;     // a call or a block with its own scope
inline constexpr uint8_t kFrameTopLevel = 2;  // a top-level program
inline constexpr size_t kMaxCallStack = 499999;
inline constexpr size_t kCountedFrameHeader = 32;
inline constexpr size_t kCountedSlot = 20;

struct LocalSlot {
    Symbol* symbol;  // a named local (its value lives in the symbol), or null
    uint16_t flags;  // symbol flags; kSymbolFinal
    int16_t typed;   // 1 when the slot carries a declared type
    DeclaredType type;
    Literal* value;  // anonymous slots
};

struct CallFrame {
    int32_t value_base;               // stack height that belongs to callers
    int32_t back;                     // invariant 2
    Instruction* return_instruction;  // null when built-in code called the frame
    int16_t method_flags;
    uint8_t kind;               // kFrame*
    uint8_t code_is_procedure;  // 1: code is a SharedProcedure, 0: an Executable or none
    uint8_t ends_statement;     // 1: pushed by a statement (op 7), which ends at the return
    void* code;                 // counted
    Literal* owner;             // "this", counted
    DalObject* class_object;    // class under declaration, counted
    int32_t slot_count;
};

// The most slots one frame can have inside the limit.
inline constexpr int32_t kMaxFrameSlots =
    static_cast<int32_t>((kMaxCallStack - kCountedFrameHeader) / kCountedSlot);

inline LocalSlot* frame_slots(CallFrame* frame) {
    return reinterpret_cast<LocalSlot*>(frame + 1);
}
inline size_t frame_size(int32_t slot_count) {
    return sizeof(CallFrame) + static_cast<size_t>(slot_count) * sizeof(LocalSlot);
}
inline size_t counted_frame_size(int32_t slot_count) {
    return kCountedFrameHeader + static_cast<size_t>(slot_count) * kCountedSlot;
}
inline CallFrame* previous_frame(CallFrame* frame) {
    return frame->back != 0
               ? reinterpret_cast<CallFrame*>(reinterpret_cast<uint8_t*>(frame) - frame->back)
               : nullptr;
}
inline SharedProcedure* frame_procedure(const CallFrame* frame) {
    return frame->code_is_procedure ? static_cast<SharedProcedure*>(frame->code) : nullptr;
}
inline Executable* frame_executable(const CallFrame* frame) {
    return frame->code_is_procedure ? nullptr : static_cast<Executable*>(frame->code);
}

}  // namespace qx

namespace qx::vm {

// Pushes a frame of slot_count empty slots running the procedure or the executable
// (at most one of them); the frame counts code and owner literal. 1, or 0 after
// -12600 or -10112 with the owner literal released and the executable dereferenced.
int push_symbol_stack(SharedProcedure* procedure, Executable* executable, int32_t value_base,
                      Instruction* return_instruction, uint8_t kind, int16_t method_flags,
                      Literal* owner, int32_t slot_count);
// Pops the top frame, releasing code, owner, class and every slot (invariant 4); its
// return instruction in *return_instruction when given. 1 when a frame remains.
int pop_symbol_stack(Instruction** return_instruction);
// Grows the top frame to n slots (new slots empty); 1, or 0 after -12600 or -10112.
int dim_symbol_stack(int32_t n);
// Grows the frame at that offset of the block to n slots, moving the frames above
// (invariant 3). 1, or 0 after -12600 or -10112.
int grow_frame(size_t offset, int32_t n);

// The value base of the top frame, 0 without one.
int32_t frame_base();
// Offset of a frame in the block, and the frame at an offset.
size_t frame_offset(const CallFrame* frame);
CallFrame* frame_at(size_t offset);
// The scope frame (invariant 5), or null.
CallFrame* scope_frame();
// The nearest frame that runs code, or null.
CallFrame* code_frame();
// Empties a slot: a named local's symbol is freed, an anonymous value and type released.
void clear_slot(LocalSlot* slot);
// Pops the top frame when there is one: its return instruction, and the value base of
// the frame now on top (0 when none) in *base.
Instruction* pop_call_stack(int32_t* base);
// Marks for the object collector what a frame refers to (its code's types, owner,
// class under declaration, every slot's symbol, type and value), and every frame of a
// process.
void reach_symbol_stack(CallFrame* frame);
void reach_call_stack(DalProcess* process);

}  // namespace qx::vm

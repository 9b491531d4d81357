// Emission into the open instruction (compiler_state.h, invariant 2).
//
// Every generate_* fills the open instruction, appends a new zeroed one carrying the
// current unit's line and returns the filled one; without an open instruction (after
// an error) it returns null and releases what it was given. Inside REMOTE only
// generate_push and generate_stat_command emit; the others return the dummy
// instruction so that the grammar's patches land harmlessly.
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/symbol_scopes.h"

namespace qx::compiler {

namespace {

// Appends a new open instruction after the current one.
Instruction* next_command() {
    // The instruction has been filled by now and is in the list. If no successor can be allocated
    // it stays there with its operands, although the caller gets null; a caller must therefore not
    // free operands once fill has stored them.
    Instruction* filled = cs.open;
    auto* fresh = static_cast<Instruction*>(calloc_memory(1, sizeof(Instruction)));
    if (fresh == nullptr) {
        cs.open = nullptr;
        report(kOutOfMemory);
        return nullptr;
    }
    // The line is that of the unit current now, when the instruction is appended, not when it is
    // filled later.
    fresh->line = unit()->line;
    filled->next = fresh;
    cs.open = fresh;
    return filled;
}

// The open instruction, ready to be filled; null after an error.
Instruction* take_open() {
    // Dropping the open pointer after an error stops emission for good; the instruction itself
    // remains in the program's list.
    if (failed()) {
        cs.open = nullptr;
        return nullptr;
    }
    return cs.open;
}

// Does not free operands when nothing is open. Callers that pass owned memory check take_open
// first, while the operand is still theirs.
Instruction* fill(uint8_t op, uint8_t sub, Operand a, Operand b) {
    Instruction* instruction = take_open();
    if (instruction == nullptr) return nullptr;
    instruction->op = op;
    instruction->sub = sub;
    instruction->a = a;
    instruction->b = b;
    return next_command();
}

// One instruction serves as the dummy for every call, so its contents last only until the next
// one. Zeroing it removes what an earlier patch wrote.
Instruction* remote_dummy() {
    std::memset(&cs.dummy, 0, sizeof cs.dummy);
    return &cs.dummy;
}

// An owned copy of a name (32 bytes, the allocator's class); null after -10112.
char* owned_name(const char* name) {
    auto* copy = static_cast<char*>(alloc_memory(kObjectNameSize));
    if (copy == nullptr) {
        report(kOutOfMemory);
        return nullptr;
    }
    objname_cpy(copy, name != nullptr ? name : "");
    return copy;
}

// Emits op with an owned operand in a or b; the operand is freed when nothing is emitted.
Instruction* fill_owned(uint8_t op, uint8_t sub, Operand a, Operand b, void* owned) {
    // The operand is freed only if no instruction is there to take it. After this test it belongs
    // to the instruction, even when fill returns null because the next one could not be allocated.
    if (take_open() == nullptr) {
        free_memory(owned);
        return nullptr;
    }
    return fill(op, sub, a, b);
}

}  // namespace

Instruction* generate(uint8_t op) {
    if (cs.remote_depth > 0) return remote_dummy();
    return fill(op, 0, value_operand(0), value_operand(0));
}

// Inside REMOTE it returns before the saved tokens are fetched, so they are left in place. Once
// fetched, the list is owned here and has to be freed if there is no open instruction. A null
// record gives operand a the value 0.
Instruction* generate_stat(uint8_t op, const StatementOperands* record, uint8_t code) {
    if (cs.remote_depth > 0) return remote_dummy();
    uint8_t* list = get_saved_tokens();
    const int64_t a = record != nullptr
                          ? statement_operand(record->into_offset, record->cursor_kind, 0)
                          : 0;
    if (take_open() == nullptr) {
        free_tokens(list);
        return nullptr;
    }
    return fill(op, code, value_operand(a), pointer_operand(list));
}

Instruction* generate_exec(int strict, uint8_t mode) {
    if (cs.remote_depth > 0) return remote_dummy();
    uint8_t* list = get_saved_tokens();
    if (take_open() == nullptr) {
        free_tokens(list);
        return nullptr;
    }
    return fill(kOpExec, mode, value_operand(statement_operand(0, strict ? 1 : 0, 0)),
                pointer_operand(list));
}

Instruction* generate_rest(uint8_t code, uint8_t* list) {
    return generate_list_stat(kOpRest, code, list);
}

// Unlike generate_stat, it is given its list by the caller and takes it over on each path, so the
// REMOTE branch has to free it.
Instruction* generate_list_stat(uint8_t op, uint8_t code, uint8_t* list) {
    if (cs.remote_depth > 0) {
        free_tokens(list);
        return remote_dummy();
    }
    return fill_owned(op, code, value_operand(0), pointer_operand(list), list);
}

// With a cursor name the list is INTO followed by the name; with a null or empty name it is built
// from no tokens at all. A null list therefore means a failure, not a missing cursor, and the
// builder is then freed here.
Instruction* generate_rest_cursor(uint8_t code, const char* cursor) {
    if (cs.remote_depth > 0) return remote_dummy();
    if (take_open() == nullptr) return nullptr;
    TokenList builder{};
    int rc = 1;
    if (cursor != nullptr && cursor[0] != '\0')
        rc = add_res_token(&builder, kUnitInto) == 1 ? add_name_token(&builder, cursor) : 0;
    uint8_t* list = rc == 1 ? get_token_list(&builder, nullptr) : nullptr;
    if (list == nullptr) {
        free_token_list(&builder);
        report(kOutOfMemory);
        return nullptr;
    }
    return generate_rest(code, list);
}

// Both operands are owned, the token list in a and the statement's text in b, so fill_owned, which
// frees just one, would not do.
Instruction* generate_creat(uint8_t code) {
    if (cs.remote_depth > 0) return remote_dummy();
    uint8_t* list = get_saved_tokens();
    char* text = get_text();
    if (take_open() == nullptr) {
        free_tokens(list);
        free_memory(text);
        return nullptr;
    }
    return fill(kOpCreat, code, pointer_operand(list), pointer_operand(text));
}

// The list goes into operand a here, where generate_list_stat puts it into b.
Instruction* generate_each(uint8_t code, uint8_t* list) {
    if (cs.remote_depth > 0) {
        free_tokens(list);
        return remote_dummy();
    }
    return fill_owned(kOpEach, code, pointer_operand(list), value_operand(0), list);
}

// The sub field has eight bits, so the modifiers' low byte is what the instruction carries: 0x0112
// becomes 0x12.
Instruction* generate_proc(uint8_t op, uint16_t modifiers) {
    if (cs.remote_depth > 0) return remote_dummy();
    return fill(op, static_cast<uint8_t>(modifiers), value_operand(0), value_operand(0));
}

// The record is copied, so the caller may reuse or drop its own. The name is optional, and operand
// b is null without one. If copying the name fails, the record's copy is freed, since no
// instruction holds it yet.
Instruction* generate_type_info(uint8_t op, uint8_t sub, const char* name,
                                const DeclarationRecord* record) {
    if (cs.remote_depth > 0) return remote_dummy();
    if (take_open() == nullptr) return nullptr;
    auto* copy = static_cast<DeclarationRecord*>(alloc_memory(sizeof(DeclarationRecord)));
    if (copy == nullptr) {
        report(kOutOfMemory);
        return nullptr;
    }
    std::memcpy(copy, record, sizeof *copy);
    // The copy exchanges kModifierFinal for kFinalSlotFlag; the caller's record keeps its original
    // bits.
    if (copy->modifiers & kModifierFinal)
        copy->modifiers = static_cast<uint16_t>((copy->modifiers & ~kModifierFinal) | kFinalSlotFlag);
    char* owned = nullptr;
    if (name != nullptr) {
        owned = owned_name(name);
        if (owned == nullptr) {
            free_memory(copy);
            return nullptr;
        }
    }
    return fill(op, sub, pointer_operand(copy), pointer_operand(owned));
}

// Takes over the caller's reference to the literal: it goes into the instruction or is released
// when nothing is open. Inside REMOTE it calls remote_placeholder and then still emits the push.
Instruction* generate_push(Literal* literal) {
    if (cs.remote_depth > 0) remote_placeholder();
    if (take_open() == nullptr) {
        remove_referenced_literal(&literal);
        return nullptr;
    }
    return fill(kOpPush, 0, pointer_operand(literal), value_operand(0));
}

Instruction* generate_push_name(const char* text) {
    if (cs.remote_depth > 0) return remote_dummy();
    if (take_open() == nullptr) return nullptr;
    Literal* literal = new_static_literal(make_type_word(kTypeObjname, 0, kObjectNameSize));
    if (literal == nullptr) {
        report(kOutOfMemory);
        return nullptr;
    }
    // Zeroing the whole value first leaves no stale bytes behind a short name.
    std::memset(literal_value(literal), 0, kObjectNameSize);
    objname_cpy(reinterpret_cast<char*>(literal_value(literal)), text);
    return generate_push(literal);
}

Instruction* generate_call(uint8_t op, const char* name, int32_t count, int strict,
                           int result_mode) {
    if (cs.remote_depth > 0) return remote_dummy();
    // Strict and non-strict calls differ by 8 except for result mode 1, which gives 9 in both.
    // Mode 0 becomes 0 when strict and 8 otherwise; mode 2 becomes 2 or 10.
    const int mode = strict ? (result_mode == 1 ? 9 : result_mode) : result_mode + 8;
    char* owned = take_open() != nullptr ? owned_name(name) : nullptr;
    if (owned == nullptr) return nullptr;
    return fill(op, static_cast<uint8_t>(mode), pointer_operand(owned), value_operand(count));
}

// The name is copied only while an instruction is open, so a null copy covers both an earlier
// error and a failed allocation, and nothing is left to free.
Instruction* generate_load(uint8_t op, const char* name, int32_t a, uint8_t sub) {
    if (cs.remote_depth > 0) return remote_dummy();
    char* owned = take_open() != nullptr ? owned_name(name) : nullptr;
    if (owned == nullptr) return nullptr;
    return fill(op, sub, value_operand(a), pointer_operand(owned));
}

int32_t symbol_slot(const char* name) {
    const CompileSymbol* symbol = cg_find_symbol(name, 1);
    return symbol != nullptr ? symbol->slot : -1;
}

// The instruction carries the slot and the name together; a name without a compile-time symbol has
// -1 as its slot.
Instruction* generate_variable(uint8_t op, const char* name, uint8_t sub) {
    return generate_load(op, name, symbol_slot(name), sub);
}

// For operands that are plain numbers: nothing is owned, so a failed emission needs no release.
Instruction* generate_local(uint8_t op, int64_t a, int64_t b) {
    if (cs.remote_depth > 0) return remote_dummy();
    return fill(op, 0, value_operand(a), value_operand(b));
}

Instruction* generate_itest(int32_t slot) {
    return generate_local(kOpItest, slot, 0);
}

Instruction* generate_ret(int32_t count, int final_return) {
    return generate_local(kOpRet, count, final_return ? 1 : 0);
}

// The target may be null for a jump forward; set_target fills it in once the destination exists.
Instruction* generate_jump(Instruction* target) {
    if (cs.remote_depth > 0) return remote_dummy();
    return fill(kOpJump, 0, pointer_operand(target), value_operand(0));
}

Instruction* generate_fbr(Instruction* target) {
    if (cs.remote_depth > 0) return remote_dummy();
    return fill(kOpFbr, 0, pointer_operand(target), value_operand(0));
}

Instruction* generate_case() {
    if (cs.remote_depth > 0) return remote_dummy();
    return fill(kOpCase, 0, pointer_operand(nullptr), value_operand(0));
}

Instruction* generate_calc(uint32_t word) {
    return generate_local(kOpCalc, word, 0);
}

Instruction* generate_ucalc(uint32_t word) {
    return generate_local(kOpUcalc, word, 0);
}

Instruction* generate_raise(int16_t code) {
    // A 32-bit result: the primary code in the low half, no secondary code.
    return generate_local(kOpRaise, static_cast<uint16_t>(code), 0);
}

// Has no REMOTE test, so the instruction is emitted there too. It reports success as 1 or 0
// instead of returning the instruction.
int generate_stat_command(uint8_t op, Operand a, Operand b) {
    return fill(op, 0, a, b) != nullptr ? 1 : 0;
}

// Either pointer may be null after a failed emission, and the patch is then left out, so the
// grammar can patch without testing results. Inside REMOTE the write lands in the dummy.
void set_target(Instruction* jump, Instruction* target) {
    if (jump != nullptr && target != nullptr) jump->a.pointer = target;
}

void set_b_target(Instruction* instruction, Instruction* target) {
    if (instruction != nullptr && target != nullptr) instruction->b.pointer = target;
}

// Takes the emission back to an instruction that was open earlier. If mark was open and two
// instructions followed it, both are freed and mark, emptied but for its line, is open again. The
// successors and operands have to go before the memset, which wipes the pointers to them. After an
// error nothing is open and the list is left as it is.
void discard_code_since(Instruction* mark) {
    if (mark == nullptr || cs.open == nullptr || cs.open == mark) return;
    free_commands(mark->next);
    free_operands(mark);
    const uint16_t line = mark->line;
    std::memset(mark, 0, sizeof *mark);
    mark->line = line;
    cs.open = mark;
}

}  // namespace qx::compiler

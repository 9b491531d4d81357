/*
 * Executes a procedure definition: it parses the header tokens, obtains the stored procedure and
 * declares a symbol for it. The instruction list itself records whether this has happened before:
 * operand b still points at the final return until the body is cut out, and afterwards an inserted
 * instruction holds the code. The parameter and result lists pass from the header to
 * definition_procedure, which consumes them on success and failure alike. The instruction being
 * executed must also be the process-wide current one, because add_code_cmd inserts after that.
 */
#include "dal/procedures/procedure_statement.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/class_members.h"
#include "dal/classes/native_names.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/type_keywords.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

constexpr TypeWord kGeneric = kTypeGeneric;

struct Header {
    char name[kObjectNameSize];
    InputListNode* inputs;
    OutputListNode* outputs;
};

// Clearing the pointers keeps a second call from freeing the lists twice.
void free_header(Header* header) {
    free_input_list(header->inputs);
    free_output_list(header->outputs);
    header->inputs = nullptr;
    header->outputs = nullptr;
}

// Rule 1. 1, or 0 after an error (the lists freed).
int read_header(Header* header) {
    *header = Header{};
    while (token_code() != kUnitProcedure && token_code() != kTokenEnd) i_next_token();
    // Without the word PROCEDURE there is nothing to declare; no list exists yet, so nothing needs
    // freeing.
    if (token_code() == kTokenEnd) return 0;
    i_next_token();
    const char* name = identifier_ptr();
    if (name == nullptr) return 0;
    objname_cpy(header->name, name);
    DeclaredType generic{};
    generic.kind = kDeclaredBasic;
    generic.type = kGeneric;
    if (token_code() == kUnitLeftParen) {
        i_next_token();
        InputListNode* last = nullptr;
        // An empty pair of parentheses yields no name at once and leaves the list null. After each
        // parameter only a comma continues the loop.
        while (const char* parameter = identifier_ptr()) {
            last = append_input_list(last, &generic, parameter);
            if (last == nullptr) {
                free_header(header);
                i_error(kOutOfMemory);
                return 0;
            }
            // Appending returns the new tail, so the head is kept from the first round only.
            if (header->inputs == nullptr) header->inputs = last;
            if (token_code() != kUnitComma) break;
            i_next_token();
        }
        if (token_code() == kUnitRightParen) i_next_token();
    }
    // Without RETURNS the header is complete, and the output list stays null.
    if (token_code() != kUnitReturns) return 1;
    i_next_token();
    OutputListNode* last = nullptr;
    for (;;) {
        DeclaredType type{};
        if (!extended_data_type(&type)) {
            free_header(header);
            return 0;
        }
        last = append_output_list(last, &type);
        if (last == nullptr) {
            free_header(header);
            i_error(kOutOfMemory);
            return 0;
        }
        if (header->outputs == nullptr) header->outputs = last;
        if (token_code() != kUnitComma) return 1;
        i_next_token();
    }
}

// Rule 3: the name a NATIVE body loads first, or null.
const char* native_name(const Instruction* body) {
    while (body != nullptr && body->op == kOpPushLocals) body = body->next;
    // Leading instructions that push locals are skipped, so the load found is that of the first
    // real statement.
    return body != nullptr && body->op == kOpLoad ? operand_pointer<char>(body->b) : nullptr;
}

// Rule 2, first execution: the procedure of the body cut out of the program.
SharedProcedure* store_body(uint16_t code, Instruction* instruction, const char* name,
                            InputListNode* inputs, OutputListNode* outputs, bool* hook_bound) {
    // The program 11, A, B, return, X is split into 11, X and the body A, B, return. The successor
    // of the final return must be read before its link is cut, or the rest of the program would be
    // lost.
    Instruction* final_return = operand_target(instruction->b);
    Instruction* body = instruction->next;
    instruction->next = final_return->next;
    final_return->next = nullptr;
    // A null operand b marks the body as cut out; definition_procedure tests it to choose between
    // the first and later executions.
    instruction->b = pointer_operand(nullptr);
    NativeFunction native = nullptr;
    if (code & (kModifierNative | kModifierAbstract)) {
        // The name belongs to an operand of the body, so it has to be used before free_commands
        // releases the body.
        const char* native_text = native_name(body);
        const bool hook = native_text != nullptr && native_text[0] == '$';
        if (native_text != nullptr && !hook) native = find_system_method(native_text);
        if (hook) {
            const CallFrame* frame = code_frame();
            if (frame != nullptr && frame->class_object != nullptr)
                set_internal_method(frame->class_object, name, native_text);
            *hook_bound = true;
        }
        free_commands(body);
        body = nullptr;
        // A hook creates no procedure that could take the lists over, so they are freed here.
        if (hook) {
            free_input_list(inputs);
            free_output_list(outputs);
            return nullptr;
        }
    }
    SharedProcedure* procedure =
        store_procedure(name, determine_file_name(), inputs, outputs, body, native);
    if (procedure == nullptr) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    // The holder goes in after the body was unlinked, so 11, X becomes 11, 91, X and the next
    // execution finds the code directly behind op 11.
    if (!add_code_cmd(procedure->code)) {
        delete_procedure(procedure);
        return nullptr;
    }
    return procedure;
}

}  // namespace

int add_code_cmd(SharedCode* code) {
    auto* holder = static_cast<Instruction*>(alloc_memory(sizeof(Instruction)));
    if (holder == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    Instruction* at = current.instruction;
    std::memset(holder, 0, sizeof *holder);
    holder->op = kOpCode;
    holder->line = at->line;
    holder->a = pointer_operand(code);
    // The holder keeps its own reference, so the code stays available to later executions even
    // when the procedure made now is deleted.
    ref_code(code);
    holder->next = at->next;
    at->next = holder;
    return 1;
}

SharedProcedure* definition_procedure(uint16_t code, Instruction* instruction, const char* name,
                                      InputListNode* inputs, OutputListNode* outputs,
                                      bool* hook_bound) {
    *hook_bound = false;
    if (operand_target(instruction->b) != nullptr)
        return store_body(code, instruction, name, inputs, outputs, hook_bound);
    Instruction* holder = instruction->next;
    // The op is checked because, with no holder inserted, the next instruction is simply the rest
    // of the program and its operand a is no code.
    if (holder == nullptr || holder->op != kOpCode) {
        // A hook's definition keeps no code: binding it again is all there is to do.
        if (code & (kModifierNative | kModifierAbstract)) *hook_bound = true;
        free_input_list(inputs);
        free_output_list(outputs);
        return nullptr;
    }
    // The body is not compiled or cut again; the procedure is built around the code the holder
    // already has.
    SharedProcedure* procedure = store_program(name, determine_file_name(), inputs, outputs,
                                               operand_pointer<SharedCode>(holder->a));
    if (procedure == nullptr) i_error(kOutOfMemory);
    return procedure;
}

void procedure_stat(uint16_t code, Instruction* instruction) {
    Header header{};
    if (!read_header(&header)) return;
    bool hook = false;
    SharedProcedure* procedure = definition_procedure(code, instruction, header.name, header.inputs,
                                                      header.outputs, &hook);
    // The lists were consumed by the call above, whatever its result, so the header must not keep
    // pointers to them.
    header.inputs = nullptr;
    header.outputs = nullptr;
    // Null means an error or a bound hook; neither declares a symbol.
    if (procedure == nullptr) return;
    const CallFrame* frame = code_frame();
    // The class object of the running code frame, if there is one, is passed along with the
    // symbol.
    Symbol* symbol =
        new_code_symbol(header.name, static_cast<uint16_t>(code | kSymbolRunningProcedure),
                        procedure, frame != nullptr ? frame->class_object : nullptr);
    if (symbol == nullptr) {
        // No symbol took the procedure over, so it has to be deleted here.
        delete_procedure(procedure);
        return;
    }
    declare_symbol(code & kModifierGlobal, symbol);
}

}  // namespace qx::vm

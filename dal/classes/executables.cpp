/*
 * Keeps compiled programs as objects: an object of kind kObjectExecutable carries its Executable
 * in the payload and counts one reference on it. Compiling goes through create_program, send_text,
 * compile_program and create_executable, and replace_code then hangs the result on the object.
 * Running pushes a frame with execute_system_object and points the process at the first
 * instruction; nothing is interpreted here. The three methods own their argument list, free it on
 * every path and return null, so failures show up as raised errors and not as results.
 */
#include "dal/classes/executables.h"

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/error_control.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/optimizer/optimizer.h"
#include "dal/procedures/executable.h"
#include "dal/process/dal_process.h"
#include "dal/program/program.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/statement_operands.h"

namespace qx::vm {

namespace {

// Null has two meanings here: the object is no executable, or it is one that has not been compiled
// yet. Callers that must tell them apart check the kind first, as this_executable does.
Executable* code_of(const DalObject* object) {
    return object != nullptr && object->kind == kObjectExecutable
               ? static_cast<Executable*>(object->payload)
               : nullptr;
}

// Raises kValueIsNull for an object of another kind as well as for a missing one, so callers that
// get null just clean up and return without raising a second error.
DalObject* this_executable(Literal* instance) {
    DalObject* object = this_object(instance);
    if (object == nullptr || object->kind != kObjectExecutable) {
        i_error(kValueIsNull);
        return nullptr;
    }
    return object;
}

// The text of a string or binary value (codes 2 to 7) and its length; false for any
// other.
bool program_text(const Literal* value, const char** text, int32_t* length) {
    // The text handed back points into the literal's own bytes and is not copied, so it can be
    // used only while the literal lives.
    const uint8_t* bytes = literal_value(value);
    switch (type_code(value->type)) {
        case kTypeBin:
        case kTypeChar:
            *text = reinterpret_cast<const char*>(bytes);
            *length = static_cast<int32_t>(type_length(value->type));
            return true;
        // The variable-length types begin with a two-byte length: with 5 stored there, the text
        // starts at bytes + 2 and has length 5.
        case kTypeVarbin:
        case kTypeVarchar:
            *text = reinterpret_cast<const char*>(bytes + 2);
            *length = load_value<uint16_t>(bytes);
            return true;
        // These types carry no length that is read here; -1 is passed on in its place, and
        // create_program and send_text receive it unchanged.
        case kTypeObjname:
        case kTypeCstring:
            *text = reinterpret_cast<const char*>(bytes);
            *length = -1;
            return true;
        default:
            return false;
    }
}

// The new code is referenced before the old is released because both may be the same Executable,
// whose count could otherwise reach zero in between. The payload is switched first too, so the
// object does not point at code that is being released.
void replace_code(DalObject* object, Executable* code) {
    reference_executable(code);
    Executable* old = code_of(object);
    object->payload = code;
    dereference_executable(old);
}

}  // namespace

// The super class's hook has run by now, so the kind set here is the one that stays. The payload
// must be null from the start: code_of trusts it as soon as the kind matches.
int sys_init_exec(DalObject* object) {
    object->kind = kObjectExecutable;
    object->payload = nullptr;
    return 1;
}

// The payload is cleared before the reference is given back, so a later code_of on the object
// finds no code instead of a released one.
void sys_final_exec(DalObject* object) {
    Executable* code = code_of(object);
    object->payload = nullptr;
    dereference_executable(code);
}

// The copy comes from the super class's hook; null means that hook made none, and passing null on
// ends the chain. The payload is nulled before replace_code, which would otherwise release
// whatever the field held. A source without code gives a copy without code.
DalObject* sys_clone_exec(DalObject* copy, DalObject* source) {
    if (copy == nullptr) return nullptr;
    copy->kind = kObjectExecutable;
    copy->payload = nullptr;
    if (Executable* code = code_of(source)) replace_code(copy, code);
    return copy;
}

void sys_reach_exec(DalObject*) {}

void sys_fixup_exec(DalObject*) {}

// The object's present code stays in place until the new one is complete, so a failed compilation
// leaves the object runnable as before.
Literal* compile_executable(Literal* instance, LiteralListNode* arguments) {
    DalObject* object = this_executable(instance);
    if (object == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    if (arguments == nullptr || arguments->next != nullptr) {
        free_literal_list(arguments);
        i_error(kWrongParameterCount);
        return nullptr;
    }
    const Literal* value = arguments->literal;
    const char* text = nullptr;
    int32_t length = 0;
    // The tests run in this order because program_text reads the literal's type and bytes, which
    // must belong to a basic, non-null value.
    if (value == nullptr || literal_holds_reference(value) || literal_is_null(value) ||
        !program_text(value, &text, &length)) {
        free_literal_list(arguments);
        i_error(kBadParameterType);
        return nullptr;
    }
    DalProcess* p = current.process;
    Program* program = create_program(text, length, 1);
    if (program == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    // From here on the program belongs to this method, and each failure before create_executable
    // has to free it.
    const int16_t sent = send_text(p, program, text, length, 0);
    // The arguments could not go earlier: text points into the literal, and both create_program
    // and send_text read it.
    free_literal_list(arguments);
    if (sent != kOk) {
        free_program(program);
        i_sql_error(sent, kErrorClassClient);
        return nullptr;
    }
    // The compiler keeps one compilation at a time; the interpreter context is the
    // running program's again afterwards.
    const InterpreterContext saved = current;
    const int compiled = compile_program(p, program, 1);
    current = saved;
    if (!compiled) {
        free_program(program);
        i_raise_error(1);
        return nullptr;
    }
    // create_executable frees the program whether or not it succeeds, so there is no free_program
    // after this point.
    Executable* code = create_executable(program);
    if (code != nullptr) replace_code(object, code);
    return nullptr;
}

Literal* optimize_executable(Literal* instance, LiteralListNode* arguments) {
    DalObject* object = this_executable(instance);
    Literal* level = nullptr;
    // Errors set object to null instead of returning, which lets all outcomes share the one
    // release of the argument list below.
    if (object != nullptr && (arguments == nullptr || arguments->next != nullptr)) {
        i_error(kWrongParameterCount);
        object = nullptr;
    } else if (object != nullptr) {
        level = arguments->literal;
        const uint32_t code =
            level != nullptr && !literal_holds_reference(level) ? type_code(level->type) : 0;
        if (code != kTypeInt && code != kTypeWord) {
            i_error(kBadParameterType);
            object = nullptr;
        }
    }
    free_literal_list(arguments);
    if (object == nullptr) return nullptr;
    Executable* code = code_of(object);
    if (code == nullptr) {
        i_error(kNoProgram);
        return nullptr;
    }
    // Code that a frame runs is left for a later call (the optimiser's invariant 4).
    if (code->optimized || code_is_running(code, false)) return nullptr;
    // The mark sits on the Executable and not on the object, so clones sharing the code count as
    // optimized too. It is set before the optimiser is called, and a later call returns at the
    // test above.
    code->optimized = 1;
    int32_t options = 0;
    if (!integer_value(level, &options)) options = 0;
    optimize_executable_code(code->name, code->first, static_cast<uint32_t>(options));
    return nullptr;
}

Literal* run_executable(Literal* instance, LiteralListNode* arguments) {
    DalObject* object = this_executable(instance);
    // The arguments are dealt with before the object is tested, so the list is freed even when
    // this_executable failed; the count error is then left out because an error has already been
    // raised.
    if (arguments != nullptr) {
        free_literal_list(arguments);
        if (object != nullptr) i_error(kWrongParameterCount);
        return nullptr;
    }
    if (object == nullptr) return nullptr;
    DalProcess* p = current.process;
    // The return instruction is the one saved before this call; execute_system_object overwrites
    // saved_instruction, so it has to be read beforehand.
    execute_system_object(object, 1, p->saved_instruction);
    return nullptr;
}

int execute_system_object(DalObject* object, int mode, Instruction* return_instruction) {
    Executable* code = code_of(object);
    if (code == nullptr) {
        i_error(kNoProgram);
        return 0;
    }
    DalProcess* p = current.process;
    // The current depth of the value stack is recorded in the frame together with the code and the
    // place to return to. If the push fails, saved_instruction is untouched and the caller goes on
    // where it was.
    if (!push_symbol_stack(nullptr, code, static_cast<int32_t>(p->stack.count), return_instruction,
                           mode ? kFrameTopLevel : kFrameTransparent, 0, nullptr, 0))
        return 0;
    // Code without instructions has nothing that could end its frame, so the frame is popped at
    // once and the process goes on at the return instruction. The result is 0 in that case too,
    // although no error is raised here.
    p->saved_instruction = code->first != nullptr ? code->first : return_instruction;
    if (code->first == nullptr) pop_symbol_stack(nullptr);
    return code->first != nullptr ? 1 : 0;
}

Executable* create_executable(Program* program) {
    Instruction* instructions = program->first_instruction;
    // The instructions are detached before free_program, which must not find them on the program
    // once the executable holds them. The program itself is freed after new_executable because its
    // name is still read there.
    program->first_instruction = nullptr;
    Executable* code = new_executable(program->name, instructions);
    free_program(program);
    if (code == nullptr) i_error(kOutOfMemory);
    return code;
}

Instruction* new_command(uint8_t op) {
    auto* instruction = static_cast<Instruction*>(calloc_memory(1, sizeof(Instruction)));
    if (instruction != nullptr) instruction->op = op;
    return instruction;
}

}  // namespace qx::vm

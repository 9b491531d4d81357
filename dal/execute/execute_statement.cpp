/*
 * Executes the EXECUTE statement: a DAL file, program text, an executable object, or a statement
 * passed on to another connection. execute_stat reads the tokens and picks the form; names and
 * locations of files go through string and location_spec to execute_file, while text goes through
 * text_program and compiled to push_executable. Code meant for this process is not run to its end
 * here: a frame is pushed and a non-zero result tells the caller so. execute_internal_string does
 * the same for text supplied by the program itself and returns the instruction to start with.
 */
#include "dal/execute/execute_statement.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/result_code.h"
#include "dal/api/api_trace_log.h"
#include "dal/classes/executables.h"
#include "dal/compiler/framework.h"
#include "dal/errors/error_control.h"
#include "dal/errors/runtime_errors.h"
#include "dal/execute/execute_file.h"
#include "dal/names/references.h"
#include "dal/procedures/executable.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_runs.h"
#include "dal/program/program.h"
#include "dal/services/client_services.h"
#include "dal/statements/send_statement.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"
#include "values/literal_algebra.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);
// Reads the u16 in front of the text, so the literal must be a VARCHAR that is not NULL.
uint16_t varchar_length(const Literal* literal) {
    return load_value<uint16_t>(literal_value(literal));
}

// The connection IN dbms names (a name, or a value holding one); null after the
// error was raised.
DbmsConnection* named_connection() {
    i_next_token();  // IN
    return ref_dbms_brand();
}

DbmsConnection* current_connection() {
    DbmsConnection* connection = current.process->current_connection;
    if (connection == nullptr) i_error(kNoOpenConnection);
    return connection;
}

// The program text of a CHAR or VARCHAR value: its characters, stored trailing
// blanks given back as blanks.
std::string value_text(const Literal* value) {
    const uint8_t* bytes = literal_value(value);
    size_t n = type_length(value->type);
    if (type_code(value->type) == kTypeVarchar) {
        n = varchar_length(value);
        bytes += 2;
    }
    std::string text(reinterpret_cast<const char*>(bytes), n);
    // Works back from the end and stops at the first other byte: "AB" in a CHAR of 4 becomes "AB"
    // and two blanks, while zero bytes inside the text stay.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '\0'; --i) text[i - 1] = ' ';
    return text;
}

// A program named after the text holding it; null after the error was raised.
Program* text_program(const char* text, size_t length) {
    Program* program = create_program(text, static_cast<int32_t>(length), 1);
    if (program == nullptr) return nullptr;
    const int16_t code = send_text(current.process, program, text, static_cast<int32_t>(length), 0);
    if (code != kOk) {
        free_program(program);
        i_sql_error(code, kErrorClassClient);
        return nullptr;
    }
    return program;
}

// Compiles the program; a compile error is raised (rule 1) and the program freed.
bool compiled(Program* program, int strict) {
    if (compile_program(current.process, program, strict)) return true;
    // Freed before the raise, which may end the process and not come back.
    free_program(program);
    i_raise_error(1);
    return false;
}

// Whether the running code was itself pushed with call mode 2.
bool running_in_mode_2() {
    const CallFrame* frame = code_frame();
    return frame != nullptr && frame->kind == kFrameTopLevel;
}

}  // namespace

// Puts a zero byte behind the text without counting it in the length. The literal is consumed and
// may be replaced, so callers must go on with the result; on failure it is freed.
Literal* zero_terminate_varchar(Literal* literal) {
    const uint32_t used = varchar_length(literal);
    const uint32_t capacity = type_length(literal->type) - 2;
    if (used >= capacity) {
        // Two bytes of length, the text and the terminator: a full VARCHAR of 10 characters is
        // copied into one with type length 13.
        Literal* larger = new_static_literal(with_type_length(literal->type, used + 3));
        if (larger == nullptr) {
            free_literal(literal);
            i_error(kOutOfMemory);
            return nullptr;
        }
        set_literal_count(larger, 0);
        std::memcpy(literal_value(larger), literal_value(literal), size_t{used} + 2);
        free_literal(literal);
        literal = larger;
    }
    literal_value(literal)[2 + used] = '\0';
    return literal;
}

// Consumes the literal and gives back a non-empty, zero-terminated VARCHAR, or null once an error
// was raised. A null argument passes straight through, so the result of expression can be handed
// in untested.
Literal* string(Literal* literal) {
    if (literal == nullptr) return nullptr;
    const uint32_t code = type_code(literal->type);
    if (literal_holds_reference(literal) || (code != kTypeChar && code != kTypeVarchar)) {
        free_literal(literal);
        i_error(kCharTypeExpected);
        return nullptr;
    }
    // The NULL test comes first, so the length is read only from a value that is there.
    if (literal_is_null(literal) || (code == kTypeVarchar && varchar_length(literal) == 0)) {
        free_literal(literal);
        i_error(kNullOrEmptyString);
        return nullptr;
    }
    if (code == kTypeChar) {
        // Callers read the result through varchar_length, which a CHAR, having no stored length,
        // could not serve.
        literal = basic_convert_literal(kOpenVarchar, literal);
        if (literal == nullptr) return nullptr;  // the conversion raised its error
    }
    return zero_terminate_varchar(literal);
}

Literal* add_dirchar_if_required(Literal* literal) {
    const uint32_t used = varchar_length(literal);
    // The text starts at byte 2, so its last character is at 1 + used: for "/tmp" that is byte 5.
    // A literal that already ends in a slash is returned as it is, so its terminator must have
    // been set before.
    if (used > 0 && literal_value(literal)[1 + used] == '/') return literal;
    std::string path(reinterpret_cast<const char*>(literal_value(literal)) + 2, used);
    path += '/';
    free_literal(literal);
    Literal* with_slash = new_varchar_literal(path.c_str(), static_cast<int32_t>(path.size()));
    if (with_slash == nullptr) return nullptr;
    return zero_terminate_varchar(with_slash);
}

Literal* location_spec() {
    // Both words may be left out, but IN has to come before LOCATION.
    if (at_token(kUnitIn)) i_next_token();
    if (at_token(kUnitLocation)) i_next_token();
    Literal* place = string(expression(0));
    if (place == nullptr) return nullptr;
    // Measured before the slash is added, so the result can be one character longer than the
    // limit.
    if (varchar_length(place) > kMaxLocation) {
        free_literal(place);
        char limit[16];
        std::snprintf(limit, sizeof limit, "%zu", kMaxLocation);
        i_error_with_item(kLocationTooLong, limit);
        return nullptr;
    }
    return add_dirchar_if_required(place);
}

int execute_file_stat(int strict) {
    i_next_token();  // FILE
    Literal* name = string(expression(0));
    if (name == nullptr) return 0;
    Literal* location = nullptr;
    if (at_token(kUnitIn) || at_token(kUnitLocation)) {
        location = location_spec();
        if (location == nullptr) {
            // execute_file would consume the name, but it is not reached on this path.
            free_literal(name);
            return 0;
        }
    }
    // The condition covers both tests: a strict call or running code of mode 2 gives 1, so a file
    // started from such a file is pushed the same way.
    const int mode = strict || running_in_mode_2() ? 1 : 0;
    return execute_file(name, location, mode);
}

int execute_stat(int strict) {
    i_next_token();  // EXECUTE
    if (at_token(kUnitFile)) return execute_file_stat(strict);
    DbmsConnection* connection = nullptr;
    if (at_token(kUnitFrom)) {
        i_next_token();
    } else if (at_token(kUnitImmediate)) {
        i_next_token();
        connection = current_connection();
        if (connection == nullptr) return 0;
    } else if (at_token(kUnitIn)) {
        connection = named_connection();
        if (connection == nullptr) return 0;
    }
    // The value is not freed on the paths below; it stays with the running statement until
    // free_stack_frame drops it.
    Literal* value = expression(1);
    // IN may also follow the value, and a connection named here replaces one chosen before it.
    if (at_token(kUnitIn)) {
        connection = named_connection();
        if (connection == nullptr) return 0;
    }
    // A connection of another brand gets the statement sent to it, so the type checks below apply
    // only to what this process runs itself.
    if (connection != nullptr && !own_brand(connection)) {
        send_stat(connection, kSendMarkerExecute, 0);
        return 0;
    }
    if (value == nullptr) return 0;  // the expression raised its error
    if (literal_is_array(value)) {
        i_error(kWrongParameterCount);
        return 0;
    }
    if (literal_is_object(value)) {
        // Has to come before literal_object, whose result is used without a test.
        if (literal_is_null(value)) {
            i_error(kValueIsNull);
            return 0;
        }
        DalObject* object = literal_object(value);
        if (object->kind != kObjectExecutable) {
            i_error(kIncompatibleClass);
            return 0;
        }
        // The object outlives the values dropped before its frame is pushed (rule 2).
        reference_object(object);
        free_stack_frame(0);
        const int pushed = execute_system_object(object, 0, nullptr);
        dereference_object(object);
        return pushed;
    }
    const uint32_t code = type_code(value->type);
    if (code != kTypeChar && code != kTypeVarchar) {
        i_error(kCharTypeExpected);
        return 0;
    }
    if (literal_is_null(value) || (code == kTypeVarchar && varchar_length(value) == 0)) {
        i_error(kNullOrEmptyString);
        return 0;
    }
    const std::string text = value_text(value);
    Program* program = text_program(text.data(), text.size());
    if (program == nullptr || !compiled(program, strict)) return 0;
    // Comes only after the text was copied and compiled, because value belongs to what is dropped
    // here. A failed compile leaves the statement's values in place.
    free_stack_frame(0);
    return push_executable(program, 0);
}

// Unlike execute_stat this does not drop the embedded values, so the interrupted statement keeps
// its own. A null result means that no frame was pushed.
Instruction* execute_internal_string(const char* text, Instruction* return_point) {
    api::log_send_text(text, -1, 1);
    Program* program = text_program(text, std::strlen(text));
    if (program == nullptr || !compiled(program, 0)) return nullptr;
    if (!push_executable(program, 1)) return nullptr;
    // After the push the top frame is the new one; its return instruction is set to where the
    // caller wants execution to go on.
    CallFrame* frame = current.process->frame;
    frame->return_instruction = return_point;
    return frame_executable(frame)->first;
}

}  // namespace qx::vm

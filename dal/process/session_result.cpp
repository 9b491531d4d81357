/*
 * Keeps the latest error of each process, with one global record standing in when no process runs.
 * The setters look their target up through the current interpreter context on each call, so that
 * context has to stay the same while one error is being stored. Each setter leaves the fields of
 * the others as they were; register_error fills the whole record in one go.
 */
#include "dal/process/session_result.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/procedures/executable.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/program/program.h"
#include "dal/vm/call_frames.h"

namespace qx {

namespace {

constexpr size_t kItemMax = kSessionTextSize - 1;
constexpr size_t kItemTail = 60;

}  // namespace

SessionResult global_session{};

SessionResult* running_result() {
    return current.process != nullptr ? &current.process->result : &global_session;
}

void free_session_result(SessionResult* result) {
    if (result == nullptr) result = &global_session;
    free_memory(result->error_text);
    result->error_text = nullptr;
}

void item_cpy(char* destination, const char* item) {
    if (item == nullptr) {
        destination[0] = '\0';
        return;
    }
    const size_t n = std::strlen(item);
    if (n <= kItemMax) {
        std::memcpy(destination, item, n + 1);
        return;
    }
    // The dots, the last 60 characters and the terminator fill the 64 bytes exactly: of a
    // 100-character item, the characters from offset 40 on are kept.
    std::memcpy(destination, "...", 3);
    std::memcpy(destination + 3, item + n - kItemTail, kItemTail + 1);
}

void set_error(int16_t code, int16_t secondary) {
    SessionResult* r = running_result();
    // Memory shortages of the optimiser, the dictionary and communications.
    if (code >= kOptimizerNoMemory && code <= kCommsNoMemory) {
        // The layer's code replaces the secondary code passed in: set_error(-12591, 5) stores
        // -10112 with secondary code -12591.
        secondary = code;
        code = kOutOfMemory;
    }
    r->error = code;
    r->secondary = secondary;
    // Only negative codes count as errors; a positive one is stored with the flag at 0.
    r->error_flag = code < 0 ? 1 : 0;
}

void set_error_items(const char* item1, const char* item2) {
    SessionResult* r = running_result();
    item_cpy(r->item1, item1);
    item_cpy(r->item2, item2);
}

void set_error_location(const char* program_name, int16_t error_class, uint16_t line) {
    SessionResult* r = running_result();
    r->error_class = error_class;
    r->line = line;
    item_cpy(r->program_name, program_name);
}

void register_error(int16_t code, int16_t secondary, const char* program_name, uint16_t line,
                    int16_t error_class, const char* item1, const char* item2) {
    free_session_result(running_result());
    set_error(code, secondary);
    set_error_items(item1, item2);
    set_error_location(program_name, error_class, line);
}

void get_error(int16_t* code, int16_t* secondary) {
    const SessionResult* r = running_result();
    if (code != nullptr) *code = r->error;
    if (secondary != nullptr) *secondary = r->secondary;
}

void make_error_global(SessionResult* result) {
    // Moving the global record onto itself would free its error text and then lose the pointer.
    if (result == &global_session) return;
    free_session_result(&global_session);
    global_session = *result;
    // The struct copy duplicated the pointer; clearing it here leaves a single owner, so the text
    // is freed once.
    result->error_text = nullptr;
}

const char* determine_file_name() {
    const DalProcess* p = current.process;
    if (const CallFrame* frame = vm::code_frame()) {
        if (const SharedProcedure* procedure = frame_procedure(frame))
            return procedure->code->source;
        return frame_executable(frame)->name;
    }
    if (p != nullptr && p->api_program != nullptr && p->api_program->name[0] != '\0')
        return p->api_program->name;
    return "[API]";
}

}  // namespace qx

// The opening and closing halves of a compilation and the entry that compiles a
// program.
//
// A compilation never yields: the state in `cs` belongs to one compilation from
// start_program to complete_program, and compile_program restores the interpreter's
// current process and empties every compile-time list on both paths.
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/statements.h"
#include "dal/compiler/symbol_scopes.h"
#include "dal/lexer/lexer.h"
#include "dal/process/dal_process.h"

namespace qx::compiler {

CompilerState cs;

namespace {

void free_look_ahead(Program* program) {
    for (LexicalUnit& u : program->look_ahead) {
        free_unit(&u);
        clear_unit(&u);
    }
    program->look_ahead_count = 0;
}

}  // namespace

int start_program(Program* program, int32_t line) {
    std::memset(&cs, 0, sizeof cs);
    cs.program = program;
    cs.expected_returns = -1;
    free_look_ahead(program);
    if (program->lexer.item == nullptr) {
        const int32_t kept = program->lexer.line;
        prepare_analysis(program->first_item, &program->lexer);
        program->lexer.line = kept;
    }
    if (line != 0) {
        program->look_ahead[0].line = unit_line(line);
        program->look_ahead_count = 1;
    }
    auto* first = static_cast<Instruction*>(calloc_memory(1, sizeof(Instruction)));
    if (first == nullptr) {
        report(kOutOfMemory);
        return 0;
    }
    first->line = unit_line(line);
    program->first_instruction = first;
    cs.open = first;
    return 1;
}

void complete_program() {
    Program* program = cs.program;
    free_memory(cs.text.text);
    cs.text.text = nullptr;
    free_look_ahead(program);
    free_send_items(program);
    const int32_t line = program->lexer.line;
    clear_analysis(&program->lexer);
    program->lexer.line = line;
    if (cs.open != nullptr && !failed()) {
        cs.open->op = kOpHalt;
        cs.open = nullptr;
    }
}

int16_t compile_failed() {
    if (failed()) {
        free_program_commands(cs.program);
        cs.open = nullptr;
    }
    return cs.error;
}

}  // namespace qx::compiler

namespace qx {

int compile_program(DalProcess* process, Program* program, int strict) {
    using namespace qx::compiler;
    if (program->compiled || program->first_instruction != nullptr) return 1;
    DalProcess* previous = current.process;
    current.process = process;
    int result = 0;
    if (start_program(program, program->lexer.line)) {
        SavedTokenFrame frame;
        begin_save_tokens(&frame);
        free_unit(&program->look_ahead[0]);
        clear_unit(&program->look_ahead[0]);
        program->look_ahead_count = 0;
        look_ahead(1);
        subprogram(strict ? kContextStrict : 0);
        end_save_tokens();
        complete_program();
    }
    // The stacks were popped by the constructs that pushed them; the label lists are
    // empty unless the compilation stopped inside a body.
    discard_labels(&cs.local_labels);
    discard_labels(&cs.global_labels);
    cs.breaks = nullptr;
    cs.continues = nullptr;
    if (compile_failed() == 0) {
        program->compiled = 1;
        result = 1;
    } else {
        free_send_items(program);
    }
    cg_discard_symbols();
    cs.program = nullptr;
    current.process = previous;
    return result;
}

}  // namespace qx

/*
 * Holds the DAL source of the four basic classes and turns it, with the SQL client's and the
 * library's class texts, into one compiled program ready to run. declare_system_objects feeds the
 * texts in order into a new program, compiles it once after the last one and pushes it on the
 * current process, which must therefore be set beforehand. Until the push, a failure frees the
 * program here.
 */
#include "dal/classes/system_class_texts.h"

#include "common/base/result_code.h"
#include "dal/compiler/framework.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_runs.h"
#include "dal/process/session_result.h"
#include "dal/program/program.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"

namespace qx {

namespace {

// The last word of a native line is a key of kSystemHookNames or kSystemMethodNames. It is
// compared byte for byte, so a name has to be changed in both places together.
constexpr const char kObjectText[] =
    "class Object {\n"
    "\tpublic native void sys_init() $initialize_object;\n"
    "\tpublic native void sys_reach() $reach_object;\n"
    "\tpublic native void sys_final() $finalize_object;\n"
    "\tpublic native void sys_clone() $clone_object;\n"
    "\tpublic native void sys_fixup() $fixup_object;\n"
    "\tpublic native Object clone() clone_object;\n"
    "\tpublic native Class getClass() class_of_object;\n"
    "}\n";

constexpr const char kClassText[] =
    "class Class extends Object {\n"
    "\tpublic native void sys_init() $initialize_class;\n"
    "\tpublic native void sys_reach() $reach_class;\n"
    "\tpublic native void sys_final() $finalize_class;\n"
    "\tpublic native void sys_clone() $clone_class;\n"
    "\tpublic native void sys_fixup() $fixup_class;\n"
    "\tpublic native varchar getName() Class_getName;\n"
    "}\n";

// length is the one member in these four texts that is not native: a final field that starts at 0.
constexpr const char kArrayText[] =
    "class Array extends Object {\n"
    "\tpublic native void sys_init() $initialize_array;\n"
    "\tpublic native void sys_reach() $reach_array;\n"
    "\tpublic native void sys_final() $finalize_array;\n"
    "\tpublic native void sys_clone() $clone_array;\n"
    "\tpublic native void sys_fixup() $fixup_array;\n"
    "\tpublic final integer length := 0;\n"
    "\tpublic native void setLength(integer size) setlength_array;\n"
    "\tpublic native generic getSlot(integer index) getslot_array;\n"
    "\tpublic native void removeSlot(generic value) removeslot_array;\n"
    "}\n";

constexpr const char kExecutableText[] =
    "class Executable extends Object {\n"
    "\tpublic native void sys_init() $initialize_executable;\n"
    "\tpublic native void sys_reach() $reach_executable;\n"
    "\tpublic native void sys_final() $finalize_executable;\n"
    "\tpublic native void sys_clone() $clone_executable;\n"
    "\tpublic native void sys_fixup() $fixup_executable;\n"
    "\tpublic native void compile(generic program) compile_executable;\n"
    "\tpublic native void optimize(integer ignore) optimize_executable;\n"
    "\tpublic native void run() run_executable;\n"
    "}\n";

}  // namespace

// Object comes first because the other three extend it.
const char* const kSystemClassTexts[] = {kObjectText, kClassText, kArrayText, kExecutableText};
// Must equal the number of entries above: declare_system_objects uses it as the index at which its
// own texts end and the cursor text is due.
const int kSystemClassTextCount = 4;

}  // namespace qx

namespace qx::vm {

int declare_system_objects() {
    DalProcess* p = current.process;
    Program* program = create_program("declare_system_objects()", -1, 1);
    if (program == nullptr) return 0;
    // The SQL client's Cursor follows the runtime's own classes, the library's classes
    // follow Cursor.
    const char* cursor_text = create_system_cursor_class();
    int library_index = 0;
    // Indexes 0 to 3 take the texts above and index 4 the cursor text. From 5 on, library_index
    // counts the library's texts from 0 until one is null. Without a cursor text, index 4 already
    // takes library text 0, so none is skipped.
    for (int i = 0;; ++i) {
        const char* text = nullptr;
        if (i < kSystemClassTextCount)
            text = kSystemClassTexts[i];
        else if (i == kSystemClassTextCount && cursor_text != nullptr)
            text = cursor_text;
        else
            text = library_class_text(library_index++);
        if (text == nullptr) break;
        const int16_t code = send_text(p, program, text, -1, 0);
        if (code != kOk) {
            free_program(program);
            i_sql_error(code, kErrorClassClient);
            return 0;
        }
    }
    if (!compile_program(p, program, 0)) {
        free_program(program);
        return 0;
    }
    return push_executable(program, 1);
}

}  // namespace qx::vm

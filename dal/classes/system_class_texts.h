// The system classes as DAL source carried by the program, and their declaration at
// the clone's start-up. Each text is a header line, one tab-indented member per line,
// "}" and a line end; the natives named in them are found through the library's name
// tables (find_system_function for the "$" hooks, find_system_method for methods).
#pragma once

#include <cstdint>

namespace qx {

// In declaration order: Object, Class, Array, Executable; Cursor follows them (the SQL
// client's text), then the library's classes (library_class_text).
extern const char* const kSystemClassTexts[];
extern const int kSystemClassTextCount;

}  // namespace qx

namespace qx::vm {

// Compiles the texts as one program "declare_system_objects()" and pushes it (call
// mode 2) in the running process (the clone); 1 when it is ready to run. A failure of
// the intake is raised; a failed compilation frees the program (its error registered).
int declare_system_objects();

}  // namespace qx::vm

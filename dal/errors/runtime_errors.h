// Run-time errors of the running DAL process: the raising family. Every member
// records the error in the session (code, secondary code, class, the current line,
// items, the program's name) and raises it (i_raise_error, error_control.h): it
// passes or stops the process. Each returns 1 when the process was stopped, 0 when
// the error passed.
//
// The value layer's errors arrive here through its raiser registration
// (init_interpreter registers i_error and i_sql_error).
#pragma once

#include <cstdint>

namespace qx::vm {

int i_on_runtime_error(int16_t code, int16_t secondary, uint16_t line, int16_t error_class,
                       const char* item1, const char* item2, const char* text);
// Records the error; with a text, or an item of 32 characters or more, also the
// session's error-text record.
void set_runtime_error(int16_t code, int16_t secondary, uint16_t line, int16_t error_class,
                       const char* item1, const char* item2, const char* text);
// Code in the low 16 bits, class 1.
int i_error(int32_t code);
int i_error_with_item(int32_t code, const char* item);
// A null item 1 lets item 2 take its place.
int i_error_with_2_items(int32_t code, const char* item1, const char* item2);
int i_error_with_value(int32_t code, long number);
// Primary and secondary split from a 32-bit value.
int i_error_with_text(int32_t value, int16_t error_class, const char* text);
int i_sql_error(int32_t value, int error_class);
int i_sql_error_with_item(int32_t value, int16_t error_class, const char* item);
int my_sql_error(int32_t value);
int my_sql_error_with_item(int32_t value, const char* item);
// A line of 0 means the current line.
int i_runtime_error(int32_t value, uint16_t line, int16_t error_class, const char* item1,
                    const char* item2);
int i_report_runtime_error(int16_t code, int16_t secondary, int16_t error_class, const char* item1,
                           const char* item2, const char* text);

}  // namespace qx::vm

// The statement executors of OPEN DBMS (1), CLOSE DBMS (2) and USE DBMS (3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::client {

intptr_t a_open_dbms_stat(const char* text);
intptr_t a_close_dbms_stat(const char* text);
intptr_t a_use_dbms_stat(const char* text);

// The next embedded value of the running statement as text (empty when NULL or
// empty); false after an error. Also read by the alias statements.
bool text_operand(char* out, size_t size);

}  // namespace qx::client

// The statement executors of OPEN DBMS (1), CLOSE DBMS (2) and USE DBMS (3).
#pragma once

#include <cstdint>

namespace qx::client {

intptr_t a_open_dbms_stat(const char* text);
intptr_t a_close_dbms_stat(const char* text);
intptr_t a_use_dbms_stat(const char* text);

}  // namespace qx::client

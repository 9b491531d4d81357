// The executors of OPEN DATABASE (4), CLOSE DATABASE (5) and USE DATABASE (6).
#pragma once

#include <cstdint>

namespace qx {
struct DatabaseAlias;
}

namespace qx::client {

intptr_t db_open_database_stat(const char* text);
intptr_t db_close_database_stat(const char* text);
intptr_t db_use_database_stat(const char* text);
// The alias the statement's next token names (a name or a character expression;
// unknown: -923 with the name), else the default (none: -10211). Null after the error.
DatabaseAlias* ref_database_alias();

}  // namespace qx::client

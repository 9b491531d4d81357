// Names of StatementCodes and process states for traces and the virtual tables.
#pragma once

namespace qx {

// "??" for a code without a name.
const char* server_statement_name(int code);
// "EMPTY" ... "LOAD_ROWS" for the states 0 to 10, "??" otherwise.
const char* query_type_name(int state);

}  // namespace qx

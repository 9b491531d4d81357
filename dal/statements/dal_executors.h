// The statement executors the machine brings itself beside the PRINT family and
// ERROR: SET (70), UNDECLARE (69), RETURNING (71) and DESCRIBE with an extended
// keyword (19). Each reads its statement from the current token list.
#pragma once

#include <cstdint>

namespace qx::vm {

// SET LOCAL goes to the PRINT settings; otherwise SET name ("=" or ":=") value, or
// SET name "++" / "--".
intptr_t set_stat(const char* text);
// UNDECLARE name {"," name}: each undeclared (an unknown name is passed over; a final
// one -16014).
intptr_t undeclare_stat(const char* text);
// RETURNING LOCAL goes to the PRINT echo; RETURNING name {"," name} assigns the
// frame's values 0, 1, ... in order. A statement not starting with RETURNING does
// nothing.
intptr_t returning_stat(const char* text);
// DESCRIBE PRIVILEGES and DESCRIBE ZONES (the SQL client's routines, reached with the
// statement read past the keyword): the first's result, 0 for the second and any other.
intptr_t describe_extended_stat(const char* text);

}  // namespace qx::vm

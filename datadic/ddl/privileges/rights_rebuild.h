// Rights follow changes: after a GRANT, REVOKE or membership change of a database has
// committed, the data server's entries of that database get their command word and
// privilege list rebuilt from SysUsers (by the entry's user id), SysMembers,
// SysPrivileges and SysColumnPrivs as OPEN DATABASE computes them.
//
// 1. Only entries of the data server's own element are rebuilt (remote clients' copies
//    stay as they were until they open the database again); an entry with every
//    command right (a level-1 session, the data server's own work) keeps it.
// 2. A rebuild that fails leaves the entry with no rights, logged at level 2.
// 3. The caller provides the current transaction the tables are read in.
#pragma once

#include <cstdint>

namespace qx::dd {

// Invariants 1 and 2. The number of entries rebuilt.
int dd_rebuild_rights(int32_t database);

// Whether a dictionary statement of the code changes rights (DROP USER, ADD and
// REMOVE USER, DROP GROUP, GRANT, REVOKE).
bool changes_rights(int statement_code);

}  // namespace qx::dd

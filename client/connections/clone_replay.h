// What the clone keeps of the connections its initialise file opens, for every new
// session: the OPEN DBMS statement of each (saved on the connection; no password in
// it) and, beside the texts in memory only, the password the statement gave, which a
// replayed OPEN DBMS of that name and user takes. The clone's first connection (the
// one _CLInit made) is not replayed: every session makes its own, and the session's
// own password never becomes a kept one.
#pragma once

#include <cstddef>

namespace qx {
struct DalProcess;
struct DatabaseAlias;
struct DbmsConnection;
}

namespace qx::client {

// While the clone runs its initialise file: saves the connection's OPEN DBMS text and
// keeps the password the statement gave (null: none kept). False without memory.
bool save_clone_connection(DbmsConnection* connection, const char* user, const char* password,
                           const char* options);
// While the clone runs its initialise file: the alias's OPEN DATABASE text (no
// password: the own brand takes none). False without memory.
bool save_clone_alias(DatabaseAlias* alias, const char* dbms, bool alias_given, const char* location,
                      const char* user);
// The password the clone kept for that DBMS name and user; false when none.
bool kept_clone_password(const char* dbms, const char* user, char* password, size_t size);
// The replay text of the clone's connections: every saved text, the current one last;
// then the OPEN DATABASE texts of its aliases, oldest first and the default last.
char* connection_replay_texts(DalProcess* clone);
// Wipes what was kept.
void clone_ended();

}  // namespace qx::client

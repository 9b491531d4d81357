// Database aliases: the databases a session opened on its DBMS connections, named by
// aliases. A process keeps them in a list, newest first, and points to its default
// one; statements address a database through the interpreter's current query alias.
// The OPEN, CLOSE and USE DATABASE statements that make and drop aliases come with the
// rest of the alias work; here are the record, the lookup and the query database.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"

namespace qx::dd {
struct OpenDatabaseEntry;
}

namespace qx {

struct ConversionTable;
struct DalProcess;
struct DbmsConnection;

inline constexpr size_t kDatabaseNameSize = 52;  // at most 49 characters

// Zeroed at creation; memory only.
struct DatabaseAlias {
    DatabaseAlias* next;         // the next (older) alias of the session
    DbmsConnection* connection;  // the connection the database is open on
    char* open_text;             // the OPEN DATABASE statement kept for the clone's replay
    char alias[kObjectNameSize];
    char database_name[kDatabaseNameSize];
    uint32_t client_id;              // unique in the program run, never 0
    dd::OpenDatabaseEntry* entry;    // own-brand connections: the database's dictionary entry
    uint32_t server_database_id;
    // The name the OPEN DATABASE answer reports: the user's default creator, under
    // which unqualified object names are looked up first.
    char server_name[kObjectNameSize];
    uint32_t abort_time;  // seconds
    uint32_t answer_word;
    char* character_set;  // the database's character set, or null
    uint32_t resolved;    // 1 once the conversion table has been determined
    ConversionTable* conversion_table;  // counted; database to session, or null
};

}  // namespace qx

namespace qx::vm {

// The running session's alias of that name (case-insensitive, 31 characters), or null.
DatabaseAlias* find_database_alias(const char* name);
// Makes the alias the interpreter's current query database.
void setup_query_database(DatabaseAlias* alias);
// Frees every alias of the process (its texts and the count on its conversion table).
void free_database_aliases(DalProcess* process);

}  // namespace qx::vm

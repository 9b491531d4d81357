// References a statement makes at run time: database aliases, dictionary objects found
// under default owners, columns of tables and DBMS connections.
//
// Rules:
// 1. An object named without owner is looked for under the alias's user, then under
//    "Common", then "System" (the user is not tried when it is "Common"); the owner
//    it is found under is written back.
// 2. Of the errors met along the tries the most telling is raised, with the
//    qualified name as item: access errors (-12100 to -12061, -922, -552, -551) rank
//    4, other errors 3, a wrong kind (-12311 to -12306) 2, an unknown object (-12034)
//    1; a later error replaces the kept one only when it ranks higher.
// 3. A DBMS name selects the process's connection of that name; under session
//    setting 11 = 2 the built-in default DBMS name stands for the current connection.
//    Without a name the current connection is taken (none: -12152).
// Every failure is raised (class 1) and reported as 0 or null.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "dal/services/dictionary_services.h"

namespace qx {

struct DatabaseAlias;
struct DbmsConnection;

// What column_of_table_reference found.
struct TableColumn {
    DatabaseAlias* alias;
    uint32_t table;  // ObjectWord
    char owner[kObjectNameSize];
    char table_name[kObjectNameSize];
    char column_name[kObjectNameSize];
    DictionaryColumn column;
    uint32_t privileges;  // the session user's on the table
};

}  // namespace qx

namespace qx::vm {

// Rule 2's rank of a code.
int rate(int16_t code);
// The code to keep of kept and code.
int16_t analyse_error(int16_t kept, int16_t code);
// The object of a kind (a mask of ObjectWord kind bits; 0 any) under one owner, access
// checked with the privileges asked in *rights; 0 or the code (not raised).
int16_t search_object(const dd::OpenDatabaseEntry* entry, uint32_t* object, const char* owner,
                      const char* name, uint32_t kind, uint32_t* rights);
// Rules 1 and 2; owner is in/out (kObjectNameSize bytes). 1, or 0 after the error.
int use_object(DatabaseAlias* alias, uint32_t* object, char* owner, const char* name,
               uint32_t kind, uint32_t* rights);
// object_names, then the alias by database name (-923 when unknown), else the given
// default, else -10211. The alias, or null.
DatabaseAlias* object_reference(DatabaseAlias* default_alias, char* owner, char* name);
// database "!" owner "." table "." column (leading parts optional): the alias, the
// table (any kind), the column (its error raised with the column as item) and access
// to the table (none: -12073). 1, or 0 after the error.
int column_of_table_reference(DatabaseAlias* default_alias, TableColumn* column);
// Rule 3 for the current token.
DbmsConnection* ref_dbms_brand();

}  // namespace qx::vm

// The rules every dictionary statement follows on the data server, as steps its
// executor calls: who runs it and in which database, the common head of a CREATE, the
// rights, system objects, names and the answers.
//
// 1. The current user of a statement is its process's open-database entry: its user
//    id is the creator recorded and its command word the rights (a level-1 session
//    has every right). Nothing the body says about the user is believed.
// 2. A CREATE needs the resource or the DBA byte (-552 with -12072). DROP, ALTER,
//    RENAME and COMMENT need the object's creator or the DBA byte (-552 with -12073);
//    an object of creator 1 owned by "system" (case ignored) is changed only by a
//    level-1 session (-12291).
// 3. Ids below 20 (36 in the Master) are system objects: DROP, ALTER and RENAME
//    refuse them for every session.
// 4. Names are 1..31 characters with their NUL inside their 32 bytes (-12823); an
//    (owner, name) pair the dictionary holds is refused with -601 before any row is
//    written.
// 5. Every check runs before the first write; a refused statement writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/text/object_names.h"
#include "datadic/connections/connection_records.h"
#include "datadic/ddl/request_record.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/patch/patches.h"

namespace qx::dd {

// The statement being run: its database resolved on the request's connection.
struct DictionaryStatement {
    DictionaryRequest* request = nullptr;
    OpenDatabaseEntry* entry = nullptr;
    MemoryDictionary* dictionary = nullptr;  // the data server's, of the database
    int32_t database = 0;
    int16_t level = 0;                       // the session's privilege level
    int32_t user_id = 0;                     // invariant 1
    char user_name[kObjectNameSize] = {};
    uint32_t command = 0;                    // command word; every bit at level 1

    uint8_t* statement() const { return request->statement; }
    size_t length() const { return request->statement_length; }
    bool dba() const;
    bool master() const;
};

// The request, the database (-12040 when not open on the connection: the
// resolution's code) and the current user. 0 or the code.
Result32 begin_dictionary_statement(DictionaryStatement* s, int32_t database);

// Invariant 3.
bool is_system_object(int32_t database, uint32_t id);

// Invariant 2, for a CREATE.
Result32 check_create_right(const DictionaryStatement& s);
// Invariant 2, for a change of an existing object: the object of the word in the
// dictionary (a word without kind bits or an object the dictionary lacks: -12034),
// returned in *object.
Result32 check_change_right(const DictionaryStatement& s, uint32_t word, DicAddress* object);

// Invariant 4: 0 when no object of the owner has the name, else -601.
Result32 check_name_free(const DictionaryStatement& s, const char* owner, const char* name);

// The head of a CREATE body (database 0, name 4, owner 36, creator 68), read through
// the checked statement reader and replaced as invariant 1 says: the creator becomes
// the current user's id and an empty owner the user's name, both written back into
// the statement so the memory dictionary's patch reads the same. A bad body or name
// -12823; an owner other than the user's own name without the DBA byte -12353; then
// the create right and the name in use. Nothing is written to any table.
Result32 check_create_head(DictionaryStatement* s, CreateHead* head);

// The answer of a successful CREATE: type 20 with the new id at 24; with a file name,
// the 40-byte answer of CREATE TABLE with its 10 bytes at 28, NUL-filled. False
// without memory.
bool answer_created(DictionaryRequest* request, int32_t id, const char* file_name = nullptr);

}  // namespace qx::dd

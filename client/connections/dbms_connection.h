// The DBMS connections of a DAL session: the record, the list the session keeps
// (newest at the head, one current) and the lookups over it.
//
// Rules:
// 1. A connection exists from a successful open_connection until
//    close_connection_internal; while it exists its network connection is open.
// 2. Names compare with objname_cmp; a session has at most one connection per name.
// 3. When the current connection goes, the list head becomes current.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text/object_names.h"

namespace qx {

struct CursorRecord;
struct DalProcess;
struct DictionaryConnection;

inline constexpr size_t kCharsetNameSize = 64;
// The figure postponed DESELECTs are drained toward when a session goes idle; the list
// itself grows, so no server cursor is ever forgotten.
inline constexpr int32_t kPostponedDeselects = 10;

// Memory only; zero-filled at creation.
struct DbmsConnection {
    DbmsConnection* next;
    DalProcess* process;    // the session it belongs to
    char* saved_open_text;  // the clone's OPEN DBMS replay text, else null
    char user[kObjectNameSize];
    uint8_t format;            // byte 21 of the login answer
    uint8_t byte_swap;         // 1 when format is not 1
    uint8_t own_brand;         // 1 with a dictionary link
    uint8_t transaction_open;  // BEGIN sent, no end reported yet
    char name[kObjectNameSize];
    char brand[kObjectNameSize];
    char server[kObjectNameSize];
    char charset[kCharsetNameSize];
    int32_t net_index;
    uint32_t pending_default_database;  // sent once with the next statement
    DictionaryConnection* link;
    uint32_t abort_time_cap;  // 0: no cap
    uint32_t version;
    uint32_t* postponed;  // server cursor ids of postponed DESELECTs, oldest first
    int32_t postponed_count;
    int32_t postponed_capacity;
    CursorRecord* cursors;  // one member of the ring of attached cursors, or null
};

namespace client {

// The session's connection of that name, or null.
DbmsConnection* find_connection(DalProcess* process, const char* name);
// The existing one of that name, else a new zero-filled one at the list head (null
// without memory).
DbmsConnection* add_connection(DalProcess* process, const char* name);
// The named connection, or the current one for a null or empty name.
DbmsConnection* use_connection(DalProcess* process, const char* name);
// Unlinks and frees the record (rule 3); its network side must be closed already.
void remove_connection(DalProcess* process, DbmsConnection* connection);
// The default DBMS name: item 191 (at most 32 bytes), else the own brand.
void load_dummy_dbms(char* buffer, size_t size);
// Whether the brand is the own one ("Quarlinde" or the older "VeskSQL").
bool is_own_brand(const char* brand);

}  // namespace client
}  // namespace qx

// The records of the dictionary connections: a connection, the table of open
// databases shared by every connection of the process, and the data-server elements
// whose slots hold the one dictionary each open database has per server.
//
// 1. An entry of `open_databases` is free while its user id is 0; `open_count` counts
//    the others. A slot is free while its database id is 0; `used` counts the others.
// 2. `record` of a slot and of every entry on it is the slot's block + kRecord: a block
//    that moves re-points them and raises the version of every connection that has the
//    database open.
// 3. The data server's own connections and the "mem" clients use the internal element
//    and share its blocks; a remote client's element holds its own copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {
struct DictionaryConnection;
}

namespace qx::dd {

inline constexpr size_t kNameSize = 32;
inline constexpr int kDefaultMaxOpenDatabases = 20;
inline constexpr uint16_t kDatabaseListGrowth = 10;
inline constexpr size_t kStatementCopySize = 256;

// The element of the in-process data server and the "mem" clients.
inline constexpr char kInternalServerName[] = "$$? :+*@Msr.Gadpvn:$$ $";
inline constexpr char kInternalZoneName[] = "$$? :+*@Dci.Rrow:$$ $";

// Connection states.
inline constexpr int16_t kIdle = 1;
inline constexpr int16_t kWaiting = 2;
inline constexpr int16_t kAnswerBack = 3;
inline constexpr int16_t kAnswerTooBig = 4;

// Callback statuses.
inline constexpr int kStatusDone = 1;
inline constexpr int kStatusNetwork = 2;
inline constexpr int kStatusServer = 3;

// 21st open database: "Maximum number of open databases exceeded" with -2 high.
inline constexpr Result32 kOpenDatabasesExhausted =
    make_result(kTooManyOpenDatabases, kOpenDatabasesFull);

// (user data, result, status, answer length): once per statement.
using DictionaryAnswerCallback = void (*)(void* user_data, Result32 result, int status,
                                          uint32_t answer_length);

struct DataServerSlot {
    int32_t database_id = 0;  // 0: free
    char name[kNameSize] = {};
    MemoryDictionary* dictionary = nullptr;
    uint8_t* record = nullptr;
};

struct DataServerElement {
    DataServerElement* next = nullptr;
    char zone_name[kNameSize] = {};
    char server_name[kNameSize] = {};
    uint16_t used = 0;
    DataServerSlot* slots = nullptr;  // max_open_databases slots
};

struct OpenDatabaseEntry {
    char user_name[64] = {};
    int32_t user_id = 0;  // 0: free
    DataServerSlot* slot = nullptr;
    int16_t use_count = 0;
    uint8_t* record = nullptr;     // the block's MDD_DATABASE_TYPE record
    uint32_t privileges = 0;       // command PrivilegeWord
    uint8_t* privilege_list = nullptr;
    uint32_t privilege_length = 0;
    uint32_t abort_time = 0;       // seconds, from this user's answer
};

struct DatabaseListItem {
    int16_t use_count = 0;
    OpenDatabaseEntry* entry = nullptr;
};

struct DictionaryConnections {
    DictionaryConnection* connection_list = nullptr;
    DataServerElement* dataservers = nullptr;
    OpenDatabaseEntry* open_databases = nullptr;
    int open_count = 0;
    int max_open_databases = 0;  // 0: not set, read from the settings
    bool initialised = false;
    DictionaryConnection* current_connection = nullptr;
    uint32_t next_service_time = 0;
};

// The process's one set of dictionary connections.
DictionaryConnections& dd_connections();

}  // namespace qx::dd

namespace qx {

// One party's access to the dictionaries of the databases it opened (the patches
// of the memory dictionary name it in namespace qx).
struct DictionaryConnection {
    uint32_t network_connection = 0;  // 0: the data server's own connection
    // A data-server connection that works for a client connection: it installs the
    // answer header's user and rights, and shares the slot's block as "mem" does.
    bool client_rights = false;
    int32_t version = 0;
    DictionaryConnection* next = nullptr;
    dd::DataServerElement* element = nullptr;
    int16_t state = dd::kIdle;
    uint8_t format = 1;               // 1: the peer has this process's byte order
    int16_t privilege_level = 0;
    char user_name[dd::kNameSize] = {};
    uint16_t database_capacity = 0;
    uint16_t database_count = 0;
    dd::DatabaseListItem* databases = nullptr;
    uint8_t* statement = nullptr;
    uint8_t statement_copy[dd::kStatementCopySize] = {};
    uint32_t answer_size = 0;
    uint8_t* answer_buffer = nullptr;
    uint32_t answer_length = 0;       // bytes the network delivered
    uint32_t* answer_length_out = nullptr;
    uint8_t** answer_out = nullptr;
    void* user_data = nullptr;
    dd::DictionaryAnswerCallback callback = nullptr;
    Result32 send_result = 0;
};

}  // namespace qx

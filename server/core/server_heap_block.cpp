// The server heap's block: taken from the system heap at creation, made the server
// heap at open, given back at removal.
#include <algorithm>
#include <cstring>

#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "common/memory/system_heap.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"

namespace qx {
namespace {

// Kept beside its size so that exit_server can hand the block back; both are cleared together
// whenever it is freed.
void* dataserver_block = nullptr;
int64_t block_size = 0;

}  // namespace

int64_t init_block_size() {
    return block_size;
}

ResultCode ServerMemInit(int64_t size, void* block) {
    const auto map = static_cast<int64_t>(sql_init_size());
    // A size equal to the map passes this check and gives a heap without a single permanent block.
    if (block == nullptr || size < map) return kNoMemoryToStart;
    sql_init_mem(block);
    char* piece = static_cast<char*>(block) + map;
    int64_t left = size - map;
    // Cuts what follows the map into pieces, the last one shorter. With an 800-byte map and a
    // piece limit of 0x10000000, a size of 0x18000320 leaves 0x18000000 bytes: one piece of
    // 0x10000000, then one of 0x08000000.
    while (left > 0) {
        const auto bytes = static_cast<size_t>(std::min<int64_t>(left, mem_block_size()));
        if (!sql_mem_block(bytes, piece)) {
            sql_mem_exit();
            return kNoMemoryToStart;
        }
        piece += bytes;
        left -= static_cast<int64_t>(bytes);
    }
    return kOk;
}

void ServerMemDeInit() {
    sql_mem_exit();  // takes the small-object blocks of the heap with it
}

Result32 init_server(char* name, int32_t* cold_start) {
    if (name != nullptr) {
        const Result32 read = read_setting_text(kItemServerName, name, kServerNameSize);
        if (read != 0) return read;
    }
    if (cold_start != nullptr) {
        char value[8];
        *cold_start = setting_text(kItemColdStart, value, sizeof value) &&
                              std::strcmp(value, "YES") == 0
                          ? 1
                          : 0;
    }
    // Asked only after both outputs are filled, so a caller gets them from an open server too.
    // Going on would take a second block and lose the pointer to the first.
    if (Check_Server()) return 0;
    int64_t size = 0;
    configure_memory(&size);
    void* block = size > 0 ? system_malloc(static_cast<size_t>(size)) : nullptr;
    if (block == nullptr) return make_result(kNoMemoryToStart);
    dataserver_block = block;
    block_size = size;
    // The statics are set before this call, so init_block_size already answers while the
    // components start.
    const Result32 opened = Open_Server(size, block);
    if (opened != 0) {
        system_free(block);
        dataserver_block = nullptr;
        block_size = 0;
    }
    return opened;
}

void exit_server() {
    // Closing comes first because the server heap lies inside the block and is still used while
    // the server shuts down.
    Close_Server();
    system_free(dataserver_block);
    dataserver_block = nullptr;
    block_size = 0;
}

}  // namespace qx

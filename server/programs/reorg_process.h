// The reorganisation of a table as a step of the statement's process (command 28 of a
// REORG_TABLE program): its start, one step per time slice, its stop; and the table
// descriptions the reorganisation takes from the dictionary.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/index/index_creation.h"
#include "trans/files/file_descriptor.h"

namespace qx {

struct ServerProcess;

// What the reorg_description point is handed: the table in an open database.
struct ReorgTableHandle {
    int32_t database;
    uint32_t table_word;
};

// On the current process: the table's description looked up, the reorganisation of
// the old pair into the new one started and the process queued in DO_PROCESS. 0, or
// the start's failure (nothing left running); -12596 without memory.
ResultCode pro_start_reorg(ServerProcess* process, CreationCompletion completion, const FileDescriptorBlock* old_data,
                           const FileDescriptorBlock* old_index, const FileDescriptorBlock* new_data,
                           const FileDescriptorBlock* new_index, int32_t database, int32_t table);
// One step (ReorgIt); done and total of the process follow the records read.
ResultCode pro_reorg_table(ServerProcess* process);
// Ends the reorganisation (ReorgEnd), releases the process and calls the completion
// with the process's error, else ReorgEnd's failure.
ResultCode pro_stop_reorg(ServerProcess* process);

// The dictionary's descriptions of tables for reorganisations (the reorg_description
// point): record length and row layout of the dictionary's row rule, and the index
// descriptions of each index in the order of the table's index array.
void install_reorg_descriptions();
void uninstall_reorg_descriptions();

}  // namespace qx

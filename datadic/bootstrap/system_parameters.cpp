/*
 * Collects the server settings in force as parameter records and renders each record as a CREATE
 * VARIABLE statement. system_parameters fills the records from the transaction settings, memory
 * figures and configuration items; parameter_definition formats one record according to its kind.
 * The bootstrap stores the resulting text next to the value.
 */
#include "datadic/bootstrap/system_parameters.h"

#include <cstdio>

#include "common/hooks/settings_access.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "trans/settings/trans_settings.h"

namespace qx::dd {

// The caller's array must have room for kParameterCount records. The text pointers refer to string
// literals, so they stay valid after the return.
void system_parameters(SystemParameter* out) {
    using K = ParameterKind;
    const TransSettings& t = trans_settings;
    const SystemParameter parameters[kParameterCount] = {
        {12, "RestartID", K::kInteger, 0, nullptr, 0},
        {20, "ServerName", K::kText, 0, "", 60},
        {23, "TransactionLimit", K::kInteger, t.max_transactions, nullptr, 0},
        {24, "SystemFileLimit", K::kInteger, t.max_open_files, nullptr, 0},
        {25, "LogOfflineFunction", K::kText, 0, t.offline_function == kOfflineArchive ? "Archive" : "Delete", 40},
        {26, "LogBufferSize", K::kInteger, static_cast<int32_t>(t.log_buffer_size), nullptr, 0},
        {27, "LogThreshold", K::kInteger, static_cast<int32_t>(t.log_threshold), nullptr, 0},
        {28, "CheckpointThreshold", K::kInteger, static_cast<int32_t>(t.checkpoint_threshold), nullptr, 0},
        {29, "CacheSize", K::kInteger, static_cast<int32_t>(t.cache_size), nullptr, 0},
        {30, "VirtualCacheSize", K::kInteger, static_cast<int32_t>(VM_Statistics().limit), nullptr, 0},
        {31, "InitialMemoryBlockSize", K::kInteger, setting_value(kItemServerMemorySize, 0), nullptr, 0},
        // The grow-block size as item 311 configures it (0: not set); the largest block
        // (mem_block_size) rounds up beyond what the heap accepts and would stop it growing.
        {32, "MemoryBlockSize", K::kInteger, setting_value(kItemGrowBlockSize, 0), nullptr, 0},
        {33, "MemoryBlockTotal", K::kInteger, sqlmem_figures().max_blocks, nullptr, 0},
        // The data server runs without row locking until the parameter is applied.
        {34, "EnableRowLocking", K::kBoolean, 0, nullptr, 0},
    };
    for (int i = 0; i < kParameterCount; ++i) out[i] = parameters[i];
}

// Reads only the value field that belongs to the kind. Parameter 34 gives "CREATE VARIABLE BOOLEAN
// EnableRowLocking = '$false';", and parameter 25 may give "CREATE VARIABLE VARCHAR(40)
// LogOfflineFunction = 'Archive';". Text longer than the buffer is cut off but still terminated.
void parameter_definition(const SystemParameter& p, char* text, size_t size) {
    switch (p.kind) {
    case ParameterKind::kInteger:
        std::snprintf(text, size, "CREATE VARIABLE INTEGER %s = %d;", p.name, static_cast<int>(p.integer));
        break;
    case ParameterKind::kBoolean:
        std::snprintf(text, size, "CREATE VARIABLE BOOLEAN %s = '%s';", p.name, p.integer != 0 ? "$true" : "$false");
        break;
    case ParameterKind::kText:
        std::snprintf(text, size, "CREATE VARIABLE VARCHAR(%d) %s = '%s';", static_cast<int>(p.width), p.name, p.text);
        break;
    }
}

}  // namespace qx::dd

// What a translation probe needs of the session: the client services with the
// executor table and a cursor preparation that succeeds without a cursor, and a
// default alias over a dictionary entry.
#pragma once

#include <cstdio>

#include "common/memory/small_objects.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/vm/statement_executors.h"
#include "datadic/connections/connection_records.h"

namespace qx::test {

// The client services a translation probe needs: the executor table and a cursor
// preparation that succeeds without a cursor.
inline void install_probe_services(const vm::StatementExecutor* table) {
    static const vm::StatementExecutor* installed = nullptr;
    installed = table;
    DalClientServices c{};
    c.statement_executors = []() -> const vm::StatementExecutor* { return installed; };
    c.prepare_cursor = [](const char*, Symbol** cursor, DalObject** object) -> int {
        *cursor = nullptr;
        *object = nullptr;
        return 1;
    };
    register_dal_client_services(c);
}

// A session alias over the entry, made the process's default.
inline void add_default_alias(DalProcess* process, dd::OpenDatabaseEntry* entry, int32_t database,
                              const char* name, const char* user) {
    auto* alias = static_cast<DatabaseAlias*>(calloc_memory(1, sizeof(DatabaseAlias)));
    alias->entry = entry;
    alias->server_database_id = static_cast<uint32_t>(database);
    objname_cpy(alias->alias, name);
    std::snprintf(alias->database_name, sizeof alias->database_name, "%s", name);
    objname_cpy(alias->server_name, user);
    alias->next = process->aliases;
    process->aliases = alias;
    process->default_alias = alias;
}

}  // namespace qx::test

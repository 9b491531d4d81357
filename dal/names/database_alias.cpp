/*
 * Walks and frees the singly linked list of aliases that hangs off a process, and sets the
 * interpreter's query alias. Lookup uses the running process, while freeing takes its process as
 * an argument and also resets the shared query alias when it points into that list.
 */
#include "dal/names/database_alias.h"

#include "common/memory/small_objects.h"
#include "dal/process/dal_process.h"
#include "values/unicode/conversion_table.h"

namespace qx::vm {

DatabaseAlias* find_database_alias(const char* name) {
    const DalProcess* p = current.process;
    if (p == nullptr || name == nullptr) return nullptr;
    char wanted[kObjectNameSize];
    objname_cpy(wanted, name);
    for (DatabaseAlias* alias = p->aliases; alias != nullptr; alias = alias->next)
        if (objname_cmp(alias->alias, wanted) == 0) return alias;
    return nullptr;
}

void setup_query_database(DatabaseAlias* alias) {
    current.query_database = alias;
}

void free_database_aliases(DalProcess* process) {
    DatabaseAlias* alias = process->aliases;
    while (alias != nullptr) {
        DatabaseAlias* next = alias->next;
        // The query alias is a bare pointer into this list, so it is reset before its record goes.
        if (current.query_database == alias) current.query_database = nullptr;
        free_memory(alias->open_text);
        free_memory(alias->character_set);
        if (alias->conversion_table != nullptr) ReleaseConversionTable(alias->conversion_table);
        free_memory(alias);
        alias = next;
    }
    process->aliases = nullptr;
    process->default_alias = nullptr;
}

}  // namespace qx::vm

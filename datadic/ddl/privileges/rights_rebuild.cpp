/*
 * Recomputes the command word and privilege list kept in the open-database entries after rights
 * have changed. dd_rebuild_rights walks the entries and hands each one that qualifies to rebuild,
 * which reads the new rights first and only then replaces the old ones. changes_rights tells a
 * caller which statements call for this.
 */
#include "datadic/ddl/privileges/rights_rebuild.h"

#include <cstdio>

#include "common/base/statement_codes.h"
#include "common/log/protocol_log.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/privileges/object_privileges.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {
namespace {

constexpr int kShared = 3;

// An entry counts as the data server's own when its slot pointer lies within the internal
// element's slot array, which holds max_open_databases slots; the end is exclusive.
bool on_internal_element(const OpenDatabaseEntry& entry, int32_t database) {
    const DataServerElement* element = internal_element();
    if (element == nullptr || entry.slot == nullptr || entry.slot->database_id != database) return false;
    const DataServerSlot* first = element->slots;
    return entry.slot >= first && entry.slot < first + dd_connections().max_open_databases;
}

Result32 rebuild(OpenDatabaseEntry* entry, int32_t database) {
    PrivilegeTables tables;
    Result32 code = open_privilege_tables(database, kShared, &tables);
    uint32_t word = 0;
    PrivilegeListBytes list;
    if (code == 0) code = user_command_word(&tables, entry->user_id, &word);
    // Without a login name the list is built for the entry's user id as it stands.
    if (code == 0) code = build_privilege_list(&tables, nullptr, entry->user_id, &list);
    close_privilege_tables(&tables);
    raise_definition_stamp();  // dictionary_block.h invariant 5
    dic_memory_free(entry->privilege_list);
    entry->privilege_list = nullptr;
    entry->privilege_length = 0;
    // Cleared before the result is looked at, so a failed rebuild cannot leave the former rights
    // in force.
    entry->privileges = 0;
    if (code != 0) return code;  // invariant 2
    entry->privileges = word;
    // The bytes now belong to the entry, and the next rebuild frees them; that is why the list is
    // not released here.
    entry->privilege_list = list.bytes;
    entry->privilege_length = static_cast<uint32_t>(list.length);
    return 0;
}

}  // namespace

int dd_rebuild_rights(int32_t database) {
    DictionaryConnections& g = dd_connections();
    int rebuilt = 0;
    for (int i = 0; g.open_databases != nullptr && i < g.max_open_databases; ++i) {
        OpenDatabaseEntry& entry = g.open_databases[i];
        if (entry.user_id == 0 || entry.privileges == kAllPrivileges || !on_internal_element(entry, database)) {
            continue;
        }
        const Result32 code = rebuild(&entry, database);
        // Failed rebuilds are counted too.
        ++rebuilt;
        if (code == 0) continue;
        // Room enough: the fixed text is 57 characters and four numbers add at most 11 each.
        char line[160];
        std::snprintf(line, sizeof line, "Rights of user %d in database %d not rebuilt (%d, %d): none left\n",
                      static_cast<int>(entry.user_id), static_cast<int>(database),
                      static_cast<int>(result_primary(code)), static_cast<int>(result_secondary(code)));
        LogNow(kLogWarning);
        LogString(kLogWarning, line);
    }
    return rebuilt;
}

// A new statement that alters users, memberships or privilege rows has to be added here, as the
// default is false.
bool changes_rights(int statement_code) {
    switch (statement_code) {
        case kStmtDropUser:
        case kStmtAddUserToGroup:
        case kStmtRemoveUserFromGroup:
        case kStmtDropGroup:
        case kStmtGrant:
        case kStmtRevoke: return true;
        default: return false;
    }
}

}  // namespace qx::dd

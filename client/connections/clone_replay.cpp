/*
 * Records the connections and database aliases a clone opens as OPEN statement texts, and joins
 * those texts into one string that opens them again. Each text is stored on its own connection or
 * alias and ends in a semicolon and a blank, so texts can be strung together as they are. A
 * password never enters a text: save_clone_connection puts it in a process-wide list, where
 * kept_clone_password finds it by DBMS and user name until clone_ended empties the list.
 */
#include "client/connections/clone_replay.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "common/memory/small_objects.h"
#include "dal/literals/allocation.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"

namespace qx::client {

namespace {

struct KeptPassword {
    char dbms[kObjectNameSize];
    char user[kObjectNameSize];
    char password[kObjectNameSize];
};

std::vector<KeptPassword>& kept() {
    static std::vector<KeptPassword> list;
    return list;
}

// A quoted DAL string, inner quotes doubled.
void quoted(std::string& out, const char* text) {
    // Doubling keeps an inner quote from ending the string: O'Neil becomes 'O''Neil'. The text
    // must not be null.
    out += '\'';
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\'') out += '\'';
        out += *c;
    }
    out += '\'';
}

}  // namespace

bool save_clone_connection(DbmsConnection* c, const char* user, const char* password,
                           const char* options) {
    // The DBMS name is quoted: a name that is no identifier reads back the same.
    std::string text = "OPEN ";
    quoted(text, c->name);
    text += " DBMS USER ";
    quoted(text, user);
    if (options != nullptr && options[0] != '\0') {
        text += " OPTION ";
        quoted(text, options);
    }
    text += "; ";
    char* saved = static_cast<char*>(alloc_memory(text.size() + 1));
    // The old text is freed only after the new one is allocated, so running out of memory leaves
    // the previous text in place.
    if (saved == nullptr) return false;
    std::memcpy(saved, text.c_str(), text.size() + 1);
    free_memory(c->saved_open_text);
    c->saved_open_text = saved;
    // A null password still counts as success, with the text saved and nothing kept; an empty one
    // is kept like any other.
    if (password == nullptr) return true;
    KeptPassword k{};
    std::snprintf(k.dbms, sizeof k.dbms, "%s", c->name);
    std::snprintf(k.user, sizeof k.user, "%s", user);
    std::snprintf(k.password, sizeof k.password, "%s", password);
    kept().push_back(k);
    // The local copy is overwritten because the list now has its own.
    explicit_bzero(&k, sizeof k);
    return true;
}

bool save_clone_alias(DatabaseAlias* alias, const char* dbms, bool alias_given, const char* location,
                      const char* user) {
    std::string text = "OPEN ";
    quoted(text, dbms);
    text += " DATABASE ";
    quoted(text, alias->database_name);
    if (alias_given) {
        text += " ALIAS ";
        text += alias->alias;
    }
    if (location != nullptr) {
        text += " IN LOCATION ";
        quoted(text, location);
    }
    if (user != nullptr) {
        text += " USER ";
        quoted(text, user);
    }
    text += "; ";
    char* saved = static_cast<char*>(alloc_memory(text.size() + 1));
    if (saved == nullptr) return false;
    std::memcpy(saved, text.c_str(), text.size() + 1);
    free_memory(alias->open_text);
    alias->open_text = saved;
    return true;
}

bool kept_clone_password(const char* dbms, const char* user, char* password, size_t size) {
    for (const KeptPassword& k : kept()) {
        // Both names must match under objname_cmp; the first match in order of saving is taken.
        if (objname_cmp(k.dbms, dbms) != 0 || objname_cmp(k.user, user) != 0) continue;
        std::snprintf(password, size, "%s", k.password);
        return true;
    }
    return false;
}

char* connection_replay_texts(DalProcess* clone) {
    // The list runs newest first, so inserting at the front turns it round to the order of
    // opening. With C, B, A in the list and B current, the order becomes A, C, B. Opening the
    // current one last makes it current again.
    std::vector<const DbmsConnection*> order;
    for (const DbmsConnection* c = clone != nullptr ? clone->connections : nullptr; c != nullptr; c = c->next)
        if (c != clone->current_connection) order.insert(order.begin(), c);
    if (clone != nullptr && clone->current_connection != nullptr) order.push_back(clone->current_connection);
    std::string text;
    for (const DbmsConnection* c : order)
        if (c->saved_open_text != nullptr) text += c->saved_open_text;
    // Aliases: the list is newest first; the default is opened last, so it is the
    // default again.
    std::vector<const DatabaseAlias*> aliases;
    for (const DatabaseAlias* a = clone != nullptr ? clone->aliases : nullptr; a != nullptr; a = a->next)
        if (a != clone->default_alias) aliases.insert(aliases.begin(), a);
    if (clone != nullptr && clone->default_alias != nullptr) aliases.push_back(clone->default_alias);
    // Aliases follow the connections because their texts name a DBMS that must be open by then. An
    // entry without a saved text is skipped.
    for (const DatabaseAlias* a : aliases)
        if (a->open_text != nullptr) text += a->open_text;
    // With no clone or nothing saved the result is an empty string; null means only that memory
    // ran out.
    char* out = static_cast<char*>(zallocate(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void clone_ended() {
    // Overwritten first, since clear() drops the entries without erasing their bytes.
    for (KeptPassword& k : kept()) explicit_bzero(&k, sizeof k);
    kept().clear();
}

}  // namespace qx::client

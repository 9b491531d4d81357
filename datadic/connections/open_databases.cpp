/*
 * Installs, shares, replaces and closes the dictionary blocks behind open databases. An answer
 * becomes a block in a slot, an entry ties one user to that slot, and the connection's list ties
 * the connection to the entry, so closing walks the same chain backwards. Three counts keep this
 * in step: opens per list item, connections per entry and entries per block. Slots keep their
 * holder for as long as they are occupied, so a new block is swapped in behind the same pointer,
 * and the record pointers copied into slot and entries must then be renewed. Installing does its
 * failing steps first and changes shared state afterwards.
 */
#include "datadic/connections/open_databases.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/base/byte_order.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/dictionary_load.h"

namespace qx::dd {

namespace {

constexpr uint32_t kAllPrivileges = 0xFFFFFFFF;
constexpr int32_t kSystemUserId = 1;

// The count of entries using a block is stored inside the block, not in its holder. It is
// therefore lost with the old block unless it is copied, as replace_block does.
int16_t block_use_count(const MemoryDictionary* d) {
    return static_cast<int16_t>(dic_u16(d, dic::kUseCount));
}
void set_block_use_count(MemoryDictionary* d, int16_t count) {
    dic_set_u16(d, dic::kUseCount, static_cast<uint16_t>(count));
}

}  // namespace

// Gives back the system tables and sequences while the block is still there, since both calls work
// from the dictionary, and only then frees its memory. The holder itself is left to the caller, so
// this also suits a holder on the stack, such as `built` in dd_open_database.
void free_dictionary(MemoryDictionary* d) {
    if (d == nullptr) return;
    if (d->block != nullptr) {
        dd_release_system_tables(d);
        dd_free_cseq(d);
    }
    // The active dictionary must not go on naming one whose block is about to be freed.
    if (activ_dic == d) activ_dic = nullptr;
    dic_free(d);
}

namespace {

// For holders that came from dic_memory_alloc: contents first, then the holder.
void free_holder(MemoryDictionary* d) {
    free_dictionary(d);
    dic_memory_free(d);
}

// Who opens, with which rights: from the answer's header on a client and on a data-
// server connection that works for one, the system user with every command privilege
// on the data server's own work.
struct Opener {
    char user_name[64] = {};
    int32_t user_id = 0;
    uint32_t privileges = 0;
    uint32_t abort_time = 0;
};

// `header`: the block whose answer header the data server filled for this user.
Opener opener_of(const DictionaryConnection* c, const uint8_t* header) {
    Opener o;
    if (c->network_connection == 0 && !c->client_rights) {
        std::strncpy(o.user_name, "System", sizeof o.user_name - 1);
        o.user_id = kSystemUserId;
        o.privileges = kAllPrivileges;
        return o;
    }
    // The target is zeroed and the last byte of the copied field is forced to 0, so a name that
    // fills the whole field loses its final byte but stays terminated.
    std::memcpy(o.user_name, header + dic::kHeaderUserName, kNameSize);
    o.user_name[kNameSize - 1] = 0;
    o.user_id = static_cast<int32_t>(load_le32(header + dic::kHeaderUserId));
    o.privileges = load_le32(header + dic::kHeaderPrivileges);
    o.abort_time = load_le32(header + dic::kHeaderAbortTime);
    return o;
}

// Run before anything is installed, so that appending the item at the end of dd_create_memory_DB
// cannot fail. The pointer and capacity change only once the memory is there; a failed call leaves
// both as they were.
bool make_list_room(DictionaryConnection* c) {
    if (c->database_count < c->database_capacity) return true;
    size_t capacity = size_t{c->database_capacity} + kDatabaseListGrowth;
    // The capacity is kept in 16 bits; a larger value would wrap when it is stored below.
    if (capacity > UINT16_MAX) return false;
    auto* list = static_cast<DatabaseListItem*>(
        dic_memory_realloc(c->databases, sizeof(DatabaseListItem) * capacity));
    if (list == nullptr) return false;
    // Only the added tail is constructed; the items before it were carried over by the
    // reallocation.
    for (size_t i = c->database_capacity; i < capacity; ++i) new (&list[i]) DatabaseListItem{};
    c->databases = list;
    c->database_capacity = static_cast<uint16_t>(capacity);
    return true;
}

// Returns the slot of the database, else the first free slot, else null. A caller that wants only
// an existing slot must therefore compare database_id itself, as dd_reload_database does.
DataServerSlot* find_slot(DataServerElement* element, int32_t database_id) {
    DictionaryConnections& g = dd_connections();
    DataServerSlot* free_slot = nullptr;
    int seen = 0;
    for (int i = 0; i < g.max_open_databases; ++i) {
        DataServerSlot& slot = element->slots[i];
        if (slot.database_id == 0) {
            if (free_slot == nullptr) free_slot = &slot;
            continue;
        }
        if (slot.database_id == database_id) return &slot;
        // Once as many occupied slots were seen as the element uses, no match can follow. With
        // used 2 and slots A, free, B, a search for C stops at B and returns the second slot.
        // Without a free slot noted so far the search has to go on.
        if (++seen >= element->used && free_slot != nullptr) break;
    }
    return free_slot;
}

// An entry is identified by slot and user together, so two connections of the same user on one
// slot share an entry, while two users have one each.
OpenDatabaseEntry* entry_of(const DataServerSlot* slot, int32_t user_id) {
    DictionaryConnections& g = dd_connections();
    for (int i = 0; i < g.max_open_databases; ++i) {
        OpenDatabaseEntry& e = g.open_databases[i];
        if (e.user_id != 0 && e.slot == slot && e.user_id == user_id) return &e;
    }
    return nullptr;
}

OpenDatabaseEntry* free_entry() {
    DictionaryConnections& g = dd_connections();
    for (int i = 0; i < g.max_open_databases; ++i) {
        if (g.open_databases[i].user_id == 0) return &g.open_databases[i];
    }
    return nullptr;
}

// Counts from 1: the entry at index 0 gives 1, so no entry is ever numbered 0.
uint32_t entry_number(const OpenDatabaseEntry* entry) {
    return static_cast<uint32_t>(entry - dd_connections().open_databases) + 1;
}

// The slot takes `fresh` in place of its block: the holder stays, so whoever keeps it
// keeps a valid dictionary; the entries are re-pointed and the versions raised.
void replace_block(DataServerSlot* slot, MemoryDictionary* fresh) {
    MemoryDictionary* kept = slot->dictionary;
    // Has to come before dic_free: the old count is read from the old block. The entries stay, so
    // their number must be carried over unchanged.
    set_block_use_count(fresh, block_use_count(kept));
    // A new block that brings its own statistics keeps them; otherwise the old area moves over.
    // Clearing the old pointer leaves the area with one owner before the old dictionary is freed.
    if (fresh->stats == nullptr) {
        fresh->stats = kept->stats;
        kept->stats = nullptr;
    }
    if (activ_dic == kept) activ_dic = nullptr;
    dic_free(kept);
    *kept = *fresh;
    // Only the emptied holder goes; its block and statistics now belong to `kept`.
    dic_memory_free(fresh);
    // The record pointer leads into the block, so the old value points at freed memory until it is
    // computed again, here and in each entry of the slot.
    slot->record = kept->block + dic::kRecord;
    DictionaryConnections& g = dd_connections();
    for (int i = 0; i < g.max_open_databases; ++i) {
        OpenDatabaseEntry& e = g.open_databases[i];
        if (e.user_id != 0 && e.slot == slot) e.record = slot->record;
    }
    raise_versions(slot);
}

// A checked, relocated copy of the answer in a holder of its own.
Result32 install_copy(const DictionaryConnection* c, const uint8_t* answer, uint32_t length,
                      bool data_server, MemoryDictionary** out, std::vector<uint8_t>* privileges) {
    // The holder comes from dic_memory_alloc, so it is constructed in place and must be released
    // with dic_memory_free, never with delete.
    auto* holder = static_cast<MemoryDictionary*>(dic_memory_alloc(sizeof(MemoryDictionary)));
    if (holder == nullptr) return kDictionaryBlockNoMemory;
    new (holder) MemoryDictionary{};
    InstallKind kind = data_server ? InstallKind::DataServer : InstallKind::Remote;
    // A connection without a network uses format 1, whatever its format field says; others use the
    // format taken at login.
    int format = c->network_connection == 0 ? 1 : c->format;
    ResultCode code = install_memory_dictionary(answer, length, format, kind, holder, privileges);
    if (code != kOk) {
        dic_memory_free(holder);
        return code;
    }
    *out = holder;
    return kOk;
}

}  // namespace

Result32 dd_create_memory_DB(DictionaryConnection* connection, const char* database_name,
                             const uint8_t* answer, uint32_t length,
                             MemoryDictionary** installed) {
    DictionaryConnections& g = dd_connections();
    DictionaryConnection* c = connection;
    *installed = nullptr;
    // Each entry in use counts once in open_count. Refusing here guarantees that free_entry finds
    // one further down, where a failure would leave a half-made install.
    if (g.open_count >= g.max_open_databases) return kOpenDatabasesExhausted;
    if (!make_list_room(c)) return kDictionaryBlockNoMemory;
    // The database id is read straight from the answer before the full check of
    // install_memory_dictionary, so an answer without room for header and record is turned away
    // first.
    if (length < dic::kRecord + dic::kRecordSize) return kBadServerReply;

    // A "mem" client shares the slot's block when the data server has installed one.
    DataServerSlot* slot = nullptr;
    MemoryDictionary* fresh = nullptr;
    std::vector<uint8_t> privileges;
    if (is_mem_connection(c) || c->client_rights) {
        slot = find_slot(c->element, static_cast<int32_t>(load_le32(answer + dic::kHeaderDatabaseId)));
        // A free slot means the database is not installed yet; the answer is then installed as a
        // copy like any other.
        if (slot != nullptr && slot->database_id == 0) slot = nullptr;
        // The shared block is the slot's; the list is this answer's own.
        if (slot != nullptr && received_privileges(answer, length, 1, &privileges) != kOk) return kBadServerReply;
    }
    if (slot == nullptr) {
        bool data_server = c->network_connection == 0 || is_mem_connection(c);
        Result32 result = install_copy(c, answer, length, data_server, &fresh, &privileges);
        if (result != kOk) return result;
        // Looked up again by the id in the checked copy. An occupied slot gets its block replaced,
        // a free one is filled, and null means that all slots hold other databases.
        slot = find_slot(c->element, static_cast<int32_t>(dic_u32(fresh, dic::kHeaderDatabaseId)));
        if (slot == nullptr) {
            free_holder(fresh);
            return kTooManyOpenDatabases;
        }
    }
    uint8_t* list = nullptr;
    // The list is copied to memory of its own before slot or entry is touched, so running out of
    // memory here only has to drop the copy.
    if (!privileges.empty()) {
        list = static_cast<uint8_t*>(dic_memory_alloc(privileges.size()));
        if (list == nullptr) {
            free_holder(fresh);
            return kDictionaryBlockNoMemory;
        }
        std::memcpy(list, privileges.data(), privileges.size());
    }

    // A sharing client reads its opener from its own answer, because the header of the shared
    // block need not be about this user.
    const Opener opener = opener_of(c, fresh != nullptr ? fresh->block : answer);
    if (opener.user_id == 0) {  // 0 marks a free entry: an answer must name its user
        dic_memory_free(list);
        free_holder(fresh);
        return kBadServerReply;
    }
    // Three cases: a copy over an occupied slot swaps the block, a copy for a free slot fills it,
    // and without a copy the slot is shared as it is.
    if (fresh != nullptr && slot->database_id != 0) {
        replace_block(slot, fresh);
    } else if (fresh != nullptr) {
        // Starts at 0 whatever the answer carried; making the entry below raises it to 1.
        set_block_use_count(fresh, 0);
        ++c->element->used;
        slot->database_id = static_cast<int32_t>(dic_u32(fresh, dic::kHeaderDatabaseId));
        std::memset(slot->name, 0, kNameSize);
        if (database_name != nullptr) std::strncpy(slot->name, database_name, kNameSize - 1);
        slot->dictionary = fresh;
        slot->record = fresh->block + dic::kRecord;
    }
    // A slot installed without the name (a patch) takes it from the first open that has it.
    if (database_name != nullptr && slot->name[0] == '\0') std::strncpy(slot->name, database_name, kNameSize - 1);
    MemoryDictionary* d = slot->dictionary;

    OpenDatabaseEntry* entry = entry_of(slot, opener.user_id);
    // The same user opening again gets the rights of the latest answer. The old list is freed
    // before its pointer is overwritten, and the block's use count stays, as no entry was added.
    if (entry != nullptr) {
        raise_definition_stamp();  // dictionary_block.h invariant 5
        dic_memory_free(entry->privilege_list);
        entry->privilege_list = list;
        entry->privilege_length = static_cast<uint32_t>(privileges.size());
        entry->privileges = opener.privileges;
        entry->abort_time = opener.abort_time;
    } else {
        // Cannot be null: open_count was below the limit on entry, and free entries are those with
        // user_id 0.
        entry = free_entry();
        ++g.open_count;
        *entry = OpenDatabaseEntry{};
        std::memcpy(entry->user_name, opener.user_name, sizeof entry->user_name);
        entry->user_id = opener.user_id;
        entry->slot = slot;
        entry->record = slot->record;
        entry->privileges = opener.privileges;
        entry->abort_time = opener.abort_time;
        entry->privilege_list = list;
        entry->privilege_length = static_cast<uint32_t>(privileges.size());
        set_block_use_count(d, static_cast<int16_t>(block_use_count(d) + 1));
    }
    // The block has one such field for all its users, so it names the entry of the latest open.
    dic_set_u32(d, dic::kHeaderOpenEntry, entry_number(entry));
    *installed = d;
    // A repeated open on one connection raises only the item's count. If one user opens a database
    // twice on connection A and once on B, the items count 2 and 1, the entry 2 and the block 1.
    for (uint16_t i = 0; i < c->database_count; ++i) {
        if (c->databases[i].entry == entry) {
            ++c->databases[i].use_count;
            return kOk;
        }
    }
    c->databases[c->database_count++] = DatabaseListItem{1, entry};
    ++entry->use_count;
    return kOk;
}

// Undoes an open level by level and stops at the first count that stays above 0: item, entry,
// block. Only the last close of the last entry frees the block and its slot.
ResultCode dd_close_database(DictionaryConnection* connection, int32_t database_id) {
    DictionaryConnection* c = connection;
    DatabaseListItem* item = find_database_item(c, database_id);
    if (item == nullptr) return kUnknownDatabase;
    if (--item->use_count > 0) return kOk;
    // Taken out before the move below, which overwrites the item.
    OpenDatabaseEntry* entry = item->entry;
    size_t at = static_cast<size_t>(item - c->databases);
    // Closes the gap and keeps the order: with 4 items and the second one leaving, at is 1 and 2
    // items move down.
    std::memmove(item, item + 1, sizeof(DatabaseListItem) * (c->database_count - at - 1));
    --c->database_count;
    if (--entry->use_count > 0) return kOk;

    DictionaryConnections& g = dd_connections();
    DataServerSlot* slot = entry->slot;
    dic_memory_free(entry->privilege_list);
    // Resetting the entry sets user_id to 0, which is what marks it free, so open_count must fall
    // with it. The slot was read beforehand.
    --g.open_count;
    *entry = OpenDatabaseEntry{};
    MemoryDictionary* d = slot->dictionary;
    set_block_use_count(d, static_cast<int16_t>(block_use_count(d) - 1));
    if (block_use_count(d) > 0) return kOk;
    // The holder goes with the block, so a pointer from get_database is valid only while some
    // entry still uses the slot.
    free_holder(d);
    *slot = DataServerSlot{};
    --c->element->used;
    return kOk;
}

// Searches the internal element only. Id 0 never matches, since it marks free slots.
MemoryDictionary* get_database(int32_t database_id) {
    DataServerElement* element = internal_element();
    for (int i = 0; element != nullptr && i < dd_connections().max_open_databases; ++i) {
        const DataServerSlot& slot = element->slots[i];
        if (slot.database_id != 0 && slot.database_id == database_id) return slot.dictionary;
    }
    return nullptr;
}

Result32 get_memory_dictionary(uint8_t** answer, uint32_t* length, const char* name,
                               int32_t database_id, MemoryDictionary* built) {
    (void)name;
    *answer = nullptr;
    *length = 0;
    *built = MemoryDictionary{};
    // A block already held is the source and *built stays empty; only otherwise are the tables
    // read.
    const MemoryDictionary* d = get_database(database_id);
    if (d == nullptr) {
        Result32 result = dd_build_memory_dictionary(built, database_id);
        if (result != 0) return result;
        d = built;
    }
    size_t size = get_memory_dictionary_size(d, 0);
    auto* bytes = size == 0 ? nullptr : static_cast<uint8_t*>(dic_memory_alloc(size));
    // The qualified name is needed: inside qx::dd the plain one finds this function and hides the
    // one in qx that writes the block. A size of 0 counts as failure too.
    if (bytes == nullptr || qx::get_memory_dictionary(d, nullptr, 0, bytes, size) != kOk) {
        dic_memory_free(bytes);
        // Does nothing when the source was the held block, as *built is then empty.
        free_dictionary(built);
        return kDictionaryNoMemory;
    }
    // Written after composing, because installing finds the slot by the id in this header.
    store_le32(bytes + dic::kHeaderDatabaseId, static_cast<uint32_t>(database_id));
    *answer = bytes;
    *length = static_cast<uint32_t>(size);
    return kOk;
}

Result32 dd_open_database(DictionaryConnection* connection, const char* name,
                          int32_t database_id) {
    uint8_t* answer = nullptr;
    uint32_t length = 0;
    MemoryDictionary built;
    Result32 result = get_memory_dictionary(&answer, &length, name, database_id, &built);
    if (result != kOk) return result;
    // The data server's own work opens as the system user with every right.
    std::memset(answer + dic::kHeaderUserName, 0, kNameSize);
    std::strncpy(reinterpret_cast<char*>(answer + dic::kHeaderUserName), "System", kNameSize - 1);
    // The id must not be 0, or dd_create_memory_DB would refuse the answer. The header is what
    // opener_of reads when the connection works for a client.
    store_le32(answer + dic::kHeaderUserId, static_cast<uint32_t>(kSystemUserId));
    store_le32(answer + dic::kHeaderPrivileges, kAllPrivileges);
    dd_connections().current_connection = connection;
    MemoryDictionary* installed = nullptr;
    result = dd_create_memory_DB(connection, name, answer, length, &installed);
    dic_memory_free(answer);
    // Applies only after a fresh load and when the installed block has no statistics yet.
    // Otherwise the loaded ones stay in `built` and go with it below.
    if (result == kOk && built.block != nullptr && installed->stats == nullptr) {
        // The fresh load's statistics and sequences now belong to the installed copy.
        installed->stats = built.stats;
        built.stats = nullptr;
        dic_free(&built);
    }
    if (result == kOk) dd_hand_over_cseq(&built, installed);
    free_dictionary(&built);
    return result;
}

Result32 dd_reload_database(int32_t database_id) {
    DataServerElement* element = internal_element();
    DataServerSlot* slot = element != nullptr ? find_slot(element, database_id) : nullptr;
    // find_slot may have returned a free slot, which means that there is nothing to reload.
    if (slot == nullptr || slot->database_id != database_id) return kOk;
    uint8_t* answer = nullptr;
    uint32_t length = 0;
    MemoryDictionary built;
    // Never composed from the slot's block: that is the one being replaced.
    Result32 result = dd_build_memory_dictionary(&built, database_id);
    if (result != kOk) return result;
    const size_t size = get_memory_dictionary_size(&built, 0);
    // The install takes a 32-bit length, so a larger block is treated like one that could not be
    // allocated.
    answer = size == 0 || size > UINT32_MAX ? nullptr : static_cast<uint8_t*>(dic_memory_alloc(size));
    if (answer == nullptr || qx::get_memory_dictionary(&built, nullptr, 0, answer, size) != kOk) {
        dic_memory_free(answer);
        free_dictionary(&built);
        return kDictionaryNoMemory;
    }
    length = static_cast<uint32_t>(size);
    store_le32(answer + dic::kHeaderDatabaseId, static_cast<uint32_t>(database_id));
    auto* fresh = static_cast<MemoryDictionary*>(dic_memory_alloc(sizeof(MemoryDictionary)));
    std::vector<uint8_t> privileges;
    ResultCode code = kDictionaryBlockNoMemory;
    // The new block is completed in a holder of its own, so each failure up to here leaves the
    // slot untouched.
    if (fresh != nullptr) {
        new (fresh) MemoryDictionary{};
        code = install_memory_dictionary(answer, length, 1, InstallKind::DataServer, fresh, &privileges);
    }
    dic_memory_free(answer);
    if (code != kOk) {
        dic_memory_free(fresh);
        free_dictionary(&built);
        return code;
    }
    // The fresh load's statistics and sequences go with the new block; the old block's
    // go with it (its system tables' uses given back).
    MemoryDictionary* kept = slot->dictionary;
    // replace_block frees the old block with dic_free alone, so what free_dictionary would give
    // back first is given back here. It waits until nothing can fail any more, because the old
    // block must stay usable on an error.
    dd_release_system_tables(kept);
    dd_free_cseq(kept);
    // When the load brought statistics, fresh->stats is set and replace_block leaves the old area
    // to be freed with the old block.
    dic_memory_free(fresh->stats);
    fresh->stats = built.stats;
    built.stats = nullptr;
    dic_free(&built);
    replace_block(slot, fresh);
    return kOk;
}

// Slots are matched by holder, which stays the same when its block moves; only the record pointers
// into the block are stale.
void on_dictionary_moved(MemoryDictionary* dictionary) {
    DictionaryConnections& g = dd_connections();
    for (DataServerElement* e = g.dataservers; e != nullptr; e = e->next) {
        for (int i = 0; i < g.max_open_databases; ++i) {
            DataServerSlot& slot = e->slots[i];
            if (slot.database_id == 0 || slot.dictionary != dictionary) continue;
            slot.record = dictionary->block + dic::kRecord;
            for (int k = 0; k < g.max_open_databases; ++k) {
                OpenDatabaseEntry& entry = g.open_databases[k];
                if (entry.user_id != 0 && entry.slot == &slot) entry.record = slot.record;
            }
            raise_versions(&slot);
        }
    }
}

}  // namespace qx::dd

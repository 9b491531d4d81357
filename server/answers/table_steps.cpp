/*
 * Carries a process's statement through three steps: work out which tables it touches, open them,
 * and lock them. The first step builds a chain of table sets on the process, and the later two
 * walk that chain in the same order, recording on each entry's flags what is already done. The
 * state advances at the end of a step even when it failed, and the failure is kept in the
 * process's error field, which makes the following steps skip their work. Opening and locking may
 * instead return kWaitAndRetry, which leaves the state alone so that the same step is entered
 * again.
 */
#include "server/answers/table_steps.h"

#include <algorithm>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "datadic/memory/table_description.h"
#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"
#include "isam/table/isam_table.h"
#include "isam/table/table_format.h"
#include "query/prepare/query_services.h"
#include "query/process/statement_steps.h"
#include "server/answers/cached_tables.h"
#include "server/answers/dictionary_connections.h"
#include "server/core/server_global.h"
#include "server/processes/process_steps.h"
#include "trans/locks/lock_manager.h"
#include "trans/sets/data_set.h"

namespace qx {
namespace {

namespace rf = request_fields;

// Appends to the end of the chain, so sets are opened and locked in the order in which the
// statement added them. A count of 0 is valid and gives a set without an entry array.
QueryTableSet* new_set(ServerProcess* process, int16_t count) {
    auto* set = static_cast<QueryTableSet*>(arena_alloc(&process->arena, sizeof(QueryTableSet)));
    // Arena memory is raw, so the set and its entries are each given their default values before
    // use.
    if (set == nullptr) return nullptr;
    *set = QueryTableSet{};
    if (count > 0) {
        set->entries = static_cast<QueryObject*>(
            arena_alloc(&process->arena, sizeof(QueryObject) * static_cast<size_t>(count)));
        // Returning before the set is linked keeps the chain free of a set whose count has no
        // entries behind it.
        if (set->entries == nullptr) return nullptr;
        std::fill_n(set->entries, count, QueryObject{});
    }
    set->count = count;
    QueryTableSet** at = &process->table_list;
    while (*at != nullptr) at = &(*at)->next;
    *at = set;
    return set;
}

// Tables only: other object kinds have no table description.
ResultCode describe(ServerProcess* process, QueryObject* entry) {
    // The kind is checked first because the dictionary lookup below is made for tables alone;
    // another kind ends the step with kServerNotImplemented.
    if (object_kind(entry->object) != kObjectKindTable) return kServerNotImplemented;
    return process_table_description(process->dictionary_connection, entry->database, entry->object,
                                     &entry->description);
}

// A set holding the request's table, and the system table 17 entry when `serial`.
ResultCode add_request_table(ServerProcess* process, bool serial_check) {
    // The entry is built on the stack because the size of the set, 1 or 2, is known only once the
    // table's description has been read.
    QueryObject table{};
    ResultCode code = request_table(process, &table);
    if (code != 0) return code;
    code = describe(process, &table);
    if (code != 0) return code;
    bool serial = serial_check && dd::dictionary_serial_default(table.description);
    QueryTableSet* set = new_set(process, serial ? 2 : 1);
    if (set == nullptr) return kServerNoMemory;
    // Both the database and the object must match; the flag lets get_table_handles accept
    // kVirtualTableOperation for this entry.
    if (process_statement_code(process) == kStmtDelete && table.database == kSystemDatabase &&
        object_id(table.object) == kSystemTable27) {
        table.flags |= kObjectMayBeVirtual;
    }
    set->entries[0] = table;
    if (!serial) return 0;
    QueryObject& system = set->entries[1];
    system.database = table.database;
    system.object = object_word(kSystemTable17, kObjectKindTable);
    system.lock_modes = table.lock_modes;
    // Index 1 is the system table's place behind the request's table. A first_lock of 0 means no
    // such entry, since get_table_locks tests for a value above 0.
    set->first_lock = 1;
    return describe(process, &system);
}

// Runs the query's table collection twice: first without an array, to learn the count, then into a
// set of that size, which also receives the selection. With three query tables and the system
// table the set has four entries, the system table at index 3.
ResultCode add_query_tables(ServerProcess* process, bool system_table) {
    int16_t count = 0;
    Selection* top = nullptr;
    ResultCode code = query_statement_tables(process, nullptr, 0, &count, &top);
    if (code != 0) return code;
    int16_t extra = system_table ? 1 : 0;
    QueryTableSet* set = new_set(process, static_cast<int16_t>(count + extra));
    if (set == nullptr) return kServerNoMemory;
    code = query_statement_tables(process, set->entries, count, &count, &set->selection);
    if (code != 0) return code;
    for (int16_t i = 0; i < count; ++i) {
        // Each table named by a query may turn out to be virtual, so a kVirtualTableOperation on
        // opening is accepted for it.
        set->entries[i].flags |= kObjectMayBeVirtual;
        code = describe(process, &set->entries[i]);
        if (code != 0) return code;
    }
    if (!system_table) return 0;
    QueryObject& system = set->entries[count];
    // The system table takes its database and lock modes from the first query table. Without one
    // the modes are 0, so get_locks requests no lock for it, and first_lock stays at 0, its value
    // for none.
    system.database = count > 0 ? set->entries[0].database : 0;
    system.object = object_word(kSystemTable17, kObjectKindTable);
    system.lock_modes = count > 0 ? set->entries[0].lock_modes : 0;
    set->first_lock = count;
    return describe(process, &system);
}

// Chooses the sets by statement code. Insert, update and delete put the changed table in a set of
// its own, ahead of the set for the query's tables, so it is opened and locked before them.
ResultCode collect(ServerProcess* process) {
    const uint8_t* request = process_request(process);
    ResultCode code = 0;
    switch (process_statement_code(process)) {
        case kStmtCreateIndex:
            code = add_request_table(process, false);
            // Creating an index makes two sets with one entry each for the same table, so the
            // table is opened and locked through two separate entries.
            return code != 0 ? code : add_request_table(process, false);
        case kStmtDropIndex:
            return add_request_table(process, false);
        case kStmtSelect:
            return add_query_tables(process, load_le32(request + rf::kFirstWord) == 1);
        case kStmtDeselect:
            return 0;
        case kStmtUpdate:
            code = add_request_table(process, false);
            // The query's tables are added only when the field is 0. The tests differ by
            // statement: delete also continues on 0, but insert continues on 1.
            if (code != 0 || load_le16(request + rf::kUpdateNoQuery) != 0) return code;
            return add_query_tables(process, false);
        case kStmtDelete:
            code = add_request_table(process, false);
            if (code != 0 || load_le16(request + rf::kInsertFromQuery) != 0) return code;
            return add_query_tables(process, false);
        case kStmtInsert:
            // Insert is the one statement that asks for the serial check, which may add system
            // table 17 to the set of the request's table.
            code = add_request_table(process, true);
            if (code != 0 || load_le16(request + rf::kInsertFromQuery) != 1) return code;
            return add_query_tables(process, false);
        default:
            return kServerNotImplemented;
    }
}

// For these statements get_locks marks the table as altered once its locks are held.
bool alters_table(uint8_t code) {
    return code == kStmtReorgTable || code == kStmtCreateIndex || code == kStmtDropIndex;
}

// The cursor handle itself travels in the pointer argument; there is no object behind it to
// dereference or free.
void* wake_data(const ServerProcess* process) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(process->cursor_handle));
}

}  // namespace

// A process that already carries an error collects nothing and returns 0, but still moves on to
// the open step.
ResultCode get_table_objects(ServerProcess* process) {
    ResultCode code = process->error != 0 ? 0 : collect(process);
    process->state = kStateOpenTables;
    if (code != 0) process->error = static_cast<uint16_t>(code);
    return code;
}

// Takes the expected row length and column count from the entry's dictionary description.
ResultCode correct_record_size(QueryObject* entry) {
    return correct_record_size_to(entry, dd::dictionary_row_length(entry->description),
                                  dd::dictionary_column_count(entry->description));
}

ResultCode correct_record_size_to(QueryObject* entry, int32_t size, int32_t columns) {
    auto* table = static_cast<IsamTable*>(entry->table);
    // An entry without an open table, such as a virtual one, has no data file to correct, so it
    // passes with 0.
    if (table == nullptr || size <= 0 || size == table->record_length) return 0;
    BlockFile* file = table->data_file;
    const FileDescriptorBlock* fdb = rm_get_fdp(file->set_id);
    ProtocolFormat(kLogWarning, " WARNING: Record size corrected in data file '%s'\n",
                   fdb != nullptr ? fdb->name : "");
    // Either limit is enough: 120 bytes in 5 columns sets the flag, while exactly 100 bytes in 20
    // columns does not.
    const bool wide = size > kWideRecordSize || columns > kWideColumnCount;
    uint8_t header[blkfmt::kHeaderSize];
    ResultCode code = BLKhdrd(file, header);
    if (code != 0) return code;
    // The header is read, changed in two fields and written back whole, which keeps its other
    // fields. The length held in memory changes only after the write succeeded, so a failed write
    // leaves the difference to be found again.
    store_le16(header + tblfmt::kDataRecordLength, static_cast<uint16_t>(size));
    store_le16(header + tblfmt::kDataCompressed, wide ? tblfmt::kCompressedFlag : 0);
    code = BLKhdwr(file, header);
    if (code != 0) return code;
    table->record_length = static_cast<uint16_t>(size);
    return BLKhdupd(file);
}

// Can be entered again after a wait: entries already marked kObjectOpen are passed over, so only
// the remaining ones are opened.
ResultCode get_table_handles(ServerProcess* process) {
    ResultCode code = 0;
    for (QueryTableSet* set = process->table_list; set != nullptr && code == 0 && process->error == 0;
         set = set->next) {
        for (int16_t i = 0; i < set->count && code == 0; ++i) {
            QueryObject& entry = set->entries[i];
            if (entry.flags & kObjectOpen) continue;
            code = open_entry_table(process, &entry);
            if (code == kVirtualTableOperation && (entry.flags & kObjectMayBeVirtual)) code = 0;
            // A table in use does not fail the step. The entry is marked, and get_locks reloads
            // its indexes once the locks are granted.
            if (code == kObjectInUse) {
                entry.flags |= kObjectAltered;
                code = 0;
            }
            if (code == 0) code = correct_record_size(&entry);
            if (code == 0) entry.flags |= kObjectOpen;
        }
    }
    // Neither state nor error is touched here, so the next turn repeats this step.
    if (code == kWaitAndRetry) return code;
    process->state = kStatePrepProcess;
    if (code != 0) process->error = static_cast<uint16_t>(code);
    return code;
}

// Takes up to two locks for one entry, a mode of 0 meaning that none is wanted. After a wait the
// function runs again from the top and repeats the first request, which then counts as covered.
ResultCode get_locks(ServerProcess* process, QueryObject* entry) {
    // A granted or covered request (1) counts as 0. The data file is locked before the
    // index file, as everywhere else: the index file's lock ends with the statement
    // while the data file's stays to the commit, so a session asking again for an
    // index file never holds the data file another session waits for.
    ResultCode code = 0;
    if (object_lock_mode(entry->lock_modes) != 0) {
        code = result_primary(sql_lock_set(process->transaction, entry->object_set_id,
                                           static_cast<SetLockMode>(object_lock_mode(entry->lock_modes)),
                                           wake_data(process), server_process_signal));
        if (code > 0) code = 0;
    }
    if (code == 0 && set_lock_mode(entry->lock_modes) != 0) {
        // The second lock belongs to the separate lock transaction if the process has one,
        // otherwise to its own transaction.
        uint32_t holder = process->lock_transaction != kNoTransaction ? process->lock_transaction
                                                                      : process->transaction;
        code = result_primary(sql_lock_set(holder, entry->set_id,
                                           static_cast<SetLockMode>(set_lock_mode(entry->lock_modes)),
                                           wake_data(process), server_process_signal));
        if (code > 0) code = 0;
    }
    // Reloading waits until both requests have succeeded. Clearing the flag keeps a later call
    // from reloading again.
    if (code == 0 && (entry->flags & kObjectAltered)) {
        set_entry_table_altered(entry, 0);
        code = reload_entry_indexes(entry);
        entry->flags &= static_cast<uint8_t>(~kObjectAltered);
    }
    if (code == 0 && alters_table(process_statement_code(process)))
        set_entry_table_altered(entry, 1);
    // The waiting mark follows the latest outcome, so a retry that is granted or fails removes it.
    if (code == kWaitAndRetry) {
        entry->flags |= kObjectWaiting;
    } else {
        entry->flags &= static_cast<uint8_t>(~kObjectWaiting);
    }
    return code;
}

// Locks set by set and stops at the first code other than 0. After a wait it starts again at the
// first set, relying on get_locks to accept locks already held.
ResultCode get_table_locks(ServerProcess* process) {
    ResultCode code = 0;
    bool first_lock_first = !(process->flags & kProcRowLocking) &&
                            server_global.table_lock_switch == 0;
    for (QueryTableSet* set = process->table_list; set != nullptr && code == 0 && process->error == 0;
         set = set->next) {
        // The first-lock entry is locked only here, never in the loop below.
        int16_t first = set->first_lock > 0 ? set->first_lock : -1;
        // When the condition is false the first-lock entry gets no lock at all, because the loop
        // below passes it over in either case.
        if (first >= 0 && first_lock_first) code = get_locks(process, &set->entries[first]);
        for (int16_t i = 0; i < set->count && code == 0; ++i) {
            if (i != first) code = get_locks(process, &set->entries[i]);
        }
    }
    if (code == kWaitAndRetry) return code;
    process->state = kStateDoProcess;
    if (code != 0) process->error = static_cast<uint16_t>(code);
    return code;
}

}  // namespace qx

/*
 * Chooses lock modes for a statement's tables from one shared PreparedStatement and the
 * QueryObject array kept by the relation preparation. Both must be set before a lock is raised:
 * the statement tells whether rows are modified, and entry 0 of the array names the modified
 * table. Raising combines that minimum with the mode already in the lock byte and writes back only
 * the three bits concerned.
 */
#include "query/prepare/statement_locks.h"

#include <algorithm>

#include "common/base/statement_codes.h"
#include "query/prepare/relation_prep.h"
#include "query/process/server_process.h"

namespace qx {

namespace {

PreparedStatement g_statement{};

bool modifies_rows(const PreparedStatement& s) {
    return s.code == kStmtUpdate || s.code == kStmtDelete ||
           (s.code == kStmtSelect && s.select_for_update);
}

// Tables are matched by database and id, not by index, so a second use of the modified table in
// the same query, as in a self-join, also counts as modified.
bool is_modified_table(int16_t object_index) {
    const QueryObject* objects = query_object_array();
    if (objects == nullptr || object_index < 0) return false;
    const QueryObject& o = objects[object_index];
    return o.database == objects[0].database && object_id(o.object) == object_id(objects[0].object);
}

QueryObject* object_at(int16_t object_index) {
    QueryObject* objects = query_object_array();
    if (objects == nullptr || object_index < 0 || object_index >= query_object_count()) return nullptr;
    return &objects[object_index];
}

}  // namespace

void set_prepared_statement(const PreparedStatement& statement) {
    g_statement = statement;
}

const PreparedStatement& prepared_statement() {
    return g_statement;
}

uint8_t needed_set_lock(int16_t object_index, uint8_t mode) {
    const uint8_t minimum =
        modifies_rows(g_statement) && is_modified_table(object_index) ? kExclusiveLock : kSharedLock;
    // In a plain SELECT, mode 0 becomes 3 and mode 5 stays 5; for the modified table of an UPDATE,
    // mode 3 becomes 5.
    return std::max(mode, minimum);
}

void raise_first_lock(int16_t object_index) {
    QueryObject* o = object_at(object_index);
    if (o == nullptr) return;
    const uint8_t mode = needed_set_lock(object_index, object_lock_mode(o->lock_modes));
    o->lock_modes = static_cast<uint8_t>((o->lock_modes & ~0x07) | mode);
}

void raise_second_lock(int16_t object_index) {
    QueryObject* o = object_at(object_index);
    if (o == nullptr) return;
    const uint8_t mode = needed_set_lock(object_index, set_lock_mode(o->lock_modes));
    // The first mode and the remaining bits are kept: for the modified table of a DELETE, 0x33
    // becomes 0x53.
    o->lock_modes = static_cast<uint8_t>((o->lock_modes & ~0x70) | (mode << 4));
}

bool prepared_with_row_locks() {
    return g_statement.process != nullptr && (g_statement.process->flags & kProcRowLocking) != 0;
}

bool prepared_in_own_transaction() {
    return g_statement.process != nullptr &&
           (g_statement.process->flags & kProcOwnTransaction) != 0;
}

}  // namespace qx

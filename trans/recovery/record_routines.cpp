/*
 * Forwards each undo, redo and removal call to a registered function or, where none is set, to the
 * real routine in qx, passing arguments and result through unchanged. The choice is made anew at
 * each call from one table shared by all the forwarders, so a registration takes effect from the
 * next call on. Undo and redo of the same record kind are chosen separately, so a fake and a real
 * routine can work side by side.
 */
#include "trans/recovery/record_routines.h"

#include "common/base/result_code.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/pending_removals.h"
#include "trans/undo/undo_redo.h"

namespace qx {

namespace {

// Starts with every member null. A forwarder reads its member twice, to test it and to call it, so
// the table must not change between the two.
RecordRoutineServices routines{};

}  // namespace

void register_record_routines(const RecordRoutineServices& services) {
    // Replaces the whole table without merging: registering only redo_grow and then only
    // undo_update leaves redo_grow real again.
    routines = services;
}

void unregister_record_routines() {
    // Clears every member; a table registered before the last one does not come back.
    routines = RecordRoutineServices{};
}

namespace records {

int undo_update(DataSet* set, int coding, uint8_t mark_slot, int32_t position, const uint8_t* record,
                int32_t length, int recovery) {
    return routines.undo_update ? routines.undo_update(set, coding, mark_slot, position, record, length, recovery)
                                : qx::undo_update(set, coding, mark_slot, position, record, length, recovery);
}
int redo_update(DataSet* set, int coding, uint8_t mark_slot, int32_t position, const uint8_t* record,
                int32_t length, int recovery) {
    return routines.redo_update ? routines.redo_update(set, coding, mark_slot, position, record, length, recovery)
                                : qx::redo_update(set, coding, mark_slot, position, record, length, recovery);
}
int redo_grow(DataSet* set, const uint8_t* record, int32_t length, int recovery) {
    return routines.redo_grow ? routines.redo_grow(set, record, length, recovery)
                              : qx::redo_grow(set, record, length, recovery);
}
int undo_create(const uint8_t* record, int32_t length, int recovery) {
    // The qx:: is needed: inside records the bare name finds this function, which would call
    // itself without end.
    return routines.undo_create ? routines.undo_create(record, length, recovery) : qx::undo_create(record, length, recovery);
}
int redo_create(const uint8_t* record, int32_t length, int recovery) {
    return routines.redo_create ? routines.redo_create(record, length, recovery) : qx::redo_create(record, length, recovery);
}
int undo_delete(const uint8_t* record, int32_t length, int recovery) {
    return routines.undo_delete ? routines.undo_delete(record, length, recovery) : qx::undo_delete(record, length, recovery);
}
int redo_delete(const uint8_t* record, int32_t length, int recovery) {
    return routines.redo_delete ? routines.redo_delete(record, length, recovery) : qx::redo_delete(record, length, recovery);
}
int undo_rename(const uint8_t* record, int32_t length, int recovery) {
    return routines.undo_rename ? routines.undo_rename(record, length, recovery) : qx::undo_rename(record, length, recovery);
}
int redo_rename(const uint8_t* record, int32_t length, int recovery) {
    return routines.redo_rename ? routines.redo_rename(record, length, recovery) : qx::redo_rename(record, length, recovery);
}
int remove_delete_backups(int reader, int32_t position, int recovery) {
    return routines.remove_delete_backups ? routines.remove_delete_backups(reader, position, recovery)
                                          : qx::remove_delete_backups(reader, position, recovery);
}
int32_t pending_removal(int log_slot) {
    return routines.pending_removal ? routines.pending_removal(log_slot) : lowest_pending_removal(log_slot);
}

}  // namespace records
}  // namespace qx

/*
 * Turns a base relation node into a Selection that reads its table directly. prep_base_relation
 * checks the node, makes the Selection, copies the row layout from the QueryObject and then
 * branches on the access kind, which decides the Selection's kind, its scan and the locks. The row
 * transform is chosen last because it depends on the flags and the compression set before it. The
 * scan helpers work from s->object, so it has to be set before they are called.
 */
#include "query/prepare/base_prep.h"

#include "common/base/codes.h"
#include "isam/table/isam_table.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/query_server_services.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/process/virtual_table_scan.h"
#include "query/select/row_transforms.h"
#include "query/select/table_scan.h"

namespace qx {

namespace {

constexpr uint32_t kCountRowLength = 8;

// Null for a table without a stored file; the callers use that to tell a virtual table from a
// stored one.
const IsamTable* stored_file(const QueryObject* object) {
    return static_cast<const IsamTable*>(object->table);
}

// The registered scan of a table without a stored file; no locks (it has no sets).
ResultCode open_virtual_scan(Selection* s) {
    s->virtual_scan = static_cast<VirtualTableScan*>(proc_alloc(sizeof(VirtualTableScan)));
    if (s->virtual_scan == nullptr) return kServerNoMemory;
    return init_virtual_scan(s->virtual_scan, s->object);
}

// Kind 5 with its block scan, or kind 17 with the registered virtual scan.
ResultCode open_read_all(Selection* s, int16_t index) {
    QueryObject* object = s->object;
    if (stored_file(object) == nullptr) {
        s->kind = kSelVirtualScan;
        return open_virtual_scan(s);
    }
    s->kind = kSelSequentialScan;
    if (!prepared_with_row_locks() && !prepared_in_own_transaction()) raise_second_lock(index);
    raise_first_lock(index);
    auto* scan = static_cast<TableScan*>(proc_alloc(sizeof(TableScan)));
    if (scan == nullptr) return kServerNoMemory;
    open_table_scan(s, scan);
    return 0;
}

// Returns early instead of sharing the full scan's condition: under row locks the first mode is
// dropped here too, while open_read_all still raises it.
void lock_record_access(int16_t index) {
    if (prepared_with_row_locks()) return;
    if (!prepared_in_own_transaction()) raise_second_lock(index);
    raise_first_lock(index);
}

}  // namespace

ResultCode prep_base_relation(RelationNode* node, Selection** out) {
    *out = nullptr;
    auto* base = reinterpret_cast<BaseNode*>(node);
    // Checked before Init_Rel_Support, so an unknown access leaves *out null. It also lets the
    // default case below stand for kAccessCount alone.
    if (base->access < kAccessReadAll || base->access > kAccessCount) return kServerNotImplemented;
    QueryObject* objects = query_object_array();
    // The index must be below the count: with 3 objects, 0 to 2 pass and 3 gives kColumnLinkError.
    if (objects == nullptr || base->object < 0 || base->object >= query_object_count())
        return kColumnLinkError;
    Selection* s = nullptr;
    ResultCode code = Init_Rel_Support(&s);
    if (code != 0) return code;
    *out = s;
    // The Selection is already in *out, so an error from here on returns a code together with a
    // partly prepared Selection.
    QueryObject* object = &objects[base->object];
    s->object = object;
    s->row_buffer = object->row_buffer;
    s->row_length = static_cast<int32_t>(object->row_length);
    s->output_row_length = object->row_length;
    s->relation_id = static_cast<uint16_t>(base->object);
    s->stored_columns = object->stored_columns;
    s->stored_column_count = object->stored_column_count;
    s->description = node->description;
    s->flags = kSelStoredRows;
    if (prepared_statement().positioned) s->flags |= kSelMoveWhole;
    const IsamTable* file = stored_file(object);
    s->stored_compression = file != nullptr && file->compressed != 0 ? 1 : 0;
    switch (base->access) {
        case kAccessReadAll:
            code = open_read_all(s, base->object);
            break;
        case kAccessByRecordId:
            s->kind = kSelRecordAccess;
            lock_record_access(base->object);
            break;
        default:
            s->kind = kSelBaseCount;
            // Replaces the table's lengths copied above, since a count delivers its own 8-byte
            // row; the row buffer stays the object's.
            s->row_length = kCountRowLength;
            s->output_row_length = kCountRowLength;
            if (file == nullptr) {
                // A virtual table has no counters: its rows are counted through its scan.
                code = open_virtual_scan(s);
                break;
            }
            // The committed counters: the locks of a full scan.
            if (!prepared_with_row_locks() && !prepared_in_own_transaction()) raise_second_lock(base->object);
            raise_first_lock(base->object);
            break;
    }
    if (code != 0) return code;
    const ResultDescription* d = node->description;
    // Reads the flags as they stand now. prep_compression chooses again when it later adds
    // kSelCompressOut to this Selection.
    return choose_project_func(s, s->stored_compression != 0, (s->flags & kSelMoveWhole) != 0,
                               (s->flags & kSelCompressOut) != 0,
                               d != nullptr && d->column_count == 0);
}

}  // namespace qx

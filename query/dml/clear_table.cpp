// A DELETE of every row of a table without blob columns: the table's files deleted and
// made again empty, with the same granule, kind, row length and indexes, in the user's
// transaction with restorable deletion, so that its rollback brings the old files back.
#include <cstring>

#include "common/base/codes.h"
#include "common/base/crash_point.h"
#include "common/memory/server_memory.h"
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/table/table_ops.h"
#include "query/dml/dml.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "trans/files/file_descriptor.h"
#include "trans/ops/recoverable_sets.h"

namespace qx {

namespace {

constexpr size_t kCollationSize = 256;

ResultCode isam_failure() {
    uint16_t function = 0;
    ResultCode error = 0;
    IsErrReq(&function, &error);
    return error != 0 ? error : kServerNotImplemented;
}

// The copies of a table's index descriptors as the descriptions that make them again.
struct DescriptionCopy {
    IndexDescription* entries = nullptr;
    int count = 0;

    ~DescriptionCopy() {
        for (int i = 0; i < count; ++i) sql_free(entries[i].collation);
        sql_free(entries);
    }
};

ResultCode copy_collation(const void* collation, void** out) {
    *out = nullptr;
    if (collation == nullptr) return 0;
    *out = sql_malloc(kCollationSize);
    if (*out == nullptr) return kServerNoMemory;
    std::memcpy(*out, collation, kCollationSize);
    return 0;
}

ResultCode copy_descriptions(const IsamTable* table, DescriptionCopy* copy) {
    int entries = 0;
    for (uint16_t i = 0; i < table->index_count; ++i)
        entries += 1 + (table->indexes[i].components != nullptr ? table->indexes[i].column_offset : 0);
    copy->entries = static_cast<IndexDescription*>(sql_malloc(sizeof(IndexDescription) * (entries + 1)));
    if (copy->entries == nullptr) return kServerNoMemory;
    std::memset(copy->entries, 0, sizeof(IndexDescription) * (entries + 1));
    for (uint16_t i = 0; i < table->index_count; ++i) {
        const IndexDescriptor& d = table->indexes[i];
        IndexDescription& e = copy->entries[copy->count++];
        e = IndexDescription{d.column_offset, d.column_length, d.type, -1, nullptr, static_cast<uint8_t>(d.kind)};
        ResultCode code = copy_collation(d.collation, &e.collation);
        if (code != 0) return code;
        if (d.components == nullptr) continue;
        e.length = 0;
        for (uint16_t k = 0; k < d.column_offset; ++k) {
            const KeyComponent& c = d.components[k];
            IndexDescription& part = copy->entries[copy->count++];
            part = IndexDescription{c.record_offset, c.key_offset, c.type, -1, nullptr, static_cast<uint8_t>(c.kind)};
            code = copy_collation(c.collation, &part.collation);
            if (code != 0) return code;
        }
    }
    return 0;
}

}  // namespace

ResultCode Clear_Table(ServerProcess* process, QueryObject* target) {
    auto* table = static_cast<IsamTable*>(target->table);
    if (table == nullptr) return kServerNotImplemented;
    IsamStatus status{};
    if (!IsStatus(table, &status)) return isam_failure();
    DescriptionCopy copy;
    ResultCode code = copy_descriptions(table, &copy);
    if (code != 0) return code;
    const uint16_t granule = table->data_file->granule;
    const uint16_t record_length = table->record_length;
    const uint16_t node_size = table->node_size;
    const uint16_t indexes = status.index_count;  // with 0x100 for compressed rows
    FileDescriptorBlock data{}, index{};
    code = dic_path(target->database, target->object, &data, &index);
    if (code != 0) return code;
    // The cache closes the table (the process's use included) and forgets it.
    code = close_cached_table(target->database, target->object);
    if (code != 0) return code;
    target->table = nullptr;
    const TransactionHandle t = process->transaction;
    code = rm_restorable_delete(t, 1);
    if (code != 0) return code;
    if (!IsErase(&data, &index)) code = isam_failure();
    QX_CRASH_POINT("dml.clear.after_files_deleted");
    if (code == 0 && !IsCreat(&data, &index, 0, status.data_growth, record_length, granule, indexes,
                              copy.count > 0 ? copy.entries : nullptr, 0, status.index_growth, node_size))
        code = isam_failure();
    // IsCreat took the collations over (rule 5 of index_description.h).
    for (int i = 0; i < copy.count; ++i) copy.entries[i].collation = nullptr;
    const ResultCode off = rm_restorable_delete(t, 0);
    return code != 0 ? code : off;
}

}  // namespace qx

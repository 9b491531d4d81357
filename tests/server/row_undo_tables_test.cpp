// The undo log's view of a table opened from the table cache, as the data server
// registers it: without it a rolled-back user transaction leaves its rows in place.
#include <gtest/gtest.h>

#include "common/base/codes.h"
#include "isam/table/isam_table.h"
#include "server/core/row_undo_tables.h"
#include "trans/logical/row_undo_services.h"

namespace qx {
namespace {

TEST(RowUndoTables, the_undo_log_reads_files_and_keys_from_the_table_until_uninstalled) {
    BlockFile data{}, index{};
    data.set_id = 41;
    data.granule = 32;
    index.set_id = 42;
    IsamTable table{};
    table.data_file = &data;
    table.index_file = &index;
    table.index_count = 2;
    table.indexes[1].type = 0x1234;
    table.indexes[1].column_offset = 12;
    auto* open = reinterpret_cast<OpenTable*>(&table);

    install_row_undo_tables();
    uint32_t data_set = 0, index_set = 0;
    int32_t granule = 0;
    EXPECT_EQ(row_undo_table_files(open, &data_set, &index_set, &granule), kOk);
    EXPECT_EQ(data_set, 41u);
    EXPECT_EQ(index_set, 42u);
    EXPECT_EQ(granule, 32);
    EXPECT_EQ(row_undo_index_count(open), 2);
    IndexKeyInfo key{};
    EXPECT_EQ(row_undo_index_key(open, 1, &key), kOk);
    EXPECT_EQ(key.type, 0x1234u);
    EXPECT_EQ(key.value_offset, 12);
    EXPECT_EQ(key.mark_offset, -1);
    EXPECT_EQ(row_undo_index_key(open, 2, &key), kBadIndexNumber);

    uninstall_row_undo_tables();
    EXPECT_EQ(row_undo_table_files(open, &data_set, &index_set, &granule), kServerNotInitialized);
}

}  // namespace
}  // namespace qx

// The registration points answer their documented defaults until something
// registers, and the in-memory dictionary serves row access.
#include <gtest/gtest.h>

#include <cstring>

#include "common/base/result_code.h"
#include "tests/trans/row_access_fake.h"
#include "trans/backup/table_services.h"
#include "trans/files/file_descriptor.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/logical/row_undo_services.h"

namespace qx {
namespace {

// Each registration point is called with nothing registered. Name and id lookups fail with a code,
// pointer lookups give null, and the administrative calls all share one code.
TEST(RegistrationDefaults, data_server_points_answer_their_defaults) {
    // Both outputs start with a value, so the checks for "" and 0 below show that a failed lookup
    // clears them instead of leaving the caller's old contents.
    char name[16] = "x";
    int32_t id = 5;
    EXPECT_EQ(dsdb_get_name(kNameDatabase, 1, 0, name, sizeof(name)), kUnknownDatabaseObject);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(dsdb_get_id(kNameDevice, "disk", &id, nullptr), kUnknownDatabaseObject);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(dsdb_store_id_name(kNameDevice, 1, 0, "disk"), kUnknownDatabaseObject);
    // Deleting answers 0 here, while the lookups and the store above report an unknown object.
    EXPECT_EQ(dsdb_delete(kNameDevice, 1, 0), 0);
    EXPECT_EQ(AddIdleFunv([] { return 0; }), -1);
    EXPECT_STREQ(get_server_name(), "");
    EXPECT_EQ(current_server_process(), nullptr);
    uint32_t deadline = 0;
    EXPECT_FALSE(time_slice_deadline(&deadline));
    // This has to be an ASSERT because the next line dereferences the pointer.
    ASSERT_NE(checkpoint_marker(), nullptr);
    EXPECT_EQ(*checkpoint_marker(), kCheckpointMarkerIdle);
    EXPECT_EQ(cursor_to_process(0x10001), nullptr);
    EXPECT_EQ(alloc_process_context(), nullptr);
    EXPECT_EQ(pp_program_to_process(7), nullptr);
    EXPECT_EQ(statement_name(3), nullptr);
    EXPECT_EQ(server_process_field(nullptr, kSpTransaction), 0);
    // The calls run in order while the array is being filled, and the loop afterwards only
    // compares the stored codes. A failure there shows the code but not which call gave it.
    const ResultCode admin[] = {
        begin_server_trans(nullptr),
        end_server_trans(nullptr, 0),
        declare_names(2, "sales", "sales"),
        declare_locations(2, 0, 0, "d", "i", "b", nullptr, 1),
        undeclare_locations(2, 0, 0, nullptr),
        store_db_locations(2, 0, 0),
        load_db_locations(0, nullptr, nullptr),
        create_host_fs_device(&id, nullptr, "/tmp", nullptr, 0),
        locate_online_log(1, 2, nullptr, nullptr),
        locate_offline_log(nullptr, nullptr),
    };
    for (ResultCode code : admin) EXPECT_EQ(code, kServerNotInitialized);
}

// Until the storage layer registers, backups find no blob columns and no rows, and every
// blob file operation fails: a restore cannot walk a backup's blob files.
TEST(RegistrationDefaults, table_services_find_nothing_and_fail) {
    EXPECT_EQ(ts_table_has_blobs(nullptr), 0);
    EXPECT_EQ(ts_calc_record_size(nullptr), 0);
    // The value 1 is only a non-null marker and is never dereferenced. It lets the test see that
    // ts_SeqFirst sets the scan to null.
    IsamScan* scan = reinterpret_cast<IsamScan*>(1);
    uint8_t row[8];
    EXPECT_EQ(ts_SeqFirst(nullptr, &scan, row), 0);
    EXPECT_EQ(scan, nullptr);
    EXPECT_EQ(ts_SeqNext(nullptr, row), 0);
    // ts_SeqFirst and ts_SeqNext answer 0 just as for a table with no rows, so only ts_SeqErr
    // tells the caller that the scan did not run.
    EXPECT_EQ(ts_SeqErr(), kServerNotInitialized);
    EXPECT_EQ(ts_SeqClose(nullptr), 1);
    EXPECT_EQ(ts_do_to_blobs_in_row(nullptr, nullptr, row, nullptr, nullptr, 7), kServerNotInitialized);
    SystemFile file{};
    EXPECT_EQ(ts_open_blob(&file, row, 7), kServerNotInitialized);
    EXPECT_EQ(ts_write_header(&file), kServerNotInitialized);
    BlobEnumeration* walk = reinterpret_cast<BlobEnumeration*>(1);
    EXPECT_EQ(ts_enum_blobs(&walk, 2, 7, 1, 2), kServerNotInitialized);
    EXPECT_EQ(walk, nullptr);
    int32_t device = 0;
    int32_t medium = 0;
    char path[16];
    // Starts at 0 so that the check after the call proves the error was written. The return value
    // 0 alone gives no reason.
    ResultCode error = 0;
    EXPECT_EQ(ts_enum_next_blob(nullptr, &device, &medium, path, sizeof(path), &error), 0);
    EXPECT_EQ(error, kServerNotInitialized);
    // These two return nothing, so the test only requires that they accept a null walk and come
    // back.
    ts_enum_blobs_reset(nullptr);
    ts_enum_blobs_free(nullptr);
}

// Without the table cache no entry of the logical undo log can be performed: the open
// gives no table.
TEST(RegistrationDefaults, row_undo_opens_no_table_and_changes_nothing) {
    OpenTable* table = reinterpret_cast<OpenTable*>(1);
    EXPECT_EQ(row_undo_open_table(&table, 7, 1), kServerNotInitialized);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(row_undo_IsDel(nullptr), kServerNotInitialized);
    EXPECT_EQ(row_undo_IndSave(nullptr, 1, nullptr), kServerNotInitialized);
    EXPECT_EQ(row_undo_BLKfsnew(nullptr, 512, 1), kServerNotInitialized);
    EXPECT_EQ(row_undo_index_count(nullptr), 0);
}

// A missing table shows up only as a null table member: the context is non-null and the error is
// 0. Lookups then quietly find nothing, while the three changing calls fail.
TEST(RegistrationDefaults, row_access_gives_a_context_without_a_table) {
    ResultCode error = -1;
    RowContext* context = init_table(kMasterDatabase, kSysLogsTable, 5, &error);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(context->table, nullptr);
    const int32_t key[2] = {1, 2};
    EXPECT_EQ(find_row(context, 0, key, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(next_row(context, &error), 0);
    EXPECT_EQ(new_row(context), kServerNotInitialized);
    EXPECT_EQ(update_row(context), kServerNotInitialized);
    EXPECT_EQ(delete_row(context), kServerNotInitialized);
    exit_table(context);
    EXPECT_EQ(db_device_type("qx_filesystem"), 3);
    EXPECT_EQ(db_device_type("RAWDEVICE"), 2);
    EXPECT_EQ(db_device_type("tape"), 1);
    EXPECT_STREQ(conv_purp(3), "FutureBackup");
    EXPECT_STREQ(conv_ftype(5), "VM");
    EXPECT_STREQ(conv_alloc(2), "Default");
    // Number 5 still has a name but 6 gives null, so a caller must check the result before using
    // it as a string.
    EXPECT_EQ(conv_ftype(6), nullptr);
}

TEST(FakeDictionaryRows, keyed_finds_scans_and_changes) {
    // The dictionary must exist and hold the table before init_table runs. The same call without
    // it gives a null table in the test above.
    test::FakeDictionary dictionary;
    // Each column is given as number, type and width. The last list names the key columns, so the
    // key {7, 1} below means column 1 = 7 and column 2 = 1.
    dictionary.add_table(kMasterDatabase, kSysLogsTable,
                         {{1, test::ColumnType::kInt, 4},
                          {2, test::ColumnType::kInt, 4},
                          {3, test::ColumnType::kText, 8},
                          {4, test::ColumnType::kTime, 8}},
                         {1, 2});
    ResultCode error = -1;
    RowContext* context = init_table(kMasterDatabase, kSysLogsTable, 5, &error);
    ASSERT_NE(context->table, nullptr);
    // Rows go in as 3, 1, 2, so reading them back as 1, 2, 3 shows that the scan follows the key
    // and not the order of insertion.
    for (int32_t log : {3, 1, 2}) {
        clear_row(context);
        set_int_col(context, 1, 7);
        set_int_col(context, 2, log);
        // The text has 17 characters and the column holds 8. The setter still answers 0, so the
        // cut is not reported.
        ASSERT_EQ(set_str_col(context, 3, "archive-file-name"), 0);
        ASSERT_EQ(new_row(context), 0);
    }
    // The context still holds the last row, with key (7, 2), so inserting it again repeats a key.
    EXPECT_EQ(new_row(context), kDuplicateKey);
    const int32_t key[2] = {7, 1};
    ASSERT_EQ(find_row(context, 0, key, &error), 1);
    char text[32];
    ASSERT_EQ(get_str_col(context, 3, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "archive-");  // cut to the column
    // A failed read also gives 0, which is a valid column value, so callers must look at the error
    // to tell the two apart.
    EXPECT_EQ(get_int_col(context, 9, &error), 0);
    EXPECT_EQ(error, kIntegrityColumnNotFound);
    EXPECT_EQ(get_int_col(context, 3, &error), 0);
    EXPECT_EQ(error, kIllegalTypeInCalculation);
    // Changes the row held in the context, and update_row then writes it to the table. The later
    // find_row reads it back.
    ASSERT_EQ(set_time_col(context, 4, 11, 22), 0);
    ASSERT_EQ(update_row(context), 0);
    // The scan goes on from the row that find_row placed it on, so after (7, 1) comes (7, 2), even
    // with an update in between.
    ASSERT_EQ(next_row(context, &error), 1);
    EXPECT_EQ(get_int_col(context, 2, &error), 2);
    // Removes (7, 2). The scan keeps its place, and the next step reaches (7, 3) without skipping
    // or repeating a row.
    ASSERT_EQ(delete_row(context), 0);
    ASSERT_EQ(next_row(context, &error), 1);
    EXPECT_EQ(get_int_col(context, 2, &error), 3);
    EXPECT_EQ(next_row(context, &error), 0);
    // The scan has run out, so the row is looked up again by key. This loads (7, 1) from the table
    // along with its stored time.
    ASSERT_EQ(find_row(context, 0, key, &error), 1);
    uint32_t stamp[2];
    ASSERT_EQ(get_time_col(context, 4, stamp), 0);
    EXPECT_EQ(stamp[0], 11u);
    EXPECT_EQ(stamp[1], 22u);
    // Three rows were inserted, the refused duplicate added none and one was deleted, which leaves
    // 2.
    EXPECT_EQ(dictionary.table(kMasterDatabase, kSysLogsTable).rows.size(), 2u);
    // Success is 1 here, unlike the 0 from set_str_col and set_time_col. Column 2 held 1 before
    // the call and reads as 0 after it.
    ASSERT_EQ(set_null_int_col(context, 2, 0), 1);
    EXPECT_EQ(get_int_col(context, 2, &error), 0);
    exit_table(context);
}

}  // namespace
}  // namespace qx

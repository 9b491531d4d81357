// The handle and the error state: check words, the read-only test, and the function
// code and error every table operation leaves when it fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "tests/isam/table_fixture.h"
#include "trans/devices/device_descriptor.h"
#include "trans/files/location_manager.h"

namespace qx::test {
namespace {

// Checks which handles the table operations refuse, when a table counts as read-only, and what the
// error state holds after a failure. Operations report through one shared pair of function code
// and error, so a test has to read it before the next operation changes it. The failing operations
// run from a table of callables, with a successful IsStatus after each row to show that the state
// is cleared again.
class TableHandleTest : public TableTest {};

TEST_F(TableHandleTest, a_table_whose_check_words_differ_is_refused_by_every_operation) {
    ASSERT_EQ(create("t", 100, {key_at(int4_type(), 0)}, 1), 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    // One word is damaged per turn and put back at the end, so each is shown to be enough for a
    // refusal by itself. The restored words also let the final close_table succeed.
    for (int16_t* word : {&t->check, &t->check_end}) {
        *word = 74;
        IsamStatus s{};
        EXPECT_EQ(IsStatus(t, &s), 0);
        EXPECT_EQ(isam_error_state.iserr, kBadIsamHandle);
        Descriptions d{key_at(int4_type(), 4)};
        EXPECT_EQ(IsCreatIndex(t, 1, d.data()), 0);
        EXPECT_EQ(isam_error_state.iserr, kBadIsamHandle);
        EXPECT_EQ(IsCreatIndexStart(t, d.data()), 0);
        EXPECT_EQ(isam_error_state.iserr, kBadIsamHandle);
        // The next turn and the last close go on using this handle, so a refused IsClose must
        // leave its memory allocated.
        EXPECT_EQ(IsClose(t), 0) << "a handle that cannot be trusted is not freed";
        EXPECT_EQ(isam_error_state.iserr, kBadIsamHandle);
        EXPECT_EQ(IsReadOnly(t), 0);
        *word = kTableCheckWord;
    }
    EXPECT_EQ(close_table(t), 1);
}

TEST_F(TableHandleTest, a_table_on_a_read_only_device_is_read_only) {
    ASSERT_EQ(create("t", 100, {key_at(int4_type(), 0)}, 1), 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(IsReadOnly(t), 0);
    close_table(t);
    commit_current();
    // Flushed before set_file reads the two files, so that the copies hold the committed table.
    ASSERT_EQ(rm_flush_db(7), 0);
    // The same files as a table of database 8 on a device flagged read-only.
    ::mkdir(install_.path("rodev").c_str(), 0700);
    install_.write_file("rodev/arch/t.dat", set_file("t.dat"));
    install_.write_file("rodev/arch/t.idx", set_file("t.idx"));
    ASSERT_EQ(mount_device(4, device("rodev", kDeviceReadOnly)), 0);
    for (int type : {kFileData, kFileIndex}) ASSERT_EQ(add_location(8, 0, kCurrentStorage, type, 4, 0, kAllocAutomatic), 0);
    // The folder name has to match the rodev/arch path the files were copied to.
    registry_.set(kNameDatabaseFolder, 8, 0, "arch");
    recover(8);
    FileDescriptorBlock data{};
    FileDescriptorBlock index{};
    set_fdb(&data, "t.dat", 8, 0, kCurrentStorage, kFileData);
    set_fdb(&index, "t.idx", 8, 0, kCurrentStorage, kFileIndex);
    begin_current();
    IsamTable* ro = nullptr;
    // open_table is tied to database 7, so IsOpen is called directly and the handle is added to
    // tables_ for TearDown to close. The mode is 2, as in the writable open above, so the
    // different answer comes from the device.
    ASSERT_EQ(IsOpen(&ro, &data, &index, 2, 8), 1) << isam_error_state.iserr;
    tables_.push_back(ro);
    EXPECT_EQ(IsReadOnly(ro), 1);
}

TEST_F(TableHandleTest, every_failing_operation_leaves_its_function_code_and_error) {
    // Fifty keys fill the table to its index limit, so the IsCreatIndex row fails by adding one
    // more.
    ASSERT_EQ(create("t", 100, int_keys_for_test(), 50), 1);
    begin_current();
    IsamTable* good = open_table("t");
    ASSERT_NE(good, nullptr);
    IsamTable broken{};
    // The closing check word stays 0 from the initializer, which is enough for a refusal. The
    // object lives on the stack, so IsClose must not try to free it.
    broken.check = kTableCheckWord;
    const FileDescriptorBlock missing_data = data_fdb("none");
    const FileDescriptorBlock missing_index = index_fdb("none");
    const FileDescriptorBlock copy_data = data_fdb("c");
    const FileDescriptorBlock copy_index = index_fdb("c");
    Descriptions one{key_at(int4_type(), 0)};
    const struct {
        const char* name;
        uint16_t function;
        ResultCode error;  // 0: any error
        std::function<int()> run;
    } cases[] = {
        {"IsCreat", kFnIsCreat, kBadRecordSize,
         [&] { return IsCreat(&copy_data, &copy_index, 0, 0, 100, 100, 0, nullptr, 0, 0, 100); }},
        {"IsOpen", kFnIsOpen, 0,
         [&] {
             IsamTable* t = nullptr;
             return IsOpen(&t, &missing_data, &missing_index, 2, 7);
         }},
        {"IsClose", kFnIsClose, kBadIsamHandle, [&] { return IsClose(&broken); }},
        {"IsStatus", kFnIsStatus, kBadIsamHandle,
         [&] {
             IsamStatus s{};
             return IsStatus(&broken, &s);
         }},
        {"IsErase", kFnIsErase, 0, [&] { return IsErase(&missing_data, &missing_index); }},
        {"IsCopy", kFnIsCopy, 0, [&] { return IsCopy(&missing_data, &missing_index, &copy_data, &copy_index); }},
        {"IsCreatIndex", kFnIsCreatIndex, kTooManyIndices, [&] { return IsCreatIndex(good, 1, one.data()); }},
        {"IsCreatIndexStart", kFnIsCreatIndex, kBadIsamHandle, [&] { return IsCreatIndexStart(&broken, one.data()); }},
    };
    for (const auto& c : cases) {
        // A nonzero pair is planted first, so the operation has to replace an earlier function
        // code and not merely fill an empty state.
        SetIsErr(1, -1);
        EXPECT_EQ(c.run(), 0) << c.name;
        uint16_t function = 0;
        ResultCode error = 0;
        EXPECT_EQ(IsErrReq(&function, &error), 0) << c.name;
        EXPECT_EQ(function, c.function) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << c.name;
        } else {
            EXPECT_NE(error, 0) << c.name;
        }
        // The next operation starts clear.
        IsamStatus s{};
        ASSERT_EQ(IsStatus(good, &s), 1);
        EXPECT_EQ(IsErrReq(&function, &error), 1) << "after " << c.name;
        EXPECT_EQ(function, 0);
        EXPECT_EQ(error, 0);
    }
    // The name c was the target of both the refused IsCreat and the failed IsCopy; neither may
    // leave a file.
    EXPECT_FALSE(files_exist("c"));
}

TEST_F(TableHandleTest, the_error_state_answers_one_only_when_both_values_are_zero) {
    const struct {
        uint16_t function;
        ResultCode error;
        int answer;
    } cases[] = {{0, 0, 1}, {kFnIsOpen, 0, 0}, {0, kBadIsamHandle, 0}, {kFnIsOpen, kBadIsamHandle, 0}};
    for (const auto& c : cases) {
        // SetIsErr answers 0 whatever it stores, even for two zeros; IsErrReq is what tells the
        // cases apart.
        EXPECT_EQ(SetIsErr(c.function, c.error), 0);
        // Starting from 1 shows that the zeros of the first case are really written by IsErrReq.
        uint16_t function = 1;
        ResultCode error = 1;
        EXPECT_EQ(IsErrReq(&function, &error), c.answer);
        EXPECT_EQ(function, c.function);
        EXPECT_EQ(error, c.error);
    }
    ClrIsErr();
    // Null pointers are accepted when only the answer is wanted.
    EXPECT_EQ(IsErrReq(nullptr, nullptr), 1);
}

}  // namespace
}  // namespace qx::test

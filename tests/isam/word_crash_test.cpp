// A row's words go into its word index one by one: a child process that dies after
// the first word of an uncommitted row (kill -9 at words.mid_entries, the files as a
// kill or a power loss leaves them) leaves, after recovery, the index of the last
// commit, with both table files sound.
#include <sys/wait.h>
#include <unistd.h>

#include "common/memory/page_store.h"
#include "tests/isam/block_checker.h"
#include "tests/isam/word_index_fixture.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_writer.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

constexpr uint16_t kRecordLength = 304;

class WordCrashTest : public RecoverableTest {
  protected:
    void SetUp() override {
        RecoverableTest::SetUp();
        register_fake_process();
        install_isam();
    }
    void TearDown() override {
        if (table_ != nullptr) IsClose(table_);
        table_ = nullptr;
        uninstall_isam();
        unregister_fake_process();
        RecoverableTest::TearDown();
    }

    static Bytes row(int32_t id, const std::string& text) {
        Bytes r(kRecordLength, ' ');
        store_value<int32_t>(r.data(), id);
        std::memcpy(r.data() + 4, text.data(), text.size());
        return r;
    }
    static TransactionHandle begin_child() {
        TransactionHandle handle = kNoTransaction;
        if (tm_begin(&handle, nullptr, -1, -1) != 0) ::_exit(3);
        fake_process().transaction = handle;
        return handle;
    }
    bool open_words() {
        FileDescriptorBlock data{};
        FileDescriptorBlock index{};
        set_fdb(&data, "w.dat", 7, 0, kCurrentStorage, kFileData);
        set_fdb(&index, "w.idx", 7, 0, kCurrentStorage, kFileIndex);
        return IsOpen(&table_, &data, &index, 2, 7) == 1;
    }
    // In the child: the table and one committed row, on disk.
    void committed_row() {
        if (rm_activate(2, 1) != 0) ::_exit(3);
        begin_child();
        FileDescriptorBlock data{};
        FileDescriptorBlock index{};
        set_fdb(&data, "w.dat", 7, 0, kCurrentStorage, kFileData);
        set_fdb(&index, "w.idx", 7, 0, kCurrentStorage, kFileIndex);
        IndexDescription d[2] = {
            {0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0},
            {4, 300, make_type_word(kTypeChar, 0, 300), -1, nullptr, 2},
        };
        if (IsCreat(&data, &index, 0, 0, kRecordLength, kRecordLength, 2, d, 0, 0, 1015) != 1) ::_exit(4);
        if (tm_commit(fake_process().transaction) != 0) ::_exit(4);
        begin_child();
        if (!open_words() || IsNew(table_, row(1, "amber blue coral").data()) != 1) ::_exit(5);
        if (tm_commit(fake_process().transaction) != 0) ::_exit(5);
        fake_process().transaction = kNoTransaction;
        flush_log_buffers();
    }

    IsamTable* table_ = nullptr;
};

TEST_F(WordCrashTest, a_row_cut_off_between_its_words_is_gone_after_recovery) {
    for (CrashMode mode : {CrashMode::kKeep, CrashMode::kDrop}) {
        ASSERT_TRUE(crashed_at("words.mid_entries", 1, mode, [this] { committed_row(); },
                               [this] {
                                   begin_child();
                                   IsNew(table_, row(2, "delta echo foxtrot golf").data());
                               }))
            << "the row never reached its second word";
        ASSERT_EQ(recover_log(), 1) << tm_global_error;
        fake_process().transaction = begin();
        ASSERT_TRUE(open_words());
        int32_t first = -1;
        const Entries got = word_entries_of(table_, 1);
        for (const auto& [word, record] : got) first = record;
        EXPECT_EQ(got, (Entries{{"amber", first}, {"blue", first}, {"coral", first}}));
        EXPECT_EQ(check_block_file(table_->index_file).faults, "");
        EXPECT_EQ(check_block_file(table_->data_file).faults, "");
        tm_rollback(fake_process().transaction);
        fake_process().transaction = kNoTransaction;
        // The next round starts from fresh files and a fresh log.
        start_afresh();
    }
}

}  // namespace
}  // namespace qx::test

#endif

// Durability of blobs across crashes: a child process makes a blob and inserts or
// deletes it with a row's transaction and dies (kill -9 at a crash point, or a power
// loss after an answered commit); the parent recovers the log and finds the blob
// under the name the last answered commit gave it, with all its bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/memory/page_store.h"
#include "isam/blobs/blob_store.h"
#include "isam/blobs/deletion_queue.h"
#include "tests/isam/block_fixture.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_writer.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

class BlobCrashTest : public RecoverableTest {
  protected:
    void SetUp() override {
        ::mkdir(install_.path("swap").c_str(), 0700);
        settings_.set_text(kItemSwapFolder.id, install_.path("swap"));
        RecoverableTest::SetUp();
        register_fake_process();
        ::mkdir(install_.path("dev2").c_str(), 0700);
        ASSERT_EQ(mount_device(4, device("dev2")), 0);
        ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileBlob, 4, 0, kAllocAutomatic), 0);
    }
    void TearDown() override {
        free_blob_queue();
        VM_Terminate();
        unregister_fake_process();
        RecoverableTest::TearDown();
    }

    static std::string bytes() {
        std::string b(20000, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 % 253);
        return b;
    }

    // In the child: the log active, the store started, a blob made (its id noted).
    BlobReference started_with_blob() {
        if (rm_activate(2, 1) != 0 || ds_init_blobs() != 0) ::_exit(3);
        const std::string b = bytes();
        BlobReference r{};
        if (new_blob(&r, 7, static_cast<uint32_t>(b.size()), b.data(), static_cast<uint32_t>(b.size())) != 0) ::_exit(3);
        std::ofstream(install_.path("id.txt")) << blob_ref_id(r) << std::endl;
        return r;
    }
    // In the child: one transaction of the operation, committed and forced when asked.
    static void in_transaction(BlobReference* r, bool insert, bool commit) {
        fake_process().transaction = begin_child();
        const ResultCode code = insert ? insert_blob(fake_process().transaction, r, 7)
                                       : delete_blob(fake_process().transaction, r, 7);
        if (code != 0) ::_exit(4);
        if (!commit) return;
        if (tm_commit(fake_process().transaction) != 0) ::_exit(5);
        fake_process().transaction = kNoTransaction;
        flush_log_buffers();
    }
    static TransactionHandle begin_child() {
        TransactionHandle handle = kNoTransaction;
        if (tm_begin(&handle, nullptr, -1, -1) != 0) ::_exit(6);
        return handle;
    }

    uint32_t noted_id() {
        std::ifstream in(install_.path("id.txt"));
        uint32_t id = 0;
        in >> id;
        return id;
    }
    // The blob file's contents under the name; "<none>" when no device holds it.
    std::string file_of(uint32_t id, bool temporary) {
        char name[64];
        for (const char* device : {"dev1", "dev2"}) {
            std::snprintf(name, sizeof(name), "%s/sales/SysBlobs/blob%02x/%08x.%s", device, id >> 24, id,
                          temporary ? "tmp" : "bin");
            if (install_.exists(name)) return install_.read_file(name);
        }
        return "<none>";
    }
    // A blob no committed row holds may be gone after a power loss (its folder entry
    // was never forced), but never cut short.
    void expect_blob(bool temporary, const std::string& what, bool may_vanish = false) {
        ASSERT_EQ(recover_log(), 1) << what << ": " << tm_global_error;
        const uint32_t id = noted_id();
        ASSERT_NE(id, 0u) << what;
        const std::string found = file_of(id, temporary);
        if (may_vanish && found == "<none>" && file_of(id, !temporary) == "<none>") return;
        EXPECT_TRUE(found == bytes()) << what << (temporary ? ": the .tmp" : ": the .bin") << " holds "
                                      << (found == "<none>" ? std::string("nothing") : std::to_string(found.size()) + " bytes");
        EXPECT_TRUE(file_of(id, !temporary) == "<none>") << what << ": the other name exists too";
    }
};

TEST_F(BlobCrashTest, a_committed_insertion_survives_a_power_loss_with_all_its_bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        BlobReference r = started_with_blob();
        in_transaction(&r, true, true);
        CrashSim::crash(CrashMode::kDrop, 1);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_blob(false, "power loss after the commit");
}

struct CrashCase {
    const char* point;
    bool committed_insert_first;  // the blob is a row's before the crashing work
    bool insert;                  // the crashing work inserts (else deletes)
    bool commit;                  // the crashing work commits
    bool expect_temporary;
    bool uncommitted_blob;  // no commit ever held the blob: a power loss may take it
};

class BlobCrashPoints : public BlobCrashTest, public ::testing::WithParamInterface<CrashCase> {};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.point; }

TEST_P(BlobCrashPoints, recovery_leaves_the_name_of_the_last_commit) {
    const CrashCase& c = GetParam();
    for (CrashMode mode : {CrashMode::kKeep, CrashMode::kDrop}) {
        BlobReference r{};
        ASSERT_TRUE(crashed_at(
            c.point, 1, mode,
            [&] {
                r = started_with_blob();
                if (c.committed_insert_first) in_transaction(&r, true, true);
            },
            [&] {
                in_transaction(&r, c.insert, c.commit);
                // The deletion's queue entry comes due.
                if (!c.insert && c.commit && delete_next() != 0) ::_exit(7);
            }))
            << "the work never reached " << c.point;
        expect_blob(c.expect_temporary, std::string(c.point) + (mode == CrashMode::kKeep ? " keep" : " drop"),
                    c.uncommitted_blob && mode == CrashMode::kDrop);
        if (HasFatalFailure()) return;
        // The next round starts from fresh files and a fresh log.
        start_afresh({"dev2/sales", "swap", "id.txt"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, BlobCrashPoints,
    ::testing::Values(CrashCase{"blob.insert.after_sync", false, true, false, true, true},
                      CrashCase{"blob.insert.after_rename", false, true, false, true, true},
                      CrashCase{"blob.delete.after_rename", true, false, false, false, false}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        std::string name = info.param.point;
        for (char& ch : name) {
            if (ch == '.') ch = '_';
        }
        return name;
    });

TEST_F(BlobCrashTest, a_crash_before_the_queued_deletion_leaves_the_temporary_file) {
    BlobReference r{};
    ASSERT_TRUE(crashed_at(
        "blob.queue.before_delete", 1, CrashMode::kDrop,
        [&] {
            r = started_with_blob();
            in_transaction(&r, true, true);
            while (blob_queue.count > 0) {
                if (delete_next() != 0) ::_exit(7);
            }
        },
        [&] {
            in_transaction(&r, false, true);
            if (delete_next() != 0) ::_exit(7);
        }));
    // The deletion committed: the row's blob is temporary, and stays on disk (the
    // queue lives in memory).
    expect_blob(true, "before the queued deletion");
}

}  // namespace
}  // namespace qx::test

#endif

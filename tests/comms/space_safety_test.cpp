// Who may use the space: modes, owners, and the checks that refuse a segment that is
// not a sound space of this user, without writing or removing it.
#include "comms/space/resource_space.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "comms/space/space_layout.h"
#include "tests/common/child_process.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

using test::SpaceTest;

// The fourth argument of semctl. On Linux the calling program has to define this union itself.
union SemaphoreArgument {
    int value;
    struct semid_ds* status;
    unsigned short* values;
};

// Holds what a test makes beside the space itself: a second attachment to the segment, through
// which it can be changed while the space is detached, and extra semaphore sets.
class SpaceSafetyTest : public SpaceTest {
  protected:
    // Attaches, then keeps the segment through an attachment of the test's own and
    // detaches the space, so that a changed segment can be offered to the next attach.
    uint8_t* keep_segment() {
        attach();
        shm_id_ = segment_of(shared_space_key());
        // This attachment must come before the space is detached: the last detach removes the
        // segment, and with it the thing to be changed.
        void* raw = ::shmat(shm_id_, nullptr, 0);
        EXPECT_NE(raw, reinterpret_cast<void*>(-1));
        deinit_shared_resources();
        raw_ = static_cast<uint8_t*>(raw);
        return raw_;
    }
    void TearDown() override {
        // A removed segment lives on until its last attachment goes, so this one is dropped before
        // the base teardown removes the segment.
        if (raw_ != nullptr) ::shmdt(raw_);
        for (int set : extra_sets_) ::semctl(set, 0, IPC_RMID);
        SpaceTest::TearDown();
    }
    // IPC_PRIVATE makes a new set without a key to find it by, and sets outlive the process. Only
    // the id recorded here lets teardown remove it.
    int make_set(int count, int mode) {
        int set = ::semget(IPC_PRIVATE, count, IPC_CREAT | mode);
        extra_sets_.push_back(set);
        return set;
    }
    int shm_id_ = -1;
    uint8_t* raw_ = nullptr;
    std::vector<int> extra_sets_;
};

TEST_F(SpaceSafetyTest, segment_and_set_are_0600_and_the_pipe_folder_0700) {
    attach();
    struct shmid_ds segment;
    ASSERT_EQ(::shmctl(segment_of(shared_space_key()), IPC_STAT, &segment), 0);
    EXPECT_EQ(segment.shm_perm.mode & 0777, 0600u);
    struct semid_ds set;
    SemaphoreArgument argument;
    argument.status = &set;
    ASSERT_EQ(::semctl(shared_space_semaphores(), 0, IPC_STAT, argument), 0);
    EXPECT_EQ(set.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(set.sem_nsems, 6u);
    struct stat folder;
    ASSERT_EQ(::stat(pipe_folder().c_str(), &folder), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the folder must have none of
    // them.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(SpaceSafetyTest,
       an_existing_pipe_folder_of_ours_is_narrowed_and_one_of_another_user_refused) {
    ASSERT_EQ(::mkdir(pipe_folder().c_str(), 0700), 0);
    // The umask cuts the mode given to mkdir but not the one given to chmod, so the wide mode is
    // set in a second step.
    ASSERT_EQ(::chmod(pipe_folder().c_str(), 0777), 0);
    attach();
    struct stat folder;
    ASSERT_EQ(::stat(pipe_folder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // Detached so that the next init meets the folder afresh.
    deinit_shared_resources();

    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    ASSERT_EQ(::chown(pipe_folder().c_str(), 65534, 65534), 0);
    // This part runs as root, whom file permissions would not stop, so EACCES can only come from a
    // comparison of owners.
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), EACCES);
    EXPECT_EQ(shared_space_base(), nullptr);
}

TEST_F(SpaceSafetyTest, a_segment_of_another_user_at_our_key_is_refused_untouched) {
    attach();
    // Attaching once makes the key file. The file outlives the detach and gives the same key
    // again, while the segment goes, which leaves the key free for the other user.
    key_t key = shared_space_key();
    deinit_shared_resources();
    ASSERT_EQ(segment_of(key), -1);
    // Another user makes a segment at our key and fills it with its own bytes.
    ASSERT_EQ(test::run_in_child(
                  [&] {
                      // The size is that of a default space, 60 services and 40 consoles, and mode
                      // 0666 lets this user in. The kernel would therefore allow the attach, and
                      // the refusal must come from the space's own check.
                      int id = ::shmget(key, space::segment_size(60, 40), IPC_CREAT | 0666);
                      if (id < 0) return 1;
                      void* p = ::shmat(id, nullptr, 0);
                      if (p == reinterpret_cast<void*>(-1)) return 2;
                      std::memset(p, 0x5a, space::segment_size(60, 40));
                      return 0;
                  },
                  true),
              0);
    int foreign = segment_of(key);
    ASSERT_GE(foreign, 0);
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), EACCES);
    deinit_shared_resources();
    EXPECT_EQ(segment_of(key), foreign) << "not removed";
    auto* p = static_cast<uint8_t*>(::shmat(foreign, nullptr, SHM_RDONLY));
    ASSERT_NE(p, reinterpret_cast<uint8_t*>(-1));
    bool untouched = true;
    // Any write by the refused attach would show here, since every byte was filled with 0x5a.
    for (size_t i = 0; i < space::segment_size(60, 40); ++i) untouched = untouched && p[i] == 0x5a;
    EXPECT_TRUE(untouched);
    ::shmdt(p);
}

TEST_F(SpaceSafetyTest, a_segment_of_ours_failing_a_check_is_refused_untouched) {
    uint8_t* raw = keep_segment();
    // The first 64 bytes cover the id text, the magic, the version and the key field. The two
    // counts lie far beyond them and are restored separately at the end of each round.
    std::vector<uint8_t> sound(raw, raw + 64);
    int set = 0;
    ASSERT_EQ(std::sscanf(reinterpret_cast<char*>(raw), "%d", &set), 1);
    // Each set is wrong in one respect only: five semaphores with the right mode, and six with a
    // mode that lets the group in.
    int five = make_set(5, 0600);
    int shared = make_set(6, 0660);
    // Each case changes one thing in a sound segment, so the refusal can be put down to it. The
    // counts 61 and 39 disagree with a segment sized for 60 and 40, and 12345678901 is beyond the
    // range of an int.
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;
    } cases[] = {
        {"magic", [](uint8_t* b) { b[22] = 'F'; }},
        {"version", [](uint8_t* b) { store_le32(b + 24, 2); }},
        {"key field", [](uint8_t* b) { store_le32(b + 28, load_le32(b + 28) + 1); }},
        {"services against size", [](uint8_t* b) { store_le32(b + 649284, 61); }},
        {"consoles against size", [](uint8_t* b) { store_le16(b + 649288, 39); }},
        {"id text with a letter", [](uint8_t* b) { std::memcpy(b, "12x", 4); }},
        {"id text of 11 digits", [](uint8_t* b) { std::memcpy(b, "12345678901", 12); }},
        {"signed id text", [](uint8_t* b) { std::memcpy(b, "-1", 3); }},
        {"a set of five",
         [&](uint8_t* b) { std::snprintf(reinterpret_cast<char*>(b), 12, "%d", five); }},
        {"a set open to the group",
         [&](uint8_t* b) { std::snprintf(reinterpret_cast<char*>(b), 12, "%d", shared); }},
    };
    for (const Case& c : cases) {
        c.change(raw);
        // Copied after the change and before the attempt, so a difference can only come from the
        // attempt itself.
        std::vector<uint8_t> before(raw, raw + space::segment_size(60, 40));
        EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), EINVAL) << c.what;
        deinit_shared_resources();
        EXPECT_EQ(segment_of(key_of()), shm_id_) << c.what << ": not removed";
        EXPECT_TRUE(std::memcmp(before.data(), raw, before.size()) == 0)
            << c.what << ": not written";
        // Puts the segment back in order, or the next case would be refused for the fault of this
        // one.
        std::memcpy(raw, sound.data(), sound.size());
        store_le32(raw + 649284, 60);
        store_le16(raw + 649288, 40);
    }
    // A segment open to the group is refused too.
    struct shmid_ds status;
    // IPC_SET writes the owner and group along with the mode, so the current values are read first
    // and only the mode is changed.
    ASSERT_EQ(::shmctl(shm_id_, IPC_STAT, &status), 0);
    status.shm_perm.mode = 0640;
    ASSERT_EQ(::shmctl(shm_id_, IPC_SET, &status), 0);
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), EINVAL);
    deinit_shared_resources();
    status.shm_perm.mode = 0600;
    ASSERT_EQ(::shmctl(shm_id_, IPC_SET, &status), 0);
    // Sound again: it attaches.
    attach();
    EXPECT_EQ(segment_of(key_of()), shm_id_);
}

TEST_F(SpaceSafetyTest, a_segment_whose_set_has_gone_is_replaced_only_when_allowed_and_alone) {
    uint8_t* raw = keep_segment();
    int set = 0;
    ASSERT_EQ(std::sscanf(reinterpret_cast<char*>(raw), "%d", &set), 1);
    // The segment stays, but its id text now names a set that does not exist.
    ASSERT_EQ(::semctl(set, 0, IPC_RMID), 0);

    // Someone else (the test's own attachment) is attached: refused.
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), EINVAL);
    deinit_shared_resources();
    EXPECT_EQ(segment_of(key_of()), shm_id_);
    ::shmdt(raw);
    // Cleared because teardown would otherwise detach the same address a second time.
    raw_ = nullptr;
    // Not allowed to create: refused.
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 0), EINVAL);
    deinit_shared_resources();
    EXPECT_EQ(segment_of(key_of()), shm_id_);
    // Allowed and alone: a fresh space takes its place.
    attach();
    // The key file is the same and so is the key; only the segment id tells the new space from the
    // old one.
    EXPECT_NE(segment_of(key_of()), shm_id_);
    // The new segment must also have come with a working set, since the old one was removed above.
    EXPECT_EQ(lock_resource(0), 0);
    EXPECT_EQ(unlock_resource(0), 0);
}

}  // namespace
}  // namespace qx

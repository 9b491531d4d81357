// Creating, attaching and removing the resource space; its layout and its lifetime.
#include "comms/space/resource_space.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "comms/space/service_table.h"
#include "comms/space/space_layout.h"
#include "comms/space/sysv_calls.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

using test::SpaceTest;

// Tests the life of the shared memory segment and semaphore set that the processes of one
// installation share. A space is found by a key that depends on the key file in the pipe folder;
// its first creator fixes its sizes, and later processes take them from the space, not from their
// settings. Calls to init_shared_resources and get_shared_space count references that must be
// dropped again, and the last detach of the last process removes segment and set. Forked children
// play the other processes, with pipes or exit codes to report back.
class ResourceSpaceTest : public SpaceTest {};

TEST_F(ResourceSpaceTest,
       a_new_space_is_zero_but_its_header_sizes_ring_capacities_folder_and_creator) {
    write_global({{604, "10"}, {605, "5"}});
    attach();
    int shm_id = segment_of(shared_space_key());
    ASSERT_GE(shm_id, 0);
    struct shmid_ds status;
    ASSERT_EQ(::shmctl(shm_id, IPC_STAT, &status), 0);
    // 649292 bytes come before the records, then 10 records of 396, 5 output rings of 4116 and 5
    // input rings of 532, which makes 676492; the segment is one record's length, 396 bytes,
    // longer.
    ASSERT_EQ(status.shm_segsz, 676888u);

    std::vector<uint8_t> expected(676888, 0);
    uint8_t* e = expected.data();
    // The header opens with the semaphore set's id as decimal text, from which a process that
    // knows just the segment can find the set.
    std::snprintf(reinterpret_cast<char*>(e), 12, "%d", shared_space_semaphores());
    std::memcpy(e + 12, base() + 12, 4);  // the tick base: the creator's clock
    std::memcpy(e + 16, "QXSPACE", 8);
    store_le32(e + 24, 1);
    store_le32(e + 28, static_cast<uint32_t>(shared_space_key()));
    std::memcpy(e + 40, pipe_folder().c_str(), pipe_folder().size());
    store_le32(e + 649284, 10);
    store_le16(e + 649288, 5);
    // The output rings follow the 10 records and the input rings follow the output rings. The
    // capacity is 6 bytes into a ring, so the first is at 649292 + 3960 + 6 = 653258 for output
    // and at 673838 for input.
    for (int i = 0; i < 5; ++i) {
        store_le16(e + 649292 + 396 * 10 + 4116 * i + 6, 4096);
        store_le16(e + 649292 + 396 * 10 + 4116 * 5 + 532 * i + 6, 512);
    }
    // The creator's identity entry, the first of the table.
    store_le32(e + 647236, static_cast<uint32_t>(::getpid()));
    // The stamp cannot be predicted, so it is copied from the space and the comparison below says
    // nothing about it; hence the separate check that it is not 0.
    std::memcpy(e + 647240, base() + 647240, 4);
    EXPECT_NE(load_le32(base() + 647240), 0u) << "start stamp";

    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(base()[i], expected[i]) << "byte " << i;
    }
}

TEST_F(ResourceSpaceTest,
       the_default_settings_make_859368_bytes_and_a_second_process_keeps_the_sizes) {
    attach();
    EXPECT_EQ(num_connected_to_shared_mem(segment_of(shared_space_key())), 1);
    struct shmid_ds status;
    ASSERT_EQ(::shmctl(segment_of(shared_space_key()), IPC_STAT, &status), 0);
    // The same sum as for the small space, with 60 records and 40 consoles: 649292 + 23760 +
    // 185920 + 396.
    EXPECT_EQ(status.shm_segsz, 859368u);
    // This drops the last reference and removes the space; otherwise the next attach would find it
    // and keep its sizes.
    deinit_shared_resources();

    write_global({{604, "10"}, {605, "5"}});
    attach();
    // Changed after the space was made, so the child must still see 10 and 5. Its exit code tells
    // which check failed.
    write_global({{604, "20"}, {605, "8"}});
    EXPECT_EQ(in_child([&] {
                  if (init_shared_resources(nullptr, nullptr, 1) != 0) return 1;
                  const ServiceTable* table = get_service_table(0);
                  if (table == nullptr || table->slots != 10 || table->consoles != 5) return 2;
                  // The rings it works with are the space's own.
                  if (table->output_rings != base() + 649292 + 3960 ||
                      table->input_rings != base() + 649292 + 3960 + 5 * 4116 ||
                      table->records != base() + 649292) {
                      return 3;
                  }
                  return lock_resource(3) == 0 && unlock_resource(3) == 0 ? 0 : 4;
              }),
              0);
}

TEST_F(ResourceSpaceTest, shared_areas_and_ticker_words_are_given_only_while_attached) {
    void* area = nullptr;
    EXPECT_EQ(get_shared_space(0, &area), kInternalError);
    // The pointers start out as neither null nor valid, so finding null afterwards shows that the
    // call wrote to them.
    int32_t* counter = reinterpret_cast<int32_t*>(1);
    int32_t* ticker = reinterpret_cast<int32_t*>(1);
    get_ticker_info(&counter, &ticker);
    EXPECT_EQ(counter, nullptr);
    EXPECT_EQ(ticker, nullptr);
    EXPECT_EQ(num_connected_to_shared_resources(), 0);

    attach();
    ASSERT_EQ(get_shared_space(0, &area), 0);
    EXPECT_EQ(area, base() + 99372);
    ASSERT_EQ(get_shared_space(1, &area), 0);
    EXPECT_EQ(area, base() + 123960);
    // One reference from attach and one from each successful get_shared_space; the call refused
    // before attaching left none.
    EXPECT_EQ(shared_resource_references(), 3);
    get_ticker_info(&counter, &ticker);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(counter), base() + 32);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ticker), base() + 36);

    // Each reference must be dropped before the space goes.
    free_shared_space();
    // Both release calls drop one reference from the same count, so they may come in any order;
    // the base stays until the third drop.
    deinit_shared_resources();
    EXPECT_NE(shared_space_base(), nullptr);
    key_t key = shared_space_key();
    free_shared_space();
    EXPECT_EQ(shared_space_base(), nullptr);
    EXPECT_EQ(segment_of(key), -1) << "the last process removes the space";
}

TEST_F(ResourceSpaceTest, attaching_without_creating_finds_nothing_and_failures_count_references) {
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 0), 2);
    EXPECT_FALSE(install_.exists("home/procs")) << "nothing is made";
    // A failed init still counts a reference, so it needs its own deinit. That is why two drops
    // are needed below although just one call attached.
    EXPECT_EQ(shared_resource_references(), 1);
    // Not attached: the next call attaches.
    attach();
    EXPECT_EQ(shared_resource_references(), 2);
    deinit_shared_resources();
    EXPECT_NE(shared_space_base(), nullptr);
    deinit_shared_resources();
    EXPECT_EQ(shared_space_base(), nullptr);
    deinit_shared_resources();  // nothing left to drop
    EXPECT_EQ(shared_resource_references(), 0);
}

TEST_F(ResourceSpaceTest,
       the_last_detach_removes_segment_and_set_only_when_no_one_else_is_attached) {
    attach();
    key_t key = shared_space_key();
    // Key and set id are noted while attached, because they are needed to look for the remains
    // after the detach.
    int sem_id = shared_space_semaphores();
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    pid_t child = ::fork();
    // The child inherits the parent's references and mapping through fork. It drops them and
    // attaches anew, so that it counts as a process of its own.
    if (child == 0) {
        while (shared_resource_references() > 0) deinit_shared_resources();
        char byte = 0;
        bool ok = init_shared_resources(nullptr, nullptr, 0) == 0;
        (void)!::write(from_child[1], ok ? "a" : "f", 1);
        (void)!::read(to_child[0], &byte, 1);
        deinit_shared_resources();
        ::_exit(ok ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(from_child[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'a');
    // The child's byte guarantees that it is attached by now, and it stays so until it is sent a
    // byte, which makes the order of the two detaches certain.
    EXPECT_EQ(num_connected_to_shared_resources(), 2);
    deinit_shared_resources();
    EXPECT_GE(segment_of(key), 0) << "the child is still attached";
    ASSERT_EQ(::write(to_child[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(segment_of(key), -1);
    EXPECT_EQ(::semctl(sem_id, 0, GETVAL), -1) << "the set went with it";
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
}

TEST_F(ResourceSpaceTest, a_space_left_by_a_killed_process_is_reused_with_its_sizes) {
    write_global({{604, "12"}, {605, "3"}});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The child dies attached and holding semaphore 4, with no chance to detach or unlock. The
        // byte is sent after both steps, so the kill cannot come too early.
        bool ok = init_shared_resources(nullptr, nullptr, 1) == 0 && lock_resource(4) == 0;
        (void)!::write(ready[1], ok ? "a" : "f", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'a');
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Waiting for the child makes sure that its attachment is gone before the space is looked at.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    key_t key = key_of();
    int left = segment_of(key);
    ASSERT_GE(left, 0) << "a killed process leaves its space";

    // Other sizes than the 12 and 3 of the space left behind; using them on the existing segment
    // would put the rings at the wrong offsets.
    write_global({{604, "60"}, {605, "40"}});
    attach();
    EXPECT_EQ(segment_of(key), left);
    ASSERT_NE(get_service_table(0), nullptr);
    EXPECT_EQ(get_service_table(0)->slots, 12);
    EXPECT_EQ(get_service_table(0)->consoles, 3);
    // The killed process's semaphore was given back.
    EXPECT_EQ(lock_resource(4), 0);
    EXPECT_EQ(unlock_resource(4), 0);
}

TEST_F(ResourceSpaceTest,
       many_processes_attaching_and_detaching_leave_nothing_and_never_meet_a_removed_set) {
    ::mkdir(pipe_folder().c_str(), 0700);
    std::vector<pid_t> children;
    // Eight children go through 50 rounds at once, so a last detach can coincide with another
    // child's attach. Exit code 1 means the attach failed, 2 that the set was gone or unusable, 3
    // that one deinit did not drop the child's single reference.
    for (int i = 0; i < 8; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            for (int round = 0; round < 50; ++round) {
                if (init_shared_resources(nullptr, nullptr, 1) != 0) ::_exit(1);
                // Attached: the set must be there.
                if (lock_resource(5) != 0 || unlock_resource(5) != 0) ::_exit(2);
                deinit_shared_resources();
                if (shared_space_base() != nullptr) ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = -1;
        pid_t waited;
        do waited = ::waitpid(child, &status, 0);  // a signal of an earlier test may interrupt the wait
        while (waited == -1 && errno == EINTR);
        ASSERT_EQ(waited, child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(segment_of(key_of()), -1);
}

// The segment's id and the set its header names.
void segment_and_set(int shm_id, int* sem_id) {
    void* base = ::shmat(shm_id, nullptr, SHM_RDONLY);
    ASSERT_NE(base, reinterpret_cast<void*>(-1));
    EXPECT_TRUE(ascii_to_lock_id(sem_id, static_cast<uint8_t*>(base)));
    ::shmdt(base);
}

// Asks by id and not by key, since a new space may have taken over the key while the old segment
// is still held.
bool segment_exists(int shm_id) {
    struct shmid_ds status;
    return ::shmctl(shm_id, IPC_STAT, &status) == 0;
}

// GETVAL gives a value of 0 or more for a set that exists and -1 once it has been removed.
bool set_exists(int sem_id) {
    return ::semctl(sem_id, 0, GETVAL) >= 0;
}

// A space made in a folder that was then removed, found again at our key because our
// key file got the removed key file's inode (a hard link here: the same inode). Left
// by a killed process, or still held by a process that stays attached a while (as a
// ticker stays for a few seconds after the last server). Where the folder stays with
// another key file in it, a space still held is another installation's: refused
// untouched until its holder leaves.
TEST_F(ResourceSpaceTest, a_space_of_a_removed_folder_at_our_key_is_never_used_and_is_replaced) {
    const std::string gone = install_.home() + "/gone";
    for (const auto& [holder_stays, folder_stays] : {std::pair{false, false}, std::pair{true, false},
                                                     std::pair{false, true}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(holder_stays ? "a holder stays attached" : "left by a killed process") +
                     (folder_stays ? ", its folder holds another key file" : ", its folder removed"));
        ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
        // The child reads this setting when it attaches and so makes its space for the folder that
        // is to go.
        write_global({{603, gone + "/procs"}});
        int ready[2];
        int release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        pid_t child = ::fork();
        if (child == 0) {
            bool ok = init_shared_resources(nullptr, nullptr, 1) == 0;
            (void)!::write(ready[1], ok ? "a" : "f", 1);
            // Blocks until the parent writes a byte; a holder that stays keeps its attachment this
            // long, and the killed one ends here.
            char go = 0;
            (void)!::read(release[0], &go, 1);
            deinit_shared_resources();
            ::_exit(shared_space_base() == nullptr ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'a');
        if (!holder_stays) {
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        }
        ::mkdir(pipe_folder().c_str(), 0700);
        const std::string key_file = pipe_folder() + "/" + test::kDefaultKeyFile;
        const std::string old_key_file = gone + "/procs/" + test::kDefaultKeyFile;
        // The link must be made while the old name still exists. From then on the inode lives on
        // under our name, whatever happens to the old folder.
        ASSERT_EQ(::link(old_key_file.c_str(), key_file.c_str()), 0);
        if (folder_stays) {
            // a new key file there: another inode than ours
            ASSERT_EQ(::unlink(old_key_file.c_str()), 0);
            // Our link keeps the old inode in use, so the new file is bound to get a different
            // one.
            const int fd = ::open(old_key_file.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        } else {
            std::filesystem::remove_all(gone);
        }
        // Back to our own folder: from here the test process looks up the key of the linked file
        // and finds the child's space.
        write_global({{603, pipe_folder()}});
        const int left = segment_of(key_of());
        ASSERT_GE(left, 0);
        int left_set = -1;
        segment_and_set(left, &left_set);

        if (folder_stays && holder_stays) {
            // Refused with and without leave to create. Each refusal counts a reference, so each
            // is followed by its own deinit.
            EXPECT_NE(init_shared_resources(nullptr, nullptr, 0), 0);
            deinit_shared_resources();
            EXPECT_NE(init_shared_resources(nullptr, nullptr, 1), 0);
            deinit_shared_resources();
            EXPECT_EQ(segment_of(key_of()), left);
            EXPECT_TRUE(set_exists(left_set));
            // once its holder left, it is a left-over like the others
            ASSERT_EQ(::write(release[1], "g", 1), 1);
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            // With the holder gone the attach succeeds, and the pipe root shows that the space now
            // belongs to our folder.
            attach();
            EXPECT_EQ(std::string(get_pipe_root()), pipe_folder() + "/");
            deinit_shared_resources();
            EXPECT_FALSE(segment_exists(left));
            for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
            ::unlink(key_file.c_str());
            std::filesystem::remove_all(gone);
            continue;
        }

        // Not allowed to create: nothing of ours is there, and the left-over stays.
        EXPECT_EQ(init_shared_resources(nullptr, nullptr, 0), kNothingThere);
        deinit_shared_resources();
        EXPECT_EQ(segment_of(key_of()), left);
        EXPECT_TRUE(set_exists(left_set));

        // A creator gets a space of its own, whose pipes are in its folder.
        attach();
        // The key leads to a new segment now, so from here on the old one can be checked by its id
        // alone.
        EXPECT_NE(segment_of(key_of()), left);
        EXPECT_EQ(std::string(get_pipe_root()), pipe_folder() + "/");
        EXPECT_EQ(lock_resource(0), 0);
        EXPECT_EQ(unlock_resource(0), 0);
        deinit_shared_resources();
        // Holds even while the child is still attached to the old segment, because that one is no
        // longer found under the key.
        EXPECT_EQ(segment_of(key_of()), -1);

        // The left-over goes now when nobody holds it, else with its holder's detach.
        EXPECT_EQ(segment_exists(left), holder_stays);
        EXPECT_EQ(set_exists(left_set), holder_stays);
        if (holder_stays) {
            ASSERT_EQ(::write(release[1], "g", 1), 1);
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_FALSE(segment_exists(left));
            EXPECT_FALSE(set_exists(left_set));
        }
        // The next case makes the folder and the link again, and both calls fail if the old ones
        // are still there.
        for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
        ::unlink(key_file.c_str());
        std::filesystem::remove_all(gone);
    }
}

TEST_F(ResourceSpaceTest, the_wakeup_pipes_live_in_the_folder_the_space_names) {
    attach();
    EXPECT_EQ(std::string(get_pipe_root()), pipe_folder() + "/");
    // Another spelling of the same folder finds the same key file and space, and the
    // pipes go where the space says.
    write_global({{603, install_.home() + "/./procs"}});
    // The child may not create, so success means that it found the existing space. The root it
    // reports has the creator's spelling, without the "/./" of its own setting.
    EXPECT_EQ(in_child([&] {
                  if (init_shared_resources(nullptr, nullptr, 0) != 0) return 1;
                  return std::string(get_pipe_root()) == pipe_folder() + "/" ? 0 : 2;
              }),
              0);
}

}  // namespace
}  // namespace qx

/*
 * Gives each test a shared memory space of its own and clears it away afterwards. SetUp saves the
 * program kind and the signal dispositions, attach() makes or joins the space, and TearDown goes
 * in a fixed order: kill the tickers, drop the references, remove segments and semaphore sets,
 * restore what was saved. Tickers are found in /proc by program name and installation home, so
 * those of other installations are left alone. Spaces are found from the key files: device and
 * inode give the key, the key gives the segment, and the text at its start names the set.
 */
#include "tests/comms/space_fixture.h"

#include <dirent.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/base/app_type.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/environment_file.h"
#include "common/settings/install_home.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_key.h"
#include "comms/space/space_layout.h"
#include "comms/space/space_settings.h"
#include "comms/space/sysv_calls.h"
#include "comms/ticks/ticker_launch.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/common/child_process.h"

namespace qx::test {
namespace {

// Where the host allows it, the whole test program (and every process it starts)
// works in an IPC namespace of its own: a crashed test leaves nothing behind.
const bool private_ipc = ::unshare(CLONE_NEWIPC) == 0;

// The length 7 is repeated in saved_actions_ and in the loops of SetUp and TearDown; all four
// places must change together.
const int kSavedSignals[7] = {SIGPIPE, SIGHUP, SIGVTALRM, SIGUSR1, SIGCONT, SIGCHLD, SIGTERM};

// True when the pid runs a program file named tikm with this home in its environment. Both are
// checked because a pid can be reused, and teardown kills on the strength of this answer. Whatever
// cannot be read counts as no.
bool is_ticker_of(pid_t pid, const std::string& home) {
    char path[64];
    char exe[4096];
    std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    ssize_t length = ::readlink(path, exe, sizeof exe - 1);
    if (length <= 0) return false;
    // readlink writes no terminating zero; the size passed above keeps one byte free for it.
    exe[length] = '\0';
    const char* slash = std::strrchr(exe, '/');
    if (slash == nullptr || std::strcmp(slash + 1, "tikm") != 0) return false;
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    std::ifstream in(path, std::ios::binary);
    std::string entry;
    std::string wanted = "QUARLINDEHOME=" + home;
    // The entries of environ are separated by zero bytes. Comparing whole entries keeps a home of
    // /tmp/a from matching /tmp/ab.
    while (std::getline(in, entry, '\0')) {
        if (entry == wanted) return true;
    }
    return false;
}

}  // namespace

bool in_private_ipc_namespace() {
    return private_ipc;
}

int64_t monotonic_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before the multiplication. 12 s and 345678901 ns give 12000 + 345 = 12345.
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Polls every 2 ms. The condition is tested before the deadline, so it is tried at least once,
// even with a limit of 0, and still counts if it came true during the last sleep.
bool wait_until(const std::function<bool()>& condition, int limit_ms) {
    int64_t deadline = monotonic_ms() + limit_ms;
    while (!condition()) {
        if (monotonic_ms() > deadline) return false;
        ::usleep(2000);
    }
    return true;
}

void SpaceTest::SetUp() {
    saved_type_ = sql_what_am_i;
    sql_what_am_i = kAppSharedMemoryManager;
    // An empty name clears an explicit key name, so that one test's name cannot lead the next to
    // another space.
    set_memory_key("");
    // With a null new action sigaction only reads the current one.
    for (int i = 0; i < 7; ++i) ::sigaction(kSavedSignals[i], nullptr, &saved_actions_[i]);
}

void SpaceTest::TearDown() {
    std::vector<pid_t> all = tickers_;
    // Adds the tickers that were not started through start_ticker(). A pid may then be in the list
    // twice, which only repeats the checks below.
    for (pid_t pid : tickers_of_this_home()) all.push_back(pid);
    for (pid_t pid : all) {
        // Tested again just before the kill, since a tracked ticker may have ended long ago and
        // its pid may now belong to another process.
        if (is_ticker_of(pid, install_.home())) ::kill(pid, SIGKILL);
    }
    // Gone (or a zombie, which has detached) before the space is looked at.
    for (pid_t pid : all) {
        // Collects a ticker that is a child of this process. For others waitpid fails, and the
        // poll waits until the process has gone.
        if (::waitpid(pid, nullptr, 0) == pid) continue;
        wait_until([&] { return !is_ticker_of(pid, install_.home()); });
    }
    while (shared_resource_references() > 0) deinit_shared_resources();
    deinit_ipc();
    // The spaces the test's key files name, whoever made them (a later test may get a
    // key file with the same inode, and so the same key).
    std::vector<std::string> key_files;
    if (DIR* folder = ::opendir(pipe_folder().c_str())) {
        while (struct dirent* entry = ::readdir(folder)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0) {
                key_files.push_back(name);
            }
        }
        ::closedir(folder);
    }
    // The key is computed from the key file's inode, so this has to happen while the files still
    // exist.
    for (const std::string& key_file : key_files) remove_space(key_of(key_file));
    for (int i = 0; i < 7; ++i) ::sigaction(kSavedSignals[i], &saved_actions_[i], nullptr);
    if (log_captured_) set_logging_stat("", kLogNone);
    set_memory_key("");
    set_executable_path("");
    ::unsetenv(kMemoryKeyVariable);
    sql_what_am_i = saved_type_;
}

// Reads the set's id from the segment before removing the segment, because that text is the only
// way from the key to the set. If it cannot be read, the segment alone is removed.
void SpaceTest::remove_space(key_t key) const {
    // 0 is what key_of() gives without a key file. It is also IPC_PRIVATE, which never names an
    // existing segment.
    int shm_id = key != 0 ? segment_of(key) : -1;
    if (shm_id >= 0) {
        struct shmid_ds status;
        if (::shmctl(shm_id, IPC_STAT, &status) == 0 && status.shm_segsz >= space::kFixedSize) {
            void* base = ::shmat(shm_id, nullptr, SHM_RDONLY);
            int sem_id = -1;
            if (base != reinterpret_cast<void*>(-1)) {
                // Tests that point the id text elsewhere put it back themselves.
                if (ascii_to_lock_id(&sem_id, static_cast<uint8_t*>(base))) {
                    ::semctl(sem_id, 0, IPC_RMID);
                }
                ::shmdt(base);
            }
        }
        ::shmctl(shm_id, IPC_RMID, nullptr);
    }
}

// lstat takes the identity of the entry itself, so a link gives its own inode and not that of its
// target.
key_t SpaceTest::key_of(const std::string& key_file) const {
    struct stat st;
    if (::lstat((pipe_folder() + "/" + key_file).c_str(), &st) != 0) return 0;
    return key_from_file_identity(static_cast<uint64_t>(st.st_dev),
                                  static_cast<uint64_t>(st.st_ino));
}

int SpaceTest::segment_of(key_t key) const {
    // Size 0 without IPC_CREAT only looks the key up; nothing is made.
    return ::shmget(key, 0, 0);
}

void SpaceTest::write_global(const std::vector<std::pair<int16_t, std::string>>& items) {
    int32_t opened = InitGlobalEnv(1, nullptr, nullptr);
    // The first write of a test may create the file and a later one finds it there; both results
    // count as opened.
    ASSERT_TRUE(opened == 0 || opened == kEnvCreated) << opened;
    for (const auto& [item, text] : items) ASSERT_EQ(IDPutGlobalEnv(item, text.c_str()), 0);
    DeInitGlobalEnv();
}

void SpaceTest::attach() {
    ASSERT_EQ(init_shared_resources(nullptr, nullptr, 1), 0);
    ASSERT_NE(shared_space_base(), nullptr);
}

uint8_t* SpaceTest::base() const {
    return shared_space_base();
}

// Needs an attached space, because the ticker's record is read through base().
pid_t SpaceTest::start_ticker() {
    pid_t pid = ::fork();
    if (pid == 0) {
        // A key name set with set_memory_key() lives in this process's memory and would be lost at
        // the exec; the environment carries it across.
        const char* key = get_memory_key();
        if (key != nullptr) ::setenv(kMemoryKeyVariable, key, 1);
        ::execl(QX_TIKM_PROGRAM, "tikm", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return -1;
    // Tracked before the wait, so that teardown also kills a ticker that never recorded itself.
    track_ticker(pid);
    auto* ticker = reinterpret_cast<int32_t*>(base() + space::kTickerPid);
    // Another process writes this word while it is being polled, hence the atomic load.
    bool recorded = wait_until([&] { return std::atomic_ref<int32_t>(*ticker).load() == pid; });
    EXPECT_TRUE(recorded) << "tikm did not record itself";
    return pid;
}

std::vector<pid_t> SpaceTest::tickers_of_this_home() const {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (struct dirent* entry = ::readdir(proc)) {
        // Entries that are not numbers, such as "self", read as 0 and are dropped by the test for
        // a positive pid.
        pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid > 0 && is_ticker_of(pid, install_.home())) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// The fork copies the parent's attachment and reference count. Dropping them in the child leaves
// the parent's count as it was and makes the first init in body a real attach.
int SpaceTest::in_child(const std::function<int()>& body, bool as_nobody) {
    return run_in_child(
        [&] {
            while (shared_resource_references() > 0) deinit_shared_resources();
            return body();
        },
        as_nobody);
}

void SpaceTest::capture_log(unsigned level) {
    ASSERT_EQ(reset_logging(install_.path("log").c_str(), level), 1);
    // Reached only when the log was opened, so teardown switches logging off only after a capture.
    log_captured_ = true;
}

std::string SpaceTest::captured_log() const {
    return install_.read_file("log");
}

}  // namespace qx::test

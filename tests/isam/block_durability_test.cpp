// Durability of block files on the whole transaction system: a child process changes
// a file in transactions and reports each commit once it was answered, together with
// the state it committed (counters, tree, data items, as the code under test reads
// them); it dies by kill -9 at a seeded time, at a crash point of block files or of
// the tree, or after an answered commit (its unsynced writes kept or dropped). The
// data server's warm start must then leave the file sound under the checker and equal
// to the last answered commit (or the one whose answer the kill cut off), with every
// rolled-back and unfinished change gone.
//
// QX_BLOCK_CRASH_KILLS=n runs n kills instead of the short CI loop.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "isam/hooks/block_context.h"
#include "tests/isam/block_checker.h"
#include "tests/isam/block_state.h"
#include "tests/trans/system_fixture.h"
#include "trans/locks/lock_manager.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

// The current process of the block operations: its transaction only.
TransactionHandle current_transaction = kNoTransaction;

void register_current_process() {
    ServerGlobalServices global;
    global.current_process = []() -> ServerProcess* {
        return reinterpret_cast<ServerProcess*>(&current_transaction);
    };
    register_server_global(global);
    ServerProcessServices processes;
    processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
        return field == kSpTransaction ? int64_t{current_transaction} : 0;
    };
    register_server_processes(processes);
}

FileDescriptorBlock file_descriptor(const char* name) {
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, name, 7, 0, kCurrentStorage, kFileData);
    return fdb;
}

// ---- The child's side ---------------------------------------------------------------

int report_fd = -1;

void report(const char* line) {
    (void)!::write(report_fd, line, std::strlen(line));
}
void report_pending(uint32_t id, uint64_t digest) {
    char line[48];
    std::snprintf(line, sizeof(line), "p %u %" PRIx64 "\n", id, digest);
    report(line);
}
void report_committed(uint32_t id) {
    char line[24];
    std::snprintf(line, sizeof(line), "c %u\n", id);
    report(line);
}

// Children end with these when a check of their own fails.
constexpr int kChildStartFailed = 3;
constexpr int kChildStepFailed = 4;
[[noreturn]] void child_fails(int status) {
    ::_exit(status);
}

// The state the transaction would commit, as the code under test reads it.
uint64_t committed_digest(BlockFile* file, FileState* state = nullptr) {
    FileState read;
    if (!StateReader(file).read(&read).empty()) child_fails(kChildStepFailed);
    if (state != nullptr) *state = read;
    return digest_of(read);
}

bool answered = false;
void commit_answered(void*, ResultCode code) {
    answered = code == 0;
}

// Commits the current transaction, reported before (the state) and once answered.
void commit_reported(uint32_t id, uint64_t digest) {
    report_pending(id, digest);
    if (tm_commit(current_transaction) != 0) child_fails(kChildStepFailed);
    current_transaction = kNoTransaction;
    answered = false;
    const uint32_t lsn = tm_last_commit_lsn;
    if (tm_wait_durable(lsn, nullptr, &commit_answered) == 0) answered = true;
    for (int i = 0; i < 100 && !answered; ++i) SystemTest::group_flush();
    if (!answered) child_fails(kChildStepFailed);
    report_committed(id);
}

void begin_current() {
    if (tm_begin(&current_transaction, nullptr, -1, -1) != 0) child_fails(kChildStepFailed);
}

BlockFile* open_in_child(const char* name) {
    const FileDescriptorBlock fdb = file_descriptor(name);
    BlockFile* file = nullptr;
    uint8_t header[blkfmt::kHeaderSize];
    if (blkopen(&file, header, &fdb, 0) != 0) child_fails(kChildStartFailed);
    return file;
}

std::vector<uint8_t> payload(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return bytes;
}

// Random transactions of new items, rewrites (in place, shrinking, moving) and
// deletes; some rolled back whole, some to a save point. A shadow of the data items
// follows, and the code's own view of the file must agree with it before each commit.
struct Workload {
    using Shadow = std::map<uint32_t, std::vector<uint8_t>>;
    std::mt19937 random;
    BlockFile* file;
    uint32_t next_id;
    Shadow committed;
    Shadow live;

    Workload(uint32_t seed, BlockFile* f, uint32_t first_id) : random(seed), file(f), next_id(first_id) {}
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random() % n); }
    uint32_t any_live() {
        auto it = live.begin();
        std::advance(it, static_cast<long>(pick(static_cast<uint32_t>(live.size()))));
        return it->first;
    }
    uint32_t length() { return pick(8) == 0 ? 100 + pick(200) : pick(3 * file->granule); }

    void one_change() {
        const uint32_t kind = pick(100);
        if (kind < 45 || live.empty()) {
            const std::vector<uint8_t> data = payload(length(), random());
            uint32_t block = 0;
            if (BLK_new(file, &block, data.data(), static_cast<uint32_t>(data.size()), blkfmt::kItemData) != 0) {
                child_fails(kChildStepFailed);
            }
            live[block] = data;
        } else if (kind < 70) {
            const uint32_t block = any_live();
            const std::vector<uint8_t> data = payload(length(), random());
            uint32_t at = block;
            if (BLK_write(file, &at, data.data(), static_cast<uint32_t>(data.size()), blkfmt::kItemData) != 0) {
                child_fails(kChildStepFailed);
            }
            live.erase(block);
            live[at] = data;
        } else {
            const uint32_t block = any_live();
            if (blkdelet(file, block) != 0) child_fails(kChildStepFailed);
            live.erase(block);
        }
    }

    void one_transaction() {
        begin_current();
        const uint32_t ending = pick(8);
        for (uint32_t n = 1 + pick(5); n > 0; --n) one_change();
        if (ending == 0) {
            // A save point rolled back: its changes go, those before stay.
            const Shadow before = live;
            uint16_t level = 0;
            if (tm_begin_sub(current_transaction, &level) != 0) child_fails(kChildStepFailed);
            for (uint32_t n = 1 + pick(4); n > 0; --n) one_change();
            if (tm_rollback_sub(current_transaction, level) != 0) child_fails(kChildStepFailed);
            live = before;
            if (DTroot(file) != 0) child_fails(kChildStepFailed);
        }
        if (ending == 1) {
            tm_rollback(current_transaction);
            current_transaction = kNoTransaction;
            live = committed;
            if (DTroot(file) != 0) child_fails(kChildStepFailed);
            return;
        }
        FileState state;
        const uint64_t digest = committed_digest(file, &state);
        if (state.data_items != live) child_fails(kChildStepFailed);
        commit_reported(next_id++, digest);
        committed = live;
    }
};

// ---- The parent's side --------------------------------------------------------------

struct Reports {
    std::map<uint32_t, uint64_t> pending;  // id -> the state it commits
    std::set<uint32_t> committed;
    bool started = false;
    // The states the file may show now: the last answered commit's, or a later one
    // whose answer the crash cut off.
    std::set<uint64_t> acceptable() const {
        std::set<uint64_t> out;
        const uint32_t last = committed.empty() ? 0 : *committed.rbegin();
        for (const auto& [id, digest] : pending) {
            if ((id == last && !committed.empty()) || id > last) out.insert(digest);
        }
        return out;
    }
};

Reports parse(const std::string& text) {
    Reports reports;
    std::istringstream in(text);
    std::string kind;
    while (in >> kind) {
        uint32_t id = 0;
        if (kind == "s") {
            reports.started = true;
        } else if (kind == "p") {
            std::string digest;
            in >> id >> digest;
            reports.pending[id] = std::strtoull(digest.c_str(), nullptr, 16);
        } else if (kind == "c") {
            in >> id;
            reports.committed.insert(id);
        }
    }
    return reports;
}

class BlockDurabilityTest : public SystemTest {
  protected:
    void SetUp() override {
        // A small cache and frequent checkpoints: pages of unfinished transactions reach
        // the file, and committed ones are often only in the log.
        settings_.set(kItemLogThreshold.id, 0x100000);
        settings_.set(kItemCheckpointThreshold.id, 0x10000);
        settings_.set(kItemCacheSize.id, 0x10000);
        settings_.set(kItemFlushFrequency.id, 2000);
        SystemTest::SetUp();
        register_current_process();
        current_transaction = kNoTransaction;
        cold_start();
    }
    void TearDown() override {
        unregister_lock_waiter();
        unregister_server_processes();
        unregister_server_global();
        SystemTest::TearDown();
    }

    // Creates the file in a committed transaction, with the change made after it in
    // a second one; the log flushed, the system stopped.
    void make_file(const char* name, uint16_t unit, const std::function<void(BlockFile*)>& change) {
        const FileDescriptorBlock fdb = file_descriptor(name);
        current_transaction = begin();
        ASSERT_EQ(blkcreat(&fdb, unit, 0, 0, 0), 0);
        ASSERT_EQ(tm_commit(current_transaction), 0);
        current_transaction = begin();
        BlockFile* file = nullptr;
        uint8_t header[blkfmt::kHeaderSize];
        ASSERT_EQ(blkopen(&file, header, &fdb, 0), 0);
        change(file);
        ASSERT_EQ(tm_commit(current_transaction), 0);
        current_transaction = kNoTransaction;
        blkclose(file);
        group_flush();
        tm_exit();
    }

    // The file after the data server's warm start, checked; the system is then stopped
    // as a crash stops it, so that the next start recovers again.
    CheckedFile recovered(const char* name, bool* exists) {
        CheckedFile checked;
        EXPECT_EQ(warm_start(), 0);
        *exists = std::filesystem::exists(install_.path(std::string("data/sales/") + name));
        if (*exists) {
            const FileDescriptorBlock fdb = file_descriptor(name);
            BlockFile* file = nullptr;
            uint8_t header[blkfmt::kHeaderSize];
            EXPECT_EQ(blkopen(&file, header, &fdb, 0), 0);
            if (file != nullptr) {
                checked = check_block_file(file);
                blkclose(file);
            }
        }
        rm_crash(kTmDown);
        rm_service(0);
        tm_exit();
        CrashSim::install(CrashMode::kKeep, 1);
        return checked;
    }

  public:
    // Forks the work with a pipe for its reports; kills it after the delay (ms) from its
    // start report, or lets it run to its own death. Its reports and whether it died
    // by SIGKILL; a child's own failure is a test failure.
    static bool run_child(int delay_ms, const std::function<void()>& work, Reports* reports) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            report_fd = fds[1];
            work();
            ::kill(::getpid(), SIGKILL);
        }
        ::close(fds[1]);
        std::string text;
        if (delay_ms > 0) {
            char c = 0;
            while (::read(fds[0], &c, 1) == 1) {
                text += c;
                if (c == '\n' && text.find("s\n") != std::string::npos) break;
            }
            timespec pause{delay_ms / 1000, (delay_ms % 1000) * 1000000L};
            ::nanosleep(&pause, nullptr);
            ::kill(child, SIGKILL);
        }
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_FALSE(WIFEXITED(status)) << "the child failed its own check: exit " << WEXITSTATUS(status);
        *reports = parse(text);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

int kills_asked(int fallback) {
    const char* text = std::getenv("QX_BLOCK_CRASH_KILLS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

TEST_F(BlockDurabilityTest, killed_at_seeded_times_the_file_is_its_last_answered_commit) {
    make_file("killed.dat", 1, [](BlockFile*) {});
    std::mt19937 random(2525);
    uint32_t first_id = 1;
    for (int round = 1, rounds = kills_asked(4); round <= rounds; ++round) {
        const uint32_t seed = static_cast<uint32_t>(random());
        const int delay = 20 + static_cast<int>(random() % 400);
        SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed) + " delay " +
                     std::to_string(delay));
        Reports reports;
        run_child(delay, [&] {
            if (warm_start() != 0) child_fails(kChildStartFailed);
            BlockFile* file = open_in_child("killed.dat");
            Workload work(seed, file, first_id);
            // The state at the start counts as answered: nothing may take it back.
            FileState start;
            begin_current();
            report_pending(first_id - 1, committed_digest(file, &start));
            if (tm_commit(current_transaction) != 0) child_fails(kChildStepFailed);
            current_transaction = kNoTransaction;
            report_committed(first_id - 1);
            work.committed = work.live = start.data_items;
            report("s\n");
            for (int pass = 0; (rm_state & 1) != 0; ++pass) {
                work.one_transaction();
                tm_service(0);
                if (pass % 4 == 3) {
                    tm_service(1);
                    run_idle();
                }
            }
        }, &reports);
        ASSERT_TRUE(reports.started);
        bool exists = false;
        const CheckedFile checked = recovered("killed.dat", &exists);
        ASSERT_TRUE(exists);
        ASSERT_EQ(checked.faults, "");
        const uint64_t digest = digest_of(state_of(checked));
        EXPECT_EQ(reports.acceptable().count(digest), 1u)
            << reports.committed.size() << " commits answered, last " << *reports.committed.rbegin();
        first_id += 100000;
    }
}

// One transaction under a crash point: the state committed before it, the change,
// and the point at whose first hit the change dies.
struct Scenario {
    const char* name;
    const char* point;
    std::function<void(BlockFile*)> before;
    std::function<void(BlockFile*)> change;
};

std::vector<uint32_t> new_items(BlockFile* file, int count, uint32_t length) {
    std::vector<uint32_t> blocks;
    for (int i = 0; i < count; ++i) {
        uint32_t block = 0;
        const std::vector<uint8_t> data = payload(length, static_cast<uint32_t>(i));
        EXPECT_EQ(BLK_new(file, &block, data.data(), length, blkfmt::kItemData), 0);
        blocks.push_back(block);
    }
    return blocks;
}

// Granule 16: block 1 covers granules 1 to 32, so items begin at block 33, and a node
// holds K = 41 extents. One-granule items with every other one deleted in ascending
// order give one extent each: the root splits at the 42nd (keeping 20, its new right
// node 22), that right node at the 62nd.
constexpr uint32_t kFirstItem = 33;
constexpr int kNodeCapacity = 41;
constexpr int kRightNodeFull = kNodeCapacity + 20;

std::function<void(BlockFile*)> alternate_deleted(int extents) {
    return [extents](BlockFile* f) {
        new_items(f, 2 * kRightNodeFull + 4, 1);
        for (int i = 0; i < extents; ++i) EXPECT_EQ(blkdelet(f, kFirstItem + 2 * static_cast<uint32_t>(i)), 0);
    };
}
std::function<void(BlockFile*)> delete_extent(int extent) {
    return [extent](BlockFile* f) { EXPECT_EQ(blkdelet(f, kFirstItem + 2 * static_cast<uint32_t>(extent)), 0); };
}

const Scenario kScenarios[] = {
    {"new_item", "blockfile.new.after_counters", [](BlockFile* f) { new_items(f, 5, 20); },
     [](BlockFile* f) { new_items(f, 1, 30); }},
    {"moving_rewrite", "blockfile.write.after_move_delete", [](BlockFile* f) { new_items(f, 5, 10); },
     [](BlockFile* f) {
         uint32_t block = kFirstItem + 4;  // 2 granules hold 23 bytes: 40 move it
         const std::vector<uint8_t> data = payload(40, 99);
         EXPECT_EQ(BLK_write(f, &block, data.data(), 40, blkfmt::kItemData), 0);
         EXPECT_NE(block, kFirstItem + 4);
     }},
    {"root_split", "freespace.rootsplit.after_left_copy", alternate_deleted(kNodeCapacity),
     delete_extent(kNodeCapacity)},
    {"node_split", "freespace.split.after_new_node", alternate_deleted(kRightNodeFull),
     delete_extent(kRightNodeFull)},
};

struct CrashCase {
    bool at_point;  // dies at the point, else after its answered commit
    CrashMode mode;
};
const CrashCase kCrashCases[] = {
    {true, CrashMode::kKeep}, {true, CrashMode::kDrop}, {false, CrashMode::kKeep}, {false, CrashMode::kDrop}};

std::string case_name(const CrashCase& c) {
    return std::string(c.at_point ? "at the point" : "after the answered commit") +
           (c.mode == CrashMode::kDrop ? ", unsynced writes dropped" : ", writes kept");
}

// The change in a child under the case: killed at the point (armed when the change calls
// arm), or after its commit was answered (with a crash of the mode applied to the files
// first).
bool run_change(const CrashCase& c, uint32_t seed, const char* point,
                const std::function<void(const std::function<void()>& arm)>& change, Reports* reports) {
    return BlockDurabilityTest::run_child(0, [&] {
        if (SystemTest::warm_start() != 0) child_fails(kChildStartFailed);
        change([&] {
            if (!c.at_point) return;
            CrashSim::set_policy(c.mode, seed);
            arm_crash_point(point, 1);
        });
        if (c.mode == CrashMode::kDrop) CrashSim::crash(CrashMode::kDrop, seed);
    }, reports);
}

// Rewrites the file's last data item in place and writes the set's pages to the file:
// a change of the transaction that is on disk when it dies, which recovery must undo.
void change_on_disk(BlockFile* file) {
    FileState state;
    if (!StateReader(file).read(&state).empty() || state.data_items.empty()) child_fails(kChildStepFailed);
    uint32_t block = state.data_items.rbegin()->first;
    std::vector<uint8_t> bytes = state.data_items.rbegin()->second;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(~b);
    if (BLK_write(file, &block, bytes.data(), static_cast<uint32_t>(bytes.size()), blkfmt::kItemData) != 0 ||
        rm_flush(file->set_id) != 0) {
        child_fails(kChildStepFailed);
    }
}

class BlockCrashPointTest : public BlockDurabilityTest, public ::testing::WithParamInterface<int> {};

TEST_P(BlockCrashPointTest, a_change_cut_at_its_crash_point_is_undone_and_an_answered_one_stays) {
    const Scenario& s = kScenarios[GetParam()];
    make_file("scene.dat", 1, s.before);
    save_state("base");
    bool exists = false;
    const CheckedFile before = recovered("scene.dat", &exists);
    ASSERT_EQ(before.faults, "");
    uint32_t seed = 100;
    for (const CrashCase& c : kCrashCases) {
        SCOPED_TRACE(case_name(c));
        load_state("base");
        Reports reports;
        const bool killed = run_change(c, ++seed, s.point, [&](const std::function<void()>& arm) {
            BlockFile* file = open_in_child("scene.dat");
            begin_current();
            change_on_disk(file);
            arm();
            s.change(file);
            commit_reported(1, committed_digest(file));
        }, &reports);
        ASSERT_TRUE(killed);
        EXPECT_EQ(reports.pending.empty(), c.at_point) << "the point was not reached";
        if (c.at_point && c.mode == CrashMode::kKeep) {
            // The rewrite of the dead transaction is in the file: recovery has work.
            const auto& [block, bytes] = *before.data_items.rbegin();
            const std::string file = install_.read_file("data/sales/scene.dat");
            std::string inverted;
            for (uint8_t b : bytes) inverted += static_cast<char>(~b);
            EXPECT_EQ(file.substr((block - 1) * 16 + 512 + 8, bytes.size()), inverted);
        }
        const CheckedFile after = recovered("scene.dat", &exists);
        ASSERT_EQ(after.faults, "");
        const uint64_t expected = c.at_point ? digest_of(state_of(before)) : reports.pending[1];
        EXPECT_EQ(digest_of(state_of(after)), expected);
        if (c.at_point) {
            EXPECT_EQ(after.data_items, before.data_items);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Points, BlockCrashPointTest, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return kScenarios[info.param].name; });

// A creation cut after its header leaves no file; an answered one leaves a fresh file.
TEST_F(BlockDurabilityTest, a_creation_cut_before_its_commit_leaves_no_file) {
    tm_exit();
    save_state("base");
    uint32_t seed = 200;
    for (const CrashCase& c : kCrashCases) {
        SCOPED_TRACE(case_name(c));
        load_state("base");
        Reports reports;
        const bool killed = run_change(c, ++seed, "blockfile.create.after_header", [&](const std::function<void()>& arm) {
            const FileDescriptorBlock fdb = file_descriptor("made.dat");
            begin_current();
            arm();
            if (blkcreat(&fdb, 4, 0, 0, 0) != 0) child_fails(kChildStepFailed);
            commit_reported(1, 0);
        }, &reports);
        ASSERT_TRUE(killed);
        EXPECT_EQ(reports.pending.empty(), c.at_point) << "the point was not reached";
        bool exists = false;
        const CheckedFile made = recovered("made.dat", &exists);
        EXPECT_EQ(exists, !c.at_point);
        if (!exists) continue;
        EXPECT_EQ(made.faults, "");
        EXPECT_EQ(made.granule, 64u);
        EXPECT_EQ(made.used, 8u);
        EXPECT_EQ(made.end, 5120u);
        EXPECT_EQ(made.items + made.free, 0u);
        EXPECT_EQ(made.nodes, std::set<uint32_t>{1});
    }
}

}  // namespace
}  // namespace qx::test

#endif

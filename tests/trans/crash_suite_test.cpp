// The crash-recovery suite of the transaction system. A workload moves amounts between
// account words of several sets (their sum never changes), writes a ledger entry for
// each transaction, rolls back some save points and some whole transactions, and
// creates, deletes and renames sets noted in a catalogue; now and then a long
// transaction stays open over log switches and then moves amounts between accounts
// the others changed meanwhile. It runs in a child process that is killed (kill -9 at
// random times, or at every crash point under the simulating driver's losses); after
// each crash the data server's warm start must
// find, in every mode of loss: the sum; every answered commit's ledger entry whole; no
// entry of a rolled-back transaction; every bulk block whole (a block replayed from a
// log record a torn sector damaged would not be) and none of a rolled-back transaction;
// the set files exactly the catalogue's; both restart copies equal; every log ending in
// its end mark after its last record.
//
// The log archive runs in delete mode: logs that recovery no longer needs are deleted
// while the workload runs.
//
// QX_CRASH_KILLS=n runs n kills per setting instead of the short CI loop, and
// QX_CRASH_SWEEP=1 visits every crash point in every mode instead of a quarter each. A failure
// prints its seed, crash point and mode, and keeps the files in /tmp for the dump
// programs (with QX_KEEP_CRASH_FILES=1 as the crash left them, before the check).
#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <cinttypes>
#include <map>
#include <random>
#include <sstream>

#include <memory>
#include <optional>

#include "common/files/file_driver.h"
#include "tests/trans/process_fake.h"
#include "tests/trans/server_process_fake.h"
#include "tests/trans/system_fixture.h"
#include "trans/archive/log_archiver.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

bool full_sweep_asked();

constexpr int kAccountSets = 4;
constexpr uint32_t kAccountBlocks = 8;
constexpr uint32_t kBlock = 512;
constexpr int64_t kStartBalance = 1000;
constexpr int64_t kTotal = kAccountSets * kAccountBlocks * kStartBalance;
constexpr uint32_t kLedgerSlots = 4096;
constexpr uint32_t kLedgerEntry = 16;
constexpr uint32_t kCatalogueSlots = 16;
constexpr uint32_t kCatalogueEntry = 64;
constexpr uint32_t kBulkBlocks = 16;
constexpr uint32_t kBulkBlock = 8192;  // incompressible: the log fills and switches
constexpr uint32_t kRoundIds = 100000;
// Every set keeps its first 512 bytes free: the file's stamp lives there.
constexpr uint32_t kBase = 512;
uint32_t account_at(uint32_t block) {
    return kBase + block * kBlock;
}
uint32_t ledger_at(uint32_t id) {
    return kBase + (id % kLedgerSlots) * kLedgerEntry;
}
uint32_t catalogue_at(uint32_t slot) {
    return kBase + slot * kCatalogueEntry;
}

// A bulk block: the transaction's id, then bytes drawn from it (incompressible), so
// that a block replayed from a damaged log record is seen.
std::vector<uint8_t> bulk_block(uint32_t id) {
    std::vector<uint8_t> block(kBulkBlock);
    store_le32(block.data(), id);
    std::mt19937 draw(id);
    for (size_t i = 4; i < block.size(); i += 4) store_le32(&block[i], static_cast<uint32_t>(draw()));
    return block;
}

uint32_t crc_of(uint32_t id, uint32_t a, uint32_t b) {
    uint32_t h = 2166136261u;
    for (uint32_t v : {id, a, b}) {
        for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
    }
    return h;
}

// ---- The workload (runs in the child) -----------------------------------------------

int answers_fd = -1;

void answer(char kind, uint32_t id) {
    char line[24];
    const int n = std::snprintf(line, sizeof(line), "%c %u\n", kind, id);
    (void)!::write(answers_fd, line, static_cast<size_t>(n));
}

void committed(void* data, ResultCode code) {
    if (code == 0) answer('c', static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
}

std::string account_name(int i) {
    return "acct" + std::to_string(i) + ".dat";
}

struct Workload {
    std::mt19937 random;
    uint32_t next_id;
    uint32_t ledger;
    uint32_t catalogue;
    uint32_t bulk;
    uint32_t master;
    uint32_t accounts[kAccountSets];
    // A long transaction: begun with its ledger entry, kept open over passes (the log
    // usually switches meanwhile, so it goes on in the previous log), then a transfer
    // over accounts the others changed since, and its commit.
    TransactionHandle straggler = kNoTransaction;
    uint32_t straggler_id = 0;
    int straggler_passes = 0;

    Workload(uint32_t seed, uint32_t first_id) : random(seed), next_id(first_id) {
        for (int i = 0; i < kAccountSets; ++i) accounts[i] = SystemTest::set_of(account_name(i).c_str());
        ledger = SystemTest::set_of("ledger.dat");
        catalogue = SystemTest::set_of("catalog.dat");
        bulk = SystemTest::set_of("bulk.dat");
        master = SystemTest::set_of("master.dat", 1);
    }
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random() % n); }

    bool read64(TransactionHandle t, uint32_t set, uint32_t address, int64_t* value) {
        uint8_t b[8];
        if (rm_read(t, set, address, b, sizeof(b)) != 0) return false;
        *value = static_cast<int64_t>(load_le64(b));
        return true;
    }
    bool write64(TransactionHandle t, uint32_t set, uint32_t address, int64_t value) {
        uint8_t b[8];
        store_le64(b, static_cast<uint64_t>(value));
        return rm_write(t, set, address, b, sizeof(b)) == 0;
    }
    // One transfer with its ledger entry and a block of incompressible bytes.
    bool transfer(TransactionHandle t, uint32_t id) {
        const uint32_t from = pick(kAccountSets * kAccountBlocks);
        const uint32_t to = pick(kAccountSets * kAccountBlocks);
        const int64_t amount = pick(50);
        int64_t a = 0;
        if (!read64(t, accounts[from / kAccountBlocks], account_at(from % kAccountBlocks), &a) ||
            !write64(t, accounts[from / kAccountBlocks], account_at(from % kAccountBlocks), a - amount)) {
            return false;
        }
        int64_t b = 0;
        if (!read64(t, accounts[to / kAccountBlocks], account_at(to % kAccountBlocks), &b) ||
            !write64(t, accounts[to / kAccountBlocks], account_at(to % kAccountBlocks), b + amount)) {
            return false;
        }
        uint8_t entry[kLedgerEntry];
        store_le32(entry, id);
        store_le32(entry + 4, from);
        store_le32(entry + 8, to);
        store_le32(entry + 12, crc_of(id, from, to));
        if (rm_write(t, ledger, ledger_at(id), entry, sizeof(entry)) != 0) return false;
        const std::vector<uint8_t> noise = bulk_block(id);
        return rm_write(t, bulk, kBase + pick(kBulkBlocks) * kBulkBlock, noise.data(), kBulkBlock) == 0;
    }
    void commit(TransactionHandle t, uint32_t id) {
        if (tm_commit(t) != 0) return;
        const uint32_t lsn = tm_last_commit_lsn;
        if (tm_wait_durable(lsn, reinterpret_cast<void*>(uintptr_t{id}), &committed) == 0) answer('c', id);
    }
    // Creates, deletes or renames an extra set, noted in the catalogue.
    bool set_operation(TransactionHandle t, uint32_t id) {
        const uint32_t slot = pick(kCatalogueSlots);
        char name[kCatalogueEntry] = {};
        if (rm_read(t, catalogue, catalogue_at(slot), name, sizeof(name)) != 0) return false;
        name[kCatalogueEntry - 1] = '\0';
        char fresh[kCatalogueEntry] = {};
        std::snprintf(fresh, sizeof(fresh), "x%u.dat", id);
        if (name[0] == '\0') {
            const uint32_t set = SystemTest::set_of(fresh);
            if (rm_create(t, set) != 0 || rm_grow(t, set, 1024, 1) != 0) return false;
        } else if (pick(2) == 0) {
            if (rm_delete(t, SystemTest::set_of(name)) != 0) return false;
            std::memset(fresh, 0, sizeof(fresh));
        } else {
            FileDescriptorBlock fdb{};
            set_fdb(&fdb, name, 7, 0, kCurrentStorage, kFileData);
            if (rm_rename(t, &fdb, fresh) != 0) return false;
        }
        return rm_write(t, catalogue, catalogue_at(slot), fresh, sizeof(fresh)) == 0;
    }

    void one_transaction() {
        const uint32_t id = next_id++;
        const TransactionHandle t = SystemTest::begin();
        const uint32_t kind = pick(10);
        bool ok = transfer(t, id);
        if (ok && kind == 0) ok = set_operation(t, id);
        if (ok && kind == 1) {
            int64_t counter = 0;
            ok = read64(t, master, kBase, &counter) && write64(t, master, kBase, counter + 1);
        }
        if (ok && kind == 2) {
            // A save point rolled back: its transfer (and ledger entry) goes.
            uint16_t level = 0;
            const uint32_t inner = next_id++;
            ok = tm_begin_sub(t, &level) == 0 && transfer(t, inner) && tm_rollback_sub(t, level) == 0;
            if (ok) answer('r', inner);
        }
        if (ok && kind == 3) {
            tm_rollback(t);
            answer('r', id);
            return;
        }
        if (!ok) {
            tm_rollback(t);
            return;
        }
        commit(t, id);
    }

    void straggle() {
        if (straggler == kNoTransaction) {
            if (pick(2) != 0) return;
            straggler_id = next_id++;
            straggler = SystemTest::begin();
            straggler_passes = 1 + static_cast<int>(pick(4));
            uint8_t entry[kLedgerEntry];
            store_le32(entry, straggler_id);
            store_le32(entry + 4, 0);
            store_le32(entry + 8, 0);
            store_le32(entry + 12, crc_of(straggler_id, 0, 0));
            uint16_t level = 0;
            if (rm_write(straggler, ledger, ledger_at(straggler_id), entry, sizeof(entry)) != 0 ||
                tm_begin_sub(straggler, &level) != 0) {
                straggler_passes = 0;
            }
            return;
        }
        if (--straggler_passes > 0) return;
        // A log switch may have ended it (the previous log closed): its entry goes.
        if (transfer(straggler, straggler_id)) {
            commit(straggler, straggler_id);
        } else {
            tm_rollback(straggler);
            answer('r', straggler_id);
        }
        straggler = kNoTransaction;
    }

    // Passes of a few transactions, the group flush, the idle functions now and then.
    void run(int passes) {
        for (int pass = 0; pass < passes && (rm_state & 1) != 0; ++pass) {
            straggle();
            for (int i = 0; i < 3; ++i) one_transaction();
            tm_service(0);
            if (pick(4) == 0) {
                tm_service(1);
                SystemTest::run_idle();
            }
        }
        tm_service(1);
    }
};

class CrashSuite : public SystemTest {
  protected:
    void SetUp() override {
        settings_.set(kItemLogThreshold.id, 0x100000);
        settings_.set(kItemCheckpointThreshold.id, 0x10000);
        settings_.set(kItemCacheSize.id, 0x10000);
        settings_.set(kItemFlushFrequency.id, 2000);
        SystemTest::SetUp();
        processes_ = std::make_unique<FakeServerProcesses>(&SystemTest::locate);
        // The first run makes the sets.
        cold_start();
        for (int i = 0; i < kAccountSets; ++i) {
            const uint32_t set = new_set(account_name(i).c_str(), kBase + kAccountBlocks * kBlock);
            const TransactionHandle t = begin();
            for (uint32_t b = 0; b < kAccountBlocks; ++b) {
                uint8_t value[8];
                store_le64(value, kStartBalance);
                ASSERT_EQ(rm_write(t, set, account_at(b), value, sizeof(value)), 0);
            }
            ASSERT_EQ(tm_commit(t), 0);
        }
        new_set("ledger.dat", kBase + kLedgerSlots * kLedgerEntry);
        new_set("catalog.dat", kBase + kCatalogueSlots * kCatalogueEntry);
        new_set("bulk.dat", kBase + kBulkBlocks * kBulkBlock);
        new_set("master.dat", 2 * kBase, 1);
        group_flush();
        tm_exit();
    }
    void TearDown() override {
        tm_exit();
        processes_.reset();
        SystemTest::TearDown();
    }
    std::unique_ptr<FakeServerProcesses> processes_;
    // The workload runs under the host's own driver (kill -9 only: nothing is lost),
    // where checkpoints sync set files on their worker thread, with a checkpoint process.
    bool host_driver_ = false;
    int point_passes_ = 30;  // passes of a workload armed at a crash point

    struct Answers {
        std::set<uint32_t> committed;
        std::set<uint32_t> rolled_back;
    };
    static void parse(const std::string& text, Answers* answers) {
        std::istringstream in(text);
        char kind = 0;
        uint32_t id = 0;
        while (in >> kind >> id) {
            if (kind == 'c') answers->committed.insert(id);
            if (kind == 'r') answers->rolled_back.insert(id);
        }
    }
    static std::string drain(int fd) {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
        return out;
    }

    // Forks the workload; kills it after the delay (ms; 0: it runs until it dies at an
    // armed crash point or ends). Returns whether it was killed, and its answers.
    bool run_workload(uint32_t seed, uint32_t first_id, int delay_ms, const char* point, uint32_t hit,
                      CrashMode mode, Answers* answers) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            answers_fd = fds[1];
            if (point != nullptr) {
                CrashSim::set_policy(mode, seed);
                arm_crash_point(point, hit);
            }
            std::optional<FakeProcesses> background;  // the checkpoint process
            if (host_driver_) {
                unregister_file_driver();
                background.emplace();
            }
            if (warm_start() != 0) ::_exit(3);
            Workload work(seed, first_id);
            answer('s', 0);  // started: the parent's clock runs from here
            work.run(point != nullptr ? point_passes_ : 1000000);
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string text;
        if (delay_ms > 0) {
            char c = 0;
            while (::read(fds[0], &c, 1) == 1) {
                text += c;
                if (c == '\n') break;
            }
            timespec pause{delay_ms / 1000, (delay_ms % 1000) * 1000000L};
            ::nanosleep(&pause, nullptr);
            ::kill(child, SIGKILL);
        }
        text += drain(fds[0]);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        parse(text, answers);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the workload's start failed";
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The warm start and the checks, in every mode.
    void verify(const Answers& answers, const std::string& what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(warm_start(), 0);
        const TransactionHandle t = begin();
        uint8_t buffer[kLedgerEntry];
        for (uint32_t id : answers.committed) {
            ASSERT_EQ(rm_read(t, set_of("ledger.dat"), ledger_at(id), buffer, sizeof(buffer)), 0);
            EXPECT_EQ(load_le32(buffer), id) << "answered commit lost";
        }
        int64_t sum = 0;
        for (int i = 0; i < kAccountSets; ++i) {
            for (uint32_t b = 0; b < kAccountBlocks; ++b) {
                uint8_t value[8];
                ASSERT_EQ(rm_read(t, set_of(account_name(i).c_str()), account_at(b), value, sizeof(value)), 0);
                sum += static_cast<int64_t>(load_le64(value));
            }
        }
        EXPECT_EQ(sum, kTotal);
        for (uint32_t slot = 0; slot < kLedgerSlots; ++slot) {
            ASSERT_EQ(rm_read(t, set_of("ledger.dat"), ledger_at(slot), buffer, sizeof(buffer)), 0);
            const uint32_t id = load_le32(buffer);
            if (id == 0) continue;
            EXPECT_EQ(load_le32(buffer + 12), crc_of(id, load_le32(buffer + 4), load_le32(buffer + 8)))
                << "entry " << id << " not whole";
            EXPECT_EQ(answers.rolled_back.count(id), 0u) << "rolled-back entry " << id << " present";
        }
        std::vector<uint8_t> block(kBulkBlock);
        const std::vector<uint8_t> never(kBulkBlock, 0);
        for (uint32_t b = 0; b < kBulkBlocks; ++b) {
            ASSERT_EQ(rm_read(t, set_of("bulk.dat"), kBase + b * kBulkBlock, block.data(), kBulkBlock), 0);
            if (block == never) continue;
            const uint32_t id = load_le32(block.data());
            EXPECT_TRUE(block == bulk_block(id)) << "bulk block " << b << " of " << id << " not whole";
            EXPECT_EQ(answers.rolled_back.count(id), 0u) << "rolled-back bulk block " << b << " of " << id;
        }
        std::set<std::string> expected = {"acct0.dat", "acct1.dat", "acct2.dat", "acct3.dat",
                                          "ledger.dat", "catalog.dat", "bulk.dat"};
        for (uint32_t slot = 0; slot < kCatalogueSlots; ++slot) {
            char name[kCatalogueEntry] = {};
            ASSERT_EQ(rm_read(t, set_of("catalog.dat"), catalogue_at(slot), name, sizeof(name)), 0);
            name[kCatalogueEntry - 1] = '\0';
            if (name[0] != '\0') expected.insert(name);
        }
        std::set<std::string> present;
        for (const auto& entry : std::filesystem::directory_iterator(install_.path("data/sales"))) {
            present.insert(entry.path().filename().string());
        }
        EXPECT_EQ(present, expected);
        EXPECT_EQ(tm_commit(t), 0);
        EXPECT_EQ(install_.read_file("r0/RESTART.SQL"), install_.read_file("r1/RESTART.SQL"));
        // The logs the restart file knows (a file a crash left inside an activation is
        // replaced at the next switch).
        std::vector<std::string> logs;
        for (uint16_t i = 0; i < restart_cache()->log_count; ++i) {
            FileDescriptorBlock fdb{};
            log_file_name(1, restart_cache()->logs[i].restart_id, restart_cache()->logs[i].log_number, &fdb);
            logs.push_back(install_.path(std::string("logs/") + fdb.name));
        }
        // Stop as a crash does (nothing more written), so the next start recovers again.
        rm_crash(kTmDown);
        rm_service(0);
        tm_exit();
        const DumpRun restart = run_dump("restart_dump", install_.path("r0/RESTART.SQL"));
        EXPECT_EQ(restart.status, 0) << restart.output;
        for (const std::string& path : logs) {
            const DumpRun log = run_dump("log_dump", path, "-q");
            EXPECT_EQ(log.status, 0) << path << "\n" << log.output.substr(log.output.size() > 2000 ? log.output.size() - 2000 : 0);
        }
        CrashSim::install(CrashMode::kKeep, 1);
    }

    // With QX_KEEP_CRASH_FILES the files as the crash left them are copied aside
    // before each check and kept when it fails.
    void snapshot_before_check() {
        if (std::getenv("QX_KEEP_CRASH_FILES") == nullptr) return;
        std::filesystem::remove_all(install_.path("../crashed_" + std::to_string(::getpid())));
        std::filesystem::copy(install_.root(), install_.path("../crashed_" + std::to_string(::getpid())),
                              std::filesystem::copy_options::recursive);
    }
    // On a failure the files are kept in /tmp for the dump programs: as the crash left
    // them with QX_KEEP_CRASH_FILES, else as the check left them.
    void keep_files_on_failure(const std::string& what) {
        if (!::testing::Test::HasFailure()) return;
        const std::string to = "/tmp/qx_crash_" + std::to_string(::getpid());
        std::filesystem::remove_all(to);
        if (std::getenv("QX_KEEP_CRASH_FILES") != nullptr) {
            std::filesystem::rename(install_.path("../crashed_" + std::to_string(::getpid())), to);
        } else {
            std::filesystem::copy(install_.root(), to, std::filesystem::copy_options::recursive);
        }
        std::fprintf(stderr, "%s: files kept in %s\n", what.c_str(), to.c_str());
    }

    void kill_loop(int flush_delay, int kills, uint32_t seed) {
        settings_.set(kItemLogFlushDelay.id, flush_delay);
        std::mt19937 random(seed);
        for (int round = 1; round <= kills; ++round) {
            const uint32_t round_seed = static_cast<uint32_t>(random());
            const int delay = 20 + static_cast<int>(random() % 400);
            const std::string what = "kill loop 518=" + std::to_string(flush_delay) + " round " +
                                     std::to_string(round) + " seed " + std::to_string(round_seed) +
                                     " delay " + std::to_string(delay);
            Answers answers;
            run_workload(round_seed, static_cast<uint32_t>(round) * kRoundIds, delay, nullptr, 0, CrashMode::kKeep,
                         &answers);
            if (std::getenv("QX_CRASH_VERBOSE") != nullptr) {
                int logs = 0;
                for (const auto& entry : std::filesystem::directory_iterator(install_.path("logs"))) logs += entry.is_regular_file();
                std::fprintf(stderr, "%s: %zu committed, %zu rolled back, %d log files\n", what.c_str(),
                             answers.committed.size(), answers.rolled_back.size(), logs);
            }
            snapshot_before_check();
            verify(answers, what);
            keep_files_on_failure(what);
            if (::testing::Test::HasFailure()) return;
        }
    }

    // Every other declared crash point (from the first or the second) at its first
    // hits, in the mode; two tests share a mode's points to stay short each.
    // Visits every stride-th crash point from offset on; the modes take different offsets
    // so that together they reach every point, and QX_CRASH_SWEEP=1 runs all points in
    // every mode.
    void sweep(CrashMode mode, std::initializer_list<uint32_t> hits, int offset) {
        const bool full = full_sweep_asked();
        const int stride = full ? 1 : 4;
        uint32_t round = 1;
        for (int i = full ? 0 : offset; i < crash_point_count(); i += stride) {
            const char* point = crash_point_name(i);
            if (std::strcmp(point, "area.step") == 0) continue;
            for (uint32_t hit : hits) {
                if (!crash_at(point, hit, mode, 1000 + round, round)) return;
                ++round;
            }
        }
    }
    // One crash at the point's hit in the mode and the checks; false after a failure.
    bool crash_at(const char* point, uint32_t hit, CrashMode mode, uint32_t seed, uint32_t round) {
        const std::string what = std::string("point ") + point + " hit " + std::to_string(hit) + " mode " +
                                 std::to_string(static_cast<int>(mode)) + " seed " + std::to_string(seed);
        Answers answers;
        const bool died = run_workload(seed, round * kRoundIds, 0, point, hit, mode, &answers);
        CrashSim::install(CrashMode::kKeep, 1);
        if (!died) return true;  // the workload never reached the point
        snapshot_before_check();
        verify(answers, what);
        keep_files_on_failure(what);
        return !::testing::Test::HasFailure();
    }
};

bool full_sweep_asked() {
    const char* text = std::getenv("QX_CRASH_SWEEP");
    return text != nullptr && std::atoi(text) > 0;
}

int kills_asked(int fallback) {
    const char* text = std::getenv("QX_CRASH_KILLS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

TEST_F(CrashSuite, killed_at_random_times_with_commits_flushed_at_once) {
    kill_loop(0, kills_asked(4), 21);
}

TEST_F(CrashSuite, killed_at_random_times_with_commits_gathered) {
    kill_loop(10, kills_asked(4), 22);
}

// Under the host's own driver the checkpoint process hands the set files' syncs to
// their worker and sleeps while the workload goes on: killed at random times and in
// the middle of such a checkpoint (its syncs handed, or ended and the checkpoint not
// yet made), the warm start recovers as everywhere else.
TEST_F(CrashSuite, killed_while_a_checkpoint_syncs_set_files_apart) {
    settings_.set(kItemFlushFrequency.id, 20);  // a timed checkpoint every few passes
    host_driver_ = true;
    point_passes_ = 2000;
    kill_loop(0, kills_asked(3), 23);
    int died = 0;
    uint32_t round = 50;
    for (const char* point : {"sets.sync.handed", "ckpt.after_sets_apart"}) {
        for (uint32_t hit : {1u, 3u}) {
            if (HasFailure()) return;
            const std::string what = std::string("point ") + point + " hit " + std::to_string(hit);
            Answers answers;
            const bool killed = run_workload(7000 + round, round * kRoundIds, 0, point, hit, CrashMode::kKeep, &answers);
            ++round;
            CrashSim::install(CrashMode::kKeep, 1);
            if (!killed) continue;
            ++died;
            snapshot_before_check();
            verify(answers, what);
            keep_files_on_failure(what);
        }
    }
    EXPECT_EQ(died, 4) << "every point reached: the checkpoints synced set files apart";
}

TEST_F(CrashSuite, crash_points_with_unsynced_writes_dropped) {
    sweep(CrashMode::kDrop, {1}, 0);
}

TEST_F(CrashSuite, crash_points_with_unsynced_writes_kept) {
    sweep(CrashMode::kKeep, {1, 2}, 1);
}

TEST_F(CrashSuite, crash_points_with_writes_kept_to_a_sector_boundary) {
    sweep(CrashMode::kPrefix, {1}, 2);
}

TEST_F(CrashSuite, crash_points_under_a_seeded_sector_tear) {
    sweep(CrashMode::kTear, {1}, 3);
    // Flushes of transfers (records of 16 KiB) torn before their sync: a record whose
    // head and trailer arrived may have lost a middle sector.
    for (uint32_t hit = 2; hit <= 7 && !HasFailure(); ++hit) {
        crash_at("log.flush.after_write", hit, CrashMode::kTear, 5000 + hit, 900 + hit);
    }
}

}  // namespace
}  // namespace qx::test

#endif

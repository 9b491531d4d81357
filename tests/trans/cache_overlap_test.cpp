// Requests through the page cache at any offset and length: the storage layer reads
// whole B-tree nodes and items that start and end inside them, and one address must
// then be held by one page, wherever it lives (linear slots or random part). A seeded
// workload of aligned and unaligned rm_read, rm_write, rm_new and rm_del over a file of
// 4 KiB nodes and one of small rows, with commits and rollbacks, runs against a plain
// byte model: in one process under small cache budgets with the cache's structure
// checked after every operation, and in a child killed at seeded crash points with the
// files after each restart checked against the model of the last commit.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/trans/cache_walker.h"
#include "tests/trans/data_set_fixture.h"
#include "trans/cache/cache_internal.h"

namespace qx::test {
namespace {

// The first bytes of a set file hold its stamp; the workload stays behind them.
constexpr uint32_t kHead = 512;

struct OverlapFile {
    const char* name = "";
    int type = kFileData;  // an index file has granule 64, a data file 16
    uint32_t granule = 16;
    uint32_t unit = 0;     // the layout's block: a B-tree node, a row
    uint32_t blocks = 0;
    uint32_t id = kNoSetId;
    std::vector<uint8_t> bytes;      // what a read must see now
    std::vector<uint8_t> committed;  // as the last commit left it
    uint32_t size() const { return kHead + unit * blocks; }
};

std::vector<OverlapFile> overlap_files() {
    std::vector<OverlapFile> files(2);
    files[0].name = "nodes.idx";
    files[0].type = kFileIndex;
    files[0].granule = 64;
    files[0].unit = 4096;
    files[0].blocks = 64;
    files[1].name = "rows.dat";
    files[1].type = kFileData;
    files[1].granule = 16;
    files[1].unit = 256;
    files[1].blocks = 256;
    return files;
}

enum class OpKind { kRead, kWrite, kNew, kDel, kCommit, kRollback, kFlush, kScan };

struct Op {
    OpKind kind = OpKind::kRead;
    int file = 0;
    uint32_t at = 0;
    uint32_t length = 0;
    int blank = 0;
    int flush = 0;        // kFlush: which one
    int items = 0;        // kScan: reads of `length` bytes, `stride` apart
    uint32_t stride = 0;
    std::vector<uint8_t> data;
};

const char* kind_name(OpKind kind) {
    static const char* names[] = {"read", "write", "new", "del", "commit", "rollback", "flush", "scan"};
    return names[static_cast<int>(kind)];
}

std::string describe(const Op& op) {
    std::ostringstream out;
    out << kind_name(op.kind) << " file " << op.file << " at " << op.at << " length " << op.length
        << (op.blank ? " blank" : "");
    if (op.kind == OpKind::kScan) out << " items " << op.items << " stride " << op.stride;
    return out.str();
}

// The seeded workload: the requests and the byte model, which depend on the seed
// alone (the parent of a killed child replays them without the cache).
class OverlapWorkload {
  public:
    OverlapWorkload(std::vector<OverlapFile>* files, uint32_t seed, bool blank_news)
        : files_(files), random_(seed), blank_news_(blank_news) {}

    Op next() {
        Op op;
        const uint32_t r = pick(200);
        op.kind = r < 84    ? OpKind::kRead
                  : r < 136 ? OpKind::kWrite
                  : r < 152 ? OpKind::kNew
                  : r < 168 ? OpKind::kDel
                  : r < 180 ? OpKind::kCommit
                  : r < 186 ? OpKind::kRollback
                  : r < 197 ? OpKind::kFlush
                            : OpKind::kScan;
        op.file = static_cast<int>(pick(static_cast<uint32_t>(files_->size())));
        // Requests gather near the last scan, as a B-tree's do near its path.
        if (focus_blocks_ > 0 && pick(2) == 0) op.file = focus_file_;
        if (op.kind == OpKind::kFlush) op.flush = static_cast<int>(pick(4));
        if (op.kind == OpKind::kScan) {
            // Items read one after the other: enough pages for the set's linear slots
            // to overflow into the random part.
            const OverlapFile& f = file(op);
            op.length = 2 + 2 * pick(f.granule / 2);
            op.stride = f.granule;
            op.items = static_cast<int>(200 + pick(300));
            op.at = kHead + pick(f.size() - kHead - op.items * f.granule);
            if (pick(2) == 0) op.at -= op.at % f.granule;  // each item in a page of its own
            focus_file_ = op.file;
            focus_block_ = (op.at - kHead) / f.unit;
            focus_blocks_ = (static_cast<uint32_t>(op.items) * f.granule + f.unit - 1) / f.unit + 1;
            return op;
        }
        if (op.kind > OpKind::kDel) return op;
        request(op);
        // Image records code 16-bit words: a change is an even number of bytes (at any
        // offset); a read is any number.
        if (op.kind != OpKind::kRead && op.length % 2 != 0) {
            if (op.at + op.length == file(op).size()) --op.at;
            ++op.length;
        }
        // A blank new block only of whole granules: its page is then the request alone.
        if (op.kind == OpKind::kNew && blank_news_ && op.length % file(op).granule == 0) {
            op.blank = static_cast<int>(pick(2));
        }
        if (op.kind != OpKind::kRead) {
            op.data.resize(op.length);
            for (auto& b : op.data) b = static_cast<uint8_t>(random_());
        }
        return op;
    }

    // The model's part of the operation.
    void apply(const Op& op) {
        switch (op.kind) {
            case OpKind::kRead:
            case OpKind::kScan:
            case OpKind::kFlush: return;
            case OpKind::kCommit:
                for (OverlapFile& f : *files_) f.committed = f.bytes;
                undo_.clear();
                return;
            case OpKind::kRollback:
                for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
                    std::copy(it->before.begin(), it->before.end(), (*files_)[it->file].bytes.begin() + it->at);
                }
                undo_.clear();
                return;
            default: break;
        }
        std::vector<uint8_t>& bytes = file(op).bytes;
        Undo u{op.file, op.at, std::vector<uint8_t>(bytes.begin() + op.at, bytes.begin() + op.at + op.length)};
        // A blank new block had no contents: its undo leaves zeros.
        if (op.blank) std::fill(u.before.begin(), u.before.end(), 0);
        undo_.push_back(std::move(u));
        std::copy(op.data.begin(), op.data.end(), bytes.begin() + op.at);
    }

    OverlapFile& file(const Op& op) { return (*files_)[op.file]; }

  private:
    struct Undo {
        int file;
        uint32_t at;
        std::vector<uint8_t> before;
    };

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

    // A whole block, an item inside one (starting and ending inside pages), a few
    // granules, or any stretch of the file.
    void request(Op& op) {
        const OverlapFile& f = file(op);
        uint32_t block = pick(f.blocks);
        if (op.file == focus_file_ && focus_blocks_ > 0 && pick(4) != 0) {
            block = std::min(focus_block_ + pick(focus_blocks_), f.blocks - 1);
        }
        const uint32_t start = kHead + block * f.unit;
        const uint32_t shape = pick(10);
        if (shape < 3) {
            op.at = start;
            op.length = f.unit;
        } else if (shape < 7) {
            op.at = start + 1 + pick(f.unit - 2);
            op.length = 1 + pick(std::min<uint32_t>(600, start + f.unit - op.at));
        } else if (shape < 9) {
            op.at = start + f.granule * pick(f.unit / f.granule);
            op.length = std::min(f.granule * (1 + pick(4)), start + f.unit - op.at);
        } else {
            op.at = kHead + pick(f.size() - kHead);
            op.length = 1 + pick(std::min(2 * f.unit, f.size() - op.at));
        }
    }

    std::vector<OverlapFile>* files_;
    std::mt19937 random_;
    bool blank_news_;
    std::vector<Undo> undo_;
    int focus_file_ = 0;        // the last scan's file and blocks
    uint32_t focus_block_ = 0;
    uint32_t focus_blocks_ = 0;
};

// Runs one operation through the transaction system, reads compared with the model.
// "" or what went wrong.
uint32_t first_difference = 0;  // where the last read that differed differed

std::string run_op(const Op& op, OverlapFile& f, TransactionHandle* t, bool sync_at_commit = true) {
    std::ostringstream fault;
    auto transaction = [&] {
        if (*t == kNoTransaction) *t = SystemTest::begin();
        return *t;
    };
    ResultCode code = 0;
    switch (op.kind) {
        case OpKind::kRead: {
            std::vector<uint8_t> got(op.length);
            code = rm_read(*t, f.id, op.at, got.data(), op.length);
            if (code == 0 && std::memcmp(got.data(), f.bytes.data() + op.at, op.length) != 0) {
                uint32_t k = 0;
                while (got[k] == f.bytes[op.at + k]) ++k;
                first_difference = op.at + k;
                fault << "read of " << f.name << " differs at " << op.at + k << ": " << int{got[k]} << " instead of "
                      << int{f.bytes[op.at + k]};
            }
            break;
        }
        case OpKind::kWrite: code = rm_write(transaction(), f.id, op.at, op.data.data(), op.length); break;
        case OpKind::kNew: code = rm_new(transaction(), f.id, op.at, op.data.data(), op.length, op.blank); break;
        case OpKind::kDel: code = rm_del(transaction(), f.id, op.at, op.data.data(), op.length); break;
        case OpKind::kCommit:
            if (*t != kNoTransaction) code = tm_commit(*t);
            *t = kNoTransaction;
            if (code == 0 && flush_log_buffers() != 0) code = tm_global_error;
            // What the cache wrote reaches the disk, as checkpoints make it do.
            if (code == 0 && sync_at_commit) code = rm_sync_set_files();
            break;
        case OpKind::kRollback:
            if (*t != kNoTransaction) tm_rollback(*t);
            *t = kNoTransaction;
            break;
        case OpKind::kScan:
            for (int i = 0; i < op.items && fault.str().empty(); ++i) {
                Op item;
                item.at = op.at + static_cast<uint32_t>(i) * op.stride;
                item.length = op.length;
                fault << run_op(item, f, t, sync_at_commit);
            }
            break;
        case OpKind::kFlush: {
            uint32_t lowest = 0;
            if (op.flush == 0) code = rm_flush(f.id);
            if (op.flush == 1) free_some_cache(0x6000);
            if (op.flush == 2 && !chkpnt_cache(2, &lowest, kNoPosition, 100, 0)) code = tm_global_error;
            if (op.flush == 3 && !flush_log_cache(2)) code = tm_global_error;
            break;
        }
    }
    if (code != 0) fault << "error " << code << " (" << primary_error(static_cast<uint32_t>(code)) << ")";
    return fault.str();
}

// Whether a random page of the set overlaps the request without holding it whole
// from its address: the requests the random part's address order is for.
bool meets_random_part(DataSet* set, uint32_t at, uint32_t length) {
    const SetCache* cache = random_cache(set);
    if (cache == nullptr || cache->random == nullptr) return false;
    bool met = false;
    EhashScan scan;
    begin_ehash_scan(&scan, cache->random);
    for (EhashLeaf* leaf = next_ehash_leaf(&scan); leaf != nullptr && !met; leaf = next_ehash_leaf(&scan)) {
        for (int k = 0; k < leaf->count; ++k) {
            const auto* page = static_cast<const CachePage*>(leaf->entries[k]);
            const bool overlaps = page->address < uint64_t{at} + length && uint64_t{page->address} + page->length > at;
            if (overlaps && !(page->address == at && page->length >= length)) met = true;
        }
    }
    end_ehash_scan(&scan);
    return met;
}

// ---- In one process ----------------------------------------------------------------

class CacheOverlapModel : public DataSetTest {
  protected:
    void SetUp() override {
        DataSetTest::SetUp();
        files_ = overlap_files();
        for (OverlapFile& f : files_) {
            DataSet* set = created_set(f.name, 90, f.type);
            ASSERT_NE(set, nullptr);
            ASSERT_EQ(set->granularity, __builtin_ctz(f.granule)) << f.name;
            ASSERT_EQ(dev_grow(set->file, f.size(), 0), 0);
            f.id = set->set_id;
            const std::string head = file_bytes(f.name);
            f.bytes.assign(f.size(), 0);
            std::memcpy(f.bytes.data(), head.data(), std::min<size_t>(head.size(), f.size()));
            f.committed = f.bytes;
        }
        cache_checks_each_operation = true;
    }
    void TearDown() override {
        cache_checks_each_operation = false;
        DataSetTest::TearDown();
    }
    // The cache's budget, with the write block gone when it does not fit.
    static void budget(uint32_t bytes) {
        trans_settings.cache_size = bytes;
        if (bytes < 2 * kWriteBlockSize) lin_free_write_block();
        ASSERT_EQ(reduce_cache(bytes), 1);
    }

    // The last operations that touched the byte, with the commits and rollbacks
    // between them, newest first.
    std::string history(int file, uint32_t at) const {
        std::ostringstream out;
        int shown = 0;
        for (auto it = done_.rbegin(); it != done_.rend() && shown < 12; ++it) {
            const bool touches = it->kind != OpKind::kRead && it->file == file && it->at <= at &&
                                 it->at + it->length > at;
            if (touches || it->kind == OpKind::kRollback || (it->kind == OpKind::kCommit && shown > 0)) {
                out << "  before: " << describe(*it) << "\n";
                shown += touches;
            }
        }
        return out.str();
    }

    std::vector<OverlapFile> files_;
    std::vector<Op> done_;
};

// Requests at pages of the random part at other addresses: inside one (the item read
// of the fault: 503 bytes at 83464 inside the node at 83456), across its start or end,
// over several, over more than the linear slots can take beside it, and a blank over
// one. Each finds the random pages' bytes, leaves no random page overlapping it, and a
// change through the new page reaches the file.
TEST_F(CacheOverlapModel, a_request_finds_random_pages_at_other_addresses_and_copies_none) {
    std::vector<std::pair<uint32_t, uint32_t>> many;
    for (uint32_t i = 0; i < 200; ++i) many.push_back({83456 + 64 * i, 64});
    const struct {
        std::vector<std::pair<uint32_t, uint32_t>> random;  // pages put into the random part
        uint32_t at;
        uint32_t length;
        int blank;
    } cases[] = {
        {{{83456, 4096}}, 83464, 503, 0},
        {{{83456, 4096}}, 83356, 300, 0},
        {{{83456, 4096}}, 87456, 200, 0},
        {{{83456, 512}, {83968, 512}, {84480, 512}}, 83500, 1400, 0},
        {many, 83466, 200 * 64 - 20, 0},
        {{{83456, 4096}}, 83520, 128, 1},
    };
    OverlapFile& f = files_[0];
    DataSet* set = find_set_by_id(f.id);
    for (const auto& c : cases) {
        SCOPED_TRACE("request at " + std::to_string(c.at) + " length " + std::to_string(c.length));
        ASSERT_EQ(free_set_cache(set), 1);
        // The pages with bytes of their own, then more small pages below them than the
        // linear slots keep: the next request moves all but the 127 lowest to the random part.
        for (auto [at, length] : c.random) {
            std::vector<uint8_t> bytes(length);
            for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(at + 7 * i);
            ASSERT_EQ(cm_write(set, at, kNoLog, kNoPosition, bytes.data(), length), 1);
            std::copy(bytes.begin(), bytes.end(), f.bytes.begin() + at);
        }
        for (uint32_t i = 0; i <= kLinearReorganise; ++i) ASSERT_NE(cm_fetch(set, kHead + i * f.granule, f.granule), nullptr);
        ASSERT_NE(cm_fetch(set, kHead, f.granule), nullptr);
        SetCache* cache = random_cache(set);
        for (auto [at, length] : c.random) {
            const CachePage* page = find_cached_page(set, at);
            ASSERT_TRUE(page != nullptr && page->place == kPlaceRandom && page->dirty) << at;
        }

        const uint8_t* bytes = c.blank ? cm_blank(set, c.at, c.length) : cm_fetch(set, c.at, c.length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::memcmp(bytes, f.bytes.data() + c.at, c.length), 0) << "the random pages' bytes";
        EXPECT_EQ(order_overlapping(cache, c.at, c.length), nullptr);
        const CachePage* page = find_cached_page(set, c.at);
        ASSERT_NE(page, nullptr);
        EXPECT_NE(page->place, kPlaceRandom);

        std::vector<uint8_t> change(c.length & ~1u, 0xC5);
        ASSERT_EQ(cm_write(set, c.at, kNoLog, kNoPosition, change.data(), static_cast<uint32_t>(change.size())), 1);
        std::copy(change.begin(), change.end(), f.bytes.begin() + c.at);
        ASSERT_EQ(free_set_cache(set), 1);
        const std::string file = file_bytes(f.name);
        std::vector<uint8_t> on_disk(file.begin(), file.end());
        on_disk.resize(f.size(), 0);
        const auto [model_at, disk_at] = std::mismatch(f.bytes.begin() + kHead, f.bytes.end(), on_disk.begin() + kHead);
        EXPECT_TRUE(model_at == f.bytes.end()) << "no change lost: the file differs at " << (model_at - f.bytes.begin())
                                               << ", " << int{*disk_at} << " instead of "
                                               << int{*model_at};
    }
}

// Each budget's round: the requests checked against the model, the cache against its
// invariants after every operation (its counters every few steps), and how many
// requests met random pages at other addresses: at 64 KiB every shortage empties the
// cache (purges free at least 200000 bytes), so the random part is rarely met there;
// the larger budgets keep it and meet it often.
TEST_F(CacheOverlapModel, requests_at_any_offset_and_length_agree_with_a_byte_model) {
    constexpr int kSteps = 1500;
    const struct {
        uint32_t budget;
        int least_met;
    } rounds[] = {{0x10000, 0}, {0x40000, 15}, {0x100000, 30}};  // 0: not counted
    TransactionHandle t = kNoTransaction;
    for (const auto& round : rounds) {
        budget(round.budget);
        OverlapWorkload work(&files_, round.budget, true);
        int met = 0;
        for (int n = 0; n < kSteps; ++n) {
            const Op op = work.next();
            OverlapFile& f = work.file(op);
            if (op.kind <= OpKind::kDel && meets_random_part(find_set_by_id(f.id), op.at, op.length)) ++met;
            const std::string fault = run_op(op, f, &t);
            ASSERT_EQ(fault, "") << "budget " << round.budget << " step " << n << ": " << describe(op) << "\n"
                                 << history(op.file, first_difference);
            work.apply(op);
            done_.push_back(op);
            if (n % 16 == 0) {
                ASSERT_EQ(walk_cache(), "") << "budget " << round.budget << " step " << n << ": " << describe(op);
            }
        }
        // The round ends committed: the next one's model starts from there.
        Op end;
        end.kind = OpKind::kCommit;
        ASSERT_EQ(run_op(end, files_[0], &t), "");
        work.apply(end);
        ASSERT_EQ(walk_cache(), "") << "budget " << round.budget;
        if (round.least_met > 0) {
            EXPECT_GE(met, round.least_met) << "budget " << round.budget
                                            << ": requests that met random pages at other addresses";
        }
    }
    for (OverlapFile& f : files_) {
        ASSERT_EQ(rm_flush(f.id), 0);
        ASSERT_EQ(close_set_file(find_set_by_id(f.id), 1), 1) << f.name;
        std::string on_disk = file_bytes(f.name);
        on_disk.resize(f.size(), '\0');
        EXPECT_TRUE(on_disk == std::string(f.bytes.begin(), f.bytes.end())) << f.name;
    }
}


// ---- Across kill -9 ------------------------------------------------------------------

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

// The same workload in a child killed at a seeded crash point (any point's n-th hit,
// the files left as a process kill or a power loss leaves them), each commit answered
// once its record is on disk. After each kill the next start recovers, and every byte
// of both files, read back in pieces of any offset and length, must be the model's
// after the last answered commit, or after the one that was on its way.
class CacheOverlapCrash : public SystemTest {
  protected:
    static constexpr int kRounds = 6;
    static constexpr int kOps = 300;
    static constexpr uint32_t kHits = 450;

    void SetUp() override {
        SystemTest::SetUp();
        cold_start();
        files_ = overlap_files();
        for (OverlapFile& f : files_) {
            const uint32_t id = set_of(f.name, 7, f.type);
            const TransactionHandle t = begin();
            ASSERT_EQ(rm_create(t, id), 0) << f.name;
            ASSERT_EQ(rm_grow(t, id, f.size(), 1), 0) << f.name;
            ASSERT_EQ(tm_commit(t), 0);
        }
        group_flush();
        tm_exit();
        for (OverlapFile& f : files_) {
            f.bytes.assign(f.size(), 0);
            f.committed = f.bytes;
        }
    }
    void TearDown() override {
        tm_exit();
        SystemTest::TearDown();
    }

    // The sets of this run (their ids change from run to run).
    static void known_sets(std::vector<OverlapFile>* files) {
        for (OverlapFile& f : *files) f.id = set_of(f.name, 7, f.type);
    }

    // The child: the start, then the workload until the crash point kills it (or its
    // end, where it kills itself). Each answered commit is a line "c"; a read that
    // differs from the model, or a failure, a line "x" with what went wrong.
    void child(int answers, uint32_t seed, CrashMode mode, uint32_t hit, uint32_t budget) {
        if (warm_start() != 0) {
            (void)!::write(answers, "x start failed\n", 15);
            ::_exit(3);
        }
        CrashSim::set_policy(mode, seed);
        arm_crash_point(nullptr, hit);  // counted from here: the kill comes in the workload
        trans_settings.cache_size = budget;
        known_sets(&files_);
        OverlapWorkload work(&files_, seed, false);
        TransactionHandle t = kNoTransaction;
        for (int n = 0; n < kOps; ++n) {
            const Op op = work.next();
            const std::string fault = run_op(op, work.file(op), &t, false);
            if (!fault.empty()) {
                const std::string line = "x step " + std::to_string(n) + " " + describe(op) + ": " + fault + "\n";
                (void)!::write(answers, line.data(), line.size());
                ::_exit(4);
            }
            work.apply(op);
            if (op.kind == OpKind::kCommit) (void)!::write(answers, "c\n", 2);
        }
        const std::string end = "e " + std::to_string(crash_point_hits()) + "\n";  // the point was not reached
        (void)!::write(answers, end.data(), end.size());
        ::kill(::getpid(), SIGKILL);
    }

    // The model after each commit of the seed's workload, from the state before it.
    std::vector<std::vector<std::vector<uint8_t>>> committed_states(uint32_t seed, int wanted) {
        std::vector<OverlapFile> model = files_;
        std::vector<std::vector<std::vector<uint8_t>>> states;
        auto keep = [&] {
            std::vector<std::vector<uint8_t>> state;
            for (const OverlapFile& f : model) state.push_back(f.committed);
            states.push_back(state);
        };
        keep();
        OverlapWorkload work(&model, seed, false);
        for (int n = 0; n < kOps && static_cast<int>(states.size()) <= wanted; ++n) {
            const Op op = work.next();
            work.apply(op);
            if (op.kind == OpKind::kCommit) keep();
        }
        return states;
    }

    // Every byte behind the head of each file, read in pieces of any offset and length.
    std::vector<std::vector<uint8_t>> read_back(std::mt19937* random) {
        known_sets(&files_);
        std::vector<std::vector<uint8_t>> state;
        for (const OverlapFile& f : files_) {
            std::vector<uint8_t> bytes(f.size(), 0);
            for (uint32_t at = kHead; at < f.size();) {
                const uint32_t length = std::min<uint32_t>(1 + (*random)() % 700, f.size() - at);
                EXPECT_EQ(rm_read(kNoTransaction, f.id, at, bytes.data() + at, length), 0) << f.name << " at " << at;
                at += length;
            }
            state.push_back(bytes);
        }
        return state;
    }

    static std::string first_difference_of(const std::vector<std::vector<uint8_t>>& got,
                                           const std::vector<std::vector<uint8_t>>& expected) {
        for (size_t i = 0; i < got.size(); ++i) {
            for (uint32_t at = kHead; at < got[i].size(); ++at) {
                if (got[i][at] != expected[i][at]) {
                    return "file " + std::to_string(i) + " at " + std::to_string(at) + ": " +
                           std::to_string(got[i][at]) + " instead of " + std::to_string(expected[i][at]);
                }
            }
        }
        return "";
    }

    std::vector<OverlapFile> files_;
};

TEST_F(CacheOverlapCrash, every_restart_finds_the_bytes_of_the_last_commit) {
    std::mt19937 random(61);
    const uint32_t budgets[] = {0x10000, 0x40000, 0x100000};
    int killed_at_points = 0;
    for (int round = 0; round < kRounds; ++round) {
        const uint32_t seed = static_cast<uint32_t>(random());
        const CrashMode mode = round % 2 == 0 ? CrashMode::kKeep : CrashMode::kDrop;
        const uint32_t hit = 1 + static_cast<uint32_t>(random() % kHits);
        const std::string what = "round " + std::to_string(round) + " seed " + std::to_string(seed) + " hit " +
                                 std::to_string(hit) + " mode " + std::to_string(static_cast<int>(mode));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            child(fds[1], seed, mode, hit, budgets[round % 3]);
        }
        ::close(fds[1]);
        std::string answers;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(fds[0], buffer, sizeof(buffer))) > 0) answers.append(buffer, static_cast<size_t>(got));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what << "\n" << answers;
        ASSERT_EQ(answers.find('x'), std::string::npos) << what << "\n" << answers;
        const int answered = static_cast<int>(std::count(answers.begin(), answers.end(), 'c'));
        killed_at_points += answers.find('e') == std::string::npos;
        CrashSim::install(CrashMode::kKeep, 1);

        const auto states = committed_states(seed, answered + 1);
        ASSERT_GT(states.size(), static_cast<size_t>(answered)) << what;
        ASSERT_EQ(warm_start(), 0) << what;
        const auto state = read_back(&random);
        int matched = -1;
        for (int k = answered; k <= answered + 1 && k < static_cast<int>(states.size()); ++k) {
            if (state == states[static_cast<size_t>(k)]) matched = k;
        }
        ASSERT_GE(matched, 0) << what << ": " << answered << " commits answered; after the last of them "
                              << first_difference_of(state, states[static_cast<size_t>(answered)]);
        if (std::getenv("QX_CRASH_VERBOSE") != nullptr) {
            std::fprintf(stderr, "%s: %d commits answered, state after %d; %s", what.c_str(), answered, matched,
                         answers.find('e') == std::string::npos ? "killed at the point\n"
                                                                : answers.substr(answers.find('e')).c_str());
        }
        for (size_t i = 0; i < files_.size(); ++i) files_[i].bytes = files_[i].committed = state[i];
        // Stop as a crash does (nothing more written): the next round recovers again.
        rm_crash(kTmDown);
        rm_service(0);
        tm_exit();
        CrashSim::install(CrashMode::kKeep, 1);
    }
    EXPECT_GE(killed_at_points, kRounds / 2) << "rounds whose child died at its crash point";
}

#endif

}  // namespace
}  // namespace qx::test

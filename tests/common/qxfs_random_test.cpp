// A seeded random sequence of container operations checked against a model of the
// tree and its contents, with remounts in between.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/common/qxfs_test_support.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// An empty container uses 3 slots, so creation must answer -16005 once the model holds 37 entries.
// The small table lets a run reach that limit.
constexpr uint32_t kSlots = 40;  // 37 files and directories

// The path is the key in model_; data stays empty for a directory.
struct Node {
    bool dir;
    std::string data;
};

// Each operation works out the expected code from model_ before calling the driver and changes the
// model only after success. check_all then compares the whole container with the model. The
// choices come from rng_, so a seed repeats the same sequence as long as the number and order of
// draws stay the same.
class QxfsRandom : public test::TempInstallTest {
  protected:
    void TearDown() override {
        // The test clears m_ after its own unmount, so this acts only when a failed assertion
        // ended the run early.
        if (m_ != nullptr) unmount_qxfs_file_system(m_);
    }

    // "a/b/c" gives "a/b", and "a" gives the empty string, which stands for the root.
    static std::string parent_of(const std::string& p) {
        size_t slash = p.rfind('/');
        return slash == std::string::npos ? "" : p.substr(0, slash);
    }
    bool is_dir(const std::string& p) const {
        // The root is not stored in the model but is always a directory.
        return p.empty() || (model_.count(p) && model_.at(p).dir);
    }
    bool below(const std::string& p, const std::string& dir) const {
        // The separator check keeps "dd" from counting as below "d", while "d/a" does. The size
        // comparison comes first so that the index stays inside p.
        return p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/';
    }
    std::vector<std::string> paths(bool dirs, bool files) const {
        std::vector<std::string> out;
        // With dirs set the list holds at least the root, so pick can take it without a check for
        // emptiness.
        if (dirs) out.push_back("");
        for (const auto& [p, n] : model_) {
            if ((n.dir && dirs) || (!n.dir && files)) out.push_back(p);
        }
        return out;
    }
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        // An empty vector would mean a division by zero, so callers rule it out. The result refers
        // into v, which must outlive it unless the caller copies the string.
        return v[rng_() % v.size()];
    }
    std::string random_path() {
        static const char* names[] = {"a", "b", "c", "dd", "e"};
        std::string dir = pick(paths(true, false));
        // No entry is ever named "zz", because final names come from the table above. Such a path
        // therefore has no parent directory, and creating it must answer 2.
        if (rng_() % 8 == 0) dir += dir.empty() ? "zz" : "/zz";  // often missing
        std::string name = names[rng_() % 5];
        return dir.empty() ? name : dir + "/" + name;
    }
    std::string random_bytes(size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng_());
        return s;
    }
    size_t size_pick() {
        // The containers here use 128-byte units, so 127, 128 and 129 fall just below, on and just
        // above a boundary.
        static const size_t sizes[] = {1, 7, 100, 127, 128, 129, 300, 511, 700, 2000};
        return sizes[rng_() % 10];
    }

    void create(bool dir) {
        std::string p = random_path();
        int expected = 0;
        // The order of these tests is the precedence the driver must keep: a missing parent comes
        // before an existing name, and that before a full table.
        if (!is_dir(parent_of(p))) {
            expected = 2;
        } else if (model_.count(p)) {
            expected = 17;
        } else if (model_.size() >= kSlots - 3) {
            expected = -16005;
        }
        int code = dir ? qxfs_mkdir(m_, p.c_str()) : qxfs_create(m_, p.c_str(), 0);
        ASSERT_EQ(code, expected) << (dir ? "mkdir " : "create ") << p;
        if (code == 0) model_[p] = Node{dir, {}};
    }

    void change_file() {
        auto files = paths(false, true);
        if (files.empty()) return;
        const std::string& p = pick(files);
        // The reference stays valid because nothing is added to or erased from model_ while the
        // file is changed.
        std::string& data = model_[p].data;
        int32_t h = -1;
        ASSERT_EQ(qxfs_open_rw(m_, &h, p.c_str()), 0) << p;
        int what = static_cast<int>(rng_() % 5);
        if (what == 0 || what == 1) {  // write at a random offset, or append
            // The offset may lie up to 599 bytes past the end, which leaves a gap.
            int64_t at = what == 0 ? static_cast<int64_t>(rng_() % (data.size() + 600)) : -1;
            std::string bytes = random_bytes(size_pick());
            if (at < 0) {
                ASSERT_EQ(qxfs_seek_eof(h), 0);
                at = static_cast<int64_t>(data.size());
            } else {
                ASSERT_EQ(qxfs_seek(h, at), 0);
            }
            ASSERT_EQ(qxfs_write(h, bytes.data(), static_cast<int64_t>(bytes.size())), 0) << p;
            // The gap must read as zeros. With 100 bytes of data, writing 7 bytes at 250 gives
            // 257, and bytes 100 to 249 are zero.
            if (data.size() < at + bytes.size()) data.resize(at + bytes.size(), '\0');
            data.replace(static_cast<size_t>(at), bytes.size(), bytes);
        } else if (what == 2) {  // grow, with or without fill
            size_t size = data.size() + size_pick();
            // The new bytes are expected to read as zeros whether or not filling was asked for.
            ASSERT_EQ(qxfs_grow(h, static_cast<int64_t>(size), static_cast<int>(rng_() % 2)), 0);
            data.resize(size, '\0');
        } else if (what == 3) {  // shorten
            // An empty file is handled apart because a remainder by 0 is undefined; otherwise the
            // new size is strictly smaller.
            size_t size = data.empty() ? 0 : rng_() % data.size();
            ASSERT_EQ(qxfs_set_eof(h, static_cast<int64_t>(size)), 0);
            data.resize(size);
        } else {  // read a random range
            // The position can lie up to 9 bytes past the end. Seeking there and reading must both
            // succeed, with 0 bytes delivered.
            int64_t at = static_cast<int64_t>(rng_() % (data.size() + 10));
            std::string got(300, '\0');
            int code = 0;
            ASSERT_EQ(qxfs_seek(h, at), 0);
            int64_t n = qxfs_read(h, got.data(), 300, 0, &code);
            ASSERT_EQ(code, 0);
            std::string want = static_cast<size_t>(at) < data.size()
                                   ? data.substr(static_cast<size_t>(at), 300)
                                   : "";
            ASSERT_EQ(got.substr(0, static_cast<size_t>(n)), want) << p << " at " << at;
        }
        ASSERT_EQ(qxfs_close(h), 0);
    }

    void remove(bool tree) {
        // Plain deletion picks among files. Tree removal picks among directories, half of the time
        // with files added, since qxfs_rmdir is expected to remove a single file as well.
        auto candidates = paths(tree, !tree || rng_() % 2);
        // One time in six the path is random, which brings in missing names and, for plain
        // deletion, directories that must answer -16008.
        std::string p = rng_() % 6 == 0 || candidates.empty() ? random_path() : pick(candidates);
        if (p.empty()) return;
        int expected = 0;
        if (!model_.count(p)) {
            expected = 2;
        } else if (!tree && model_[p].dir) {
            expected = -16008;
        }
        int32_t held = -1;
        std::string held_data;
        if (expected == 0 && !model_[p].dir && rng_() % 3 == 0) {  // deleted while open
            ASSERT_EQ(qxfs_open_ro(m_, &held, p.c_str()), 0);
            held_data = model_[p].data;
        }
        int code = tree ? qxfs_rmdir(m_, p.c_str()) : qxfs_delete(m_, p.c_str());
        ASSERT_EQ(code, expected) << (tree ? "rmdir " : "delete ") << p;
        if (code == 0) {
            for (auto it = model_.begin(); it != model_.end();) {
                // Removing "a" also takes "a/b" and whatever lies deeper.
                it = it->first == p || below(it->first, p) ? model_.erase(it) : std::next(it);
            }
        }
        // A deleted file must stay readable through its open handle, even after another file is
        // created. The model no longer counts it, so after a deletion at 37 entries the create may
        // need its slot at once.
        if (held >= 0) {
            create(false);  // may reuse the slot
            std::string got(held_data.size(), '\0');
            int c = 0;
            qxfs_read(held, got.data(), static_cast<int64_t>(got.size()), 0, &c);
            ASSERT_EQ(got, held_data) << "deleted but open " << p;
            ASSERT_EQ(qxfs_close(held), 0);
        }
    }

    void rename() {
        auto all = paths(true, true);
        std::string from = pick(all);
        std::string to = random_path();
        // A target that is a directory or lacks a parent is skipped. An existing file as target is
        // kept, because the rename must replace it.
        if (from.empty() || is_dir(to) || !is_dir(parent_of(to))) return;
        int expected = 0;
        if (from == to) {
            // A directory cannot move into itself: "a" to "a/c" is caught by the equal parent, "a"
            // to "a/b/c" by the parent lying below.
            expected = 0;
        } else if (model_[from].dir && (parent_of(to) == from || below(parent_of(to), from))) {
            expected = 22;
        }
        ASSERT_EQ(qxfs_rename(m_, from.c_str(), to.c_str()), expected) << from << " -> " << to;
        if (expected != 0 || from == to) return;
        model_.erase(to);
        // Renamed entries are gathered apart so that the walk does not meet keys it has just
        // added. Moving "a" to "b" turns "a/c" into "b/c". No key lies below the target, which was
        // a file or absent, so the later insert meets no duplicates.
        std::map<std::string, Node> moved;
        for (auto it = model_.begin(); it != model_.end();) {
            if (it->first == from || below(it->first, from)) {
                moved[to + it->first.substr(from.size())] = it->second;
                it = model_.erase(it);
            } else {
                ++it;
            }
        }
        model_.insert(moved.begin(), moved.end());
    }

    void check_all() {
        for (const auto& [p, n] : model_) {
            int code = 0;
            ASSERT_EQ(qxfs_is_path(m_, p.c_str(), &code), n.dir ? 1 : 0) << p;
            if (!n.dir) {
                ASSERT_EQ(test::read_all(m_, p.c_str()), n.data) << p;
            }
        }
        // The root is included through its empty path.
        for (const std::string& d : paths(true, false)) {
            DirectoryScan scan;
            ASSERT_EQ(qxfs_scan_dir(m_, d.c_str(), &scan, 0), 0);
            std::string listed;
            char name[80];
            int is_file = 0, code = 0;
            name[0] = '\0';
            while (qxfs_scan_next(&scan, &is_file, name, sizeof name, &code) == 1) {
                listed += std::string(name) + (is_file ? "," : "/,");
                name[0] = '\0';
            }
            std::string expected;
            // The map is sorted by path, so siblings come out in byte order of their names, and
            // the driver must list them in that order too, for example "a/,b,dd/,".
            for (const auto& [p, n] : model_) {
                if (parent_of(p) == d)
                    expected += p.substr(d.empty() ? 0 : d.size() + 1) + (n.dir ? "/," : ",");
            }
            ASSERT_EQ(listed, expected) << "listing of '" << d << "'";
        }
        ASSERT_TRUE(test::extents_tile(m_));
        QxfsInfo info;
        get_qxfs_info(m_, &info);
        ASSERT_EQ(info.files, 3 + model_.size());
    }

    void run(uint32_t seed, int steps) {
        rng_.seed(seed);
        ASSERT_EQ(create_qxfs_file_system("c", kSlots, 0, 0, 128), 0);
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            // Of 24 values, 8 create entries and 8 change a file, while a tree removal happens
            // once in 72 steps on average, so that the tree can fill up.
            int op = static_cast<int>(rng_() % 24);
            if (op < 5) {
                create(false);
            } else if (op < 8) {
                create(true);
            } else if (op < 16) {
                change_file();
            } else if (op < 18) {
                remove(false);
            } else if (op < 19) {
                if (rng_() % 3 == 0) remove(true);
            } else if (op < 22) {
                rename();
            } else if (op < 23) {
                // These figures, like host_size, have to be taken before the unmount, for
                // comparison with what the new mount reads from the file.
                int64_t total = 0, count = 0, largest = 0;
                qxfs_get_free_info(m_, &total, &count, &largest);
                const uint32_t in_use = qxfs_in_use(m_);
                const int64_t host_size = m_->host_size;
                unmount_qxfs_file_system(m_);
                ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
                if (m_->host_size == host_size) {  // storing the list did not grow the file
                    int64_t t = 0, c = 0, l = 0;
                    qxfs_get_free_info(m_, &t, &c, &l);
                    ASSERT_EQ(t, total);
                    ASSERT_EQ(c, count);
                    ASSERT_EQ(l, largest);
                    ASSERT_EQ(qxfs_in_use(m_), in_use);
                }
                check_all();
            } else {
                check_all();
            }
            // A failed ASSERT leaves only the helper it stands in, so the loop has to stop here
            // itself.
            if (HasFatalFailure()) return;
        }
    }

    QxfsMount* m_ = nullptr;
    std::mt19937 rng_;
    std::map<std::string, Node> model_;
};

TEST_F(QxfsRandom, operations_match_the_model_across_remounts) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        run(seed, 1500);
        if (HasFatalFailure()) return;
        unmount_qxfs_file_system(m_);
        m_ = nullptr;
        // Creation refuses an existing file, so the next seed needs the container deleted, and
        // that only after the unmount. The model must be emptied along with it.
        ASSERT_EQ(delete_qxfs_file_system("c"), 0);
        model_.clear();
    }
}

}  // namespace
}  // namespace qx

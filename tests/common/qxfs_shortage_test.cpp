// The container driver in a server heap that runs short: every operation answers 0 or
// -10112, and what it leaves behind is what the container holds after a remount.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/memory/small_objects.h"
#include "tests/common/memory_test_support.h"
#include "tests/common/qxfs_test_support.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class QxfsShortage : public test::TempInstallTest {
  protected:
    void SetUp() override {
        // One initial block and one grow block of 20096 bytes, then nothing more.
        test::FakeSettings::install({{kItemGrowBlockSize, 20000}, {kItemMaximumBlocks, 2}});
        ASSERT_EQ(create_server_heap(0x10000), kOk);
    }
    void TearDown() override {
        feed();
        if (m_ != nullptr) unmount_qxfs_file_system(m_);
        deinit_memory();
        destroy_server_heap();
        test::clear_memory_registrations();
    }

    // Leaves the heap with one free chunk of `units` 128-byte units and no budget to grow.
    void starve(size_t units) {
        void* room = units > 0 ? sql_malloc(units * 128 - 8) : nullptr;
        ASSERT_TRUE(units == 0 || room != nullptr);
        for (;;) {
            int32_t count = 0;
            int64_t smallest = 0, largest = 0;
            sqlmem_info(&count, &smallest, &largest);
            void* p = sql_malloc(largest > 8 ? static_cast<size_t>(largest) - 8 : 1);
            if (p == nullptr) break;
            held_.push_back(p);
        }
        sql_free(room);
    }
    void feed() {
        for (void* p : held_) sql_free(p);
        held_.clear();
    }

    // Every path below the root with the contents of its files, as the mount sees it.
    std::string tree(const std::string& dir = "") {
        DirectoryScan scan;
        if (qxfs_scan_dir(m_, dir.c_str(), &scan, 0) != 0) return "<no " + dir + ">";
        std::vector<std::pair<std::string, bool>> names;
        char name[80];
        int is_file = 0, code = 0;
        name[0] = '\0';
        while (qxfs_scan_next(&scan, &is_file, name, sizeof name, &code) == 1) {
            names.emplace_back(name, is_file == 0);
            name[0] = '\0';
        }
        std::string out;
        for (const auto& [n, is_dir] : names) {
            std::string path = dir.empty() ? n : dir + "/" + n;
            out += is_dir ? path + "/\n" + tree(path)
                          : path + " " + std::to_string(test::read_all(m_, path.c_str()).size()) +
                                " " +
                                std::to_string(
                                    std::hash<std::string>{}(test::read_all(m_, path.c_str()))) +
                                "\n";
        }
        return out;
    }

    // A container of one folder over several directory pages, a file of a few segments
    // and a nested folder; its bytes are kept to start each attempt from.
    void build_base() {
        ASSERT_EQ(create_qxfs_file_system("c", 64, 0, 0, 128), 0);
        ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
        ASSERT_EQ(qxfs_mkdir(m_, "d"), 0);
        for (int i = 0; i < 14; ++i) {
            std::string path = "d/" + std::string(40, static_cast<char>('a' + i));
            ASSERT_EQ(qxfs_create(m_, path.c_str(), 0), 0);
            ASSERT_EQ(test::write_file_at(m_, path.c_str(), 0, std::string(i * 50, 'x')), 0);
        }
        ASSERT_EQ(qxfs_mkdir(m_, "d/sub"), 0);
        ASSERT_EQ(qxfs_create(m_, "d/sub/f", 0), 0);
        ASSERT_EQ(qxfs_mkdir(m_, "e"), 0);
        ASSERT_EQ(qxfs_create(m_, "g", 0), 0);
        for (int i = 0; i < 12; ++i)  // segments scattered between other allocations
            ASSERT_EQ(test::write_file_at(m_, "g", i * 300, std::string(300, 'g')), 0);
        unmount_qxfs_file_system(m_);
        m_ = nullptr;
        base_ = install_.read_file("c");
    }

    std::vector<void*> held_;
    std::string base_;
    QxfsMount* m_ = nullptr;
};

// Each operation runs on a fresh copy of the base container with ever more memory left,
// until it succeeds. A shortage answers -10112; an operation other than a removal then
// changed nothing, and whatever it left is what a remount reads back from the file.
TEST_F(QxfsShortage, a_short_heap_answers_out_of_memory_and_leaves_the_container_whole) {
    ASSERT_NO_FATAL_FAILURE(build_base());
    struct Step {
        const char* what;
        std::function<int(QxfsMount**)> run;
        bool partial;  // a failure may leave part of the work done
    };
    const std::string long_name = "d/" + std::string(60, 'z');
    const Step steps[] = {
        {"mount", [](QxfsMount** m) { return mount_qxfs_file_system("c", 0, m); }, false},
        {"mkdir", [](QxfsMount** m) { return qxfs_mkdir(*m, "d/new"); }, false},
        {"create", [&](QxfsMount** m) { return qxfs_create(*m, long_name.c_str(), 0); }, false},
        {"write",
         [](QxfsMount** m) { return test::write_file_at(*m, "g", 3600, std::string(5000, 'w')); },
         false},
        {"delete", [](QxfsMount** m) { return qxfs_delete(*m, "d/sub/f"); }, false},
        {"rename", [](QxfsMount** m) { return qxfs_rename(*m, "d", "e/d"); }, false},
        {"properties",
         [](QxfsMount** m) {
             int32_t h = -1;
             int code = qxfs_open_ro(*m, &h, "g");
             if (code != 0) return code;
             FileProperties props{};
             props.word[0] = 2;
             code = qxfs_get_prop(*m, "g", &props);
             qxfs_close(h);
             return code;
         },
         false},
        {"rmdir", [](QxfsMount** m) { return qxfs_rmdir(*m, "d"); }, true},
    };
    for (const Step& step : steps) {
        bool mount_step = std::string(step.what) == "mount";
        int shortages = 0;
        for (size_t units = 0;; ++units) {
            SCOPED_TRACE(std::string(step.what) + " with " + std::to_string(units) + " units");
            ASSERT_LT(units, 400u);
            install_.write_file("c", base_);
            std::string before;
            if (!mount_step) {
                ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
                before = tree();
            }
            ASSERT_NO_FATAL_FAILURE(starve(units));
            int code = step.run(&m_);
            feed();
            ASSERT_TRUE(code == 0 || code == kOutOfMemory) << code;
            if (code == kOutOfMemory) {
                ++shortages;
                if (mount_step) {
                    EXPECT_EQ(m_, nullptr);
                    continue;
                }
                std::string left = tree();
                if (!step.partial) {
                    EXPECT_EQ(left, before);
                }
                unmount_qxfs_file_system(m_);
                ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
                EXPECT_EQ(tree(), left);
                EXPECT_TRUE(test::extents_tile(m_));
                unmount_qxfs_file_system(m_);
                m_ = nullptr;
                continue;
            }
            std::string done = tree();
            unmount_qxfs_file_system(m_);
            ASSERT_EQ(mount_qxfs_file_system("c", 0, &m_), 0);
            EXPECT_EQ(tree(), done);
            EXPECT_TRUE(test::extents_tile(m_));
            unmount_qxfs_file_system(m_);
            m_ = nullptr;
            break;
        }
        EXPECT_GT(shortages, 0) << step.what;
    }
}

}  // namespace
}  // namespace qx

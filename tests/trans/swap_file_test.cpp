#include "trans/swap_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/log/error_registry.h"
#include "common/memory/page_store.h"
#include "common/settings/environment_file.h"
#include "common/settings/setting_items.h"
#include "tests/support/temp_install.h"
#include "trans/device_manager.h"
#include "trans/location_manager.h"

namespace qx {
namespace {

// The page store over the swap-file backend that loc_init registers; its settings come
// from the local environment file.
class SwapFileTest : public test::TempInstallTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), kEnvCreated);
        ASSERT_EQ(err_init(), 0);
        ASSERT_EQ(dev_init(), 0);
        ASSERT_EQ(loc_init(), 0);
    }
    void TearDown() override {
        VM_Terminate();
        loc_exit();
        dev_exit();
        err_exit();
        DeInitEnv();
        set_dev_iofuncs(nullptr);
    }
    std::string place(const char* folder, TextItem item) {
        ::mkdir(install_.path(folder).c_str(), 0700);
        EXPECT_EQ(IDPutEnv(item.id, install_.path(folder).c_str()), 0);
        return install_.path(folder);
    }
    static int64_t size_of(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    static int mode_of(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
};

TEST_F(SwapFileTest, a_fresh_0600_file_replaces_an_old_one_and_goes_at_the_end) {
    std::string folder = place("swap", kItemSwapFolder);
    install_.write_file("swap/VM.SQL", "an old swap file");  // replaced, not reused
    ::chmod((folder + "/VM.SQL").c_str(), 0644);
    EXPECT_EQ(VM_Alloc(1), (1u << 16) | 63488);
    EXPECT_EQ(mode_of(folder + "/VM.SQL"), 0600);
    EXPECT_EQ(size_of(folder + "/VM.SQL"), kSwapStep);
    VM_Terminate();
    EXPECT_FALSE(install_.exists("swap/VM.SQL"));
}

TEST_F(SwapFileTest, twelve_pages_round_trip_through_the_swap_file) {
    std::string folder = place("swap", kItemSwapFolder);
    ASSERT_EQ(IDPutValue(kItemVmLimit.id, 0x40000), 0);
    VirtualMemoryHandle handles[12];
    for (int i = 0; i < 12; ++i) {
        handles[i] = VM_Alloc(65536);
        ASSERT_NE(handles[i], 0u) << i << " error " << VM_Error();
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        ASSERT_NE(bytes, nullptr) << i;
        for (int b = 0; b < 65536; b += 512) {
            bytes[b] = static_cast<uint8_t>(i * 7 + b / 512);
        }
        ASSERT_EQ(VM_SetPageSwappable(handles[i], 1), 0);
    }
    VirtualMemoryStatistics stats = VM_Statistics();
    EXPECT_LT(stats.resident, 0x40000);
    EXPECT_GE(stats.pages_written, 9u);
    for (int i = 11; i >= 0; --i) {
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        ASSERT_NE(bytes, nullptr) << i;
        for (int b = 0; b < 65536; b += 512) {
            ASSERT_EQ(bytes[b], static_cast<uint8_t>(i * 7 + b / 512)) << i << " at " << b;
        }
        VM_SetPageSwappable(handles[i], 0);
    }
    int64_t size = size_of(folder + "/VM.SQL");
    EXPECT_EQ(size % kSwapStep, 0);
    EXPECT_GE(size, 12 * 65536);
}

TEST_F(SwapFileTest, swap_file_placement_falls_back_in_order) {
    // No item 305: item 300, device 1.
    std::string root = place("root", kItemServerRoot);
    ASSERT_EQ(VM_Init(), 0);
    EXPECT_TRUE(install_.exists("root/VM.SQL"));
    EXPECT_NE(describe_device(kRootDevice), nullptr);
    VM_Terminate();
    // Item 305 naming a missing folder, no item 300: the working folder.
    IDDelEnv(kItemServerRoot.id);
    ASSERT_EQ(IDPutEnv(kItemSwapFolder.id, install_.path("gone").c_str()), 0);
    ASSERT_EQ(VM_Init(), 0);
    EXPECT_TRUE(install_.exists("VM.SQL"));
    VM_Terminate();
    EXPECT_FALSE(install_.exists("VM.SQL"));
}

FileSystemDriver read_only_swap;
int refuse_swap_folder(QxfsMount*, const char* path) {
    return std::strstr(path, "/ro") != nullptr ? EROFS
                                               : iofuncs[kDriverHost].access_rw(nullptr, path);
}

TEST_F(SwapFileTest, read_only_place_moves_the_file_into_the_setup_folder) {
    place("ro", kItemSwapFolder);
    read_only_swap = iofuncs[kDriverHost];
    read_only_swap.access_rw = refuse_swap_folder;
    set_dev_iofuncs(&read_only_swap);
    ASSERT_EQ(VM_Init(), 0);
    std::string setup = install_.home() + "/quarlinde.setup";
    EXPECT_EQ(mode_of(setup), 0700);
    DeviceDescriptor* device = describe_device(kSwapDevice);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(std::string(device_path(device)), setup + "/");
    int swap_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(setup)) {
        std::string name = entry.path().filename();
        swap_files += name.rfind("VM", 0) == 0 && name.size() > 6 &&
                      name.substr(name.size() - 4) == ".SQL" && name != "VM.SQL";
    }
    EXPECT_EQ(swap_files, 1);
    EXPECT_FALSE(install_.exists("ro/VM.SQL"));
    VM_Terminate();
}

TEST_F(SwapFileTest, service_shrinks_an_oversized_swap_file_and_keeps_the_data) {
    std::string folder = place("swap", kItemSwapFolder);
    ASSERT_EQ(IDPutValue(kItemVmLimit.id, 0x40000), 0);
    VirtualMemoryHandle handles[40];
    for (int i = 0; i < 40; ++i) {
        handles[i] = VM_Alloc(65536);
        ASSERT_NE(handles[i], 0u) << i;
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        std::memset(bytes, i + 1, 65536);
        VM_SetPageSwappable(handles[i], 1);
    }
    VM_Purge(1 << 30);
    EXPECT_GT(size_of(folder + "/VM.SQL"), 0x200000);
    for (int i = 2; i < 40; ++i) {
        VM_Free(handles[i]);
    }
    EXPECT_EQ(VM_Service(1, 1000), 1);  // busy pass: nothing happens
    EXPECT_GT(VM_Statistics().swap_size, 0x200000);
    EXPECT_EQ(VM_Service(0, 1000), 0);
    EXPECT_EQ(VM_Statistics().swap_size, kSwapStep);
    EXPECT_EQ(size_of(folder + "/VM.SQL"), kSwapStep);
    for (int i = 0; i < 2; ++i) {
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[0], i + 1);
        EXPECT_EQ(bytes[65535], i + 1);
        VM_SetPageSwappable(handles[i], 0);
    }
    VM_Purge(1 << 30);  // written anew to the fresh file
    auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[1]));
    EXPECT_EQ(bytes[4096], 2);
    VM_SetPageSwappable(handles[1], 0);
    EXPECT_EQ(VM_Service(0, 1000 + 299999), 0);  // next pass not due yet
}

}  // namespace
}  // namespace qx

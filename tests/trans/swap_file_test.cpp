/*
 * Drives the page store through its VM calls and checks the swap file it leaves on disk: where it
 * is placed, its mode, its size, the position of each page and its removal. A test stores its
 * folder and limit settings before the first VM_Init or VM_Alloc, because starting the store
 * places the file. Handles, file bytes and directory entries are then compared directly.
 */
#include "trans/devices/swap_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/files/file_driver.h"
#include "common/files/host_driver.h"
#include "common/log/error_registry.h"
#include "common/memory/page_store.h"
#include "common/settings/environment_file.h"
#include "common/settings/setting_items.h"
#include "tests/support/temp_install.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"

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
        // The page store goes first, while the locations and devices its swap file depends on
        // still exist; the rest ends in the reverse order of SetUp. Some tests have already ended
        // the store themselves, so this can be a second call.
        VM_Terminate();
        loc_exit();
        dev_exit();
        err_exit();
        DeInitEnv();
    }
    // Makes the folder inside the temporary installation and stores its full path under the item.
    // The result of mkdir is ignored, so a folder that already exists is accepted.
    std::string place(const char* folder, TextItem item) {
        ::mkdir(install_.path(folder).c_str(), 0700);
        EXPECT_EQ(IDPutEnv(item.id, install_.path(folder).c_str()), 0);
        return install_.path(folder);
    }
    static int64_t size_of(const std::string& path) {
        // A missing file gives -1, which keeps it apart from an empty one.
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
    // No VM_Init comes before this: the first allocation starts the store. The upper half of the
    // handle is the page number, counted from 1; the lower half, 63488, is 65536 - 2048.
    EXPECT_EQ(VM_Alloc(1), (1u << 16) | 63488);
    EXPECT_EQ(mode_of(folder + "/VM.SQL"), 0600);
    // One byte was allocated, yet the file already has the size of a whole step.
    EXPECT_EQ(size_of(folder + "/VM.SQL"), kSwapStep);
    VM_Terminate();
    EXPECT_FALSE(install_.exists("swap/VM.SQL"));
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
    // The folder is never made, so the item is present but leads nowhere, a different case from
    // the missing item above.
    ASSERT_EQ(IDPutEnv(kItemSwapFolder.id, install_.path("gone").c_str()), 0);
    ASSERT_EQ(VM_Init(), 0);
    EXPECT_TRUE(install_.exists("VM.SQL"));
    VM_Terminate();
    EXPECT_FALSE(install_.exists("VM.SQL"));
}

// Refuses by substring, so a folder called root would be refused as well; other paths get the
// ordinary access check.
int refuse_swap_folder(QxfsMount*, const char* path) {
    return std::strstr(path, "/ro") != nullptr ? EROFS : stdfs_access_rw(nullptr, path);
}

TEST_F(SwapFileTest, read_only_place_moves_the_file_into_the_setup_folder) {
    place("ro", kItemSwapFolder);
    // Has to be in place before VM_Init, which is where the folder is tried.
    ScopedFileDriver read_only_swap({.access_rw = refuse_swap_folder});
    ASSERT_EQ(VM_Init(), 0);
    std::string setup = install_.home() + "/quarlinde.setup";
    EXPECT_EQ(mode_of(setup), 0700);
    DeviceDescriptor* device = describe_device(kSwapDevice);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(std::string(device_path(device)), setup + "/");
    int swap_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(setup)) {
        std::string name = entry.path().filename();
        // Accepts names with something between VM and .SQL: VM.SQL has six characters, so a longer
        // name such as VM1.SQL passes.
        swap_files += name.rfind("VM", 0) == 0 && name.size() > 6 &&
                      name.substr(name.size() - 4) == ".SQL" && name != "VM.SQL";
    }
    EXPECT_EQ(swap_files, 1);
    EXPECT_FALSE(install_.exists("ro/VM.SQL"));
    VM_Terminate();
}

TEST_F(SwapFileTest, page_n_lies_at_n_times_65536_and_a_shrink_makes_the_file_anew) {
    std::string folder = place("swap", kItemSwapFolder);
    // 0x40000 is four times 65536, while the loop below allocates forty blocks of 65536 bytes.
    ASSERT_EQ(IDPutValue(kItemVmLimit.id, 0x40000), 0);
    VirtualMemoryHandle handles[40];
    for (int i = 0; i < 40; ++i) {
        handles[i] = VM_Alloc(65536);
        ASSERT_NE(handles[i], 0u) << i << " error " << VM_Error();
        // Each page gets its own nonzero byte, 1 to 40, so a page in the wrong place or a gap of
        // zeros is noticed. It is filled before it becomes swappable, while it is sure to stay in
        // memory.
        std::memset(VM_Deref(handles[i]), i + 1, 65536);
        ASSERT_EQ(VM_SetPageSwappable(handles[i], 1), 0);
    }
    // Asks for far more than the forty pages hold, 2621440 bytes, so that they are all in the file
    // before it is read.
    VM_Purge(1 << 30);
    const std::string file = install_.read_file("swap/VM.SQL");
    EXPECT_EQ(static_cast<int64_t>(file.size()) % kSwapStep, 0);
    for (int i = 0; i < 40; ++i) {
        // Handles count pages from 1 and the file from 0: page number 3 starts at byte 131072.
        const size_t page = (handles[i] >> 16) - 1;
        ASSERT_GE(file.size(), (page + 1) * 65536) << i;
        EXPECT_EQ(file[page * 65536], i + 1) << i;
        EXPECT_EQ(file[page * 65536 + 65535], i + 1) << i;
    }
    for (int i = 2; i < 40; ++i) {
        VM_Free(handles[i]);
    }
    // With 38 of the 40 pages freed, the service call brings the file back to a single step.
    EXPECT_EQ(VM_Service(0, 1000), 0);
    EXPECT_EQ(size_of(folder + "/VM.SQL"), kSwapStep);
    for (int i = 0; i < 2; ++i) {
        // The two remaining pages must survive the change of file and still end in 1 and 2.
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        ASSERT_NE(bytes, nullptr) << i;
        EXPECT_EQ(bytes[65535], i + 1) << i;
        VM_SetPageSwappable(handles[i], 0);
    }
}

}  // namespace
}  // namespace qx

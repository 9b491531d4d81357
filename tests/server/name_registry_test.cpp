/*
 * Checks the name registry, which ties a kind, an id and a sub id to a name and finds either from
 * the other, on top of a page store whose swap file is a vector in memory. The fixture registers
 * the swap functions, then starts the page store, then the registry, and takes them down in
 * reverse, since each rests on the one before. Small tests fix the edge cases, a long random run
 * compares the registry with a std::map while pages are swapped out, and the last test reaches the
 * registry through the completion of file names.
 */
#include "server/registry/name_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/result_code.h"
#include "common/memory/page_store.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/file_names.h"
#include "trans/hooks/server_services.h"

namespace qx {
namespace {

// The swap file in memory, so the page store can page the registry out.
struct MemorySwap {
    // The backend's functions are given no object, so the contents are static and shared by all
    // tests; create gives each new file a fresh start.
    static inline std::vector<char> file;
    static int32_t create() {
        file.assign(kSwapStep, 0);
        return 0;
    }
    static int32_t grow(int64_t size) {
        // A size below the present one changes nothing, so growing never cuts off pages already
        // written.
        if (size > static_cast<int64_t>(file.size())) file.resize(static_cast<size_t>(size));
        return 0;
    }
    static int32_t write(int64_t position, const void* data, int64_t size) {
        // A write may reach past the end: 4096 bytes at position 8192 make the vector 12288 bytes
        // long.
        if (position + size > static_cast<int64_t>(file.size())) file.resize(static_cast<size_t>(position + size));
        std::memcpy(file.data() + position, data, static_cast<size_t>(size));
        return 0;
    }
    static int32_t read(int64_t position, void* data, int64_t size) {
        std::memcpy(data, file.data() + position, static_cast<size_t>(size));
        return 0;
    }
    static void remove() { file.clear(); }
};

class NameRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        register_swap_file_backend({MemorySwap::create, MemorySwap::grow, MemorySwap::write,
                                    MemorySwap::read, MemorySwap::remove});
        ASSERT_EQ(VM_Init(), 0);
        ASSERT_EQ(dsdb_init(), 0);
    }
    void TearDown() override {
        dsdb_exit();
        VM_Terminate();
        unregister_swap_file_backend();
    }
};

TEST_F(NameRegistryTest, part_edge_cases) {
    ASSERT_EQ(dsdb_store_id_name(kNameDevice, 7, 0, "disk1"), 0);
    // The same entry is stored twice on purpose. A single delete below must make the name unknown,
    // which shows that the second store added no duplicate.
    ASSERT_EQ(dsdb_store_id_name(kNameDevice, 7, 0, "disk1"), 0);
    int32_t id = 0, sub = -1;
    EXPECT_EQ(dsdb_get_id(kNameDevice, "disk1", &id, &sub), 0);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(sub, 0);
    // Names are told apart by case, and a failed search sets the id back to 0 instead of leaving
    // the 7 found before.
    EXPECT_EQ(dsdb_get_id(kNameDevice, "Disk1", &id, &sub), kUnknownDatabaseObject);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(dsdb_delete(kNameDevice, 7, 0), 0);
    EXPECT_EQ(dsdb_get_id(kNameDevice, "disk1", &id, &sub), kUnknownDatabaseObject);  // one entry only

    // The two names are first shown to have equal hashes in both parts. Finding the right id for
    // each then proves that the search compares the text and not just the hashes.
    uint32_t e1, o1, e2, o2;
    registry::name_hashes("AxQ", &e1, &o1);
    registry::name_hashes("BxA", &e2, &o2);
    ASSERT_EQ(e1, e2);
    ASSERT_EQ(o1, o2);
    ASSERT_EQ(dsdb_store_id_name(kNameDatabase, 1, 0, "AxQ"), 0);
    ASSERT_EQ(dsdb_store_id_name(kNameDatabase, 2, 0, "BxA"), 0);
    EXPECT_EQ(dsdb_get_id(kNameDatabase, "AxQ", &id, nullptr), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(dsdb_get_id(kNameDatabase, "BxA", &id, nullptr), 0);
    EXPECT_EQ(id, 2);

    char name[8];
    ASSERT_EQ(dsdb_delete(kNameDatabase, 1, 0), 0);
    EXPECT_EQ(dsdb_get_name(kNameDatabase, 1, 0, name, sizeof(name)), kUnknownDatabaseObject);
    EXPECT_STREQ(name, "");
    // Eleven characters and a NUL need 12 bytes and the buffer has 8. The call fails and empties
    // the buffer; it does not hand out a shortened name.
    ASSERT_EQ(dsdb_store_id_name(kNameDatabase, 3, 0, "a-long-name"), 0);
    EXPECT_EQ(dsdb_get_name(kNameDatabase, 3, 0, name, sizeof(name)), ENAMETOOLONG);
    EXPECT_STREQ(name, "");
}

TEST_F(NameRegistryTest, load_returns_the_data_behind_a_long_name) {
    const std::string folder(600, 'f');
    const char data[] = "backup description";
    ASSERT_EQ(registry::dsdb_store(kNameBackup, 4, 9, folder.c_str(), sizeof(data), data), 0);
    int32_t id = 0, sub = 0, length = 0;
    char name[1024] = "";
    ResultCode error = -1;
    // With ids of 0 the entry is searched by its name, and the ids are filled in. No data buffer
    // is given, so the call only reports the length, 19 for the 18 characters and their NUL.
    ASSERT_EQ(registry::dsdb_load(kNameBackup, &id, &sub, (std::strcpy(name, folder.c_str()), name),
                                  sizeof(name), &length, nullptr, &error), 1);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(sub, 9);
    EXPECT_EQ(length, static_cast<int32_t>(sizeof(data)));
    char copy[64] = {};
    // Now the search goes by the ids with an empty name, which is filled in. The length going in
    // is the room for data, so 5 of the 19 bytes are copied; the zeroed buffer ends the text after
    // them.
    id = 4, sub = 9, name[0] = '\0', length = 5;
    ASSERT_EQ(registry::dsdb_load(kNameBackup, &id, &sub, name, sizeof(name), &length, copy, &error), 1);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::string(copy), "backu");
    EXPECT_EQ(std::string(name), folder);
}

std::string make_name(std::mt19937& random, int serial) {
    static const char* const kTails[] = {"AxQ", "BxA"};
    // The serial number keeps every name different, which the search from name to id in the random
    // test depends on.
    std::string name = "n" + std::to_string(serial);
    const int shape = static_cast<int>(random() % 20);
    if (shape == 0) {
        // At most 900 + 123 = 1023 bytes, so the name and its NUL just fit the test's buffer of
        // 1024.
        const size_t length = 900 + random() % 124;  // up to 1023 bytes
        name += std::string(length - name.size(), static_cast<char>('a' + random() % 26));
    } else if (shape < 4) {
        name = kTails[random() % 2];  // shares its hash with the other tail
        // Serial 37 with the first tail gives "7AxQ#37".
        name = std::to_string(serial % 10) + name + "#" + std::to_string(serial);
    } else {
        name += std::string(random() % 40, static_cast<char>('a' + random() % 26));
    }
    return name;
}

TEST_F(NameRegistryTest, agrees_with_a_map_through_growth_splits_and_swapping) {
    ASSERT_EQ(VM_SetSize(kVmMinimumLimit), kEnvNotSet);  // not stored, but applied
    // The seed is fixed and the failure messages carry the step number, so a failing step can be
    // found again.
    std::mt19937 random(2024);
    using Key = std::tuple<int, int32_t, int32_t>;
    std::map<Key, std::string> model;
    char name[1024];
    int serial = 0;
    for (int op = 0; op < 20000; ++op) {
        // 5 kinds, 1500 ids and 3 sub ids make 22500 keys, few enough for 20000 steps to meet many
        // of them again and replace or delete what is there.
        const Key key{static_cast<int>(random() % 5), static_cast<int32_t>(random() % 1500 + 1),
                      static_cast<int32_t>(random() % 3)};
        const auto [kind, id, sub] = key;
        // Two of the four values store and one deletes, so the registry grows on balance.
        switch (random() % 4) {
            case 0:
            case 1: {
                const std::string text = make_name(random, ++serial);
                ASSERT_EQ(dsdb_store_id_name(kind, id, sub, text.c_str()), 0) << op;
                model[key] = text;
                break;
            }
            case 2:
                // Often the key is not there; deleting it must answer 0 all the same.
                ASSERT_EQ(dsdb_delete(kind, id, sub), 0) << op;
                model.erase(key);
                break;
            default: {
                auto it = model.find(key);
                const ResultCode code = dsdb_get_name(kind, id, sub, name, sizeof(name));
                if (it == model.end()) {
                    ASSERT_EQ(code, kUnknownDatabaseObject) << op;
                } else {
                    ASSERT_EQ(code, 0) << op;
                    ASSERT_EQ(it->second, name) << op;
                    int32_t found_id = 0, found_sub = -1;
                    // The way back from the name must lead to the same key, which also shows that
                    // a replaced name leaves no wrong entry behind.
                    ASSERT_EQ(dsdb_get_id(kind, it->second.c_str(), &found_id, &found_sub), 0) << op;
                    ASSERT_EQ(found_id, id) << op;
                    ASSERT_EQ(found_sub, sub) << op;
                }
            }
        }
    }
    // These limits guard the test itself: without several directories on both sides and pages
    // written to the swap file, the run would not have exercised growth or swapping.
    EXPECT_GT(model.size(), 2000u);
    EXPECT_GT(registry::id_directories(), 1);
    EXPECT_GT(registry::name_directories(), 1);
    EXPECT_GT(VM_Statistics().pages_written, 0u);
    for (const auto& [key, text] : model) {
        ASSERT_EQ(dsdb_get_name(std::get<0>(key), std::get<1>(key), std::get<2>(key), name, sizeof(name)), 0);
        ASSERT_EQ(text, name);
    }
    ASSERT_EQ(registry::dsdb_delete_all(), 0);
    EXPECT_EQ(registry::id_directories(), 0);
    EXPECT_EQ(registry::name_directories(), 0);
}

TEST_F(NameRegistryTest, file_names_find_a_database_folder_while_the_registry_is_up) {
    ASSERT_EQ(dsdb_store_id_name(kNameDatabaseFolder, 12, 0, "databases/sales"), 0);
    FileDescriptorBlock fdb{};
    std::strcpy(fdb.name, "T0001.DAT");
    fdb.database = 12;
    fdb.type = kFileData;
    fdb.purpose = kCurrentStorage;
    char path[1024];
    ASSERT_EQ(complete_file_name(&fdb, path, sizeof(path)), 0);
    EXPECT_EQ(std::string(path), "databases/sales/T0001.DAT");
    // With the registry down the same descriptor can no longer be completed, so the folder did
    // come from the registry.
    dsdb_exit();
    EXPECT_EQ(complete_file_name(&fdb, path, sizeof(path)), kUnknownDatabaseObject);
    // Started again because the tear-down ends the registry once more.
    ASSERT_EQ(dsdb_init(), 0);
}

}  // namespace
}  // namespace qx

// The blob store on the running transaction system of the block-file tests: the blob
// location of database 7 ("sales") spans two host devices, device 3 ("dev1") and
// device 4 ("dev2"); the page store swaps into "swap"; the clock is manual; the store
// is started and ended around every test.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/log/error_registry.h"
#include "common/memory/page_store.h"
#include "isam/blobs/blob_store.h"
#include "isam/blobs/deletion_queue.h"
#include "isam/blobs/queue_format.h"
#include "tests/isam/block_fixture.h"

namespace qx::test {

class BlobStoreTest : public BlockFileTest {
  protected:
    void SetUp() override {
        ::mkdir(install_.path("swap").c_str(), 0700);
        settings_.set_text(kItemSwapFolder.id, install_.path("swap"));
        BlockFileTest::SetUp();
        ::mkdir(install_.path("dev2").c_str(), 0700);
        ASSERT_EQ(mount_device(4, device("dev2")), 0);
        ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileBlob, 4, 0, kAllocAutomatic), 0);
        ASSERT_EQ(ds_init_blobs(), 0);
    }
    void TearDown() override {
        if (fake_process().transaction != kNoTransaction) rollback_current();
        free_blob_queue();
        VM_Terminate();
        BlockFileTest::TearDown();
    }

    static std::string blob_name(uint32_t id, bool temporary) {
        char name[16];
        std::snprintf(name, sizeof(name), "%08x.%s", id, temporary ? "tmp" : "bin");
        return name;
    }
    // The path of the blob file relative to the installation, on whichever device
    // holds it; "" when neither does.
    std::string blob_file(uint32_t id, bool temporary) {
        char folder[32];
        std::snprintf(folder, sizeof(folder), "sales/SysBlobs/blob%02x/", id >> 24);
        for (const char* device : {"dev1/", "dev2/"}) {
            const std::string path = std::string(device) + folder + blob_name(id, temporary);
            if (install_.exists(path)) return path;
        }
        return "";
    }
    bool has_file(uint32_t id, bool temporary) { return !blob_file(id, temporary).empty(); }
    std::string contents(uint32_t id, bool temporary) { return install_.read_file(blob_file(id, temporary)); }

    static std::string pattern(size_t length, int seed = 0) {
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 251);
        return bytes;
    }
    // A new temporary blob holding the bytes.
    BlobReference make_blob(const std::string& bytes) {
        BlobReference reference{};
        EXPECT_EQ(new_blob(&reference, 7, static_cast<uint32_t>(bytes.size()), bytes.data(),
                           static_cast<uint32_t>(bytes.size())),
                  0);
        return reference;
    }
    std::string read_all(const BlobReference& reference) {
        std::string bytes(blob_ref_length(reference), '\0');
        const ResultCode code =
            read_blob(&reference, 7, nullptr, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
        EXPECT_EQ(code, 0);
        return bytes;
    }

    // The queue's entries from the front, read through the page store.
    std::vector<BlobQueueEntry> queued() {
        std::vector<BlobQueueEntry> entries;
        for (VirtualMemoryHandle handle = blob_queue.first; handle != 0;) {
            auto* page = static_cast<BlobQueuePage*>(VM_Deref(handle));
            if (page == nullptr) {
                ADD_FAILURE() << "a queue page is gone";
                break;
            }
            for (int i = 0; i < page->count; ++i) entries.push_back(page->entries[i]);
            const VirtualMemoryHandle next = page->next;
            VM_SetPageSwappable(handle, 0);
            handle = next;
        }
        return entries;
    }
    // The number of chained queue pages and the entries on each.
    std::vector<int> page_counts() {
        std::vector<int> counts;
        for (VirtualMemoryHandle handle = blob_queue.first; handle != 0;) {
            auto* page = static_cast<BlobQueuePage*>(VM_Deref(handle));
            if (page == nullptr) break;
            counts.push_back(page->count);
            const VirtualMemoryHandle next = page->next;
            VM_SetPageSwappable(handle, 0);
            handle = next;
        }
        return counts;
    }
};

}  // namespace qx::test

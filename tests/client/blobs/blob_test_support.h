// Helpers of the blob store tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/blobs/blob_store.h"
#include "common/memory/server_memory.h"

namespace qx::client::test_support {

// A path the blob takes over (CLMapBlob frees it).
inline char* owned(const std::string& path) {
    auto* p = static_cast<char*>(sql_malloc(path.size() + 1));
    std::memcpy(p, path.c_str(), path.size() + 1);
    return p;
}

// Every byte of the blob, as its size says.
inline std::string read_all(int32_t id) {
    uint32_t size = 0;
    EXPECT_EQ(CLBlobSize(id, &size), 0);
    std::string out(size, '\0');
    EXPECT_EQ(CLReadBlob(id, 0, size, out.data()), 0);
    return out;
}

}  // namespace qx::client::test_support

// Helpers of the blob store tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/blobs/blob_store.h"
#include "common/base/byte_order.h"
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

// An AppleDouble side file: dates (entry 8) at 50, the resource fork (2) at 90.
inline std::string side_file(const std::string& fork, const uint32_t dates[4]) {
    std::string s(90, '\0');
    auto* b = reinterpret_cast<uint8_t*>(s.data());
    store_be32(b, 0x00051607);
    store_be32(b + 4, 0x00020000);
    store_be16(b + 24, 2);
    store_be32(b + 26, 8);
    store_be32(b + 30, 50);
    store_be32(b + 34, 16);
    store_be32(b + 38, 2);
    store_be32(b + 42, 90);
    store_be32(b + 46, static_cast<uint32_t>(fork.size()));
    for (int i = 0; i < 4; ++i) store_be32(b + 50 + 4 * i, dates[i]);
    return s + fork;
}

}  // namespace qx::client::test_support

/*
 * Checks the client blob calls first with no store registered, where they answer with an error
 * code or a null pointer, and then against an in-memory store. The store is a table of functions
 * over one static map, registered for the life of a scoped object. Creation, writing and reference
 * counting go through that table, while concatenation uses a callback held in the shared cc.
 */
#include "values/blob_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/values/value_engine_fixture.h"

namespace qx {
namespace {

// An in-memory blob store: id -> {references, bytes}.
struct FakeStore {
    // The functions in the table capture nothing, so they can share state only through something
    // static such as this map.
    static std::map<int32_t, std::pair<int, std::string>>& blobs() {
        static std::map<int32_t, std::pair<int, std::string>> b;
        return b;
    }
    static ClientBlobStoreServices services() {
        ClientBlobStoreServices s{};
        s.new_blob = [](int16_t*) {
            // Ids start at 1 because CLNewBlob returns 0 on failure. The creator holds the first
            // reference.
            const int32_t id = static_cast<int32_t>(blobs().size()) + 1;
            blobs()[id] = {1, ""};
            return id;
        };
        s.write_blob = [](int32_t id, uint32_t offset, uint32_t length, const void* bytes) {
            std::string& data = blobs()[id].second;
            // Grows the text when needed and never shortens it; a gap before the offset is filled
            // with zero bytes.
            data.resize(std::max<size_t>(data.size(), offset + length));
            data.replace(offset, length, static_cast<const char*>(bytes), length);
            return int16_t{0};
        };
        s.reference_blob = [](int32_t id) -> void* {
            ++blobs()[id].first;
            return &blobs()[id];
        };
        s.deref_blob = [](int32_t id) {
            if (--blobs()[id].first == 0) blobs().erase(id);
        };
        return s;
    }
};

class BlobServices : public test::ValueEngineTest {
  protected:
    // The map outlives a single test, so blobs left over would otherwise change the ids of the
    // next one.
    void TearDown() override {
        FakeStore::blobs().clear();
        ValueEngineTest::TearDown();
    }
};

// The code -10015 arrives by three routes: the error argument, the return value and calc_error.
TEST_F(BlobServices, defaults_apply_until_a_store_registers) {
    int16_t error = 0;
    EXPECT_EQ(CLNewBlob(&error), 0);
    EXPECT_EQ(error, -10015);
    EXPECT_EQ(CLWriteBlob(1, 0, 1, "x"), -10015);
    EXPECT_EQ(CLReferenceBlob(1), nullptr);
    CLDeRefBlob(1);
    EXPECT_EQ(extract_var_literal(1, nullptr, 0, 4), nullptr);
    EXPECT_EQ(calc_error, -10015);
    calc_error = 0;
    EXPECT_EQ(convert_blob_2_blob(make_type_word(kTypeLongbin, 0, 64), nullptr), nullptr);
    EXPECT_EQ(calc_error, -10015);
    char dest[64];
    EXPECT_EQ(concat_blobs(dest, dest, dest), -10015);
}

TEST_F(BlobServices, a_registered_store_is_reached) {
    ScopedClientBlobStore store(FakeStore::services());
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    ASSERT_NE(id, 0);
    EXPECT_EQ(CLWriteBlob(id, 2, 3, "abc"), 0);
    EXPECT_EQ(FakeStore::blobs()[id].second, std::string("\0\0abc", 5));
    EXPECT_NE(CLReferenceBlob(id), nullptr);
    // Creation and CLReferenceBlob each added a reference, so it takes two releases to go from 2
    // to 0 and erase the blob.
    CLDeRefBlob(id);
    CLDeRefBlob(id);
    EXPECT_EQ(FakeStore::blobs().count(id), 0u);

    cc.blob_concat = [](void*, const void*, const void*, int32_t* scratch) {
        *scratch = 7;
        return int32_t{0x7FFF0000} | 0xFFFF;  // secondary half ignored, primary -1
    };
    char dest[64];
    EXPECT_EQ(concat_blobs(dest, dest, dest), -1);
}

}  // namespace
}  // namespace qx

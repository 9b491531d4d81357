// Blob requests: pieces are created, read and written only in databases open on the
// connection, and written only through the connection that created the blob.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "comms/connections/net_api.h"
#include "datadic/catalogue/catalogue.h"
#include "tests/server/dispatch_fixture.h"
#include "values/blob_reference.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// Sent as the sub-code under kStmtLogin, the statement code that blob requests share with other
// requests.
constexpr uint8_t kBlobPart = 4;

// op 0 new, 1 read, 2 write; the reference at 64, data from 128.
std::vector<uint8_t> blob_request(uint32_t op, const uint8_t* reference, uint32_t offset,
                                  const std::string& data, uint32_t length) {
    // The image ends with the data, so writing "EL" takes 130 bytes and a read, which carries
    // none, takes 128. The count at 60 is given apart from the data because a read must say how
    // much it wants.
    return make_request(kStmtLogin, kBlobPart, static_cast<uint32_t>(128 + data.size()),
                        [&](uint8_t* r) {
                            store_le32(r + 48, op);
                            store_le32(r + 56, offset);
                            store_le32(r + 60, length);
                            std::memcpy(r + 64, reference, 64);
                            std::memcpy(r + 128, data.data(), data.size());
                        });
}

// Fields inside a reference are big-endian, unlike the little-endian request fields around it. The
// result is exactly the 64 bytes that blob_request copies.
std::vector<uint8_t> new_reference(int32_t database, uint32_t length) {
    BlobReference ref;
    init_blob_reference(&ref);
    store_be16(ref.bytes + blob_ref::kKind, 2);
    store_be32(ref.bytes + blob_ref::kLength, length);
    store_be32(ref.bytes + blob_ref::kDatabase, static_cast<uint32_t>(database));
    return std::vector<uint8_t>(ref.bytes, ref.bytes + 64);
}

// Clients with the model open on their connections; the Master is open on none.
class DispatchBlobs : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        make_first_databases();
    }
};

TEST_F(DispatchBlobs, OnlyTheCreatingConnectionWritesAndOnlyOpenDatabasesAreReached) {
    TestClient& owner = client_with_the_model();
    TestClient& other = client_with_the_model();

    ASSERT_TRUE(
        owner.request(blob_request(0, new_reference(kMasterDatabaseId, 5).data(), 0, "hello", 5)));
    // request() returning true means only that an answer came; the refusal itself is read from
    // that answer.
    EXPECT_EQ(owner.error(), kAccessDenied) << "the Master is not open on the connection";

    ASSERT_TRUE(
        owner.request(blob_request(0, new_reference(kModelDatabaseId, 5).data(), 0, "hello", 5)));
    ASSERT_EQ(owner.error(), 0);
    ASSERT_EQ(owner.type(), sa::kResBlob);
    EXPECT_EQ(owner.answer[24], 0) << "subtype new";
    EXPECT_EQ(owner.answer_length, 96u);
    // From here on the tests use the reference the server returned, bytes 32 to 95 of the answer,
    // not the one that was sent.
    std::vector<uint8_t> ref(owner.answer.begin() + 32, owner.answer.begin() + 96);

    // Two bytes written at offset 1 turn "hello" into "hELlo".
    ASSERT_TRUE(owner.request(blob_request(2, ref.data(), 1, "EL", 2)));
    EXPECT_EQ(owner.error(), 0) << "the creator writes";
    EXPECT_EQ(owner.type(), sa::kResBlob);
    EXPECT_EQ(owner.answer_length, sa::kHeaderSize) << "a write's answer is the bare header";
    ASSERT_TRUE(other.request(blob_request(2, ref.data(), 0, "xx", 2)));
    EXPECT_EQ(other.error(), kAccessDenied) << "another connection does not";

    // This read also proves that the refused "xx" left nothing behind, since it would have given
    // "xxLlo". The count stands at 32 and the bytes follow from 36.
    ASSERT_TRUE(other.request(blob_request(1, ref.data(), 0, "", 5)));
    ASSERT_EQ(other.error(), 0) << "but reads";
    EXPECT_EQ(other.answer[24], 1) << "subtype read";
    EXPECT_EQ(load_le32(other.answer.data() + 32), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(other.answer.data() + 36), 5), "hELlo");

    ASSERT_TRUE(owner.request(blob_request(3, ref.data(), 0, "", 0)));
    EXPECT_EQ(owner.error(), kServerNotImplemented) << "unknown operation";

    // The owner's process ends during later server passes. Waiting until only the other client's
    // process is left makes sure the owner is gone before the next client connects.
    NetClose(owner.index);
    ASSERT_TRUE(serve_until([] { return live_processes() == 1; }));
    TestClient& next = client_with_the_model();
    ASSERT_TRUE(next.request(blob_request(2, ref.data(), 0, "zz", 2)));
    EXPECT_EQ(next.error(), kAccessDenied) << "the slot's next client did not create it";
}

}  // namespace
}  // namespace qx::test

// Blob transfer against the real data server in this process over "mem": a client
// blob sent in parts becomes a temporary blob of the database and comes back whole.
#include <gtest/gtest.h>

#include <vector>

#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store.h"
#include "client/blobs/blob_transfer.h"
#include "client/blobs/blob_values.h"
#include "client/connections/dbms_connection.h"
#include "client/requests/client_session.h"
#include "common/memory/small_objects.h"
#include "datadic/catalogue/catalogue.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "tests/server/dispatch_fixture.h"
#include "values/blob_reference.h"

namespace qx::client {
namespace {

using Bytes = std::vector<uint8_t>;

// Puts a client process with one connection and one alias on top of the dispatch fixture's server.
// The connection borrows the network index of a test client that already has the model database
// open.
class BlobTransferServer : public test::DispatchTest {
  protected:
    void SetUp() override {
        test::DispatchTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Leaving here keeps
        // connection_ null, which TearDown reads as nothing to undo.
        if (HasFatalFailure()) return;
        make_first_databases();
        test::TestClient& c = client_with_the_model();
        // current is global, so the fixture saves it and puts it back in TearDown.
        saved_ = current;
        current = InterpreterContext{};
        process_.slot = 4000;
        process_.state = kProcessRunning;
        current.process = &process_;
        connection_ = add_connection(&process_, "here");
        ASSERT_NE(connection_, nullptr);
        connection_->net_index = c.index;
        alias_ = static_cast<DatabaseAlias*>(calloc_memory(1, sizeof(DatabaseAlias)));
        alias_->connection = connection_;
        // The id by which a blob reference names its alias; it comes back below in the reserved
        // field as 3.
        alias_->client_id = 3;
        alias_->server_database_id = kModelDatabaseId;
        process_.aliases = alias_;
        CLInitBlobCache();
        ASSERT_EQ(CLInitBlobManager(), 0);
    }
    void TearDown() override {
        if (connection_ != nullptr) {
            // The store and its cache stop while the process, connection and alias still exist;
            // those are released after them.
            CLExitBlobManager();
            CLExitBlobCache();
            remove_connection(&process_, connection_);
            drop_client_session(&process_);
            free_memory(alias_);
            free_session_result(&process_.result);
            free_session_result(&global_session);
            current = saved_;
        }
        test::DispatchTest::TearDown();
    }

    DalProcess process_{};
    InterpreterContext saved_{};
    DbmsConnection* connection_ = nullptr;
    DatabaseAlias* alias_ = nullptr;
};

TEST_F(BlobTransferServer, a_client_blob_becomes_a_server_blob_in_parts_and_reads_back_whole) {
    // With parts of 40000 bytes these sizes cover an empty blob, one short part, one exactly full
    // part, and three parts of 40000, 40000 and 20000.
    for (uint32_t size : {0u, 31999u, 40000u, 100000u}) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        // The second term shifts the sequence every 977 bytes, so a part stored at the wrong
        // offset does not match by repetition.
        for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 977);
        int16_t error = 0;
        const int32_t id = CLNewBlob(&error);
        ASSERT_NE(id, 0);
        ASSERT_EQ(CLWriteBlob(id, 0, size, bytes.data()), 0);
        BlobReference r;
        init_blob_reference(&r);
        set_blob_ref_kind(r, kClientBlobKind);
        set_blob_ref_length(r, size);
        set_blob_ref_client_id(r, static_cast<uint32_t>(id));

        int16_t error_class = 0;
        // The reference is rewritten in place: the same 64 bytes that named a client blob name a
        // server blob afterwards.
        ASSERT_EQ(sync_make_server_blob(alias_, r.bytes, &error_class), 0) << "class " << error_class;
        EXPECT_EQ(blob_ref_kind(r), kServerBlobKind);
        EXPECT_EQ(blob_ref_length(r), size);
        EXPECT_EQ(blob_ref_database(r), static_cast<uint32_t>(kModelDatabaseId));
        EXPECT_EQ(blob_ref_temporary(r), 1u);
        EXPECT_EQ(blob_ref_reserved(r), 3u);
        // The server picks the id, so the test can only ask that there is one.
        EXPECT_NE(blob_ref_id(r), 0u);
        EXPECT_EQ(CLReferenceBlob(id), nullptr) << "the client blob went";

        // Read in parts of 40000 through the formats' reader.
        Bytes back(size);
        // Goes in as the room in the buffer and comes back as the length of the data.
        uint32_t length = size;
        EXPECT_EQ(get_client_blob_data(r.bytes, 0, back.data(), &length), 0);
        EXPECT_EQ(length, size);
        EXPECT_EQ(back, bytes);

        // And home again as a client blob.
        ASSERT_EQ(sync_make_client_blob(r.bytes, &error_class), 0);
        EXPECT_EQ(blob_ref_kind(r), kClientBlobKind);
        Bytes home(size);
        // The reference now names a new client blob, as the first one was dropped after the
        // upload.
        ASSERT_EQ(CLReadBlob(static_cast<int32_t>(blob_ref_client_id(r)), 0, size, home.data()), 0);
        EXPECT_EQ(home, bytes);
        // The reference held the blob's one count, so releasing it ends the round without a
        // leftover blob.
        CLDeRefBlob(static_cast<int32_t>(blob_ref_client_id(r)));
    }
}

}  // namespace
}  // namespace qx::client

// Blob transfer against a scripted peer over "mem": the bytes of each part sent, the
// answers of each type (and in the other byte order), parts spread over several calls,
// failures in the middle of a copy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store.h"
#include "client/blobs/blob_store_state.h"
#include "client/blobs/blob_transfer.h"
#include "client/blobs/blob_values.h"
#include "client/connections/dbms_connection.h"
#include "client/install/sql_client.h"
#include "client/requests/client_session.h"
#include "common/base/app_type.h"
#include "common/base/blob_part_layout.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "comms/connections/net_api.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/vm/value_stack.h"
#include "tests/server/mem_only.h"
#include "tests/support/temp_install.h"
#include "values/blob_reference.h"
#include "values/conversion_control.h"
#include "values/literal.h"

namespace qx::client {
namespace {

namespace bp = blob_part;
namespace sa = server_answer;
namespace hd = statement_header;

// Travels in the reserved field of a server blob reference; the client finds the alias, and
// through it the connection, by this number.
constexpr uint32_t kAliasId = 7;
// Four different bytes, so a value stored in the wrong byte order cannot compare equal.
constexpr uint32_t kServerDatabase = 0x01020304;
// Must hold the largest part sent here, 128 bytes of header and 40000 of data.
constexpr uint32_t kStatementArea = 66436;

using Bytes = std::vector<uint8_t>;

// A part as the peer received it, fields in host order.
struct Part {
    uint32_t length;       // record length field (after the sender's correction)
    uint32_t answer_size;  // likewise
    uint32_t recorded;     // word 12
    // operation is 0 for the part that makes a new blob, 1 for a read and 2 for each further part
    // written.
    uint8_t code, sub_code, operation;
    uint32_t offset, count;
    // Kept as raw bytes: the fields of a reference are big-endian whichever order the rest of the
    // record uses.
    Bytes reference;
    Bytes data;
};

// The peer: receives each part and answers with what the script gives.
struct ScriptedPeer {
    int32_t index = 0;
    bool swapped = false;  // the client sends and expects the other byte order
    bool drop = false;     // drop the connection instead of answering
    // One buffer serves every request, so requested() copies what it needs into a Part before the
    // next receive is posted.
    Bytes area = Bytes(kStatementArea);
    // A member and not a local, because NetReply is handed a pointer to these bytes and the
    // sending may end after the callback has returned.
    Bytes reply;
    std::vector<Part> parts;
    // Runs after the part was added to parts, so parts.back() is the part being answered.
    std::function<Bytes(const Part&)> script;

    uint32_t word(const uint8_t* p) const { return swapped ? load_be32(p) : load_le32(p); }

    // Starts the peer's cycle: accepted posts a receive, requested records the part and replies,
    // and replied posts the next receive. Just one receive is outstanding at a time, which is why
    // a single area is enough.
    static int accepted(int32_t index, void* user, Result32 status, void*, uint32_t) {
        auto& peer = *static_cast<ScriptedPeer*>(user);
        peer.index = index;
        if (status == 0) NetReceive(index, peer.area.data(), kStatementArea, requested, &peer, 1);
        return 0;
    }
    static int requested(int32_t index, void* user, Result32 status, void*, uint32_t length) {
        auto& peer = *static_cast<ScriptedPeer*>(user);
        // A failed receive, such as one ended by a closing connection, posts nothing new, and the
        // cycle stops here.
        if (status != 0) return 0;
        const uint8_t* r = peer.area.data();
        Part part{};
        part.length = peer.word(r + hd::kLength);
        part.answer_size = peer.word(r + hd::kAnswerSize);
        part.recorded = peer.word(r + hd::kRecordedAddress);
        part.code = r[hd::kStatementCode];
        part.sub_code = r[hd::kSubCode];
        part.operation = r[bp::kOperation];
        part.offset = peer.word(r + bp::kOffset);
        part.count = peer.word(r + bp::kCount);
        part.reference.assign(r + bp::kReference, r + bp::kData);
        // A read request ends where the data would begin; the test keeps data empty then.
        if (length > bp::kData) part.data.assign(r + bp::kData, r + length);
        peer.parts.push_back(part);
        // The part was recorded before this point, so a test can still count the request that was
        // never answered.
        if (peer.drop) {  // the transport fails under the request
            NetDrop(index, make_result(kConnectionLost), dropped, &peer);
            return 0;
        }
        peer.reply = peer.script(part);
        NetReply(index, peer.reply.data(), static_cast<uint32_t>(peer.reply.size()), replied, &peer, 1);
        return 0;
    }
    static int dropped(int32_t, void*, Result32, void*, uint32_t) { return 0; }
    static int replied(int32_t index, void* user, Result32, void*, uint32_t) {
        auto& peer = *static_cast<ScriptedPeer*>(user);
        NetReceive(index, peer.area.data(), kStatementArea, requested, &peer, 1);
        return 0;
    }
};

// Answers in the server's order (little-endian); `be` writes the other order.
Bytes answer(uint8_t type, size_t size = sa::kHeaderSize) {
    // Everything but the type is zero, so the error word of a plain answer reads as success.
    Bytes a(size, 0);
    a[sa::kType] = type;
    return a;
}

// The count is given apart from the data so that a test can make an answer whose count disagrees
// with its bytes. Only the count follows the byte order chosen with be; sub-type 1 marks the
// answer to a read.
Bytes read_answer(const Bytes& data, uint32_t count, bool be = false, uint8_t subtype = 1) {
    Bytes a = answer(sa::kResBlob, bp::kPiece + data.size());
    a[bp::kSubtype] = subtype;
    if (be) store_be32(&a[bp::kPieceLength], count);
    else store_le32(&a[bp::kPieceLength], count);
    std::memcpy(&a[bp::kPiece], data.data(), data.size());
    return a;
}

// A reference as the server would hand it out: the reserved field is left for the client, which
// has to put its alias id there.
Bytes server_reference(uint32_t length, uint32_t blob_id) {
    BlobReference r;
    init_blob_reference(&r);
    set_blob_ref_kind(r, kServerBlobKind);
    set_blob_ref_length(r, length);
    set_blob_ref_database(r, kServerDatabase);
    set_blob_ref_id(r, blob_id);
    set_blob_ref_temporary(r, 1);
    return Bytes(r.bytes, r.bytes + 64);
}

// Sub-type 0 and a complete reference. The client must use that reference, with the id inside it,
// for the remaining parts of the blob.
Bytes new_answer(uint32_t length, uint32_t blob_id) {
    Bytes a = answer(sa::kResBlob, bp::kNewAnswerSize);
    a[bp::kSubtype] = 0;
    const Bytes ref = server_reference(length, blob_id);
    std::memcpy(&a[bp::kNewReference], ref.data(), 64);
    return a;
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // The last term moves the sequence on every 251 bytes, which keeps parts from looking alike.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    return b;
}

// A view into the vector, not a copy: it needs at least the 64 bytes of a reference and is valid
// only while the vector lives and is not resized.
const BlobReference& as_ref(const Bytes& b) {
    return *reinterpret_cast<const BlobReference*>(b.data());
}

// Holds both ends of the wire in one process. The client side is process_ with one alias and its
// connection; the other end is peer_, which answers from a script each test sets. Globals that the
// set-up changes are saved first and restored at the end.
class BlobTransfer : public test::TempInstallTest {
  protected:
    void SetUp() override {
        saved_ = current;
        current = InterpreterContext{};
        process_.slot = 4000;
        process_.state = kProcessRunning;
        current.process = &process_;
        saved_app_ = sql_what_am_i;
        sql_what_am_i = kAppDataServer;
        test::use_mem_only();
        ASSERT_EQ(NetInit("blobpeer", "Quarlinde"), 0);
        // The peer must be accepting before the client's synchronous open below, since nobody else
        // in this process would answer it.
        ASSERT_EQ(NetAccept(0, ScriptedPeer::accepted, &peer_), 0);
        connection_ = add_connection(&process_, "far");
        ASSERT_NE(connection_, nullptr);
        ASSERT_EQ(NetOpenSync(&connection_->net_index, "mem", "blobpeer", nullptr), 0);
        alias_ = static_cast<DatabaseAlias*>(calloc_memory(1, sizeof(DatabaseAlias)));
        alias_->connection = connection_;
        alias_->client_id = kAliasId;
        alias_->server_database_id = kServerDatabase;
        // Hangs the alias on the process, where a reference that carries kAliasId can be resolved
        // to it.
        process_.aliases = alias_;
        install_sql_client();  // literals reach the store through the values' point
        CLInitBlobCache();
        ASSERT_EQ(CLInitBlobManager(), 0);
    }
    void TearDown() override {
        // Goes first because literals left on the stack can hold client blobs, and freeing those
        // needs both the installed client and a running store.
        vm::empty_value_stack();
        uninstall_sql_client();
        CLExitBlobManager();
        CLExitBlobCache();
        // Null when SetUp stopped before the connection was made.
        if (connection_ != nullptr) {
            NetClose(connection_->net_index);
            remove_connection(&process_, connection_);
        }
        drop_client_session(&process_);
        free_memory(alias_);
        free_session_result(&process_.result);
        free_session_result(&global_session);
        NetExit();
        unregister_transport_set();
        current = saved_;
        sql_what_am_i = saved_app_;
    }

    // A client blob reference holding the bytes.
    Bytes client_blob(const Bytes& bytes) {
        int16_t error = 0;
        // The single count of the new blob belongs to the returned reference. The test ends it
        // with CLDeRefBlob, unless a successful upload has dropped the blob already.
        const int32_t id = CLNewBlob(&error);
        EXPECT_NE(id, 0);
        EXPECT_EQ(CLWriteBlob(id, 0, static_cast<uint32_t>(bytes.size()), bytes.data()), 0);
        BlobReference r;
        init_blob_reference(&r);
        set_blob_ref_kind(r, kClientBlobKind);
        set_blob_ref_length(r, static_cast<uint32_t>(bytes.size()));
        set_blob_ref_client_id(r, static_cast<uint32_t>(id));
        return Bytes(r.bytes, r.bytes + 64);
    }
    Bytes blob_bytes(const Bytes& reference) {
        const BlobReference& r = as_ref(reference);
        // The size comes from the reference, so a wrong length in it shows up as a mismatch with
        // the expected bytes.
        Bytes out(blob_ref_length(r));
        EXPECT_EQ(CLReadBlob(static_cast<int32_t>(blob_ref_client_id(r)), 0,
                             static_cast<uint32_t>(out.size()), out.data()),
                  0);
        return out;
    }
    // The peer keeps the server's blob: reads answer from it, writes fill it.
    void serve_store(Bytes* store, uint32_t blob_id, int fail_part = -1) {
        // The script keeps the pointer, so the store must outlive the calls that use it.
        peer_.script = [this, store, blob_id, fail_part](const Part& p) {
            // The current part is already counted, so its index is the size less one: fail_part 1
            // fails the second part since the last clear, and -1 matches none.
            if (static_cast<int>(peer_.parts.size()) - 1 == fail_part) {
                Bytes e = answer(sa::kResError, 64);
                // The primary and secondary codes are two separate 16-bit fields; the client is
                // expected to join them into make_result(-803, 5).
                store_le16(&e[26], static_cast<uint16_t>(-803));
                store_le16(&e[28], 5);
                return e;
            }
            if (p.operation == bp::kRead) {
                // The last part is cut to what the store has left: at offset 80000 of 100000 bytes
                // a request gets at most 20000. The offset must not lie past the end, as the
                // subtraction is unsigned.
                const uint32_t n = std::min<uint32_t>(p.count, static_cast<uint32_t>(store->size()) - p.offset);
                return read_answer(Bytes(store->begin() + p.offset, store->begin() + p.offset + n), n);
            }
            // Grows the store but never shrinks it, so bytes of an attempt that failed stay until
            // the next one overwrites them.
            if (store->size() < p.offset + p.data.size()) store->resize(p.offset + p.data.size());
            std::copy(p.data.begin(), p.data.end(), store->begin() + p.offset);
            // Bytes 4 to 7 of the reference sent are the length of the whole blob, which the
            // answer repeats; it is not the size of this part.
            return p.operation == bp::kNew ? new_answer(load_be32(&p.reference[4]), blob_id)
                                           : answer(sa::kResBlob);
        };
    }

    ScriptedPeer peer_;
    DalProcess process_{};
    InterpreterContext saved_{};
    DbmsConnection* connection_ = nullptr;
    DatabaseAlias* alias_ = nullptr;
    uint8_t saved_app_ = 0;
};

TEST_F(BlobTransfer, a_read_part_is_sent_as_laid_out_and_its_answer_is_checked) {
    Bytes reference = server_reference(1000, 55);
    store_be32(&reference[blob_ref::kReserved], kAliasId);
    // The caller's reference has no database, yet the request must carry kServerDatabase, taken
    // from the alias.
    store_be32(&reference[blob_ref::kDatabase], 0);  // filled in the request
    const Bytes data = pattern(300, 1);
    // 300 bytes follow but the count says 301, one more than the client asked for and has room
    // for.
    Bytes hostile_count = read_answer(data, 301);
    // 20 is well below the 300 asked, so only a comparison with the 10 bytes that arrived can
    // refuse this answer.
    Bytes past_received = read_answer(Bytes(10), 20);
    Bytes error2 = answer(sa::kResError, 64);
    store_le16(&error2[26], static_cast<uint16_t>(-551));
    store_le16(&error2[28], 12);
    // This type carries one whole 32-bit result, where type 2 above has two 16-bit codes.
    Bytes result1 = answer(sa::kResResult, 28);
    store_le32(&result1[24], static_cast<uint32_t>(make_result(-913)));
    Bytes header21 = answer(sa::kResNoData);
    store_le32(&header21[sa::kError], static_cast<uint32_t>(make_result(-803, -9)));
    struct Case {
        const char* what;
        Bytes reply;
        Result32 result;
        int16_t error_class;
        uint32_t length;
    };
    // The error class is kErrorClassServer in the good cases too, so a caller has to test the
    // result and not the class. The length must be 0 in each refused case.
    const Case cases[] = {
        {"type 7 read", read_answer(data, 300), 0, kErrorClassServer, 300},
        {"fewer bytes than asked", read_answer(Bytes(data.begin(), data.begin() + 120), 120), 0, kErrorClassServer, 120},
        {"a count above the bytes asked", hostile_count, make_result(kBadServerReply), kErrorClassServer, 0},
        {"a count above the bytes received", past_received, make_result(kBadServerReply), kErrorClassServer, 0},
        {"type 7 without the read sub-type", read_answer(data, 300, false, 0), make_result(kBadServerReply), kErrorClassServer, 0},
        {"type 2", error2, make_result(-551, 12), kErrorClassServer, 0},
        {"type 1", result1, make_result(-913), kErrorClassServer, 0},
        {"type 21", header21, make_result(-803, -9), kErrorClassServer, 0},
        {"another type", answer(9, 40), static_cast<Result32>(0x0009CEDDu), kErrorClassServer, 0},
        {"shorter than a header", Bytes(10, 0), make_result(kBadServerReply), kErrorClassServer, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer_.parts.clear();
        peer_.script = [&](const Part&) { return c.reply; };
        Bytes buffer(300, 0xEE);
        uint32_t length = 300;
        int16_t error_class = 0;
        // Offset 700 and 300 bytes end exactly at the blob's length of 1000, so the count is sent
        // uncut.
        EXPECT_EQ(sync_read_blob_part(reference.data(), 700, &length, buffer.data(), &error_class), c.result);
        EXPECT_EQ(error_class, c.error_class);
        EXPECT_EQ(length, c.length);
        if (c.length > 0) {
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.length, buffer.begin()));
        }
        ASSERT_EQ(peer_.parts.size(), 1u);
        const Part& p = peer_.parts[0];
        // The length fields leave out 8 bytes of the record: a read request of 128 bytes says 120.
        EXPECT_EQ(p.length, 128u - 8);
        // Room for the 300 bytes and the 36 in front of them in the answer, less the same 8, gives
        // 328.
        EXPECT_EQ(p.answer_size, 300u + 36 - 8);
        EXPECT_EQ(p.recorded, 0u);
        EXPECT_EQ(p.code, 0);
        EXPECT_EQ(p.sub_code, 4);
        EXPECT_EQ(p.operation, 1);
        EXPECT_EQ(p.offset, 700u);
        EXPECT_EQ(p.count, 300u);
        EXPECT_EQ(load_be32(&p.reference[blob_ref::kDatabase]), kServerDatabase);
        EXPECT_EQ(load_be32(&p.reference[blob_ref::kBlobId]), 55u);
    }

    // At or past the end, and for nothing wanted: no request.
    peer_.parts.clear();
    // 1000 is the first offset past the last byte and 5000 lies far beyond; both succeed with a
    // length of 0.
    for (uint32_t offset : {1000u, 5000u}) {
        uint32_t length = 10;
        int16_t error_class = 0;
        Bytes buffer(10);
        EXPECT_EQ(sync_read_blob_part(reference.data(), offset, &length, buffer.data(), &error_class), 0);
        EXPECT_EQ(length, 0u);
    }
    EXPECT_TRUE(peer_.parts.empty());

    // Without its alias: 0xF060D0F8.
    store_be32(&reference[blob_ref::kReserved], 99);
    uint32_t length = 10;
    int16_t error_class = 0;
    Bytes buffer(10);
    // The cast makes the comparison unsigned, as the expected value has its top bit set.
    EXPECT_EQ(static_cast<uint32_t>(sync_read_blob_part(reference.data(), 0, &length, buffer.data(), &error_class)),
              0xF060D0F8u);
    EXPECT_TRUE(peer_.parts.empty());
}

TEST_F(BlobTransfer, a_connection_lost_under_a_part_ends_the_wait_with_class_2) {
    // Large enough for two parts, so the count of one part below shows that nothing was sent after
    // the loss.
    const Bytes bytes = pattern(50000, 8);
    Bytes reference = client_blob(bytes);
    peer_.drop = true;
    int16_t error_class = 0;
    const Result32 result = sync_make_server_blob(alias_, reference.data(), &error_class);
    EXPECT_NE(result, 0);
    EXPECT_EQ(error_class, kErrorClassNetwork);
    // The value still names its client blob and still owns it, which is why the test has to
    // release it.
    EXPECT_EQ(blob_ref_kind(as_ref(reference)), kClientBlobKind);
    EXPECT_EQ(peer_.parts.size(), 1u);
    CLDeRefBlob(static_cast<int32_t>(blob_ref_client_id(as_ref(reference))));
}

TEST_F(BlobTransfer, answers_in_the_other_byte_order_are_converted) {
    // Both ends must be switched: the connection makes the client swap its fields, and the peer
    // then reads them big-endian.
    connection_->byte_swap = 1;
    peer_.swapped = true;
    Bytes reference = server_reference(500, 9);
    store_be32(&reference[blob_ref::kReserved], kAliasId);
    const Bytes data = pattern(200, 5);
    // Only the piece length is written in the other order; the data bytes themselves must arrive
    // unchanged.
    peer_.script = [&](const Part&) { return read_answer(data, 200, true); };
    Bytes buffer(200);
    uint32_t length = 200;
    int16_t error_class = 0;
    ASSERT_EQ(sync_read_blob_part(reference.data(), 100, &length, buffer.data(), &error_class), 0);
    EXPECT_EQ(length, 200u);
    EXPECT_EQ(buffer, data);
    ASSERT_EQ(peer_.parts.size(), 1u);
    EXPECT_EQ(peer_.parts[0].offset, 100u);
    EXPECT_EQ(peer_.parts[0].count, 200u);
}

TEST_F(BlobTransfer, a_client_blob_goes_to_the_server_in_parts_and_becomes_a_server_blob) {
    const Bytes bytes = pattern(100000, 3);
    Bytes reference = client_blob(bytes);
    const int32_t client_id = static_cast<int32_t>(blob_ref_client_id(as_ref(reference)));
    Bytes stored;
    serve_store(&stored, 77);
    int16_t error_class = 0;
    ASSERT_EQ(sync_make_server_blob(alias_, reference.data(), &error_class), 0);
    ASSERT_EQ(peer_.parts.size(), 3u);
    // 100000 bytes in parts of at most 40000: two full ones, and 20000 left for the third.
    const uint32_t offsets[] = {0, 40000, 80000};
    const uint32_t counts[] = {40000, 40000, 20000};
    for (size_t i = 0; i < 3; ++i) {
        const Part& p = peer_.parts[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(p.operation, i == 0 ? 0 : 2);
        EXPECT_EQ(p.offset, offsets[i]);
        EXPECT_EQ(p.count, counts[i]);
        // The first part is 128 + 40000 - 8 = 40120, the last one 20120.
        EXPECT_EQ(p.length, 128 + counts[i] - 8);
        // A write's answer brings back no data, so its size stays the same whatever the part
        // holds.
        EXPECT_EQ(p.answer_size, 100u - 8);
        EXPECT_EQ(p.recorded, 0u);
        EXPECT_EQ(load_be32(&p.reference[blob_ref::kDatabase]), kServerDatabase);
        EXPECT_EQ(load_be32(&p.reference[blob_ref::kLength]), 100000u);
        // The first part goes out before the server has given an id. The later ones must carry the
        // reference from its answer, or the server could not tell which blob they continue.
        if (i > 0) {
            EXPECT_EQ(load_be16(&p.reference[blob_ref::kKind]), kServerBlobKind);
            EXPECT_EQ(load_be32(&p.reference[blob_ref::kBlobId]), 77u);
        }
    }
    EXPECT_EQ(stored, bytes);
    const BlobReference& r = as_ref(reference);
    EXPECT_EQ(blob_ref_kind(r), kServerBlobKind);
    EXPECT_EQ(blob_ref_id(r), 77u);
    EXPECT_EQ(blob_ref_temporary(r), 1u);
    // The peer's answer leaves this field empty, so the client itself must have put the alias id
    // in; later reads need it to find the connection.
    EXPECT_EQ(blob_ref_reserved(r), kAliasId);
    EXPECT_EQ(blob_ref_client_id(r), 0u);
    EXPECT_EQ(blob_ref_length(r), 100000u);
    EXPECT_EQ(CLReferenceBlob(client_id), nullptr) << "the client blob was dropped";

    // Already a temporary blob of the alias: nothing to send.
    peer_.parts.clear();
    // This call must return 0 without a request, so repeating the conversion costs no transfer.
    ASSERT_EQ(sync_make_server_blob(alias_, reference.data(), &error_class), 0);
    EXPECT_TRUE(peer_.parts.empty());

    // And back: a client blob read in parts.
    ASSERT_EQ(sync_make_client_blob(reference.data(), &error_class), 0);
    ASSERT_EQ(peer_.parts.size(), 3u);
    EXPECT_EQ(peer_.parts[2].operation, 1);
    // The third read starts after two parts of 40000, just as the upload did.
    EXPECT_EQ(peer_.parts[2].offset, 80000u);
    EXPECT_EQ(blob_ref_kind(as_ref(reference)), kClientBlobKind);
    EXPECT_EQ(blob_bytes(reference), bytes);
    CLDeRefBlob(static_cast<int32_t>(blob_ref_client_id(as_ref(reference))));
}

TEST_F(BlobTransfer, a_failed_part_clears_the_copy_and_the_next_attempt_starts_again) {
    const Bytes bytes = pattern(100000, 9);
    Bytes reference = client_blob(bytes);
    const int32_t client_id = static_cast<int32_t>(blob_ref_client_id(as_ref(reference)));
    Bytes stored;
    // Part 0 makes the blob on the server and part 1 is refused, so the copy breaks off with 40000
    // bytes done.
    serve_store(&stored, 78, 1);
    int16_t error_class = 0;
    EXPECT_EQ(sync_make_server_blob(alias_, reference.data(), &error_class), make_result(-803, 5));
    EXPECT_EQ(error_class, kErrorClassServer);
    EXPECT_EQ(blob_ref_kind(as_ref(reference)), kClientBlobKind) << "copy bit cleared";
    // The offset reached is left in the reference even though the copy has ended, so it must not
    // be taken as a place to go on from.
    EXPECT_EQ(blob_ref_copy_offset(as_ref(reference)), 40000u);
    EXPECT_NE(CLReferenceBlob(client_id), nullptr) << "the client blob stays the value's";
    // Gives back the count that the check above added, leaving the value with its own.
    CLDeRefBlob(client_id);

    peer_.parts.clear();
    serve_store(&stored, 79);
    ASSERT_EQ(sync_make_server_blob(alias_, reference.data(), &error_class), 0);
    ASSERT_EQ(peer_.parts.size(), 3u);
    // The retry makes a new blob from offset 0 despite the 40000 still noted in the reference.
    EXPECT_EQ(peer_.parts[0].operation, 0);
    EXPECT_EQ(peer_.parts[0].offset, 0u);
    EXPECT_EQ(blob_ref_id(as_ref(reference)), 79u);
    EXPECT_EQ(stored, bytes);

    // A server-to-client copy failing in its second part drops its half-filled blob.
    peer_.parts.clear();
    serve_store(&stored, 79, 1);
    // The first read part has already filled a client blob when the second fails; the reference
    // must stay as it was, and that blob must not remain.
    EXPECT_NE(sync_make_client_blob(reference.data(), &error_class), 0);
    EXPECT_EQ(blob_ref_kind(as_ref(reference)), kServerBlobKind);
    EXPECT_EQ(blob_ref_client_id(as_ref(reference)), 0u);
    // The uploaded blob was dropped on success and the half-filled one on failure, so the store is
    // empty.
    EXPECT_EQ(blob_store.used, 0) << "no client blob left";
}

TEST_F(BlobTransfer, send_big_blobs_moves_one_part_per_call) {
    // Embedded values: a small client blob, a 100000-byte one shared with a holder,
    // a NULL and a server blob of another database.
    Literal* small = make_blob_literal(1, 1);
    // Small enough to stay at the client: no step below belongs to it, and its kind is still the
    // client's at the end.
    const Bytes small_ref = client_blob(pattern(32000, 1));
    std::memcpy(literal_value(small), small_ref.data(), 64);
    Literal* big = make_blob_literal(1, 1);
    const Bytes big_bytes = pattern(100000, 2);
    const Bytes big_ref = client_blob(big_bytes);
    std::memcpy(literal_value(big), big_ref.data(), 64);
    // With a second holder the literal must not be changed in place, as the holder would see its
    // value turn into a server blob.
    big->count_word += 1;  // held elsewhere too
    Literal* foreign = make_blob_literal(0, 1);
    Bytes foreign_ref = server_reference(50000, 400);
    store_be32(&foreign_ref[blob_ref::kReserved], kAliasId);
    // A blob that is not temporary cannot go along by its reference, so it has to be fetched and
    // sent again.
    store_be16(&foreign_ref[blob_ref::kTemporary], 0);  // a stored blob, not a temporary one
    std::memcpy(literal_value(foreign), foreign_ref.data(), 64);
    // The order pushed fixes the places used below: big is local value 1 and foreign is 2.
    for (Literal* l : {small, big, foreign}) ASSERT_EQ(vm::push_value_stack(l), 1);

    // The peer reads from the stored blob 400 and keeps each new blob sent.
    const Bytes foreign_bytes = pattern(50000, 4);
    std::vector<Bytes> uploads;
    peer_.script = [&](const Part& p) {
        if (p.operation == bp::kRead) {
            return read_answer(Bytes(foreign_bytes.begin() + p.offset, foreign_bytes.begin() + p.offset + p.count), p.count);
        }
        // Blobs are sent one after another, so each new part opens an upload and later parts
        // belong to the last one.
        if (p.operation == bp::kNew) uploads.emplace_back();
        Bytes& up = uploads.back();
        up.resize(p.offset + p.data.size());
        std::copy(p.data.begin(), p.data.end(), up.begin() + p.offset);
        // uploads already counts the new blob, so the ids handed out are 81 and 82.
        return p.operation == bp::kNew
                   ? new_answer(load_be32(&p.reference[4]), 80 + static_cast<uint32_t>(uploads.size()))
                   : answer(sa::kResBlob);
    };
    Result32 error = 0;
    std::vector<std::pair<int, uint32_t>> steps;  // operation, offset of each call's part
    int result = 0;
    // The function returns 0 while it still has work and 1 once nothing is left. The limit of 20
    // calls keeps a transfer that makes no progress from looping forever; seven are expected.
    for (int call = 0; call < 20 && (result = send_big_blobs_to_server(alias_, &error)) == 0; ++call) {
        ASSERT_EQ(error, 0);
        // steps grows by one after this check, so each call must have added exactly one part, be
        // it a read or a write.
        ASSERT_EQ(peer_.parts.size(), steps.size() + 1) << "one part per call";
        steps.emplace_back(peer_.parts.back().operation, peer_.parts.back().offset);
    }
    EXPECT_EQ(result, 1);
    const std::vector<std::pair<int, uint32_t>> expected = {
        {0, 0}, {2, 40000}, {2, 80000},  // the big client blob
        {1, 0}, {1, 40000},              // the foreign server blob brought home
        {0, 0}, {2, 40000}};             // and sent as a temporary blob
    EXPECT_EQ(steps, expected);
    Literal* shared_copy = vm::get_local_value(1, 1);
    EXPECT_NE(shared_copy, big) << "the shared value was replaced by its own copy";
    EXPECT_EQ(blob_ref_kind(as_ref(Bytes(literal_value(shared_copy), literal_value(shared_copy) + 64))), kServerBlobKind);
    // The other holder's literal still names the client blob, untouched by the upload of the copy.
    EXPECT_EQ(blob_ref_kind(as_ref(Bytes(literal_value(big), literal_value(big) + 64))), kClientBlobKind);
    EXPECT_EQ(blob_ref_kind(as_ref(Bytes(literal_value(small), literal_value(small) + 64))), kClientBlobKind);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0], big_bytes);
    EXPECT_EQ(uploads[1], foreign_bytes);
    Literal* home = vm::get_local_value(2, 1);
    // The second blob uploaded got 80 + 2, so the value names the new temporary blob and no longer
    // 400.
    EXPECT_EQ(blob_ref_id(as_ref(Bytes(literal_value(home), literal_value(home) + 64))), 82u);
    // Ends the hold that the test added by hand, then frees the literal itself.
    big->count_word -= 1;
    free_literal(big);
}

TEST_F(BlobTransfer, value_operations_over_client_and_server_blobs) {
    const Bytes bytes = pattern(70000, 6);
    Bytes stored = bytes;
    serve_store(&stored, 90);
    Bytes server = server_reference(70000, 90);
    store_be32(&server[blob_ref::kReserved], kAliasId);
    Bytes client = client_blob(Bytes{0x01, 0xAB, 0xFF});

    // A prefix as VARBINARY, cut to 65535.
    Literal* prefix = extract_var_literal(1, server.data(), 0, 100000);
    ASSERT_NE(prefix, nullptr);
    // The value starts with a 16-bit length, which cannot express the 70000 bytes of the blob; the
    // data follows these two bytes.
    EXPECT_EQ(load_le16(literal_value(prefix)) , 65535u);
    EXPECT_EQ(std::memcmp(literal_value(prefix) + 2, bytes.data(), 65535), 0);
    free_literal(prefix);

    // Reading through the formats' reader: truncated when the buffer is smaller.
    Bytes buffer(100);
    uint32_t length = 100;
    EXPECT_EQ(get_client_blob_data(server.data(), 69950, buffer.data(), &length), 0);
    // 69950 is 50 bytes before the end, so the length comes back as 50 although 100 were asked
    // for.
    EXPECT_EQ(length, 50u);
    length = 10;
    EXPECT_EQ(get_client_blob_data(server.data(), 0, buffer.data(), &length), kValueTruncated);
    // When the data is cut, the length reports all that was available, 70000, and not the 10 bytes
    // that fit.
    EXPECT_EQ(length, 70000u);

    // Concatenation and copies make client blobs.
    Bytes added(64);
    int32_t error_class = 0;
    ASSERT_EQ(blob_add(added.data(), client.data(), server.data(), &error_class), 0);
    Bytes want = {0x01, 0xAB, 0xFF};
    // The client's three bytes come first, so the result is 70003 bytes long.
    want.insert(want.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(blob_bytes(added), want);
    Bytes copied(64);
    int16_t cls = 0;
    // 100 bytes are asked for but just 10 remain after 69990; the copy is cut short without an
    // error.
    ASSERT_EQ(blob_copy(copied.data(), server.data(), 69990, 100, &cls), 0);
    EXPECT_EQ(blob_bytes(copied), Bytes(bytes.end() - 10, bytes.end()));

    // LONGBIN to LONGCHAR: hexadecimal with the setting on, the type alone without.
    const uint8_t saved_hex = cc.binary_as_hex;
    for (uint8_t hex : {1, 0}) {
        cc.binary_as_hex = hex;
        Literal* blob = make_blob_literal(1, 1);
        std::memcpy(literal_value(blob), client.data(), 64);
        // The literal now shares the blob with client, so it needs a count of its own; without it,
        // freeing the literal would take the blob away from client.
        CLReferenceBlob(static_cast<int32_t>(blob_ref_client_id(as_ref(client))));
        // The conversion takes over the literal passed in, so blob is not freed here, and neither
        // is text once it has been converted back below.
        Literal* text = convert_blob_2_blob(make_type_word(kTypeLongchar, 0, 0), blob);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(type_code(text->type), kTypeLongchar);
        const Bytes out(literal_value(text), literal_value(text) + 64);
        if (hex) {
            const Bytes hexed = blob_bytes(out);
            // Two digits for each byte, upper case: the three bytes become a new blob of six
            // characters.
            EXPECT_EQ(std::string(hexed.begin(), hexed.end()), "01ABFF");
            Literal* back = convert_blob_2_blob(make_type_word(kTypeLongbin, 0, 0), text);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(blob_bytes(Bytes(literal_value(back), literal_value(back) + 64)), (Bytes{0x01, 0xAB, 0xFF}));
            free_literal(back);
        } else {
            // With the setting off no bytes are copied: the text names the same client blob and
            // differs in type alone.
            EXPECT_EQ(blob_ref_client_id(as_ref(out)), blob_ref_client_id(as_ref(client)));
            free_literal(text);
        }
    }
    cc.binary_as_hex = saved_hex;
    for (const Bytes* b : {&added, &copied, &client}) CLDeRefBlob(static_cast<int32_t>(blob_ref_client_id(as_ref(*b))));
    // Each of the three references gave up its last count, so a blob still in the store would be
    // one that an operation above failed to release.
    EXPECT_EQ(blob_store.used, 0);
}

}  // namespace
}  // namespace qx::client

// Blob transfer.
//
// Rules:
// 1. Answers are outside input: the bytes received lie within the buffer; a read's
//    count at 32 is at most the bytes asked for and the bytes received less 36; a
//    first write part's answer is type 7, sub-type 0 and 96 bytes before its
//    reference is taken. Anything else is -12579 (class 3) and nothing is copied.
// 2. Only a first part (operation 0) replaces the reference with the server's; the
//    server answers a further part (operation 2) with the bare header, so the
//    reference stays as the first part left it (its length is the whole blob's).
// 3. Request and answer buffers are freed on every path.
// 4. A copy that fails clears the copy bit; a client blob it was filling is dropped,
//    one it was sending stays (it is still the value's).
#include "client/blobs/blob_transfer.h"

#include <algorithm>
#include <cstring>

#include "client/aliases/database_aliases.h"
#include "client/blobs/blob_store.h"
#include "client/connections/dbms_connection.h"
#include "client/requests/request_queue.h"
#include "common/base/blob_part_layout.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/connections/connection_control.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/vm/value_stack.h"
#include "values/blob_reference.h"
#include "values/literal.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

namespace bp = blob_part;
namespace sa = server_answer;
namespace header = statement_header;

constexpr uint32_t kReadAnswerExtra = bp::kPiece;  // header and count before the bytes
constexpr uint32_t kRequestBytes = bp::kData;
const Result32 kWeirdReply = make_result(kBadServerReply);

BlobReference& ref_at(uint8_t* p) {
    return *reinterpret_cast<BlobReference*>(p);
}
const BlobReference& ref_at(const uint8_t* p) {
    return *reinterpret_cast<const BlobReference*>(p);
}

struct BlobWait {
    int done;
    Result32 status;
    uint32_t length;
};

// Fills the BlobWait on the stack of `exchange`. `done` is set last, since the waiting loop takes
// status and length as valid once it sees it.
int blob_complete(int32_t, void* user_data, Result32 status, void*, uint32_t length) {
    auto* wait = static_cast<BlobWait*>(user_data);
    wait->status = status;
    wait->length = length;
    wait->done = 1;
    return 0;
}

// The connection's failure once the transport has given it up (a peer that dropped it
// completes no send), else 0.
Result32 connection_lost(int32_t index) {
    const ConnectionControl* c = net_connection(index);
    if (c == nullptr || c->state < kNetOpening) return make_result(kConnectionLost);
    if (c->state != kNetBroken && c->state != kNetKilled) return 0;
    // A broken connection without a status still needs a nonzero result, as 0 would keep
    // `exchange` waiting.
    return c->status != 0 ? c->status : make_result(kConnectionLost);
}

// A send given up on a broken connection: the connection forgets its completion and
// the answer buffer, so neither the wait nor the buffer is reached after they go.
void forget_send(int32_t index, const void* wait) {
    ConnectionControl* c = net_connection(index);
    // The connection is changed only while it still holds this very wait; the fields of another
    // send are left alone.
    if (c == nullptr || c->user_data != wait) return;
    c->callback = nullptr;
    c->user_data = nullptr;
    c->buffer = nullptr;
    c->buffer_size = 0;
}

// Sends the part and waits for its answer; *received the answer's bytes.
Result32 exchange(DbmsConnection* c, uint8_t* record, uint32_t length, uint8_t* answer,
                  uint32_t answer_size, uint32_t* received, int16_t* error_class) {
    *received = 0;
    *error_class = kErrorClassNetwork;
    // The header fields are stored little-endian first, because the byte swap below works on the
    // finished record.
    record[header::kStatementCode] = 0;
    record[header::kSubCode] = bp::kSubCode;
    store_le32(record + header::kRecordedAddress, 0);  // no reference inside
    store_le32(record + header::kLength, length);
    store_le32(record + header::kAnswerSize, answer_size);
    correct_reserve_for_sending(record);
    // For a peer of the other byte order the request is swapped in place, so the record cannot be
    // sent a second time as it stands.
    if (c->byte_swap && byte_swap_statement(record, length, 0, 0) != 0) {
        *error_class = kErrorClassClient;
        return make_result(kInternalError);
    }
    BlobWait wait{};
    const Result32 sent =
        NetSend(c->net_index, record, length, answer, answer_size, blob_complete, &wait, 1);
    if (sent != 0) return sent;
    // `done` is tested before the connection, so an answer that has arrived counts even if the
    // connection broke after it.
    Result32 lost = 0;
    while (!wait.done && (lost = connection_lost(c->net_index)) == 0) give_up_time();
    if (!wait.done) {
        // `wait` is on this stack and the caller frees the answer buffer, so the connection must
        // let go of both before the return.
        forget_send(c->net_index, &wait);
        return lost;
    }
    const Result32 status = wait.status;
    const uint32_t got = wait.length;
    if (status != 0) return status;
    *error_class = kErrorClassServer;
    // The bounds come before the swap, which works on `got` bytes of the buffer. *received stays 0
    // unless all checks pass.
    if (got < sa::kHeaderSize || got > answer_size) return kWeirdReply;
    if (c->byte_swap && byte_swap_result(answer, got) != 0) return kWeirdReply;
    *received = got;
    return 0;
}

int32_t answer_type(const uint8_t* answer, bool write) {
    // In the answer to a write, type 0 means that the type is in another header byte; a read's
    // answer is taken at its word.
    const uint8_t type = answer[sa::kType];
    return type == 0 && write ? answer[sa::kUnused23] : type;
}

// The error of an answer that is not the blob answer wanted; 0 for type 1 and 21
// without error (a further part's success).
Result32 answer_error(const uint8_t* answer, uint32_t received, int32_t type) {
    switch (type) {
        case sa::kResResult:
            // The code is the four bytes at 24 to 27, so 28 must have arrived; the error answer
            // below is read up to byte 29 and needs 30.
            if (received < 28) return kWeirdReply;
            return static_cast<Result32>(load_le32(answer + 24));
        case sa::kResError:
            if (received < 30) return kWeirdReply;
            return make_result(static_cast<ResultCode>(load_le16(answer + 26)),
                               static_cast<ResultCode>(load_le16(answer + 28)));
        case sa::kResNoData:
            return static_cast<Result32>(load_le32(answer + sa::kError));
        default:
            // Puts the unexpected type in the upper half over 52957, which is -12579 as a signed
            // 16-bit number. Type 9 gives 9 * 65536 + 52957 = 642781.
            return static_cast<Result32>((static_cast<uint32_t>(type) << 16) | 52957u);
    }
}

DbmsConnection* connection_of(const DatabaseAlias* alias) {
    return alias != nullptr ? alias->connection : nullptr;
}

// The request's fixed part: operation, offset, count and the reference with the
// target database's server id.
void fill_request(uint8_t* record, uint32_t operation, uint32_t offset, uint32_t n,
                  const uint8_t* reference, uint32_t server_database) {
    store_le32(record + bp::kOperation, operation);
    store_le32(record + bp::kOffset, offset);
    store_le32(record + bp::kCount, n);
    // The database id is set in the request's copy only; the caller's reference keeps its own.
    std::memcpy(record + bp::kReference, reference, kBlobReferenceSize);
    set_blob_ref_database(ref_at(record + bp::kReference), server_database);
}

// Sends one part of a client blob. The part at offset 0 makes the server's blob and brings back
// its reference; later parts write to the blob that this reference names, so the parts must go in
// order from 0.
Result32 write_part(DatabaseAlias* alias, uint8_t* reference, uint32_t offset, uint32_t n,
                    int16_t* error_class) {
    *error_class = kErrorClassClient;
    DbmsConnection* c = connection_of(alias);
    if (c == nullptr) return make_result(kNoOpenConnection);
    auto* answer = static_cast<uint8_t*>(sql_calloc(1, bp::kWriteAnswerRoom));
    auto* record = static_cast<uint8_t*>(sql_calloc(1, size_t{kRequestBytes} + n));
    Result32 result = 0;
    BlobReference& ref = ref_at(reference);
    // The first answer overwrites the whole reference, and the client's fields in it are put back
    // from this copy. Without them the next part would find neither the client blob nor the copy's
    // position.
    const BlobReference saved = ref;
    const uint32_t operation = offset == 0 ? bp::kNew : bp::kWrite;
    if (answer == nullptr || record == nullptr) {
        result = make_result(kOutOfMemory);
    } else {
        fill_request(record, operation, offset, n, reference, alias->server_database_id);
        // During the copy the caller's reference still carries the client's kind and the copy bit;
        // the server is sent its own kind.
        if (operation == bp::kWrite) set_blob_ref_kind(ref_at(record + bp::kReference), kServerBlobKind);
        // An empty blob has no bytes to fetch, but its request is still sent.
        result = n == 0 ? 0
                        : CLReadBlob(static_cast<int32_t>(blob_ref_client_id(saved)), offset, n,
                                     record + bp::kData);
    }
    uint32_t received = 0;
    if (result == 0) {
        result = exchange(c, record, kRequestBytes + n, answer, bp::kWriteAnswerRoom, &received,
                          error_class);
    }
    if (result == 0) {
        const int32_t type = answer_type(answer, true);
        if (operation == bp::kNew) {
            if (type == sa::kResBlob && received >= bp::kNewAnswerSize && answer[bp::kSubtype] == 0) {
                std::memcpy(reference, answer + bp::kNewReference, kBlobReferenceSize);
                set_blob_ref_kind(ref, blob_ref_kind(saved));
                set_blob_ref_client_id(ref, blob_ref_client_id(saved));
                set_blob_ref_copy_offset(ref, blob_ref_copy_offset(saved));
                // Records which database the blob now belongs to; is_home and sync_read_blob_part
                // look it up here.
                set_blob_ref_reserved(ref, alias->client_id);
            } else {
                // An answer_error of 0 is no success here: without a new reference the later parts
                // would have nowhere to go.
                result = type == sa::kResBlob ? kWeirdReply : answer_error(answer, received, type);
                if (result == 0) result = kWeirdReply;
            }
        } else if (type != sa::kResBlob) {
            result = answer_error(answer, received, type);
            // A further part may be answered by a plain result or "no data" with code 0, and that
            // is success; another type with code 0 is not.
            if (type != sa::kResResult && type != sa::kResNoData && result == 0) result = kWeirdReply;
        }
    }
    sql_free(record);
    sql_free(answer);
    return result;
}

uint16_t kind_of(const uint8_t* reference) {
    return blob_ref_kind(ref_at(reference));
}

void set_kind(uint8_t* reference, uint16_t kind) {
    set_blob_ref_kind(ref_at(reference), kind);
}

// The kind must match exactly, so a server blob that is still being copied, with the copy bit set,
// does not count as home.
bool is_home(const DatabaseAlias* alias, const BlobReference& r) {
    return blob_ref_kind(r) == kServerBlobKind && blob_ref_temporary(r) == 1 &&
           blob_ref_reserved(r) == alias->client_id;
}

}  // namespace

// *length is the room on entry and the bytes copied on return, 0 on failure. A read at or past the
// end succeeds with 0 bytes and asks nothing of the server.
Result32 sync_read_blob_part(const uint8_t* reference, uint32_t offset, uint32_t* length,
                             uint8_t* buffer, int16_t* error_class) {
    *error_class = kErrorClassClient;
    const BlobReference& ref = ref_at(reference);
    const uint32_t total = blob_ref_length(ref);
    if (offset >= total || *length == 0) {
        *length = 0;
        return 0;
    }
    // The request is cut at the blob's end: with a length of 100000, asking for 8192 bytes at
    // 98304 requests 1696.
    const uint32_t n = std::min(*length, total - offset);
    *length = 0;
    // The database is found through the reference itself, so the caller needs no alias.
    DatabaseAlias* alias = find_database_by_client_id(current.process, blob_ref_reserved(ref));
    if (alias == nullptr) return kUnknownAliasResult;
    DbmsConnection* c = connection_of(alias);
    if (c == nullptr) return make_result(kNoOpenConnection);
    const uint32_t answer_size = n + kReadAnswerExtra;
    auto* answer = static_cast<uint8_t*>(sql_calloc(1, answer_size));
    auto* record = static_cast<uint8_t*>(sql_calloc(1, kRequestBytes));
    Result32 result = 0;
    uint32_t received = 0;
    if (answer == nullptr || record == nullptr) {
        result = make_result(kOutOfMemory);
    } else {
        fill_request(record, bp::kRead, offset, n, reference, alias->server_database_id);
        set_blob_ref_kind(ref_at(record + bp::kReference), kServerBlobKind);
        result = exchange(c, record, kRequestBytes, answer, answer_size, &received, error_class);
    }
    if (result == 0) {
        const int32_t type = answer_type(answer, false);
        if (type != sa::kResBlob) {
            result = answer_error(answer, received, type);
            if (result == 0) result = kWeirdReply;
        } else if (received < bp::kPiece || answer[bp::kSubtype] != 1) {
            result = kWeirdReply;
        } else {
            const uint32_t count = load_le32(answer + bp::kPieceLength);
            // The count comes from the server and must fit both the caller's room and the bytes
            // that arrived. The subtraction cannot wrap, as `received` was checked against kPiece
            // above.
            if (count > n || count > received - bp::kPiece) {
                result = kWeirdReply;
            } else {
                std::memcpy(buffer, answer + bp::kPiece, count);
                *length = count;
            }
        }
    }
    sql_free(record);
    sql_free(answer);
    return result;
}

Result32 sync_write_clblob_part(DatabaseAlias* alias, uint8_t* reference, uint32_t offset,
                                uint32_t n, int16_t* error_class) {
    *error_class = kErrorClassClient;
    // No bytes means nothing is sent, so this call does not create an empty blob; server_blob_step
    // goes to write_part directly for that.
    if (n == 0) return 0;
    return write_part(alias, reference, offset, n, error_class);
}

// Moves one part of a client blob to the server per call. The progress is kept in the reference,
// as the copy bit and the copy offset, so the caller repeats the call with the same reference
// until *done or an error. A blob of two and a half parts takes three calls.
Result32 server_blob_step(DatabaseAlias* alias, uint8_t* reference, bool* done,
                          int16_t* error_class) {
    *done = false;
    BlobReference& ref = ref_at(reference);
    // No copy bit means a new copy: it is bound to this database and begins at offset 0.
    if ((blob_ref_kind(ref) & kBlobCopyBit) == 0) {
        set_blob_ref_reserved(ref, alias->client_id);
        set_blob_ref_database(ref, alias->server_database_id);
        set_kind(reference, blob_ref_kind(ref) | kBlobCopyBit);
        set_blob_ref_copy_offset(ref, 0);
    }
    const uint32_t total = blob_ref_length(ref);
    const uint32_t at = blob_ref_copy_offset(ref);
    // The inner min keeps the subtraction from wrapping if the offset is past the length; n is
    // then 0.
    const uint32_t n = std::min(kBlobPartBytes, total - std::min(at, total));
    // An empty blob still needs its first part: the server's blob is made by it.
    const Result32 result = write_part(alias, reference, at, n, error_class);
    if (result != 0) {
        // With the copy bit gone, the next call begins again at offset 0, and the client blob
        // still has all the bytes.
        set_kind(reference, kind_of(reference) & ~kBlobCopyBit);
        return result;
    }
    if (at + n < total) {
        set_blob_ref_copy_offset(ref, at + n);
        return 0;
    }
    // The id is kept before the field is cleared, since the client blob is released only when the
    // reference no longer names it.
    const int32_t client_blob = static_cast<int32_t>(blob_ref_client_id(ref));
    set_kind(reference, kServerBlobKind);
    set_blob_ref_client_id(ref, 0);
    set_blob_ref_copy_offset(ref, 0);
    CLDeRefBlob(client_blob);
    *done = true;
    return 0;
}

// The opposite of server_blob_step: fetches one part per call into a new client blob, with the
// progress in the same fields. `buffer` must hold kBlobPartBytes. Until the last part is in, the
// kind still names the server's blob, so reads keep going there.
Result32 client_blob_step(uint8_t* reference, uint8_t* buffer, bool* done, int16_t* error_class) {
    *done = false;
    *error_class = kErrorClassClient;
    BlobReference& ref = ref_at(reference);
    if ((blob_ref_kind(ref) & kBlobCopyBit) == 0) {
        int16_t error = 0;
        const int32_t id = CLNewBlob(&error);
        if (id == 0) return make_result(error != 0 ? error : kOutOfMemory);
        // The new blob's id is kept in the reference, so that later calls write to the same blob.
        set_blob_ref_client_id(ref, static_cast<uint32_t>(id));
        set_blob_ref_copy_offset(ref, 0);
        set_kind(reference, blob_ref_kind(ref) | kBlobCopyBit);
    }
    const int32_t id = static_cast<int32_t>(blob_ref_client_id(ref));
    const uint32_t total = blob_ref_length(ref);
    const uint32_t at = blob_ref_copy_offset(ref);
    const uint32_t want = std::min(kBlobPartBytes, total - std::min(at, total));
    uint32_t got = want;
    Result32 result = sync_read_blob_part(reference, at, &got, buffer, error_class);
    // The whole part must arrive; a short one would end in a client blob with bytes missing. An
    // empty blob wants 0 bytes, gets 0 and passes.
    if (result == 0 && got < want) {
        *error_class = kErrorClassServer;
        result = make_result(kInternalError);
    }
    if (result == 0 && got > 0) {
        *error_class = kErrorClassClient;
        result = CLWriteBlob(id, at, got, buffer);
    }
    if (result != 0) {
        // The reference is again that of the untouched server blob, and the half-filled client
        // blob is released, so the copy can be started anew.
        set_kind(reference, kind_of(reference) & ~kBlobCopyBit);
        set_blob_ref_client_id(ref, 0);
        CLDeRefBlob(id);
        return result;
    }
    if (at + got < total) {
        set_blob_ref_copy_offset(ref, at + got);
        return 0;
    }
    set_kind(reference, kClientBlobKind);
    set_blob_ref_copy_offset(ref, 0);
    *done = true;
    return 0;
}

Result32 sync_make_client_blob(uint8_t* reference, int16_t* error_class) {
    *error_class = kErrorClassClient;
    // A blob already held by the client needs no work. The loop below otherwise runs to the end,
    // with one buffer serving all parts.
    if ((kind_of(reference) & kClientBlobKind) != 0) return 0;
    auto* buffer = static_cast<uint8_t*>(sql_malloc(kBlobPartBytes));
    if (buffer == nullptr) return make_result(kOutOfMemory);
    bool done = false;
    Result32 result = 0;
    while (!done && result == 0) result = client_blob_step(reference, buffer, &done, error_class);
    sql_free(buffer);
    return result;
}

Result32 sync_make_server_blob(DatabaseAlias* alias, uint8_t* reference, int16_t* error_class) {
    *error_class = kErrorClassClient;
    if (connection_of(alias) == nullptr) return make_result(kNoOpenConnection);
    if (is_home(alias, ref_at(reference))) return 0;
    // A server blob that is not home here is first fetched to the client and then sent on, as
    // write_part reads its bytes from a client blob. If the sending fails, the reference stays a
    // client blob.
    if ((kind_of(reference) & kClientBlobKind) == 0) {
        const Result32 home = sync_make_client_blob(reference, error_class);
        if (home != 0) return home;
    }
    bool done = false;
    Result32 result = 0;
    while (!done && result == 0) result = server_blob_step(alias, reference, &done, error_class);
    return result;
}

// Does at most one step of one blob per call. It returns 1 when no local value needs moving or
// there is no connection, and 0 after a step or a failure, which *error tells apart. The caller
// repeats the call while it gets 0 with no error.
int send_big_blobs_to_server(DatabaseAlias* alias, Result32* error) {
    *error = 0;
    if (connection_of(alias) == nullptr) return 1;
    for (uint32_t i = 0; vm::local_address(i) > 0; ++i) {
        Literal* value = vm::get_local_value(i, 1);
        if (value == nullptr || literal_is_null(value) || !is_blob(type_code(value->type))) continue;
        // The steps change the reference in place, so a literal with other holders is copied
        // first; otherwise they would see a half-done copy.
        if (literal_count(value) > 1) {
            Literal* own = copy_literal(value);
            if (own == nullptr) {
                *error = make_result(kOutOfMemory);
                vm::i_sql_error(*error, kErrorClassClient);
                return 0;
            }
            vm::put_local_value(i, own);
            value = own;
        }
        uint8_t* reference = literal_value(value);
        const BlobReference& ref = ref_at(reference);
        const bool client = (blob_ref_kind(ref) & kClientBlobKind) != 0;
        // Small client blobs stay where they are; only those longer than kBlobInlineBytes are
        // moved.
        if (client && blob_ref_length(ref) <= kBlobInlineBytes) continue;
        if (!client && is_home(alias, ref)) continue;
        bool done = false;
        int16_t error_class = kErrorClassClient;
        Result32 result = 0;
        if (client) {
            // `done` is not looked at: the next call examines the value again. A blob from
            // elsewhere thus becomes a client blob over some calls and is then sent on, or left if
            // it is small.
            result = server_blob_step(alias, reference, &done, &error_class);
        } else {
            auto* buffer = static_cast<uint8_t*>(sql_malloc(kBlobPartBytes));
            result = buffer == nullptr ? make_result(kOutOfMemory)
                                       : client_blob_step(reference, buffer, &done, &error_class);
            sql_free(buffer);
        }
        if (result != 0) {
            *error = result;
            vm::i_sql_error(result, error_class);
        }
        // Returns after one part, even if this blob or later values still need more.
        return 0;
    }
    return 1;
}

}  // namespace qx::client

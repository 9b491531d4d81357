// Blob requests (code 0, sub-code 4): new, read and write of blob pieces. References
// come from the client: the database must be open on the connection, and only blobs
// this connection created may be written (else -16006).
#include <algorithm>
#include <cstring>

#include "common/base/blob_part_layout.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "isam/blobs/blob_store.h"
#include "server/answers/answer_pages.h"
#include "server/answers/dictionary_connections.h"
#include "server/answers/error_answers.h"
#include "server/connections/connection_info.h"
#include "server/core/server_global.h"
#include "server/dispatch/dispatch_handlers.h"
#include "values/blob_reference.h"

namespace qx {
namespace {

namespace sa = server_answer;

namespace bp = blob_part;

constexpr size_t kReferenceHead = 2;  // the u16 count of the bytes that follow

// Zeroes the new answer, so a field the caller leaves unset goes out as zero. On false there is no
// answer to fill, and the caller must return an error.
bool blob_answer(ServerProcess* process, size_t size, uint8_t subtype) {
    if (!new_answer(process, size)) return false;
    uint8_t* a = process->answer;
    std::memset(a, 0, size);
    a[sa::kType] = sa::kResBlob;
    // A write's answer is the bare header: no sub-type byte after it.
    if (size > bp::kSubtype) a[bp::kSubtype] = subtype;
    process->answer_length = static_cast<uint32_t>(size);
    return true;
}

ResultCode run(ServerProcess* process, ServerConnectionInfo* info) {
    const uint8_t* request = process_request(process);
    const uint32_t image_length = load_le32(request + statement_header::kLength);
    BlobReference reference;
    // A local copy, because new_blob gets a pointer to it; the kNew answer then carries the copy,
    // while the request keeps its own bytes.
    std::memcpy(reference.bytes, request + bp::kReference, sizeof reference.bytes);
    const uint32_t database = blob_ref_database(reference);
    const uint32_t operation = load_le32(request + bp::kOperation);
    const uint32_t offset = load_le32(request + bp::kOffset);
    const uint32_t length = load_le32(request + bp::kCount);
    // The null test also covers the cases below, which pass info on without testing it again.
    if (info == nullptr ||
        !connection_database_open(process->connection, static_cast<int32_t>(database))) {
        return kAccessDenied;
    }
    // The data follows the reference: its size is its count field plus the count.
    const uint64_t data_at = bp::kReference + kReferenceHead + blob_ref_following(reference);
    switch (operation) {
        case bp::kNew: {
            // The first piece may be shorter than the blob. With data_at 60 and an image of 1000
            // bytes, 940 are at hand: a blob of 5000 starts with those 940, a blob of 300 takes
            // only 300. A data_at past the image gives 0 bytes.
            const uint32_t data_length =
                data_at <= image_length ? static_cast<uint32_t>(image_length - data_at) : 0;
            ResultCode code = new_blob(&reference, static_cast<int32_t>(database),
                                       blob_ref_length(reference), request + data_at,
                                       std::min(data_length, blob_ref_length(reference)));
            if (code != 0) return code;
            // This record is what lets a later kWrite of the same blob pass
            // connection_created_blob.
            code = remember_connection_blob(info, database, blob_ref_id(reference));
            if (code != 0) return code;
            if (!blob_answer(process, bp::kNewAnswerSize, bp::kNew)) return kServerNoMemory;
            std::memcpy(process->answer + bp::kNewReference, reference.bytes, sizeof reference.bytes);
            return 0;
        }
        case bp::kRead: {
            // Summed in 64 bits: in 32 bits a length of 0xFFFFFFFF would wrap to kPiece - 1 and
            // pass the size limit.
            const uint64_t size = uint64_t{bp::kPiece} + length;
            if (size > kStatementBufferSize || !blob_answer(process, size, bp::kRead)) {
                return kServerNoMemory;
            }
            store_le32(process->answer + bp::kPieceLength, length);
            // Reads straight into the answer behind the length field. If it fails, do_blob
            // prepares a no-data answer in place of this one.
            return read_blob(&reference, static_cast<int32_t>(database), nullptr, offset, length,
                             process->answer + bp::kPiece);
        }
        case bp::kWrite:
            if (!connection_created_blob(info, database, blob_ref_id(reference))) {
                return kAccessDenied;
            }
            // The first test keeps the subtraction from wrapping below zero. With data_at 60 and
            // an image of 1000, a length of 940 passes and 941 is refused.
            if (data_at > image_length || length > image_length - data_at) {
                return kQueryStructureBad;
            }
            // Built before the write, so running out of memory here is reported while the blob is
            // still unchanged.
            if (!blob_answer(process, sa::kHeaderSize, bp::kWrite)) return kServerNoMemory;
            return write_blob(&reference, static_cast<int32_t>(database), offset, length,
                              request + data_at);
        default:
            return kServerNotImplemented;
    }
}

}  // namespace

// Success and failure both end in one send: run leaves a finished answer when it returns 0, and
// any other code gets a no-data answer.
void do_blob(ServerProcess* process, ServerConnectionInfo* info) {
    server_global.current_process = process;
    const ResultCode code = run(process, info);
    process->error = static_cast<uint16_t>(code);
    if (code != 0) prepare_no_data_answer(process, make_result(code));
    send_answer_to_client(process);
}

}  // namespace qx

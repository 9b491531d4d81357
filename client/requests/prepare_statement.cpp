/*
 * Flattens a statement tree into one contiguous buffer: it fetches the alias's conversion table,
 * runs load_statement on a first buffer, repeats that at the reported size if needed, and stamps
 * the header last.
 */
#include "client/requests/prepare_statement.h"

#include "client/aliases/database_aliases.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "comms/images/statement_image.h"
#include "comms/images/statement_loader.h"
#include "dal/process/dal_process.h"

namespace qx::client {

namespace header = statement_header;

ResultCode prepare_statement(const StatementTree* tree, uint32_t client_id, uint8_t** image) {
    *image = nullptr;
    ConversionTable* table = nullptr;
    // A failure of the alias's conversion was raised already; its code is returned.
    if (!get_database_conv_table(client_id, &table))
        return current.process != nullptr && current.process->result.error != 0 ? current.process->result.error
                                                                                 : kOutOfMemory;
    auto* buffer = static_cast<uint8_t*>(alloc_memory(kFirstImageSize));
    if (buffer == nullptr) return kOutOfMemory;
    uint32_t needed = load_statement(kFirstImageSize, buffer, tree, table);
    // The return value is the size needed. If that is 5000, the first buffer is dropped and the
    // second pass must return exactly 5000.
    if (needed > kFirstImageSize) {
        free_memory(buffer);
        buffer = static_cast<uint8_t*>(alloc_memory(needed));
        if (buffer == nullptr) return kOutOfMemory;
        if (load_statement(needed, buffer, tree, table) != needed) needed = 0;
    }
    // A result shorter than a header, including the 0 set above, means no usable image.
    if (needed < header::kHeaderSize) {
        free_memory(buffer);
        return kBadServerReply;
    }
    store_le32(buffer + header::kRecordedAddress, kImageBase);
    store_le32(buffer + header::kLength, needed);
    *image = buffer;
    return kOk;
}

}  // namespace qx::client

// $readfile, $writefile and $map: whole host files as blobs of the client blob store.
// $map with a source flushes the copy, so the file holds it whatever becomes of the
// value (the store drops unflushed pages with the blob).
#include <cstring>

#include "client/blobs/blob_store.h"
#include "common/memory/server_memory.h"
#include "common/memory/small_objects.h"
#include "common/text/message_catalogue.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "syslib/files/file_functions.h"
#include "syslib/files/file_support.h"
#include "syslib/natives/argument_helpers.h"
#include "values/blob_reference.h"
#include "values/literal_algebra.h"
#include "values/type_word.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kLongbin = 0x40013;
// Largest piece copy_into holds in memory at a time, whatever the size of the blob.
constexpr uint32_t kPiece = 32768;
constexpr uint32_t kAppleSingleMagic = 0x00051600;
constexpr uint32_t kMagicProbe = 42;
// Only this set has kBlobEmpty. kMapFlags leaves it out, since $map without a source returns what
// the file holds.
constexpr uint8_t kWriteFlags = client::kBlobCreate | client::kBlobRead | client::kBlobEmpty;
constexpr uint8_t kMapFlags = client::kBlobCreate | client::kBlobRead | client::kBlobReadWriteIfWritable;

void raise_blob_error(int32_t result, const char* path) {
    vm::i_sql_error_with_item(result, kErrorClassClient, path);
}

// Maps the blob onto the path (the path is copied for the blob). 0, or the result.
int32_t map_blob(int32_t id, const char* path, uint8_t flags) {
    // The length includes the terminator. The copy goes to CLMapBlob and is not freed here, while
    // the caller still owns and frees its own path. Running out of memory is returned as a result
    // and not raised, so callers can report it together with the path.
    const size_t n = std::strlen(path) + 1;
    auto* owned = static_cast<char*>(sql_malloc(n));
    if (owned == nullptr) return make_result(kOutOfMemory);
    std::memcpy(owned, path, n);
    return client::CLMapBlob(id, owned, flags);
}

// The blob id of a client blob literal.
int32_t blob_id(const Literal* blob) {
    return static_cast<int32_t>(load_be32(literal_value(blob) + blob_ref::kClientBlobId));
}

// A LONGBIN literal of a new blob mapped onto the path, its length the blob's size;
// null after the error.
Literal* mapped_literal(const char* path, uint8_t flags) {
    // From here on the literal stands for the blob, so the error branch frees the literal and does
    // not call CLDeRefBlob.
    Literal* blob = new_blob_literal(1);
    if (blob == nullptr) return nullptr;
    const int32_t id = blob_id(blob);
    int32_t result = map_blob(id, path, flags);
    uint32_t size = 0;
    // The size is asked for only after a successful mapping; a failure of either call ends in the
    // same error branch.
    if (result == 0) result = client::CLBlobSize(id, &size);
    if (result != 0) {
        raise_blob_error(result, path);
        free_literal(blob);
        return nullptr;
    }
    // Stores the size in the reference, where readers such as source_blob take the length from.
    set_blob_size(blob, size);
    return blob;
}

// The value argument as a blob reference (non-blobs converted to LONGBIN in the list);
// *length 0 for NULL. Null after the conversion's error.
const uint8_t* source_blob(LiteralListNode* node, uint32_t* length) {
    *length = 0;
    if (node->literal == nullptr) return nullptr;
    if (literal_holds_reference(node->literal)) {
        vm::i_error(kBadParameterType);
        return nullptr;
    }
    const uint32_t code = type_code(node->literal->type);
    if (code != kTypeLongbin && code != kTypeLongchar) {
        // The converted literal goes back into the node, so the list owns it. The reference
        // returned below points into it, and callers must therefore not free the list before the
        // copy is finished.
        node->literal = convert_literal(kLongbin, node->literal);
        if (node->literal == nullptr) return nullptr;
    }
    const uint8_t* reference = literal_value(node->literal);
    // A NULL value still returns its reference, with length 0. Callers can thus tell it from an
    // error, which returns null, and go on with nothing to copy.
    if (!literal_is_null(node->literal)) *length = load_be32(reference + blob_ref::kLength);
    return reference;
}

// Copies length bytes of the source into the blob in pieces. 1, or 0 after the error.
int copy_into(int32_t id, const uint8_t* source, uint32_t length, const char* path) {
    if (length == 0) return 1;
    auto* piece = static_cast<uint8_t*>(alloc_memory(length < kPiece ? length : kPiece));
    if (piece == nullptr) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    int ok = 1;
    // For 70000 bytes the pieces are 32768, 32768 and 4464. As offset stays below length inside
    // the loop, the unsigned subtraction cannot wrap.
    for (uint32_t offset = 0; ok && offset < length;) {
        const uint32_t n = length - offset < kPiece ? length - offset : kPiece;
        if (!read_blob_2(source, piece, offset, n)) {
            ok = 0;
            break;
        }
        const int32_t written = client::CLWriteBlob(id, offset, n, piece);
        if (written != 0) {
            raise_blob_error(written, path);
            ok = 0;
        }
        offset += n;
    }
    free_memory(piece);
    return ok;
}

}  // namespace

Literal* dal_readfile(Literal*, LiteralListNode* arguments) {
    uint8_t flags = 0;
    char* path = path_and_mode(arguments, &flags);
    if (path == nullptr) return nullptr;
    // Flags still 0 mean that the arguments set no mode, so get_mode supplies one.
    if (flags == 0) flags = get_mode("", 0);
    Literal* blob = mapped_literal(path, flags);
    free_memory(path);
    return blob;
}

// Maps a new blob onto the path, copies the source into it and flushes it. The blob serves only as
// the way into the file and is given up before the return.
Literal* dal_writefile(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next == nullptr || arguments->next->next != nullptr)
        return wrong_count(arguments);
    char* path = path_argument(arguments);
    uint32_t length = 0;
    const uint8_t* source = path != nullptr ? source_blob(arguments->next, &length) : nullptr;
    if (source == nullptr) {
        free_memory(path);
        free_literal_list(arguments);
        return nullptr;
    }
    uint8_t flags = kWriteFlags;
    // The head is examined before the mapping because the flag has to be passed to CLMapBlob.
    // Sources of 42 bytes or fewer are not probed, so the read never runs past the end. If it
    // fails, the path has not been mapped yet.
    if (length > kMagicProbe) {
        uint8_t head[kMagicProbe];
        if (!read_blob_2(source, head, 0, kMagicProbe)) {
            free_memory(path);
            free_literal_list(arguments);
            return nullptr;
        }
        if (load_be32(head) == kAppleSingleMagic) flags |= client::kBlobAppleSingle;
    }
    int16_t error = 0;
    const int32_t id = client::CLNewBlob(&error);
    if (id == 0) {
        // A zero id without an error code is reported as out of memory.
        vm::i_sql_error(make_result(error != 0 ? error : static_cast<int16_t>(kOutOfMemory)), kErrorClassClient);
    } else {
        int32_t result = map_blob(id, path, flags);
        if (result != 0) {
            raise_blob_error(result, path);
        } else if (copy_into(id, source, length, path)) {
            result = client::CLFlushBlob(id);
            if (result != 0) raise_blob_error(result, path);
        }
        // Reached after success and after each failure since CLNewBlob. No literal owns this blob,
        // so its reference has to be dropped by hand, and only after the flush.
        client::CLDeRefBlob(id);
    }
    free_memory(path);
    free_literal_list(arguments);
    return nullptr;
}

Literal* dal_map(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || (arguments->next != nullptr && arguments->next->next != nullptr))
        return wrong_count(arguments);
    char* path = path_argument(arguments);
    uint32_t length = 0;
    const uint8_t* source = nullptr;
    if (path != nullptr && arguments->next != nullptr) {
        source = source_blob(arguments->next, &length);
        if (source == nullptr) {
            free_memory(path);
            // Clearing the path skips the mapping below, so a bad source value leaves the file
            // alone and the common exit frees the arguments.
            path = nullptr;
        }
    }
    Literal* blob = path != nullptr ? mapped_literal(path, kMapFlags) : nullptr;
    if (blob != nullptr && source != nullptr) {
        const int32_t id = blob_id(blob);
        uint32_t size = 0;
        int32_t result = 0;
        if (!copy_into(id, source, length, path)) {
            free_literal(blob);
            // copy_into has raised its own error in the branch above. Here result holds the code
            // of whichever call failed, as the size is not asked for after a failed flush.
            blob = nullptr;
        } else if ((result = client::CLFlushBlob(id)) != 0 || (result = client::CLBlobSize(id, &size)) != 0) {
            raise_blob_error(result, path);
            free_literal(blob);
            blob = nullptr;
        } else {
            // mapped_literal stored the size from before the copy. If the file held 10 bytes and
            // the source has 100, the literal would still say 10 without this update.
            set_blob_size(blob, size);
        }
    }
    // The path serves as the item of the errors above, and source points into the argument list,
    // so both are released only here.
    free_memory(path);
    free_literal_list(arguments);
    return blob;
}

}  // namespace qx::syslib

/*
 * Reads, converts, copies and joins blob values through their references, whether the bytes sit in
 * a client blob or on a data server. read_blob_data is where the two are told apart; it does not
 * check its range, so the functions around it limit offset and count to the blob's length first.
 * Longer copies run through a buffer of at most 40000 bytes. Functions that produce a blob create
 * it with CLNewBlob, append to it, and store its id in a reference only once the last byte is
 * written; on failure they give it back with CLDeRefBlob.
 */
#include "client/blobs/blob_values.h"

#include <algorithm>
#include <cstring>

#include "client/blobs/blob_store.h"
#include "client/blobs/blob_transfer.h"
#include "common/files/work_files.h"
#include "common/memory/server_memory.h"
#include "common/text/hex_digits.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "values/blob_reference.h"
#include "values/conversion_control.h"
#include "values/literal.h"

namespace qx::client {

namespace {

constexpr uint32_t kMostVarBytes = 65535;

const BlobReference& ref_at(const void* p) {
    return *static_cast<const BlobReference*>(p);
}

bool is_client(const BlobReference& r) {
    return (blob_ref_kind(r) & kClientBlobKind) != 0;
}

// An offset at or past the end gives 0, where the plain unsigned subtraction would wrap to a huge
// count: a length of 100 gives 70 at offset 30 and 0 at offset 120.
uint32_t available(const BlobReference& r, uint32_t offset) {
    const uint32_t total = blob_ref_length(r);
    return offset >= total ? 0 : total - offset;
}

// A buffer of min(bytes, 40000), at least 1 byte.
uint8_t* part_buffer(uint32_t bytes) {
    return static_cast<uint8_t*>(sql_malloc(std::clamp<uint32_t>(bytes, 1, kBlobPartBytes)));
}

// Appends `count` bytes of the reference from `offset` to the client blob at `*at`.
Result32 append_range(int32_t id, uint32_t* at, const uint8_t* reference, uint32_t offset,
                      uint32_t count, uint8_t* buffer, int16_t* error_class) {
    // The buffer must hold min(count, 40000) bytes. *at moves only after a successful write, so it
    // equals the bytes stored; a count of 0 succeeds without touching the blob.
    while (count > 0) {
        const uint32_t n = std::min(count, kBlobPartBytes);
        const Result32 read = read_blob_data(reference, offset, n, buffer, error_class);
        if (read != 0) return read;
        *error_class = kErrorClassClient;
        // The class is set again before each write because the read may have changed it; a failed
        // write is a client error even when the bytes came from a server.
        const Result32 written = CLWriteBlob(id, *at, n, buffer);
        if (written != 0) return written;
        *at += n;
        offset += n;
        count -= n;
    }
    return 0;
}

// Overwrites the whole reference. Called with id 0 and length 0 it gives the empty reference that
// blob_copy and blob_add leave behind when they fail.
void make_client_reference(uint8_t* reference, int32_t id, uint32_t length) {
    BlobReference& r = *reinterpret_cast<BlobReference*>(reference);
    init_blob_reference(&r);
    set_blob_ref_kind(r, kClientBlobKind);
    set_blob_ref_client_id(r, static_cast<uint32_t>(id));
    set_blob_ref_length(r, length);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

Result32 read_blob_data(const uint8_t* reference, uint32_t offset, uint32_t length,
                        uint8_t* buffer, int16_t* error_class) {
    *error_class = kErrorClassClient;
    const BlobReference& r = ref_at(reference);
    if (is_client(r)) {
        return CLReadBlob(static_cast<int32_t>(blob_ref_client_id(r)), offset, length, buffer);
    }
    // A server blob comes in parts, each a separate exchange: 100000 bytes are read as 40000,
    // 40000 and 20000. The buffer needs room for the full length, as each part lands behind the
    // one before.
    while (length > 0) {
        uint32_t n = std::min(length, kBlobPartBytes);
        const uint32_t asked = n;
        const Result32 result = sync_read_blob_part(reference, offset, &n, buffer, error_class);
        if (result != 0) return result;
        // A part shorter than asked is an error, not the end of the blob: callers were promised
        // exactly `length` bytes and would otherwise use unfilled buffer space.
        if (n < asked) {
            *error_class = kErrorClassServer;
            return make_result(kInternalError);
        }
        buffer += n;
        offset += n;
        length -= n;
    }
    return 0;
}

int16_t get_client_blob_data(const void* reference, uint32_t offset, void* buffer,
                             uint32_t* length) {
    // The capacity in *length limits the copy, while the count reported back is what the blob
    // holds from the offset. With 250 bytes available and a capacity of 100, 100 bytes are copied,
    // *length becomes 250 and kValueTruncated is returned.
    const uint32_t avail = available(ref_at(reference), offset);
    const uint32_t n = std::min(*length, avail);
    int16_t error_class = 0;
    const Result32 result = n == 0 ? 0
                                   : read_blob_data(static_cast<const uint8_t*>(reference), offset,
                                                    n, static_cast<uint8_t*>(buffer), &error_class);
    if (result != 0) {
        *length = 0;
        return result_primary(result);
    }
    // Compared before *length is overwritten, since it still holds the capacity here.
    const bool truncated = avail > *length;
    *length = avail;
    return truncated ? kValueTruncated : 0;
}

Literal* extract_var_literal(int binary, const void* reference, uint32_t offset, uint32_t count) {
    const auto* ref = static_cast<const uint8_t*>(reference);
    // Cuts silently to the rest of the blob and to 65535 bytes. The whole prefix is then read in
    // one call, so the buffer may be larger than one part.
    count = std::min({count, kMostVarBytes, available(ref_at(reference), offset)});
    auto* buffer = static_cast<uint8_t*>(sql_malloc(std::max<uint32_t>(count, 1)));
    if (buffer == nullptr) {
        vm::i_sql_error(make_result(kOutOfMemory), kErrorClassClient);
        return nullptr;
    }
    int16_t error_class = kErrorClassClient;
    const Result32 result = count == 0 ? 0 : read_blob_data(ref, offset, count, buffer, &error_class);
    Literal* literal = nullptr;
    if (result != 0) {
        vm::i_sql_error(result, error_class);
    } else {
        // VARCHAR trailing blanks and NULs become NULs in make_var_literal.
        literal = make_var_literal(binary != 0 ? kTypeVarbin : kTypeVarchar, buffer,
                                   static_cast<int32_t>(count));
    }
    sql_free(buffer);
    return literal;
}

Literal* convert_blob_2_blob(TypeWord target, Literal* literal) {
    const uint32_t to = type_code(target);
    if (literal == nullptr) return nullptr;
    // Without binary_as_hex, or for a null or a literal already of the target type, the bytes stay
    // as they are and only the type code changes.
    if (cc.binary_as_hex == 0 || literal_is_null(literal) || type_code(literal->type) == to) {
        Literal* own = literal;
        // A literal with a nonzero count is copied first, so that the new type is not written into
        // the counted one. The passed literal is given up on this path too, so callers go on with
        // the returned pointer only.
        if (literal_count(literal) > 0) {
            own = copy_literal(literal);
            free_literal(literal);
            if (own == nullptr) return nullptr;
        }
        own->type = with_type_code(own->type, to);
        return own;
    }
    const uint8_t* source = literal_value(literal);
    const uint32_t length = blob_ref_length(ref_at(source));
    const bool to_hex = to == kTypeLongchar;
    // Each byte becomes two hex digits, so a part of 20000 source bytes exactly fills the
    // 40000-byte output buffer. In the other direction the output is half the input.
    const uint32_t chunk = to_hex ? kBlobPartBytes / 2 : kBlobPartBytes;
    int16_t error_class = kErrorClassClient;
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    Result32 result = id == 0 ? make_result(error != 0 ? error : kOutOfMemory) : 0;
    auto* in = part_buffer(chunk);
    auto* out = part_buffer(kBlobPartBytes);
    if (result == 0 && (in == nullptr || out == nullptr)) result = make_result(kOutOfMemory);
    uint32_t written = 0;
    // An earlier failure (no blob id, no buffer) keeps the loop from starting, so the cleanup
    // below serves success and failure alike.
    for (uint32_t at = 0; result == 0 && at < length; at += chunk) {
        const uint32_t n = std::min(chunk, length - at);
        result = read_blob_data(source, at, n, in, &error_class);
        if (result != 0) break;
        uint32_t made = 0;
        if (to_hex) {
            for (uint32_t i = 0; i < n; ++i) {
                // High half first: the byte 0xA7 is written as the characters A and 7.
                out[made++] = static_cast<uint8_t>(kHexDigits[in[i] >> 4]);
                out[made++] = static_cast<uint8_t>(kHexDigits[in[i] & 15]);
            }
        } else {
            // Digits are taken in pairs. The part size is even, so a pair never straddles two
            // parts; an unpaired last digit of the blob yields no byte, and a character that is no
            // hex digit counts as 0.
            for (uint32_t i = 0; i + 1 < n; i += 2) {
                const int high = hex_digit_value(in[i]);
                const int low = hex_digit_value(in[i + 1]);
                out[made++] = static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
            }
        }
        error_class = kErrorClassClient;
        result = CLWriteBlob(id, written, made, out);
        written += made;
    }
    sql_free(in);
    sql_free(out);
    Literal* made = nullptr;
    if (result == 0) {
        made = make_blob_literal(to == kTypeLongbin ? 1 : 0, 1);
        if (made == nullptr) result = make_result(kOutOfMemory);
    }
    // Freed only now because `source` points into this literal and was read throughout the loop.
    free_literal(literal);
    if (result != 0) {
        // No reference holds the new blob yet, so it must be released here or it would stay
        // behind.
        if (id != 0) CLDeRefBlob(id);
        vm::i_sql_error(result, error_class);
        return nullptr;
    }
    make_client_reference(literal_value(made), id, written);
    return made;
}

// The range is cut to the blob's end, so an offset past it writes nothing and returns 1.
int blob_write(WorkFile* file, const uint8_t* reference, uint32_t offset, uint32_t length,
               int64_t position) {
    length = std::min(length, available(ref_at(reference), offset));
    uint8_t* buffer = part_buffer(length);
    if (buffer == nullptr) {
        vm::i_sql_error(make_result(kOutOfMemory), kErrorClassClient);
        return 0;
    }
    int ok = 1;
    while (length > 0 && ok) {
        const uint32_t n = std::min(length, kBlobPartBytes);
        int16_t error_class = kErrorClassClient;
        const Result32 read = read_blob_data(reference, offset, n, buffer, &error_class);
        if (read != 0) {
            vm::i_sql_error(read, error_class);
            ok = 0;
            break;
        }
        // A position of 0 or more selects writes at that place, advanced by each part; a negative
        // one selects wio_write_chars, which is given no position.
        if (position >= 0) {
            ok = wio_write_data(file, buffer, static_cast<int32_t>(n), position) != 0 ? 1 : 0;
            position += n;
        } else {
            ok = wio_write_chars(file, buffer, static_cast<int32_t>(n)) != 0 ? 1 : 0;
        }
        offset += n;
        length -= n;
    }
    sql_free(buffer);
    return ok;
}

Result32 blob_copy(uint8_t* new_reference, const uint8_t* reference, uint32_t offset,
                   uint32_t count, int16_t* error_class) {
    *error_class = kErrorClassClient;
    // Must come before the new reference is reset. The two references must also be separate
    // memory, since the source is still read after the reset below.
    count = std::min(count, available(ref_at(reference), offset));
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    make_client_reference(new_reference, 0, 0);
    if (id == 0) return make_result(error != 0 ? error : kOutOfMemory);
    uint8_t* buffer = part_buffer(count);
    uint32_t at = 0;
    const Result32 result = buffer == nullptr
                                ? make_result(kOutOfMemory)
                                : append_range(id, &at, reference, offset, count, buffer, error_class);
    sql_free(buffer);
    if (result != 0) {
        CLDeRefBlob(id);
        return result;
    }
    make_client_reference(new_reference, id, at);
    return 0;
}

int32_t blob_add(void* new_reference, const void* first, const void* second,
                 int32_t* error_class) {
    auto* made = static_cast<uint8_t*>(new_reference);
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(second);
    int16_t cls = kErrorClassClient;
    make_client_reference(made, 0, 0);
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    Result32 result = id == 0 ? make_result(error != 0 ? error : kOutOfMemory) : 0;
    const uint32_t length_a = blob_ref_length(ref_at(a));
    const uint32_t length_b = blob_ref_length(ref_at(b));
    // Added in 64 bits because a 32-bit sum could wrap and pass: 3000000000 + 2000000000 exceeds
    // the 4294967295 a reference's length can hold.
    if (result == 0 && uint64_t{length_a} + length_b > UINT32_MAX) result = make_result(kOutOfMemory);
    // One buffer serves both copies, so it is sized for the longer operand.
    uint8_t* buffer = result == 0 ? part_buffer(std::max(length_a, length_b)) : nullptr;
    if (result == 0 && buffer == nullptr) result = make_result(kOutOfMemory);
    uint32_t at = 0;
    if (result == 0) result = append_range(id, &at, a, 0, length_a, buffer, &cls);
    if (result == 0) result = append_range(id, &at, b, 0, length_b, buffer, &cls);
    sql_free(buffer);
    if (error_class != nullptr) *error_class = cls;
    if (result != 0) {
        if (id != 0) CLDeRefBlob(id);
        return result;
    }
    make_client_reference(made, id, at);
    return 0;
}

}  // namespace qx::client

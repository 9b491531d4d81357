// The 64-byte reference that LONGBIN and LONGCHAR values hold; every field is
// big-endian.
//
//   0  u16  62, the number of bytes that follow
//   2  u16  kind: 2 for a blob of the server's store, 1 a client blob; 0x0010 set
//            while a copy between the two runs
//   4  u32  blob length in bytes
//   8  u32  zero in references made by the server; the client puts there the
//            client id of the database alias a server blob belongs to
//  12  u32  database id of the blob
//  16  u32  blob id
//  20  u16  1 while the file is named ".tmp", 0 once ".bin"
//  22  u16  header size: bytes before the blob's data in its file
//  24       40 bytes, zero (a reference to a client blob holds its local id
//           as u32 at 24, with kind 1; a copy running holds the id of the client
//           blob it fills or empties there and the bytes already moved at 28)
#pragma once

#include <cstdint>

#include "common/base/byte_order.h"

namespace qx {

inline constexpr uint16_t kBlobReferenceFollowing = 62;
inline constexpr int kBlobReferenceSize = 64;

struct BlobReference {
    uint8_t bytes[kBlobReferenceSize];
};
static_assert(sizeof(BlobReference) == 64);

namespace blob_ref {
inline constexpr int kFollowing = 0;
inline constexpr int kKind = 2;
inline constexpr int kLength = 4;
inline constexpr int kReserved = 8;
inline constexpr int kDatabase = 12;
inline constexpr int kBlobId = 16;
inline constexpr int kTemporary = 20;
inline constexpr int kHeaderSize = 22;
inline constexpr int kClientBlobId = 24;
inline constexpr int kCopyOffset = 28;
}  // namespace blob_ref

// Kinds.
inline constexpr uint16_t kClientBlobKind = 1;
inline constexpr uint16_t kServerBlobKind = 2;
inline constexpr uint16_t kBlobCopyBit = 0x0010;

// A fresh reference: 62, then zeros.
void init_blob_reference(BlobReference* ref);

inline uint16_t blob_ref_following(const BlobReference& r) {
    return load_be16(r.bytes + blob_ref::kFollowing);
}
inline uint16_t blob_ref_kind(const BlobReference& r) {
    return load_be16(r.bytes + blob_ref::kKind);
}
inline uint32_t blob_ref_length(const BlobReference& r) {
    return load_be32(r.bytes + blob_ref::kLength);
}
inline uint32_t blob_ref_reserved(const BlobReference& r) {
    return load_be32(r.bytes + blob_ref::kReserved);
}
inline uint32_t blob_ref_database(const BlobReference& r) {
    return load_be32(r.bytes + blob_ref::kDatabase);
}
inline uint32_t blob_ref_id(const BlobReference& r) {
    return load_be32(r.bytes + blob_ref::kBlobId);
}
inline uint16_t blob_ref_temporary(const BlobReference& r) {
    return load_be16(r.bytes + blob_ref::kTemporary);
}
inline uint16_t blob_ref_header_size(const BlobReference& r) {
    return load_be16(r.bytes + blob_ref::kHeaderSize);
}

inline uint32_t blob_ref_client_id(const BlobReference& r) {
    return load_be32(r.bytes + blob_ref::kClientBlobId);
}

inline void set_blob_ref_following(BlobReference& r, uint16_t v) {
    store_be16(r.bytes + blob_ref::kFollowing, v);
}
inline void set_blob_ref_kind(BlobReference& r, uint16_t v) {
    store_be16(r.bytes + blob_ref::kKind, v);
}
inline void set_blob_ref_length(BlobReference& r, uint32_t v) {
    store_be32(r.bytes + blob_ref::kLength, v);
}
inline void set_blob_ref_reserved(BlobReference& r, uint32_t v) {
    store_be32(r.bytes + blob_ref::kReserved, v);
}
inline void set_blob_ref_database(BlobReference& r, uint32_t v) {
    store_be32(r.bytes + blob_ref::kDatabase, v);
}
inline void set_blob_ref_id(BlobReference& r, uint32_t v) {
    store_be32(r.bytes + blob_ref::kBlobId, v);
}
inline void set_blob_ref_temporary(BlobReference& r, uint16_t v) {
    store_be16(r.bytes + blob_ref::kTemporary, v);
}
inline void set_blob_ref_header_size(BlobReference& r, uint16_t v) {
    store_be16(r.bytes + blob_ref::kHeaderSize, v);
}

inline void set_blob_ref_client_id(BlobReference& r, uint32_t v) {
    store_be32(r.bytes + blob_ref::kClientBlobId, v);
}

inline uint32_t blob_ref_copy_offset(const BlobReference& r) {
    return load_be32(r.bytes + blob_ref::kCopyOffset);
}
inline void set_blob_ref_copy_offset(BlobReference& r, uint32_t v) {
    store_be32(r.bytes + blob_ref::kCopyOffset, v);
}

// A reference counts on its client blob while it is one (kind bit 0) and while a
// copy runs with a client blob recorded, whatever the kind.
inline bool blob_ref_holds_client_blob(const BlobReference& r) {
    const uint16_t kind = blob_ref_kind(r);
    return (kind & kClientBlobKind) != 0 ||
           ((kind & kBlobCopyBit) != 0 && blob_ref_client_id(r) != 0);
}

}  // namespace qx

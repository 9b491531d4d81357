// HMAC-SHA-256 (RFC 2104) and PBKDF2 over it (RFC 8018), built on the SHA-256 of
// libmd. The stored form of passwords derives from them (stored_form.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr size_t kSha256Size = 32;

// The MAC of the message under the key (any length).
void hmac_sha256(const uint8_t* key, size_t key_length, const uint8_t* message,
                 size_t message_length, uint8_t mac[kSha256Size]);

// `length` bytes of key derived from the password and the salt in `iterations`
// rounds (at least 1). The salt is at most 64 bytes.
void pbkdf2_hmac_sha256(const uint8_t* password, size_t password_length, const uint8_t* salt,
                        size_t salt_length, uint32_t iterations, uint8_t* key, size_t length);

}  // namespace qx

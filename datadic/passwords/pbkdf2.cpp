/*
 * Computes HMAC-SHA-256 and the key derivation built on it. prepare_key turns a key into two hash
 * states, and keyed_mac finishes a MAC from copies of them, so one prepared key serves any number
 * of messages. hmac_sha256 uses it once, pbkdf2_hmac_sha256 once for each round of each output
 * block. Buffers and states that depend on the key are wiped after use.
 */
#include "datadic/passwords/pbkdf2.h"

#include <sha2.h>
#include <string.h>

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"

namespace qx {
namespace {

constexpr size_t kBlock = SHA256_BLOCK_LENGTH;
// Bounds the `first` buffer below; the bytes of a longer salt past this are ignored.
constexpr size_t kMaxSalt = 64;

// SHA256Final writes its full digest into arrays sized by kSha256Size, so the two must agree.
static_assert(SHA256_DIGEST_LENGTH == kSha256Size);

// The inner and outer pads of a key, hashed once each, so that every round of
// PBKDF2 starts from them instead of hashing the pads again.
struct HmacKey {
    SHA2_CTX inner;
    SHA2_CTX outer;
};

// A key longer than a block is replaced by its 32-byte digest; a shorter one keeps the zeros
// behind it. With length 0 the key pointer is not read.
void prepare_key(const uint8_t* key, size_t length, HmacKey* prepared) {
    uint8_t block[kBlock] = {};
    if (length > kBlock) {
        SHA2_CTX c;
        SHA256Init(&c);
        SHA256Update(&c, key, length);
        SHA256Final(block, &c);
        explicit_bzero(&c, sizeof c);
    } else if (length > 0) {
        std::memcpy(block, key, length);
    }
    uint8_t pad[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    SHA256Init(&prepared->inner);
    SHA256Update(&prepared->inner, pad, kBlock);
    for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
    SHA256Init(&prepared->outer);
    SHA256Update(&prepared->outer, pad, kBlock);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(block, sizeof block);
}

void keyed_mac(const HmacKey& key, const uint8_t* message, size_t length,
               uint8_t mac[kSha256Size]) {
    // Works on a copy, so the prepared states stay as they were for the next message.
    SHA2_CTX c = key.inner;
    SHA256Update(&c, message, length);
    uint8_t inner[kSha256Size];
    SHA256Final(inner, &c);
    c = key.outer;
    SHA256Update(&c, inner, sizeof inner);
    SHA256Final(mac, &c);
    explicit_bzero(inner, sizeof inner);
    explicit_bzero(&c, sizeof c);
}

}  // namespace

void hmac_sha256(const uint8_t* key, size_t key_length, const uint8_t* message,
                 size_t message_length, uint8_t mac[kSha256Size]) {
    HmacKey prepared;
    prepare_key(key, key_length, &prepared);
    keyed_mac(prepared, message, message_length, mac);
    explicit_bzero(&prepared, sizeof prepared);
}

void pbkdf2_hmac_sha256(const uint8_t* password, size_t password_length, const uint8_t* salt,
                        size_t salt_length, uint32_t iterations, uint8_t* key, size_t length) {
    HmacKey prepared;
    prepare_key(password, password_length, &prepared);
    salt_length = std::min(salt_length, kMaxSalt);
    uint8_t first[kMaxSalt + 4];
    if (salt_length > 0) std::memcpy(first, salt, salt_length);
    uint8_t u[kSha256Size];
    uint8_t t[kSha256Size];
    // Block numbers start at 1, and the last block is cut to what is still wanted: 40 bytes take
    // all 32 of block 1 and 8 of block 2.
    for (uint32_t block = 1; length > 0; ++block) {
        // T_i = U_1 ^ ... ^ U_c, U_1 = PRF(P, S || INT(i)), U_j = PRF(P, U_{j-1}).
        store_be32(first + salt_length, block);
        keyed_mac(prepared, first, salt_length + 4, u);
        std::memcpy(t, u, sizeof t);
        // U_1 is already in t, so the count starts at 1: 4096 iterations make 4095 passes here.
        for (uint32_t round = 1; round < iterations; ++round) {
            // Message and result may share u, because keyed_mac has absorbed the whole message
            // before it writes the MAC.
            keyed_mac(prepared, u, sizeof u, u);
            for (size_t i = 0; i < kSha256Size; ++i) t[i] ^= u[i];
        }
        const size_t n = std::min(length, kSha256Size);
        std::memcpy(key, t, n);
        key += n;
        length -= n;
    }
    explicit_bzero(u, sizeof u);
    explicit_bzero(t, sizeof t);
    explicit_bzero(&prepared, sizeof prepared);
}

}  // namespace qx

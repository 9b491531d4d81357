// Flattening a statement tree into the image that travels (prepare_statement).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {
struct StatementTree;
}

namespace qx::client {

inline constexpr uint32_t kFirstImageSize = 4216;

// Flattens the tree through the ConversionTable of the alias of the client id: into a
// buffer of 4216 bytes, and when the image needs more into one of exactly its size.
// The image (its base and length set; freed with free_stat) in *image, and 0; else
// the code (-10112; -12579 for a tree that cannot be flattened; the raised code of a
// failed conversion table) and *image null. The tree stays the caller's.
ResultCode prepare_statement(const StatementTree* tree, uint32_t client_id, uint8_t** image);

}  // namespace qx::client

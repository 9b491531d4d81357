/*
 * Zeroes a blob reference, then stores its count of following bytes.
 */
#include "values/blob_reference.h"

#include <cstring>

namespace qx {

void init_blob_reference(BlobReference* ref) {
    std::memset(ref->bytes, 0, sizeof(ref->bytes));
    set_blob_ref_following(*ref, kBlobReferenceFollowing);
}

}  // namespace qx

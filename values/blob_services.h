// The client blob store as the value layer reaches it: a table of services that the
// SQL client registers when it starts. Until then each service has its default:
// CLNewBlob gives 0 with -10015, CLWriteBlob fails with -10015, the two literal
// services give none with -10015 in calc_error, reference and dereference do nothing.
#pragma once

#include <cstdint>

#include "values/type_word.h"

namespace qx {

struct Literal;

struct ClientBlobStoreServices {
    // A new empty blob with one reference, or 0 with the error in *error.
    int32_t (*new_blob)(int16_t* error) = nullptr;
    int16_t (*write_blob)(int32_t blob, uint32_t offset, uint32_t length,
                          const void* bytes) = nullptr;
    // One more reference; the blob's record, or none.
    void* (*reference_blob)(int32_t blob) = nullptr;
    // One reference less; the blob goes at zero.
    void (*deref_blob)(int32_t blob) = nullptr;
    // Kind 1 a VARBIN literal, else VARCHAR, with up to 65535 bytes of the blob.
    Literal* (*extract_var_literal)(int kind, const void* blob, uint32_t offset,
                                    uint32_t length) = nullptr;
    // The blob literal relabelled or converted to the target blob type.
    Literal* (*convert_blob_2_blob)(TypeWord target, Literal* blob) = nullptr;
};

// Registers the services (copied; a null member keeps its default);
// unregister_client_blob_store restores the defaults.
void register_client_blob_store(const ClientBlobStoreServices& services);
void unregister_client_blob_store();

int32_t CLNewBlob(int16_t* error);
int16_t CLWriteBlob(int32_t blob, uint32_t offset, uint32_t length, const void* bytes);
void* CLReferenceBlob(int32_t blob);
void CLDeRefBlob(int32_t blob);
Literal* extract_var_literal(int kind, const void* blob, uint32_t offset, uint32_t length);
Literal* convert_blob_2_blob(TypeWord target, Literal* blob);

// Concatenates two blob values through the concatenation of `cc`; -10015 when none is
// installed, else the low 16 bits of its result.
int16_t concat_blobs(void* dest, const void* first, const void* second);

}  // namespace qx

#include "values/blob_services.h"

#include "values/conversion_control.h"
#include "values/engine_state.h"
#include "values/literal.h"

namespace qx {

namespace {

ClientBlobStoreServices services{};

}  // namespace

void register_client_blob_store(const ClientBlobStoreServices& registered) {
    services = registered;
}

void unregister_client_blob_store() {
    services = ClientBlobStoreServices{};
}

int32_t CLNewBlob(int16_t* error) {
    if (services.new_blob != nullptr) return services.new_blob(error);
    if (error != nullptr) *error = kIllegalTypeInCalculation;
    return 0;
}

int16_t CLWriteBlob(int32_t blob, uint32_t offset, uint32_t length, const void* bytes) {
    if (services.write_blob != nullptr) return services.write_blob(blob, offset, length, bytes);
    return kIllegalTypeInCalculation;
}

void* CLReferenceBlob(int32_t blob) {
    return services.reference_blob != nullptr ? services.reference_blob(blob) : nullptr;
}

void CLDeRefBlob(int32_t blob) {
    if (services.deref_blob != nullptr) services.deref_blob(blob);
}

Literal* extract_var_literal(int kind, const void* blob, uint32_t offset, uint32_t length) {
    if (services.extract_var_literal != nullptr)
        return services.extract_var_literal(kind, blob, offset, length);
    calc_error = kIllegalTypeInCalculation;
    return nullptr;
}

Literal* convert_blob_2_blob(TypeWord target, Literal* blob) {
    if (services.convert_blob_2_blob != nullptr) return services.convert_blob_2_blob(target, blob);
    // The conversion takes the literal over, so without a store it is freed here.
    free_literal(blob);
    calc_error = kIllegalTypeInCalculation;
    return nullptr;
}

int16_t concat_blobs(void* dest, const void* first, const void* second) {
    if (cc.blob_concat == nullptr) return kIllegalTypeInCalculation;
    int32_t scratch = 0;
    const int32_t result = cc.blob_concat(dest, first, second, &scratch);
    return result_primary(result);
}

}  // namespace qx

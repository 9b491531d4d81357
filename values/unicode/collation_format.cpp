/*
 * Fills and empties the collation slot of a conversion control; the slot is set only after its
 * sequence has opened, so a non-null slot is closed first and then freed.
 */
#include "values/unicode/collation_format.h"

#include "common/memory/server_memory.h"
#include "values/unicode/collation.h"

namespace qx {

int uni_sequence_set_format(ConversionControl* record, uint32_t length, char* text) {
    // Clearing does not close a sequence already held, so free_cc_uni_sequence must run before a
    // record is reused.
    record->collation = nullptr;
    auto* sequence = static_cast<CollationSequence*>(sql_malloc(sizeof(CollationSequence)));
    if (sequence == nullptr) return 0;
    int32_t n = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    if (Uni_InitSequence(sequence, text, n) != 0 || Uni_OpenSequence(sequence) != 0) {
        sql_free(sequence);
        return 0;
    }
    record->collation = sequence;
    sql_free(text);
    return 1;
}

void free_cc_uni_sequence(ConversionControl* record) {
    if (record->collation != nullptr) {
        Uni_CloseSequence(record->collation);
        sql_free(record->collation);
    }
    record->collation = nullptr;
}

}  // namespace qx

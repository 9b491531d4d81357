// Index key types and the columns an index relation delivers.
#include "query/columns/index_layout.h"

#include "common/base/codes.h"
#include "query/tree/key_matching.h"

namespace qx {

bool is_long_text_type(TypeWord type) {
    switch (type_code(type)) {
        case kTypeUnicode:
        case kTypeChar:
        case kTypeVarchar:
            // A length of 244 already counts as long, 243 does not. LONGCHAR is long whatever its
            // length.
            return type_length(type) >= kLongTextBytes;
        case kTypeLongchar:
            return true;
        default:
            return false;
    }
}

// A VARCHAR of length 300 becomes kLongTextKeyType and one of length 100 stays as it is, while a
// UNICODE of length 600 is only cut to 244.
TypeWord index_key_type(TypeWord column_type) {
    if (!is_long_text_type(column_type)) return column_type;
    if (type_code(column_type) == kTypeUnicode) return with_type_length(column_type, kLongTextBytes);
    return kLongTextKeyType;
}

ResultCode set_index_columns(WorkingDescription* work, const IndexColumns& index, bool record_id) {
    for (uint16_t k = 0; k < index.key_count; ++k) {
        const uint16_t column = index.key_columns[k];
        // Must come before the type lookup, which indexes with column - 1. Key columns appended
        // before a bad one stay in the description, so on an error it is incomplete.
        if (column < 1 || column > index.column_count) return kColumnLinkError;
        const TypeWord type = index_key_type(index.column_types[column - 1]);
        if (!set_column(work, index.table, static_cast<int16_t>(column), type)) return kServerNoMemory;
    }
    if (record_id &&
        !set_column(work, kComputedRelation, static_cast<int16_t>(kRecordIdColumnBase + index.table),
                    kCountType)) {
        return kServerNoMemory;
    }
    return 0;
}

// With keys {2, 5} and column 2 needed, both flags are set, or only kDescIndexKeysOnly if the
// record id is needed too. The loop looks for one nonzero word: when no column is needed,
// kDescIndexKeysOnly stays unset.
void mark_index_cover(WorkingDescription* work, const uint32_t* key_set, const uint32_t* needed,
                      bool record_id_needed) {
    if (a_contains_b(key_set, needed, kMaxSetColumns) != 1) return;
    if (!record_id_needed) work->head.result_flags |= kDescIndexCovers;
    for (uint32_t w = 0; w < kColumnSetWords; ++w)
        if (needed[w] != 0) {
            work->head.result_flags |= kDescIndexKeysOnly;
            return;
        }
}

}  // namespace qx

// Variables, with the collation sequences the data server keeps for "Seq" and "Uni".
#include <algorithm>
#include <cstring>

#include "common/memory/server_memory.h"
#include "common/memory/slot_references.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/load/loaders.h"
#include "values/unicode/collation.h"

namespace qx {

namespace {

// Catalogue column numbers of SysVariables. They count from 1, so row_value takes 1 off to index
// places.
enum : int { kVarId = 2, kVarKindText = 4, kVarType = 5, kVarScale = 6, kVarSize = 8, kVarValueRow = 9 };
constexpr size_t kSequenceCopy = 512;

// The row's value bytes (after the u16 length) and their length; null for NULL.
const uint8_t* row_value(const dd::CatalogueRow* row, size_t* length) {
    if (dd::is_null(row, kVarValueRow)) {
        *length = 0;
        return nullptr;
    }
    // Points into the scan's row, not to a copy, so the bytes must be used before the scan moves
    // on. The stored length is capped: a prefix of 3000 gives 2048.
    const uint8_t* data = row->row + row->places[kVarValueRow - 1].value;
    *length = std::min<size_t>(load_le16(data), 2048);
    return data + 2;
}

}  // namespace

uint32_t keep_sequence(const uint8_t* value, size_t length) {
    auto* copy = static_cast<uint8_t*>(sql_malloc(kSequenceCopy));
    if (copy == nullptr) return 0;
    // Clearing first pads a short value with zeros: 256 bytes are followed by 256 zeros, and a
    // null value leaves 512 of them. A longer value is cut at 512.
    std::memset(copy, 0, kSequenceCopy);
    if (value != nullptr) std::memcpy(copy, value, std::min(length, kSequenceCopy));
    const uint32_t slot = alloc_slot_for_ptr(copy);
    // Without a slot nothing could reach the copy again, so it is released here. Otherwise the
    // slot's holder must release it, as dd_free_cseq does.
    if (slot == 0) sql_free(copy);
    return slot;
}

Result32 keep_collation(const uint8_t* value, size_t length, uint32_t* slot) {
    auto* sequence = static_cast<CollationSequence*>(sql_malloc(sizeof(CollationSequence)));
    if (sequence == nullptr) return kDictionaryNoMemory;
    std::memset(sequence, 0, sizeof *sequence);
    int16_t code = Uni_InitSequence(sequence, reinterpret_cast<const char*>(value),
                                    static_cast<int32_t>(length));
    if (code == 0) code = Uni_OpenSequence(sequence);
    // A sequence that failed to initialise or open is freed without being closed; once it is open,
    // as in the slot failure below, closing must come before freeing.
    if (code != 0) {
        sql_free(sequence);
        return code;
    }
    std::memset(sequence->reserved, 0, sizeof sequence->reserved);
    *slot = alloc_slot_for_ptr(sequence);
    if (*slot != 0) return 0;
    Uni_CloseSequence(sequence);
    sql_free(sequence);
    return kDictionaryNoMemory;
}

namespace {

Result32 load_variable_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    char kind[4];
    // Four bytes hold a three-letter kind and its zero, which the comparisons below need.
    dd::get_text(row, kVarKindText, kind, sizeof kind);
    size_t length = 0;
    const uint8_t* value = row_value(row, &length);
    const bool text = std::strcmp(kind, "Cha") == 0;
    // The text's zero needs a byte of its own.
    const size_t size = dic::kVariableSize + (text ? length + 1 : 0);
    DicAddress variable = 0;
    const uint32_t id = static_cast<uint32_t>(dd::get_int(row, kVarId));
    if (Result32 result = new_loaded_object(d, dic::kKindVariable, id, size, &variable); result != 0) {
        return result;
    }
    // Copies the three letters without the zero. dd_hand_over_cseq and dd_free_cseq read this
    // place as a 32-bit field and compare it with variable_type.
    std::memcpy(dic_at(d, dic_offset(variable) + dic::kVarType), kind, 3);
    dic_set_field32(d, variable, dic::kVarTypeWord,
                    row_type_word(dd::get_int(row, kVarType), dd::get_int(row, kVarSize),
                                  dd::get_int(row, kVarScale)));
    if (text) {
        // The text lies directly behind the fixed part of the record. For "Cha" the value field
        // holds this block address, for "Seq" and "Uni" a slot of server memory, so it must be
        // read by kind.
        const DicAddress at = variable + static_cast<uint32_t>(dic::kVariableSize);
        if (value != nullptr) std::memcpy(dic_ptr(d, at), value, length);
        dic_set_field32(d, variable, dic::kVarValue, at);
    } else if (std::strcmp(kind, "Seq") == 0) {
        const uint32_t slot = keep_sequence(value, length);
        if (slot == 0) return kDictionaryNoMemory;
        dic_set_field32(d, variable, dic::kVarValue, slot);
    } else if (std::strcmp(kind, "Uni") == 0) {
        uint32_t slot = 0;
        if (Result32 result = keep_collation(value, length, &slot); result != 0) return result;
        dic_set_field32(d, variable, dic::kVarValue, slot);
    }
    return 0;
}

}  // namespace

Result32 load_sysvariables(MemoryDictionary* dictionary) {
    return load_rows(dictionary, kSysVariables, 3, load_variable_row);
}

// Settles which of two dictionaries releases a shared sequence. Where both hold the same slot for
// the same variable ID, `from` gives it up and `holder` keeps it; this must happen before
// dd_free_cseq runs on `from`. If variable 7 has slot 12 in both, it becomes 0 in `from`; if the
// holder has 15, `from` keeps 12.
void dd_hand_over_cseq(MemoryDictionary* from, MemoryDictionary* holder) {
    // `holder` may be null or have no block, and then nothing changes hands; `from` itself must
    // not be null.
    if (from->block == nullptr || holder == nullptr || holder->block == nullptr) return;
    for (uint32_t i = 0; i < dic_count(from); ++i) {
        const DicAddress object = id_order(from)[i];
        const uint32_t word = obj_word(from, object);
        if (dic::word_kind(word) != dic::kKindVariable) continue;
        const uint32_t kind = dic_field32(from, object, dic::kVarType);
        if (kind != dic::variable_type("Seq") && kind != dic::variable_type("Uni")) continue;
        const uint32_t slot = dic_field32(from, object, dic::kVarValue);
        const DicAddress held = find_obj_by_ID(holder, dic::kKindVariable, dic::word_id(word));
        if (slot != 0 && held != 0 && dic_field32(holder, held, dic::kVarValue) == slot) {
            dic_set_field32(from, object, dic::kVarValue, 0);
        }
    }
}

// Releases the server memory behind the "Seq" and "Uni" variables, which lies outside the block.
// It finds the slots through the block's records, so it has to run while the block still exists.
void dd_free_cseq(MemoryDictionary* dictionary) {
    MemoryDictionary* d = dictionary;
    if (d->block == nullptr) return;
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        if (dic::word_kind(obj_word(d, object)) != dic::kKindVariable) continue;
        const uint32_t kind = dic_field32(d, object, dic::kVarType);
        const bool sequence = kind == dic::variable_type("Seq");
        if (!sequence && kind != dic::variable_type("Uni")) continue;
        const uint32_t slot = dic_field32(d, object, dic::kVarValue);
        void* kept = get_ptr_for_slot(slot);
        if (kept == nullptr) continue;
        // Just "Uni" slots hold an opened collation, which is closed before its memory goes; a
        // "Seq" slot is plain bytes.
        if (!sequence) Uni_CloseSequence(static_cast<CollationSequence*>(kept));
        sql_free(kept);
        free_slot(slot);
        // Clearing the field keeps a repeated call from releasing a slot number that may by then
        // belong to something else.
        dic_set_field32(d, object, dic::kVarValue, 0);
    }
}

}  // namespace qx

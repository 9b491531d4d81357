// What the row operation files share: the handle check, the stored form of a record,
// the saved reading position, key sets, entries under an explicit record, and the
// key comparison of IsUpd.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_operations.h"

namespace qx {

struct KeyPath;

// The result of an Is* or Seq* operation: 1, or 0 with the error state set.
inline int is_result(uint16_t function, ResultCode code) { return code == 0 ? 1 : SetIsErr(function, code); }

// -11400 unless the table's two check words hold.
ResultCode check_table(const IsamTable* table);

// The bytes a record is stored as: the record itself, or in a compressed table its
// compressed form in `work` (DSmaxlen(record length) bytes); -12660 when it does not fit.
ResultCode stored_form(const IsamTable* table, const uint8_t* record, uint8_t* work, const uint8_t** payload,
                       uint32_t* length);
// DSmaxlen of the record length: the work buffer stored_form needs.
uint32_t stored_capacity(const IsamTable* table);

// The reading position around a change (invariant 5).
struct SavedPosition {
    BtreePosition position;
};
void save_position(const IsamTable* table, SavedPosition* saved);
// Puts it back, mapped again at the next step; a current record that moved follows.
void restore_position(IsamTable* table, const SavedPosition& saved, int32_t old_block, int32_t new_block);

// One key buffer and null mark per index, together in `inline_space` when they fit
// there (a row's usual keys), else in one allocation (`space`); a set is never copied
// once its keys are laid out.
struct KeySet {
    static constexpr size_t kInlineBytes = 512;
    uint8_t* keys[kTableIndexes];
    uint8_t marks[kTableIndexes];
    uint8_t* space = nullptr;
    uint8_t inline_space[kInlineBytes];
};
ResultCode alloc_keys(const IsamTable* table, KeySet* set);
void free_keys(KeySet* set);
// The keys of the record into the set.
void record_keys(const IsamTable* table, const uint8_t* record, KeySet* set);

// The entry of the key buffer for the record (words of a word index), and its removal.
// A -803 of entry_new names the index in the ISAM error state (rule 3 there).
ResultCode entry_new(IsamTable* table, int index, const uint8_t* key, int32_t record,
                     const KeyPath* path = nullptr);
ResultCode entry_del(IsamTable* table, int index, const uint8_t* key, int32_t record);
// Whether the key changed: compound keys bytewise over the key length; nullable keys by
// their marks, and with both clear by the value's BTkeylen and bytes; others by BTkeylen
// and bytes (so "ab" and "ab  " of a char key are the same key).
bool key_changed(const IsamTable* table, int index, const uint8_t* old_key, uint8_t old_mark,
                 const uint8_t* new_key, uint8_t new_mark);
// Unique kinds (other than 2 and 7).
inline bool unique_index(const IsamTable* table, int index) {
    const int16_t kind = table->indexes[index].kind;
    return kind != 2 && kind != 7;
}
// Whether a unique index holds the key for a record other than `own`: -803 with the
// index named in the ISAM error state, else 0 or the search's failure.
// With `path`, the path of a search that did not find the key is kept there for the
// insertion of the key (BTkeptPath).
ResultCode unique_free(IsamTable* table, int index, const uint8_t* key, int32_t own, KeyPath* path = nullptr);

}  // namespace qx

// Reading an Index Selection: keys in index order tested against the items, records
// locked and delivered; Record_Access and Base_Count_Lookup.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "common/base/codes.h"
#include "common/process/ticks_and_wait.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/btree.h"
#include "isam/btree/key_forms.h"
#include "isam/btree/node_items.h"
#include "isam/errors/isam_errors.h"
#include "isam/hooks/block_context.h"
#include "isam/rows/row_operations.h"
#include "isam/words/bitmap_set.h"
#include "isam/words/full_text.h"
#include "query/dml/dml.h"
#include "query/index/index_access.h"
#include "query/index/index_values.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/process/virtual_table_scan.h"
#include "query/select/row_projection.h"
#include "query/select/row_transforms.h"
#include "query/select/selection_run.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

uint64_t g_positioned_reads = 0;

bool slice_used_up() {
    uint32_t deadline = 0;
    if (!time_slice_deadline(&deadline)) return false;
    return get_ticks() > deadline;
}

IsamTable* table_of(const IndexInstance* instance) {
    return static_cast<IsamTable*>(instance->object->table);
}

bool end_of_index(ResultCode code) {
    return code == kKeyNotFound || code == kEndOfIndex || code == kStartOfIndex;
}

bool null_key(const IndexInstance* instance, const KeyColumn& c) {
    return c.key_indicator >= 0 && instance->current_key[c.key_indicator] != 0;
}

const uint8_t* key_value(const IndexInstance* instance, uint16_t position) {
    return instance->current_key + instance->columns[position].key_value;
}

// The search key: the current key up to the item's column, its value there, the
// following columns past every key of that value (mark 3) or at their lowest.
void write_jump_key(IndexInstance* instance, const IndexItem* item, TypeWord type, const uint8_t* value, bool past) {
    const uint16_t k = item->position;
    std::memcpy(instance->search_key, instance->current_key, instance->key_length);
    const KeyColumn& c = instance->columns[k];
    if (c.key_indicator >= 0) instance->search_key[c.key_indicator] = 0;
    if (!copy_value(c.type, instance->search_key + c.key_value, type, value)) {
        // Not exactly representable: stay just past the current key.
        std::memcpy(instance->search_key, instance->current_key, instance->key_length);
        return;
    }
    for (uint16_t j = static_cast<uint16_t>(k + 1); j < instance->key_count; ++j) {
        const KeyColumn& next = instance->columns[j];
        if (past && j == k + 1 && next.key_indicator >= 0) {
            instance->search_key[next.key_indicator] = 3;
            continue;
        }
        set_start_value(instance, j, instance->search_key, false);
    }
}

int16_t in_list_comp_item(IndexInstance* instance, IndexItem* item) {
    const KeyColumn& c = instance->columns[item->position];
    const uint8_t* key = key_value(instance, item->position);
    const uint32_t size = type_length(item->value_type);
    const bool negated = op_negated(item->comparison->word);
    if ((item->flags & kItemLeading) != 0 && !negated) {
        while (item->list_position < item->list_count &&
               compare_key_value(c, key, item->value_type, item->list + size_t{item->list_position} * size) > 0)
            ++item->list_position;
        if (item->list_position >= item->list_count) return kKeyEnd;
        const uint8_t* value = item->list + size_t{item->list_position} * size;
        if (compare_key_value(c, key, item->value_type, value) == 0) {
            item->misses = 0;
            return kKeyAccept;
        }
        if (++item->misses >= kInListMissLimit) {
            // in_list_jumper: reposition at the list's next value.
            item->misses = 0;
            write_jump_key(instance, item, item->value_type, value, false);
            return kKeyJumpList;
        }
        return kKeySkip;
    }
    uint32_t low = 0;
    uint32_t high = item->list_count;
    bool found = false;
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        const int32_t r = compare_key_value(c, key, item->value_type, item->list + size_t{mid} * size);
        if (r == 0) {
            found = true;
            break;
        }
        if (r < 0) high = mid;
        else low = mid + 1;
    }
    return found != negated ? kKeyAccept : kKeySkip;
}

// Whether a NULL key satisfies the item (rule 4).
bool accepts_null(const IndexItem* item) {
    const OperatorWord w = item->comparison->word;
    const uint32_t op = op_code(w);
    return op_class(w) == kClassCompare && !op_negated(w) && (op == 4 || op == 6 || op == 12 || op == 13 || op == 15);
}

// A jump to the NULL keys of the item's column under the current key's leading columns
// (they sort after every value); the end on a column without NULL keys.
int16_t jump_to_nulls(IndexInstance* instance, const IndexItem* item) {
    const KeyColumn& c = instance->columns[item->position];
    if (c.key_indicator < 0) return kKeyEnd;
    std::memcpy(instance->search_key, instance->current_key, instance->key_length);
    instance->search_key[c.key_indicator] = 1;
    std::memset(instance->search_key + c.key_value, 0, type_length(c.type));
    for (uint16_t j = static_cast<uint16_t>(item->position + 1); j < instance->key_count; ++j)
        set_start_value(instance, j, instance->search_key, false);
    return kKeyJumpList;
}

// A leading item past its bound: the end, or for an item that a NULL key satisfies,
// a jump to the column's NULL keys.
int16_t past_bound(IndexInstance* instance, const IndexItem* item) {
    return accepts_null(item) ? jump_to_nulls(instance, item) : kKeyEnd;
}

// Plain class-2 comparisons.
int16_t bin_comp_item(IndexInstance* instance, IndexItem* item) {
    const KeyColumn& c = instance->columns[item->position];
    const uint8_t* key = key_value(instance, item->position);
    const bool leading = (item->flags & kItemLeading) != 0;
    const uint32_t op = op_code(item->comparison->word);
    if (op == 9) return leading ? jump_to_nulls(instance, item) : kKeySkip;  // IS NULL on a present value
    if (op == 10 || op == 11) return kKeyAccept;
    if (item->value == nullptr) return kKeySkip;        // against NULL: never true
    if (op == 8 || op == 15) {
        // like_comp_item, like_upper_item
        if (like_key(c, key, item->value_type, item->value, item->escape)) return kKeyAccept;
        if (leading && c.sequence == nullptr &&
            compare_key_value(c, key, c.type, instance->upper_key + c.key_value) > 0)
            return past_bound(instance, item);
        return kKeySkip;
    }
    const int32_t r = compare_key_value(c, key, item->value_type, item->value);
    switch (op) {
        case 1:
        case 12:
            return r > 0 ? kKeyAccept : kKeySkip;
        case 2:
        case 13:
            return r < 0 ? kKeyAccept : (leading ? past_bound(instance, item) : kKeySkip);
        case 7:
        case 14: {
            // between_comp_item, between_upper_item
            if (item->upper == nullptr) return kKeySkip;
            if (compare_key_value(c, key, item->upper_type, item->upper) > 0) return leading ? kKeyEnd : kKeySkip;
            return r >= 0 ? kKeyAccept : kKeySkip;
        }
        default:  // equal
            if (r == 0) return kKeyAccept;
            return leading && r > 0 ? past_bound(instance, item) : kKeySkip;
    }
}

int16_t negated_comp_item(IndexInstance* instance, IndexItem* item) {
    const KeyColumn& c = instance->columns[item->position];
    const uint8_t* key = key_value(instance, item->position);
    const bool leading = (item->flags & kItemLeading) != 0;
    const uint32_t op = op_code(item->comparison->word);
    if (op >= 9 && op <= 11) return kKeyAccept;
    if (item->value == nullptr) return kKeySkip;
    if (op == 8 || op == 15) return like_key(c, key, item->value_type, item->value, item->escape) ? kKeySkip : kKeyAccept;
    const int32_t r = compare_key_value(c, key, item->value_type, item->value);
    const bool jump = item->position == 0 && (item->flags & kItemFirstTest) != 0;
    switch (op) {
        case 1:
        case 12:
            return r <= 0 ? kKeyAccept : (leading ? kKeyEnd : kKeySkip);
        case 2:
        case 13:
            return r >= 0 ? kKeyAccept : kKeySkip;
        case 7:
        case 14: {
            // not_between_comp_item
            if (item->upper == nullptr) return kKeySkip;
            const bool inside = r >= 0 && compare_key_value(c, key, item->upper_type, item->upper) <= 0;
            if (!inside) return kKeyAccept;
            if (!jump) return kKeySkip;
            item->flags &= static_cast<uint8_t>(~kItemFirstTest);
            write_jump_key(instance, item, item->upper_type, item->upper, true);
            return kKeyJumpPast;
        }
        default:
            // not_equal_jumper
            if (r != 0) return kKeyAccept;
            if (!jump) return kKeySkip;
            item->flags &= static_cast<uint8_t>(~kItemFirstTest);
            write_jump_key(instance, item, item->value_type, item->value, true);
            return kKeyJumpPast;
    }
}

int16_t evaluate_one(IndexInstance* instance, IndexItem* item) {
    const OperatorWord w = item->comparison->word;
    const uint32_t op = op_code(w);
    const KeyColumn& c = instance->columns[item->position];
    if (null_key(instance, c)) {
        if (op_class(w) != kClassCompare) return kKeySkip;
        if (op == 9) return op_negated(w) ? kKeySkip : kKeyAccept;
        if (op_negated(w) && (op == 10 || op == 11)) return kKeySkip;  // IS NOT NULL
        if (!op_negated(w) && (op == 4 || op == 6 || op == 12 || op == 13 || op == 15)) return kKeyAccept;
        return kKeySkip;
    }
    if (op_class(w) == kClassQuantified) return in_list_comp_item(instance, item);
    if (op_class(w) != kClassCompare) return kKeyAccept;
    return op_negated(w) ? negated_comp_item(instance, item) : bin_comp_item(instance, item);
}

// The record lock of a delivered record: 0, or the status to return.
ResultCode lock_record(IndexInstance* instance) {
    if (instance->record_lock == 0) return 0;
    BlockFile* data = table_of(instance)->data_file;
    void* waiter = nullptr;
    TransactionSignalFn signal = nullptr;
    current_lock_waiter(&waiter, &signal);
    const auto object = static_cast<uint32_t>(item_offset(data, static_cast<uint32_t>(instance->record)));
    const ResultCode code = result_primary(sql_lock_obj(block_transaction(), data->set_id, object,
                                                        static_cast<ObjectLockMode>(instance->record_lock),
                                                        waiter, signal));
    if (code == kWaitAndRetry) instance->redeliver = 1;
    return code > 0 ? ResultCode{0} : code;
}

// Whether the read's table is the target of the running INSERT, UPDATE or DELETE, whose
// row changes move the index entries under the read's position, so that the read
// finds its place again from the key (word clusters are read as they stand).
bool table_changing(const IndexInstance* instance) {
    if (instance->object == nullptr || instance->object->skipped == nullptr) return false;
    return !is_word_index(table_of(instance), instance->index);
}

// Equal keys of a non-unique index without the record tie-break lie in duplicate lists,
// in no record order.
bool in_lists(const IsamTable* table, int index) {
    const int16_t kind = table->indexes[index].kind;
    return (kind == 2 || kind == 7) && !record_tiebreak(table, index, 0);
}

bool passed_record(const IndexInstance* instance, int32_t record) {
    for (uint32_t i = 0; i < instance->passed_count; ++i) {
        if (instance->passed[i] == record) return true;
    }
    return false;
}

ResultCode pass_record(IndexInstance* instance, int32_t record) {
    if (instance->passed_count == instance->passed_room) {
        const uint32_t room = instance->passed_room < 16 ? 16 : instance->passed_room * 2;
        auto* grown = arena_array<int32_t>(room);
        if (grown == nullptr) return kServerNoMemory;
        if (instance->passed_count > 0) std::memcpy(grown, instance->passed, instance->passed_count * sizeof(int32_t));
        instance->passed = grown;
        instance->passed_room = room;
    }
    instance->passed[instance->passed_count++] = record;
    return 0;
}

// The entry after the current key and record, found again from the root: a deleted
// entry, or one inserted before it, leaves the position on another entry. Where equal
// keys lie in record order, those up to the current record were read already; in a
// duplicate list (whose changes reorder it) the records of the key read so far are
// kept and passed over.
ResultCode read_after_current(IndexInstance* instance) {
    IsamTable* table = table_of(instance);
    const int32_t last = instance->record;
    const bool lists = in_lists(table, instance->index);
    if (lists) {
        const ResultCode code = pass_record(instance, last);
        if (code != 0) return code;
    }
    std::memcpy(instance->last_key, instance->current_key, instance->key_length);
    ++g_positioned_reads;
    if (IsKeyRead(table, instance->last_key, instance->index, kModeNotBelow, instance->current_key) == 0)
        return isam_error_state.iserr != 0 ? isam_error_state.iserr : kKeyNotFound;
    for (;;) {
        const int32_t record = table->position.record;
        if (std::memcmp(instance->current_key, instance->last_key, instance->key_length) != 0) {
            instance->passed_count = 0;
            instance->record = record;
            return 0;
        }
        if (lists ? !passed_record(instance, record) : record > last) {
            instance->record = record;
            return 0;
        }
        ResultCode code = BTnext(table, instance->index, &instance->record, 0);
        if (code == 0) code = BTgetkey(table, instance->index, instance->current_key);
        if (code != 0) return code;
    }
}

// One read in the instance's mode; the current key and record.
ResultCode read_key(IndexInstance* instance) {
    IsamTable* table = table_of(instance);
    if (instance->mode == kModeNext && table_changing(instance)) return read_after_current(instance);
    if (instance->mode == kModeNext || instance->mode == kModeLikeNext) {
        int32_t record = -1;
        ResultCode code = BTnext(table, instance->index, &record, 0);
        if (code == 0) code = BTgetkey(table, instance->index, instance->current_key);
        if (code == 0) instance->record = record;
        return code;
    }
    ++g_positioned_reads;
    instance->passed_count = 0;
    if (IsKeyRead(table, instance->search_key, instance->index, instance->mode, instance->current_key) == 0)
        return isam_error_state.iserr != 0 ? isam_error_state.iserr : kKeyNotFound;
    instance->record = table->position.record;
    return 0;
}

// Whether accepted keys are kept and the last one delivered at the end (the last
// qualifying key of a forward read).
bool keeps_last(const IndexInstance* instance) {
    if (instance->direction == 2) return instance->start_mode != kModeLast && instance->start_mode != kModeBelow &&
                                         instance->start_mode != kModeNotAbove;
    return instance->direction == 7 && instance->delivered >= 1;
}

// Asks the cache ahead for the data items of the records after the one delivered, a
// stage further at each row: its lookup's reads depend on each other (slot, directory
// leaf, entry, page), and a stage each row lets the misses of several records overlap
// while the rows before them are read. A stage is asked only after the rows that asked
// for the ones before it (the first rows of a read fill the stages), so that no hint
// waits for memory itself. A hint only: nothing is locked, read or moved.
void read_ahead(IndexInstance* instance) {
    constexpr int kAhead = 4;
    IsamTable* table = table_of(instance);
    int32_t records[kAhead];
    const int n = BTpeek_records(table, instance->index, records, kAhead);
    for (int i = 0; i < n; ++i) {
        const int stage = kAhead - 1 - i;
        if (static_cast<uint32_t>(stage) <= instance->delivered)
            blkprefetch(table->data_file, static_cast<uint32_t>(records[i]), stage);
    }
}

// The first record a read delivers was in no read-ahead: the page directory's leaf of
// its block is asked for while its lock is taken, and the leaf's entry after, so that
// the Record_Access's fetch does not wait for them one after the other.
ResultCode deliver(Selection* s, IndexInstance* instance, uint8_t* row) {
    const bool first_ahead = instance->reads_ahead && instance->delivered == 0;
    const BlockFile* data = table_of(instance)->data_file;
    const auto record = static_cast<uint32_t>(instance->record);
    if (first_ahead) blkprefetch(data, record, 1);
    const ResultCode code = lock_record(instance);
    if (code != 0) return code;
    if (first_ahead) blkprefetch(data, record, 2);
    if (instance->direction == 2 || (instance->direction == 7 && instance->delivered >= 1)) instance->ended = true;
    return move_it(s, row);
}

// A MAX read (byte 23 = 2) that starts downward and has delivered nothing. When its
// first key does not qualify, or NULL keys (which sort last) may qualify, the last
// qualifying key is found by a forward read from the first key that keeps it (so on
// every rewind too).
bool downward_max(const IndexInstance* instance) {
    return instance->direction == 2 && instance->delivered == 0 && instance->dup_count == 0 &&
           (instance->start_mode == kModeLast || instance->start_mode == kModeBelow ||
            instance->start_mode == kModeNotAbove);
}

void read_max_forward(IndexInstance* instance) {
    instance->start_mode = kModeFirst;
    instance->mode = kModeFirst;
    reset_search_state(instance->items);
}

bool nulls_may_qualify(const IndexInstance* instance) {
    for (const IndexItem* item = instance->items; item != nullptr; item = item->next) {
        const OperatorWord w = item->comparison->word;
        const bool is_null = op_class(w) == kClassCompare && op_code(w) == 9 && !op_negated(w);
        if ((accepts_null(item) || is_null) && instance->columns[item->position].key_indicator >= 0) return true;
    }
    return false;
}

ResultCode read_loop(Selection* s, IndexInstance* instance, uint8_t* row) {
    if (downward_max(instance) && instance->mode == instance->start_mode && nulls_may_qualify(instance))
        read_max_forward(instance);
    if (instance->redeliver != 0) {
        instance->redeliver = 0;
        instance->mode = kModeNext;
        if (instance->direction == 2 || (instance->direction == 7 && instance->delivered >= 1)) instance->ended = true;
        return move_it(s, row);
    }
    for (;;) {
        const bool max_start = downward_max(instance) && instance->mode == instance->start_mode;
        const ResultCode read = read_key(instance);
        if (read == 0 && record_in_set(instance->object->skipped, instance->record)) {
            // A row the running statement made.
            instance->mode = kModeNext;
            if (slice_used_up()) return kSliceUsedUp;
            continue;
        }
        const int16_t result = read == 0 ? evaluate_index_item(instance) : kKeyEnd;
        if (max_start && result != kKeyAccept) {
            if (read != 0 && !end_of_index(read)) return read;
            read_max_forward(instance);
            continue;
        }
        if (read != 0) {
            if (!end_of_index(read)) return read;
            instance->ended = true;
            if (instance->dup_count != 0) {
                // The kept last key.
                instance->dup_count = 0;
                std::memcpy(instance->current_key, instance->saved_key, instance->key_length);
                instance->record = static_cast<int32_t>(load_value<uint32_t>(instance->saved_key + instance->key_length + 4));
                const ResultCode code = lock_record(instance);
                if (code == kWaitAndRetry) instance->ended = false;
                if (code != 0) return code;
                return move_it(s, row);
            }
            return kEndOfData;
        }
        switch (result) {
            case kKeyAccept:
                instance->mode = kModeNext;
                if (instance->words != nullptr) {
                    // Gathered into the result set; delivered from it at the end.
                    const ResultCode added = build_bitmap_set(instance->words, instance->record / kSetClusterRecords,
                                                              nullptr, instance->record, 0);
                    if (added != 0) return added;
                    break;
                }
                if (keeps_last(instance)) {
                    std::memcpy(instance->saved_key, instance->current_key, instance->key_length);
                    store_value<uint32_t>(instance->saved_key + instance->key_length + 4,
                                          static_cast<uint32_t>(instance->record));
                    instance->dup_count = 1;
                    break;
                }
                if (instance->reads_ahead && (instance->flags & 1) == 0) read_ahead(instance);
                return deliver(s, instance, row);
            case kKeyEnd: {
                instance->mode = kModeNext;
                instance->ended = true;
                if (instance->dup_count != 0) {
                    instance->dup_count = 0;
                    std::memcpy(instance->current_key, instance->saved_key, instance->key_length);
                    instance->record =
                        static_cast<int32_t>(load_value<uint32_t>(instance->saved_key + instance->key_length + 4));
                    const ResultCode code = lock_record(instance);
                    if (code == kWaitAndRetry) instance->ended = false;
                    if (code != 0) return code;
                    return move_it(s, row);
                }
                return kEndOfData;
            }
            case kKeyJumpList:
                instance->mode = kModeNotBelow;
                break;
            case kKeyJumpPast:
                instance->mode = kModeAbove;
                break;
            default:
                instance->mode = kModeNext;
                break;
        }
        if (slice_used_up()) return kSliceUsedUp;
    }
}

}  // namespace

uint64_t index_positioned_reads() {
    return g_positioned_reads;
}

void reset_search_state(IndexItem* items) {
    for (IndexItem* i = items; i != nullptr; i = i->next) {
        i->flags |= kItemFirstTest;
        i->list_position = 0;
        i->misses = 0;
    }
}

int16_t evaluate_index_item(IndexInstance* instance) {
    for (IndexItem* item = instance->items; item != nullptr; item = item->next) {
        const int16_t r = evaluate_one(instance, item);
        if (r != kKeyAccept) {
            instance->last_result = r;
            return r;
        }
    }
    instance->last_result = kKeyAccept;
    return kKeyAccept;
}

void open_index_instance(IndexInstance* instance) {
    IsamTable* table = table_of(instance);
    instance->table_saved = table->position;
    table->position = instance->own;
    instance->open = true;
}

void close_index_instance(IndexInstance* instance) {
    IsamTable* table = table_of(instance);
    instance->own = table->position;
    table->position = instance->table_saved;
    instance->open = false;
}

ResultCode move_it(Selection* s, uint8_t* row) {
    IndexInstance* instance = index_instance(s);
    const ResultDescription* d = s->description;
    instance->current_key[instance->key_length] = 0;
    uint16_t k = 0;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        if (c.relation == kComputedRelation) {
            if (c.column == kDuplicateCountColumn) {
                row[c.indicator_offset] = 0;
                store_value<int32_t>(row + c.value_offset, 1);
            } else if (c.column == kRecordIdColumnBase + static_cast<int16_t>(s->relation_id)) {
                row[c.indicator_offset] = 0;
                store_value<int32_t>(row + c.value_offset, instance->record);
            }
            continue;
        }
        if (instance->words != nullptr) {
            row[c.indicator_offset] = 1;  // a word index holds words, not the column's value
        } else {
            move_row(&c, 1, instance->current_key, row);
        }
        const uint8_t indicator = row[c.indicator_offset];
        if (indicator != 0) {
            std::memset(row + c.value_offset, indicator, type_length(c.type));
        } else if (type_code(c.type) == kTypeChar && k < instance->key_count) {
            // A key's text ends at its first zero byte; a stored CHAR holds its
            // trailing blanks as zero bytes, so the rest of the field is zeroed (as in
            // the record: blanks here would make the value differ from the record's
            // in comparisons and joins).
            uint8_t* text = row + c.value_offset;
            const uint32_t n = type_length(c.type);
            uint32_t end = 0;
            while (end < n && text[end] != 0) ++end;
            std::memset(text + end, 0, n - end);
        }
        ++k;
    }
    s->record_id = static_cast<uint32_t>(instance->record);
    ++instance->delivered;
    ++s->rows;
    return 0;
}

ResultCode ind_restrict_row(Selection* s, uint8_t* row) {
    IndexInstance* instance = index_instance(s);
    if (instance == nullptr) return kServerNotImplemented;
    if (slice_used_up()) return kSliceUsedUp;
    WordResultSet* set = instance->words;
    if (set != nullptr && (instance->start_mode == kModeWords || set->complete != 0)) return bitset_fetch_row(s, row);
    if (instance->ended) return kEndOfData;
    if ((instance->flags & 1) != 0 && instance->delivered >= 1 && instance->redeliver == 0) return kEndOfData;
    open_index_instance(instance);
    const ResultCode code = read_loop(s, instance, row);
    close_index_instance(instance);
    if (code != kEndOfData || set == nullptr) return code;
    // The keys are read: the set is complete, its records are delivered at once.
    set->complete = 1;
    set->current_cluster = 0;
    set->current_bit = -1;
    return bitset_fetch_row(s, row);
}

ResultCode bitset_fetch_row(Selection* s, uint8_t* row) {
    IndexInstance* instance = index_instance(s);
    WordResultSet* set = instance->words;
    if (instance->redeliver != 0) {
        instance->redeliver = 0;
        return move_it(s, row);
    }
    if (set->complete == 0) {
        // Read mode 5: the whole search into the set.
        open_index_instance(instance);
        const ResultCode code = IsFindText(set, table_of(instance), instance->index, instance->search_key);
        close_index_instance(instance);
        if (code != 0 && code != kEndOfData) return code;
        set->complete = 1;
        set->current_cluster = 0;
        set->current_bit = -1;
    }
    while (set->current_cluster < set->cluster_count) {
        const int32_t cluster = set->current_cluster;
        const WordResultSlot& slot = set->slots[cluster];
        const int32_t first = cluster * kSetClusterRecords;
        int32_t record = -1;
        if (slot.whole != 0) {
            if (set->current_bit < 0) record = first;  // a whole cluster: its first record
        } else if (slot.bitmap == 0) {
            if (slot.single >= 0 && set->current_bit < 0) record = slot.single;
        } else {
            for (int32_t bit = set->current_bit + 1; bit < kSetClusterRecords && record < 0; ++bit)
                if (bitmap_set_holds(set, first + bit)) record = first + bit;
        }
        if (record < 0) {
            ++set->current_cluster;
            set->current_bit = -1;
            continue;
        }
        set->current_bit = record - first;
        instance->record = record;
        const ResultCode code = lock_record(instance);
        if (code != 0) return code;
        return move_it(s, row);
    }
    return kEndOfData;
}

ResultCode free_index_instance(Selection* s) {
    IndexInstance* instance = index_instance(s);
    if (instance == nullptr) return 0;
    if (instance->words != nullptr) free_bitmap_set(instance->words);
    keep_index_position(instance, &instance->own);
    s->state = nullptr;
    return 0;
}

ResultCode rewind_index_rel(Selection* s) {
    IndexInstance* instance = index_instance(s);
    if (instance == nullptr) return kServerNotImplemented;
    s->rows = 0;
    instance->delivered = 0;
    instance->ended = false;
    instance->redeliver = 0;
    instance->dup_count = 0;
    instance->mode = instance->start_mode;
    std::memcpy(instance->search_key, instance->start_key, instance->key_length);
    reset_search_state(instance->items);
    if (WordResultSet* set = instance->words) {
        const uint8_t* text = set->text;
        const TypeWord type = set->text_type;
        const int combine_and = set->combine_and;
        free_bitmap_set(set);
        if (new_bitmap_set(set, table_of(instance), combine_and) != 0) return kServerNoMemory;
        set->text = text;
        set->text_type = type;
    }
    return 0;
}

// ---- Record_Access -------------------------------------------------------------------

ResultCode record_join_row(Selection* access, uint8_t* destination) {
    Selection* child = access->first;
    QueryObject* object = access->object;
    if (child == nullptr || object == nullptr) return kServerNotImplemented;
    auto* table = static_cast<IsamTable*>(object->table);
    if (table == nullptr) return kVirtualTableOperation;
    if (access->state == nullptr) {
        access->state = proc_alloc(child->output_row_length + 8);
        if (access->state == nullptr) return kServerNoMemory;
    }
    if (access->stored_compression != 0 && access->compression_buffer == nullptr) {
        const ResultCode code = cbuf_malloc(access);
        if (code != 0) return code;
    }
    auto* child_row = static_cast<uint8_t*>(access->state);
    if (child->kind == kSelIndex && child->state != nullptr) index_instance(child)->reads_ahead = true;
    const ResultColumn* id = find_res_column(child->description, kComputedRelation,
                                             static_cast<int16_t>(kRecordIdColumnBase + access->relation_id));
    for (;;) {
        ResultCode code = fetch_selection(child, child_row);
        if (code != 0) return code;
        const uint32_t record = id != nullptr ? load_value<uint32_t>(child_row + id->value_offset) : child->record_id;
        uint8_t* buffer = access->stored_compression != 0 ? access->compression_buffer : access->row_buffer;
        const uint32_t size = access->stored_compression != 0 ? access->compression_size : object->row_length;
        uint32_t length = 0;
        if (record_in_set(object->skipped, static_cast<int32_t>(record))) continue;
        code = BLK_read(table->data_file, record, size, buffer, &length, blkfmt::kItemData);
        if (code != 0) return code;
        access->record_id = record;
        code = access->row_transform(access, buffer, length, destination);
        if (code == 0) {
            ++access->rows;
            return 0;
        }
        if (code == kSkipRow) continue;
        if (code == kDecompressedRowTooLarge || code == kRecordInconsistent)
            rm_set_error(table->data_file->set_id, code, 0, static_cast<int64_t>(item_offset(table->data_file, record)),
                         length);
        return code;
    }
}

// ---- Base_Count_Lookup ---------------------------------------------------------------

namespace {

// The rows a virtual table's scan produces from its start.
ResultCode count_virtual_rows(VirtualTableScan* scan, int32_t* count) {
    *count = 0;
    if (scan == nullptr || scan->state == nullptr || scan->produce == nullptr) return kVirtualTableOperation;
    ResultCode code = scan->rewind != nullptr ? scan->rewind(scan) : 0;
    while (code == 0) {
        code = scan->produce(scan);
        if (code == 0 && *count < INT32_MAX) ++*count;
    }
    return code == kEndOfData ? 0 : code;
}

}  // namespace

ResultCode count_base_row(Selection* s, uint8_t* destination) {
    QueryObject* object = s->object;
    auto* table = object != nullptr ? static_cast<IsamTable*>(object->table) : nullptr;
    if (table == nullptr && s->virtual_scan == nullptr) return kVirtualTableOperation;
    if (s->rows >= 1) return kEndOfData;
    int32_t rows = 0;
    const ResultCode code =
        table != nullptr ? DTroot(table->data_file) : count_virtual_rows(s->virtual_scan, &rows);
    if (code != 0) return code;
    if (table != nullptr) rows = static_cast<int32_t>(table->data_file->items);
    uint32_t value = 0;
    uint32_t indicator = 4;
    size_t length = 8;
    const ResultDescription* d = s->description;
    if (d != nullptr && d->column_count >= 1) {
        value = d->columns[0].value_offset;
        indicator = d->columns[0].indicator_offset;
        length = d->row_length;
    }
    std::memset(destination, 0, length);
    store_value<int32_t>(destination + value, rows);
    destination[indicator] = 0;
    ++s->rows;
    return 0;
}

}  // namespace qx

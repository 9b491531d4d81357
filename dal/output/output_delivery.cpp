/*
 * Turns the first item of the output queue into a value a reader can take, and steps through the
 * queue value by value. cl_get_item finds the current value by the item's kind, has convert_output
 * apply the print control and stores the outcome in the item; cl_next_item discards that and moves
 * on. send_output repeats this pair for the callback, and cl_wait_for_item runs the process until
 * there is something to read. output_ready must come before cl_get_item, because it fetches the
 * first value of a list item.
 */
#include "dal/output/output_delivery.h"

#include <cstring>

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/output/direct_output.h"
#include "dal/output/item_block_layout.h"
#include "dal/output/print_controls.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/scheduler/time_slices.h"
#include "dal/services/client_services.h"
#include "dal/services/server_answer.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/function_bridge.h"
#include "dal/vm/value_stack.h"
#include "values/blob_reference.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);
constexpr uint8_t kSettingTrimNuls = 0x02;  // setting 3
constexpr int32_t kBudgetPerWaitUnit = 10;
constexpr uint32_t kPollBudget = 100;

bool is_text_code(uint32_t code) {
    return code == kTypeObjname || code == kTypeCstring || code == kTypeChar || code == kTypeVarchar;
}

bool is_blob_code(uint32_t code) {
    return code == kTypeLongbin || code == kTypeLongchar;
}

// The current value of a row or cursor item: its column of the row.
void column_value(OutputItem* item, const uint8_t* row, TypeWord* type, bool* is_null,
                  const uint8_t** data, uint16_t* flags) {
    const ColumnDescriptor& column = item->descriptors[item->column];
    *type = column.type;
    *is_null = row[column.null_offset] != 0;
    *data = row + column.value_offset;
    // Added to the caller's flags: with 3 columns, column 2 is the last and ends the line.
    if (item->column + 1 >= item->columns) *flags |= kOutputEndOfLine;
}

// The current entry of an item block: its layout was checked when it was queued.
bool entry_value(OutputItem* item, TypeWord* type, bool* is_null, const uint8_t** data,
                 uint16_t* flags) {
    const uint8_t* entry = item->block + item->entry_offset;
    const uint16_t length = answer_u16(entry + 6, item->swapped);
    *flags = answer_u16(entry + 2, item->swapped);
    *is_null = (*flags & kOutputNull) != 0;
    *type = cl1_to_internal_type(entry[0], length, entry[1]);
    if (*type == 0) {
        i_error(kIllegalTypeInCalculation);
        return false;
    }
    // For VARCHAR and VARBIN the data starts at the length word, which value_length reads and
    // steps over; other types start at the value itself.
    const uint32_t code = type_code(*type);
    *data = code == kTypeVarchar || code == kTypeVarbin ? entry + 6 : entry + 8;
    return true;
}

// The value's length as a reader sees it (for long values the blob length).
uint32_t value_length(const OutputItem* item, TypeWord type, const uint8_t** data) {
    const uint32_t code = type_code(type);
    switch (code) {
        case kTypeUnicode: {
            // A value of type length 10 holds up to 5 units; if the third is zero, the length is 4
            // bytes.
            const uint32_t capacity = type_length(type) / 2;
            uint32_t n = 0;
            while (n < capacity && load_value<uint16_t>(*data + 2 * n) != 0) ++n;
            return 2 * n;
        }
        case kTypeVarbin:
        case kTypeVarchar: {
            const uint32_t n = load_value<uint16_t>(*data);
            *data += 2;
            return n;
        }
        case kTypeObjname:
        case kTypeCstring:
            return static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(*data), type_length(type)));
        case kTypeLongbin:
        case kTypeLongchar:
            // The reference is patched in place before a reader sees it; a database_id of 0 leaves
            // its bytes alone.
            if (item->database_id != 0)
                store_be32(const_cast<uint8_t*>(*data) + blob_ref::kReserved, item->database_id);
            return load_be32(*data + blob_ref::kLength);
        default:
            return type_length(type);
    }
}

}  // namespace

// Converts once per value: a second call finds item->converted set and just describes that literal
// again. When no conversion is needed it returns 1 with the three outputs untouched.
int convert_output(OutputItem* item, int32_t cl1_type, TypeWord* type, bool* is_null,
                   const uint8_t** data) {
    DalProcess* p = current.process;
    if (item->converted == nullptr) {
        const PrintControl& control =
            p->print_controls[cl1_type > 0 && cl1_type < kPrintControls ? cl1_type : 0];
        Literal* result = nullptr;
        // Tested before the VARCHAR shortcut, so a NULL VARCHAR is also replaced by the kNullText
        // literal.
        if (control.kind == kPrintText && *is_null) {
            result = new_varchar_literal(kNullText, -1);
        } else if (control.kind == kPrintText && type_code(*type) == kTypeVarchar) {
            return 1;
        } else {
            Literal* value = item->kind == kItemValues ? item->current_value
                                                       : new_basic_literal(*type, *is_null ? nullptr : *data);
            if (value == nullptr) return 0;
            if (control.kind == kPrintProcedure) {
                if (control.procedure == nullptr) {
                    free_literal(value);
                    i_error(kNoOutputConversion);
                    return 0;
                }
                result = execute_conversion(control.procedure, nullptr, value);
            } else if (control.kind == kPrintConvert || control.kind == kPrintText) {
                cc = p->formats;
                result = convert_literal(control.kind == kPrintText ? kOpenVarchar : control.target, value);
            } else {
                free_literal(value);
                return 1;
            }
        }
        if (result == nullptr) return 0;
        // This count is the item's own; cl_next_item or free_output_item gives it back.
        count_literal(result);
        item->converted = result;
    }
    *type = item->converted->type;
    *is_null = literal_is_null(item->converted);
    *data = literal_value(item->converted);
    return 1;
}

OutputItem* cl_get_item(DalProcess* p) {
    OutputItem* item = p->output_first;
    if (item == nullptr) {
        i_error(kNoOutputItem);
        return nullptr;
    }
    // Repeated reads get the same preparation, which keeps the length and part of a half-read long
    // value.
    if (item->prepared) return item;
    TypeWord type = 0;
    bool is_null = false;
    const uint8_t* data = nullptr;
    uint16_t flags = 0;
    switch (item->kind) {
        case kItemRow:
            column_value(item, item->row, &type, &is_null, &data, &flags);
            if (item->word_a & kRowMarked) flags |= kOutputFormatted;
            break;
        case kItemCursor: {
            const uint8_t* row = nullptr;
            const int16_t code = cursor_row_data(item->cursor, &row);
            if (code != kOk) {
                i_error(code);
                return nullptr;
            }
            column_value(item, row, &type, &is_null, &data, &flags);
            break;
        }
        case kItemBlock:
            if (!entry_value(item, &type, &is_null, &data, &flags)) return nullptr;
            break;
        default: {
            // output_ready puts the first list value here; without that call a fresh list item
            // ends in kNoOutputItem.
            Literal* value = item->current_value;
            if (value == nullptr) {
                i_error(kNoOutputItem);
                return nullptr;
            }
            type = value->type;
            is_null = literal_is_null(value);
            data = literal_value(value);
            flags = static_cast<uint16_t>(item->word_a);
            // The current value has already left the list, so an empty list means it is the last:
            // of three values, the third gets the flag.
            if (list_size(item->values) == 0) flags |= kOutputEndOfLine;
            break;
        }
    }
    int32_t cl1 = internal_to_cl1_type(type);
    // An output type outside the table falls back to entry 0, which set_printctl refuses to
    // change.
    const PrintControl& control = p->print_controls[cl1 > 0 && cl1 < kPrintControls ? cl1 : 0];
    if (control.kind != kPrintAsIs) {
        if (!convert_output(item, cl1, &type, &is_null, &data)) {
            if (p->state != kProcessRunning) abort_process();
            return nullptr;
        }
        cl1 = internal_to_cl1_type(type);
    }
    item->type = type;
    item->cl1_type = cl1;
    item->part = 0;
    item->text_flag = 0;
    if (is_null) {
        item->flags = static_cast<uint16_t>(flags | kOutputNull);
        item->length = 0;
        item->data = nullptr;
    } else {
        item->flags = flags;
        // Runs before data is stored in the item, because it moves data past the length word of a
        // VARCHAR or VARBIN.
        item->length = value_length(item, type, &data);
        item->data = data;
        if (is_text_code(type_code(type))) {
            // Just the trailing NULs go: a CHAR of 5 holding ab and three NULs gets length 2,
            // while a NUL between characters stays.
            if (p->settings.setting3 & kSettingTrimNuls)
                while (item->length > 0 && data[item->length - 1] == '\0') --item->length;
            item->text_flag = 1;
        }
    }
    item->prepared = 1;
    return item;
}

void cl_next_item(DalProcess* p, int discard) {
    OutputItem* item = p->output_first;
    if (item == nullptr) return;
    if (item->prepared && is_blob_code(type_code(item->type)) && item->part > 0) {
        const auto part = static_cast<uint32_t>(item->part);
        // With 100000 bytes left and a last read of 65535, 34465 remain and the value stays
        // current. The subtraction is capped, so the unsigned length stops at 0.
        item->length -= part <= item->length ? part : item->length;
        item->part = 0;
        if (item->length > 0 && !discard) return;
    }
    // Must be released before moving on: convert_output would otherwise return this literal for
    // the next value.
    remove_referenced_literal(&item->converted);
    item->prepared = 0;
    switch (item->kind) {
        case kItemRow:
            // Past the last column drop_output frees the item, so it must not be touched
            // afterwards.
            if (++item->column >= item->columns) drop_output();
            return;
        case kItemCursor:
            if (++item->column < item->columns) return;
            item->column = 0;
            // A missing page keeps the item until it arrives; the end drops it.
            if (rp_next_row(item->cursor) == kEndOfData) drop_output();
            return;
        case kItemBlock: {
            const uint8_t* entry = item->block + item->entry_offset;
            const uint32_t length = answer_u16(entry + 6, item->swapped);
            item->entry_offset += entry_stride(length);
            if (++item->entry >= item->entries) drop_output();
            return;
        }
        default:
            remove_referenced_literal(&item->current_value);
            item->current_value = static_cast<Literal*>(front_list_node(item->values));
            if (item->current_value == nullptr) drop_output();
            return;
    }
}

int send_output() {
    DalProcess* p = current.process;
    // A long value that does not fit the buffer stays current after cl_next_item, so the next
    // round passes its next part. A cursor still waiting for a page also ends the loop, and 1 is
    // returned with that item left in the queue.
    while (output_ready()) {
        OutputItem* item = cl_get_item(p);
        if (item == nullptr) return 0;
        uint8_t* buffer = output_buffer_for(p, kCallbackBufferLength + 1);
        if (buffer == nullptr) {
            i_error(kOutOfMemory);
            return 0;
        }
        uint32_t length = kCallbackBufferLength;
        uint16_t flags = 0;
        if (!chew_output_data(p, item, &flags, &length, buffer)) return 0;
        const int result = pass_value(p, item->cl1_type, length, static_cast<int32_t>(type_scale(item->type)),
                                      flags, buffer);
        if (result != 0) {
            // A positive result moves past the value before returning, so the next call does not
            // deliver it twice; a negative one leaves it current.
            yield_execution = 1;
            if (result < 0)
                i_error(result);
            else
                cl_next_item(p, 0);
            return 0;
        }
        cl_next_item(p, 0);
        if (p->result.error_flag) return 0;
    }
    return 1;
}

int16_t cl_wait_for_item(DalProcess* p, int32_t wait) {
    // output_ready and send_output work on current.process, so p takes its place here and the
    // saved context goes back before returning.
    const InterpreterContext saved = current;
    current.process = p;
    int16_t result = kNoOutputItem;
    bool ready = output_ready();
    if (!ready && p->state != kProcessIdle) {
        p->run_flags |= kRunStopOnOutput;
        uint32_t budget = kPollBudget;
        // Positive waits scale the budget, 3 giving 30; -1 gets kHourBudget with both flags
        // cleared; 0 and the other negative values poll with kPollBudget.
        if (wait > 0) {
            p->run_flags = static_cast<uint8_t>((p->run_flags & ~kRunStopWhileWaiting) | kRunToBlock);
            budget = static_cast<uint32_t>(wait) * kBudgetPerWaitUnit;
        } else if (wait == -1) {
            p->run_flags &= static_cast<uint8_t>(~(kRunStopWhileWaiting | kRunToBlock));
            budget = kHourBudget;
        } else {
            p->run_flags |= kRunStopWhileWaiting | kRunToBlock;
        }
        execute_process(budget);
        // Being idle is not enough to end the process: output that is still queued has to be read
        // first.
        if (p->state == kProcessIdle && !output_ready()) abort_process();
        ready = output_ready();
    }
    if (ready) {
        // With a callback the values go there and the result stays kNoOutputItem, even when some
        // were delivered.
        if (p->output_callback == nullptr) {
            result = kOk;
        } else {
            send_output();
            if (p->state == kProcessIdle && !output_ready()) abort_process();
        }
    }
    current = saved;
    return result;
}

}  // namespace qx::vm

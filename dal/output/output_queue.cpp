/*
 * Keeps the running process's output as a linked list of items and decides whether it has
 * something to deliver. literal_list_output turns literals into a counted list item; add_output
 * appends a finished item, charges its bytes to output_bytes, and may deliver at once or yield.
 * output_ready looks at the head and discards finished items, while drop_output unlinks the head,
 * gives its bytes back and frees what it owns. These queue operations act on current.process, so
 * the right process must be current.
 */
#include "dal/output/output_queue.h"

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/allocation.h"
#include "dal/output/output_delivery.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/services/client_services.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

constexpr size_t kListNodeBytes = 2 * sizeof(void*);

void release_counted(void* data) {
    auto* literal = static_cast<Literal*>(data);
    remove_referenced_literal(&literal);
}

// Rule 2: -12131 for an array, -12479 for an object; 0 when the list may be queued.
int16_t refused(const LiteralListNode* list) {
    // The whole list is checked before anything is queued, so one bad value in the middle refuses
    // all of it.
    for (; list != nullptr; list = list->next) {
        const Literal* value = list->literal;
        if (value == nullptr) continue;
        if (literal_is_array(value)) return kIllegalConversion;
        if (literal_is_object(value)) return kCursorOutput;
    }
    return 0;
}

size_t literal_bytes(const Literal* literal) {
    return kLiteralHeader + type_length(literal->type) + kListNodeBytes;
}

}  // namespace

// Releases what the kind owns and then the item itself. It does not touch the queue links, so a
// queued item has to be unlinked first, as drop_output does.
void free_output_item(OutputItem* item) {
    remove_referenced_literal(&item->converted);
    switch (item->kind) {
        case kItemRow:
            if (item->word_a & kRowOwnsDescriptors)
                free_memory(const_cast<ColumnDescriptor*>(item->descriptors));
            free_memory(item->row);
            break;
        case kItemCursor:
            if (item->cursor != nullptr) release_cursor(item->cursor);
            break;
        case kItemBlock:
            free_memory(item->block);
            break;
        case kItemValues:
            remove_referenced_literal(&item->current_value);
            free_list(item->values, release_counted);
            break;
        default:
            break;
    }
    free_memory(item);
}

OutputItem* new_output_item(uint16_t kind) {
    auto* item = static_cast<OutputItem*>(zallocate(sizeof(OutputItem)));
    if (item != nullptr) item->kind = kind;
    return item;
}

int literal_list_output(LiteralListNode* list, int16_t mode, int send) {
    if (list == nullptr) return 0;
    if (const int16_t code = refused(list)) {
        free_literal_list(list);
        i_error(code);
        return 0;
    }
    OutputItem* item = new_output_item(kItemValues);
    GenericList* values = item != nullptr ? create_list() : nullptr;
    bool made = values != nullptr;
    size_t bytes = 0;
    for (LiteralListNode* node = list; made && node != nullptr; node = node->next) {
        // Null literals are skipped; if the list holds nothing else, an empty item is queued.
        if (node->literal == nullptr) continue;
        made = add_list_node(values, node->literal) != 0;
        if (made) {
            // Counted once the node is in the list, so that free_list on failure gives back
            // exactly the counts taken.
            count_literal(node->literal);
            bytes += literal_bytes(node->literal);
        }
    }
    if (!made) {
        if (values != nullptr) free_list(values, release_counted);
        free_memory(item);
        free_literal_list(list);
        if (item != nullptr) i_error(kOutOfMemory);
        return 0;
    }
    // The nodes go; the values stay with the item's counts.
    for (LiteralListNode* node = list; node != nullptr; node = node->next) node->literal = nullptr;
    free_literal_list(list);
    item->word_a = mode;
    item->values = values;
    return add_output(item, bytes, send);
}

int add_output(OutputItem* item, size_t bytes, int send) {
    DalProcess* p = current.process;
    bytes += sizeof(OutputItem);
    // The first test keeps the subtraction from wrapping. With a bound of 1000 and 800 queued, an
    // item of 300 is refused, since 800 exceeds 700.
    if (bytes > kMaxQueuedOutput || p->output_bytes > kMaxQueuedOutput - bytes) {
        free_output_item(item);
        i_error(kOutOfMemory);
        return 0;
    }
    item->next = nullptr;
    item->prepared = 0;
    item->part = 0;
    item->counted = bytes;
    p->output_bytes += bytes;
    if (p->output_last != nullptr)
        p->output_last->next = item;
    else
        p->output_first = item;
    p->output_last = item;
    // Sending may deliver, drop and free the item just queued, so it must not be used from here
    // on.
    if (send && p->output_callback != nullptr) send_output();
    if (p->run_flags & kRunStopOnOutput) yield_process();
    return 1;
}

bool output_ready() {
    DalProcess* p = current.process;
    while (OutputItem* item = p->output_first) {
        switch (item->kind) {
            case kItemRow:
            case kItemBlock:
                return true;
            case kItemCursor: {
                const int state = cursor_output_state(item->cursor);
                if (state == kCursorRowReady) return true;
                // The cursor keeps its place at the head, so later items cannot overtake its
                // missing rows.
                if (state == kCursorAwaitsPage) return false;
                break;
            }
            default:
                // The first list value is fetched here, its count passing from the list to
                // current_value; cl_get_item does not fetch it.
                if (item->current_value == nullptr)
                    item->current_value = static_cast<Literal*>(front_list_node(item->values));
                if (item->current_value != nullptr) return true;
                break;
        }
        drop_output();
    }
    return false;
}

int16_t drop_output() {
    DalProcess* p = current.process;
    OutputItem* item = p->output_first;
    if (item != nullptr) {
        p->output_first = item->next;
        if (p->output_first == nullptr) p->output_last = nullptr;
        // Capped at what is counted, so the unsigned total cannot wrap below 0.
        p->output_bytes -= item->counted <= p->output_bytes ? item->counted : p->output_bytes;
        free_output_item(item);
        p->output_held = 0;
    }
    if (p->output_first == nullptr) return kNoOutputItem;
    // Makes the next cl_get_item prepare the new head afresh.
    p->output_first->prepared = 0;
    return kOk;
}

int16_t next_output() {
    return drop_output();
}

void drop_all_output() {
    while (current.process->output_first != nullptr) drop_output();
    current.process->output_bytes = 0;
}

}  // namespace qx::vm

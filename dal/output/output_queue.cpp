#include "dal/output/output_queue.h"

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/allocation.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

void release_counted(void* data) {
    auto* literal = static_cast<Literal*>(data);
    remove_referenced_literal(&literal);
}

void free_item(OutputItem* item) {
    remove_referenced_literal(&item->converted);
    if (item->kind == kItemValues) {
        remove_referenced_literal(&item->current_value);
        free_list(item->values, release_counted);
    }
    free_memory(item);
}

// Rule 2: -12131 for an array, -12479 for an object; 0 when the list may be queued.
int16_t refused(const LiteralListNode* list) {
    for (; list != nullptr; list = list->next) {
        const Literal* value = list->literal;
        if (value == nullptr) continue;
        if (literal_is_array(value)) return kIllegalConversion;
        if (literal_is_object(value)) return kCursorOutput;
    }
    return 0;
}

}  // namespace

int literal_list_output(LiteralListNode* list, int16_t mode, int send) {
    if (list == nullptr) return 0;
    if (const int16_t code = refused(list)) {
        free_literal_list(list);
        i_error(code);
        return 0;
    }
    auto* item = static_cast<OutputItem*>(zallocate(sizeof(OutputItem)));
    GenericList* values = item != nullptr ? create_list() : nullptr;
    bool made = values != nullptr;
    for (LiteralListNode* node = list; made && node != nullptr; node = node->next) {
        if (node->literal == nullptr) continue;
        made = add_list_node(values, node->literal) != 0;
        if (made) count_literal(node->literal);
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
    item->kind = kItemValues;
    item->word_a = mode;
    item->values = values;
    add_output(item, send);
    return 1;
}

void add_output(OutputItem* item, int) {
    DalProcess* p = current.process;
    item->next = nullptr;
    item->prepared = 0;
    item->part = 0;
    if (p->output_last != nullptr)
        p->output_last->next = item;
    else
        p->output_first = item;
    p->output_last = item;
    if (p->run_flags & kRunStopOnOutput) yield_process();
}

bool output_ready() {
    DalProcess* p = current.process;
    while (OutputItem* item = p->output_first) {
        if (item->kind != kItemValues) return true;
        if (item->current_value == nullptr)
            item->current_value = static_cast<Literal*>(front_list_node(item->values));
        if (item->current_value != nullptr) return true;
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
        free_item(item);
        p->output_held = 0;
    }
    if (p->output_first == nullptr) return kNoOutputItem;
    p->output_first->prepared = 0;
    return kOk;
}

int16_t next_output() {
    return drop_output();
}

void drop_all_output() {
    while (current.process->output_first != nullptr) drop_output();
}

}  // namespace qx::vm

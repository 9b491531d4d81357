/*
 * Holds the source text of a program as a chain of items and manages the program's life from
 * creation to release. New text goes to the last item, which is enlarged when it is full, while
 * items leave from the front. The chain is linked forwards only, so the program remembers the item
 * before the last; that lets an enlarged item be relinked at its new address without walking the
 * chain.
 */
#include "dal/program/program.h"

#include <algorithm>
#include <cstring>

#include "common/memory/small_objects.h"
#include "dal/api/api_trace_log.h"
#include "dal/process/dal_process.h"
#include "dal/compiler/instruction.h"
#include "dal/lexer/display_names.h"
#include "values/dal_services.h"

namespace qx {

namespace {

constexpr size_t kProcedureNameMax = 30;
constexpr uint64_t kMaxItemText = UINT32_MAX - 1;

SendItem* last_item(Program* program) {
    // last_but_one is null while the chain has no item or just one; first_item is then the answer,
    // null for an empty chain.
    if (program->last_but_one != nullptr) return program->last_but_one->next;
    return program->first_item;
}

void no_memory(int16_t* error) {
    if (error != nullptr) *error = static_cast<int16_t>(kOutOfMemory);
}

}  // namespace

SendItem* create_item(uint32_t size, int16_t* error) {
    // Header, text and terminator share one block; the extra byte is not counted in the capacity.
    auto* item = static_cast<SendItem*>(alloc_memory(sizeof(SendItem) + size_t{size} + 1));
    if (item == nullptr) {
        no_memory(error);
        return nullptr;
    }
    item->next = nullptr;
    item->literal = nullptr;
    item->length = 0;
    item->capacity = size;
    item_text(item)[0] = '\0';
    return item;
}

SendItem* new_program_item(Program* program, uint32_t size, int16_t* error) {
    SendItem* item = create_item(size, error);
    if (item == nullptr) return nullptr;
    SendItem* last = last_item(program);
    if (last == nullptr) {
        program->first_item = item;
    } else {
        last->next = item;
        // The old last item now comes before the last. For the very first item the field stays
        // null.
        program->last_but_one = last;
    }
    return item;
}

// The item may move, so pointers to the last item taken before the call must be replaced by the
// result.
SendItem* grow_item(Program* program, uint32_t size, int16_t* error) {
    SendItem* last = last_item(program);
    if (last == nullptr) return new_program_item(program, size, error);
    // Added in 64 bits, so the sum cannot wrap before it is compared with the limit.
    const uint64_t needed = uint64_t{last->length} + size;
    if (needed <= last->capacity) return last;
    if (needed > kMaxItemText) {
        no_memory(error);
        return nullptr;
    }
    // At least doubling saves repeated moves: with length 90 and capacity 100, 20 more characters
    // need 110 and get 200.
    const uint64_t capacity =
        std::min(std::max(needed, uint64_t{last->capacity} * 2), kMaxItemText);
    auto* grown = static_cast<SendItem*>(
        realloc_memory(last, sizeof(SendItem) + static_cast<size_t>(capacity) + 1));
    if (grown == nullptr) {
        no_memory(error);
        return nullptr;
    }
    grown->capacity = static_cast<uint32_t>(capacity);
    if (program->last_but_one != nullptr)
        program->last_but_one->next = grown;
    else
        program->first_item = grown;
    // A lexer reading the moved item follows it.
    if (program->lexer.item == last) {
        if (program->lexer.position != nullptr)
            program->lexer.position =
                item_text(grown) + (program->lexer.position - item_text(last));
        program->lexer.item = grown;
    }
    return grown;
}

void free_item(SendItem* item) {
    if (item == nullptr) return;
    remove_referenced_literal(&item->literal);
    free_memory(item);
}

void free_first_item(Program* program) {
    SendItem* first = program->first_item;
    if (first == nullptr) return;
    program->first_item = first->next;
    // If the chain had two items, the one left has none before it.
    if (program->last_but_one == first) program->last_but_one = nullptr;
    free_item(first);
}

void free_send_items(Program* program) {
    while (program->first_item != nullptr) free_first_item(program);
}

int16_t send_text(DalProcess* process, Program* program, const char* text, int32_t length, int log) {
    if (text == nullptr || length == 0) return 0;
    // A negative length means a terminated text that is measured here; a null or empty text is a
    // success that appends nothing.
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (n == 0) return 0;
    int16_t error = 0;
    if (n > kMaxItemText) return static_cast<int16_t>(kOutOfMemory);
    SendItem* item = grow_item(program, static_cast<uint32_t>(n), &error);
    if (item == nullptr) return error;
    std::memcpy(item_text(item) + item->length, text, n);
    item->length += static_cast<uint32_t>(n);
    item_text(item)[item->length] = '\0';
    // Reached only after the text has been appended, so a text that failed for lack of memory is
    // not logged.
    if (log && process != nullptr && process->api_log != nullptr) api::log_send_text(text, static_cast<int32_t>(n), 0);
    return 0;
}

Program* create_program(const char* text, int32_t length, int report) {
    // Zeroed memory serves as the empty program: no items and no last_but_one, as last_item
    // expects.
    auto* program = static_cast<Program*>(calloc_memory(1, sizeof(Program)));
    if (program == nullptr) {
        if (report) i_error(kOutOfMemory);
        return nullptr;
    }
    string_to_name(text != nullptr ? text : "", length, 0, program->name, sizeof program->name);
    return program;
}

Program* create_procedure(const char* name) {
    char text[kProcedureNameMax + 3];
    // A 40-character name keeps its first 30; with "()" and the terminator that fills the 33 bytes
    // exactly.
    const size_t n = std::min(std::strlen(name), kProcedureNameMax);
    std::memcpy(text, name, n);
    std::memcpy(text + n, "()", 3);
    return create_program(text, -1, 1);
}

void free_program(Program* program) {
    if (program == nullptr) return;
    free_program_commands(program);
    free_send_items(program);
    for (LexicalUnit& unit : program->look_ahead) free_unit(&unit);
    free_memory(program);
}

}  // namespace qx

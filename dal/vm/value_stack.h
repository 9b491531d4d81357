// The value stack of the running process (current.process).
//
// Invariants:
// 1. Every entry holds one reference on its literal, or is null (a value that could
//    not be produced). A push adds the reference; a pop hands it to the taker, who
//    frees a literal left with count 0 once it has used it.
// 2. Entries 0-39 live inside the process record; the overflow array exists exactly
//    while the stack holds more than 40 entries, and grows by 32 entries at a time.
// 3. A failed operation leaves the stack as it was (pop_literal_list releases what it
//    could not list).
// 4. Value i of the current frame is entry frame base + i; entries below the base
//    belong to callers.
//
// The inline forms fast_push and fast_pop are what the opcode handlers use; they
// take the general path whenever the overflow array is involved, so both agree.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "dal/process/dal_process.h"

namespace qx::vm {

int push_value_stack(Literal* literal);  // 1, or 0 after -10112 (literal released)
Literal* pop_value_stack();
Literal* get_top_value(uint32_t n);  // 1 = top; null beyond the count
void set_top_value(uint32_t n, Literal* literal);
void free_stack_top(uint32_t n);
void free_stack_frame(uint32_t n);  // cut to frame base + n
void empty_value_stack();
// Cuts the stack to the given height (nothing when it is not higher).
void cut_value_stack(uint32_t height);
LiteralListNode* pop_literal_list(uint32_t n);
int push_literal_list(LiteralListNode* list);  // consumes the list; 0 after -10112
Literal* get_local_value(uint32_t i, int peek);
void put_local_value(uint32_t i, Literal* literal);
uint32_t local_address(uint32_t n);
TypeWord get_top_type();

inline void count_literal(Literal* literal) {
    if (literal != nullptr) literal->count_word += 1;
}
// Drops a reference without freeing (the reference passes to the caller).
inline void uncount_literal(Literal* literal) {
    if (literal != nullptr) literal->count_word -= 1;
}

inline void fast_push(DalProcess* p, Literal* literal) {
    const uint32_t n = p->stack.count;
    if (n < kInlineValues) {
        count_literal(literal);
        p->stack.inline_values[n] = literal;
        p->stack.count = n + 1;
        return;
    }
    push_value_stack(literal);
}

inline Literal* fast_pop(DalProcess* p) {
    const uint32_t n = p->stack.count;
    if (n - 1 < kInlineValues) {
        Literal* literal = p->stack.inline_values[n - 1];
        p->stack.count = n - 1;
        uncount_literal(literal);
        return literal;
    }
    return pop_value_stack();
}

}  // namespace qx::vm

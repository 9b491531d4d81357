#include "dal/vm/value_stack.h"

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/vm/call_frames.h"

namespace qx::vm {

namespace {

Literal** entry(DalProcess* p, uint32_t i) {
    return i < kInlineValues ? &p->stack.inline_values[i] : &p->stack.overflow[i - kInlineValues];
}

// Takes the top entry off (invariant 2 for the overflow array); its literal keeps the
// stack's reference.
Literal* take_top(DalProcess* p) {
    const uint32_t top = p->stack.count - 1;
    Literal* literal = *entry(p, top);
    p->stack.count = top;
    if (top == kInlineValues) {
        free_memory(p->stack.overflow);
        p->stack.overflow = nullptr;
        p->stack.overflow_capacity = 0;
    }
    return literal;
}

}  // namespace

int push_value_stack(Literal* literal) {
    DalProcess* p = current.process;
    const uint32_t n = p->stack.count;
    if (n >= kInlineValues) {
        const uint32_t index = n - kInlineValues;
        if (index >= p->stack.overflow_capacity) {
            const uint32_t capacity = p->stack.overflow_capacity + kOverflowStep;
            void* grown = capacity > p->stack.overflow_capacity
                              ? realloc_memory(p->stack.overflow, size_t{capacity} * sizeof(Literal*))
                              : nullptr;
            if (grown == nullptr) {
                i_error(kOutOfMemory);
                free_literal(literal);
                return 0;
            }
            p->stack.overflow = static_cast<Literal**>(grown);
            p->stack.overflow_capacity = capacity;
        }
    }
    count_literal(literal);
    *entry(p, n) = literal;
    p->stack.count = n + 1;
    return 1;
}

Literal* pop_value_stack() {
    DalProcess* p = current.process;
    if (p->stack.count == 0) return nullptr;
    Literal* literal = take_top(p);
    uncount_literal(literal);
    return literal;
}

Literal* get_top_value(uint32_t n) {
    DalProcess* p = current.process;
    if (n == 0 || n > p->stack.count) return nullptr;
    return *entry(p, p->stack.count - n);
}

void set_top_value(uint32_t n, Literal* literal) {
    DalProcess* p = current.process;
    if (n == 0 || n > p->stack.count) {
        free_literal(literal);
        return;
    }
    Literal** slot = entry(p, p->stack.count - n);
    count_literal(literal);
    Literal* old = *slot;
    *slot = literal;
    remove_referenced_literal(&old);
}

void cut_value_stack(uint32_t height) {
    DalProcess* p = current.process;
    while (p->stack.count > height) {
        Literal* literal = take_top(p);
        remove_referenced_literal(&literal);
    }
}

void free_stack_top(uint32_t n) {
    const uint32_t count = current.process->stack.count;
    cut_value_stack(n < count ? count - n : 0);
}

void free_stack_frame(uint32_t n) {
    cut_value_stack(static_cast<uint32_t>(frame_base()) + n);
}

void empty_value_stack() {
    cut_value_stack(0);
}

LiteralListNode* pop_literal_list(uint32_t n) {
    DalProcess* p = current.process;
    if (n > p->stack.count) n = p->stack.count;
    const uint32_t first = p->stack.count - n;
    LiteralListNode* head = nullptr;
    LiteralListNode* last = nullptr;
    for (uint32_t i = first; i < p->stack.count; ++i) {
        // The entries keep their references until every node exists, so a failed
        // append (which frees only a literal nobody counts) leaves them intact.
        last = append_literal_list(last, *entry(p, i));
        if (last == nullptr) {
            free_literal_list(head);
            free_stack_top(n);
            i_error(kOutOfMemory);
            return nullptr;
        }
        if (head == nullptr) head = last;
    }
    for (uint32_t i = 0; i < n; ++i) uncount_literal(take_top(p));
    return head;
}

int push_literal_list(LiteralListNode* list) {
    while (list != nullptr) {
        Literal* literal = get_literal_list(&list);
        if (!push_value_stack(literal)) {
            free_literal_list(list);
            return 0;
        }
    }
    return 1;
}

Literal* get_local_value(uint32_t i, int peek) {
    DalProcess* p = current.process;
    const uint32_t at = static_cast<uint32_t>(frame_base()) + i;
    if (at >= p->stack.count) return nullptr;
    Literal** slot = entry(p, at);
    Literal* literal = *slot;
    if (!peek) {
        *slot = nullptr;
        uncount_literal(literal);
    }
    return literal;
}

void put_local_value(uint32_t i, Literal* literal) {
    DalProcess* p = current.process;
    const uint32_t at = static_cast<uint32_t>(frame_base()) + i;
    if (at >= p->stack.count) {
        free_literal(literal);
        return;
    }
    Literal** slot = entry(p, at);
    count_literal(literal);
    Literal* old = *slot;
    *slot = literal;
    remove_referenced_literal(&old);
}

uint32_t local_address(uint32_t n) {
    const DalProcess* p = current.process;
    const int64_t address = int64_t{p->stack.count} - (int64_t{frame_base()} + n);
    return p->stack.count == 0 || address < 0 ? 0 : static_cast<uint32_t>(address);
}

TypeWord get_top_type() {
    const Literal* top = get_top_value(1);
    return top != nullptr ? top->type : 0;
}

}  // namespace qx::vm

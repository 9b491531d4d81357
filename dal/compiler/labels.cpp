// Labels and GOTO, and the BREAK and CONTINUE stacks.
//
// Both label lists are hashed by name (case ignored, as objname_cmp compares), so a
// program with many labels still compiles in linear time; the definition order is
// kept for resolving, so the first unresolved reference reported is the first label's.
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/compiler/framework.h"

namespace qx::compiler {

namespace {

// Size of the table at the first insertion. get_label doubles it once the labels equal the
// buckets, so the 17th label makes it 32 and the average chain never exceeds one label.
constexpr uint32_t kFirstBuckets = 16;

LabelList& list_of(int context) {
    return is_local_context(context) ? cs.local_labels : cs.global_labels;
}

// Builds the new table from the definition list and only then frees the old one. When memory runs
// out it returns false and leaves the list and its old table unchanged.
bool grow(LabelList& list) {
    const uint32_t count = list.bucket_count == 0 ? kFirstBuckets : list.bucket_count * 2;
    auto** buckets = static_cast<Label**>(calloc_memory(count, sizeof(Label*)));
    if (buckets == nullptr) return false;
    for (Label* label = list.first; label != nullptr; label = label->next) {
        // The bucket depends on the table size, so the chains are rebuilt: hash 20 sits in bucket
        // 4 of 16 but in bucket 20 of 32.
        Label*& head = buckets[label->hash % count];
        label->chain = head;
        head = label;
    }
    free_memory(list.buckets);
    list.buckets = buckets;
    list.bucket_count = count;
    return true;
}

Label* find_label(LabelList& list, const char* name, uint32_t h) {
    // An empty list has no table yet, and the modulo below would divide by zero.
    if (list.bucket_count == 0) return nullptr;
    for (Label* label = list.buckets[h % list.bucket_count]; label != nullptr;
         label = label->chain)
        if (label->hash == h && objname_cmp(label->name, name) == 0) return label;
    return nullptr;
}

// The label of that name, created when absent; null after -10112.
Label* get_label(LabelList& list, const char* name) {
    const uint32_t h = hash(name);
    if (Label* label = find_label(list, name, h)) return label;
    if (list.count >= list.bucket_count && !grow(list)) {
        report(kOutOfMemory);
        return nullptr;
    }
    // Zeroed memory means no target yet, which is how add_label and resolve_labels tell a label
    // that was only mentioned from one that was defined.
    auto* label = static_cast<Label*>(calloc_memory(1, sizeof(Label)));
    if (label == nullptr) {
        report(kOutOfMemory);
        return nullptr;
    }
    label->hash = h;
    objname_cpy(label->name, name);
    Label*& head = list.buckets[h % list.bucket_count];
    label->chain = head;
    head = label;
    if (list.last != nullptr)
        list.last->next = label;
    else
        list.first = label;
    list.last = label;
    ++list.count;
    return label;
}

// Pending jumps are chained through their own target operand until they are patched,
// so BREAK and CONTINUE allocate nothing.
void patch_pending(Instruction* jumps, Instruction* target) {
    while (jumps != nullptr) {
        // The operand holds the link to the next pending jump until it is overwritten, so the link
        // is read first.
        Instruction* next = operand_target(jumps->a);
        jumps->a.pointer = target;
        jumps = next;
    }
}

void add_pending(JumpEntry* entry) {
    Instruction* jump = generate_jump(nullptr);
    // The shared dummy must stay out of the chain: added twice, it would link to itself and
    // patch_pending would never end.
    if (jump == nullptr || jump == &cs.dummy) return;
    jump->a.pointer = entry->jumps;
    entry->jumps = jump;
}

}  // namespace

int is_local_context(int context) {
    return (context & (kContextStatic | kContextBody)) != 0;
}

void add_label(int context, const char* name) {
    if (failed()) return;
    Label* label = get_label(list_of(context), name);
    if (label == nullptr) return;
    if (label->target != nullptr) {
        report_error(kLabelRedefined, name, nullptr);
        return;
    }
    label->target = cs.open;
}

// Backward jumps are recorded in the same way as forward ones, and resolve_labels patches both.
// References go in at the front, which its search for the earliest GOTO relies on.
void add_ref(int context, const char* name, int32_t line, Instruction* jump) {
    if (failed() || jump == nullptr) return;
    Label* label = get_label(list_of(context), name);
    if (label == nullptr) return;
    auto* reference = static_cast<LabelReference*>(alloc_memory(sizeof(LabelReference)));
    if (reference == nullptr) {
        report(kOutOfMemory);
        return;
    }
    reference->line = line;
    reference->jump = jump;
    reference->next = label->references;
    label->references = reference;
}

// Must run after the whole text of the context has been compiled, since a referenced label without
// a target is an error here. The list is discarded on failure as well.
void resolve_labels(int context) {
    LabelList& list = list_of(context);
    for (Label* label = list.first; label != nullptr && !failed(); label = label->next) {
        if (label->references == nullptr) continue;
        if (label->target == nullptr) {
            // The first GOTO in the text is the last one recorded.
            const LabelReference* first = label->references;
            while (first->next != nullptr) first = first->next;
            comp_register_error(kUnresolvedLabel, first->line, label->name, nullptr);
            break;
        }
        for (LabelReference* r = label->references; r != nullptr; r = r->next)
            set_target(r->jump, label->target);
    }
    discard_labels(&list);
}

void discard_labels(LabelList* list) {
    Label* label = list->first;
    while (label != nullptr) {
        Label* next = label->next;
        LabelReference* r = label->references;
        while (r != nullptr) {
            LabelReference* after = r->next;
            free_memory(r);
            r = after;
        }
        free_memory(label);
        label = next;
    }
    free_memory(list->buckets);
    // Zeroing also resets the bucket count, so the list can be filled again from nothing.
    std::memset(list, 0, sizeof *list);
}

// The loop and SWITCH compilers keep the entry in a local variable, so it must be popped before
// they return.
void push_break(JumpEntry* entry) {
    entry->jumps = nullptr;
    entry->previous = cs.breaks;
    cs.breaks = entry;
}

void push_cont(JumpEntry* entry) {
    entry->jumps = nullptr;
    entry->previous = cs.continues;
    cs.continues = entry;
}

// Aims the pending BREAK jumps at the open instruction, so a loop emits its closing jump first;
// otherwise BREAK would land on that jump and go round again.
void pop_break() {
    JumpEntry* entry = cs.breaks;
    if (entry == nullptr) return;
    cs.breaks = entry->previous;
    patch_pending(entry->jumps, cs.open);
}

// The target is passed in because it differs by loop: the top of a WHILE, the test of a DO, the
// step of a FOR that has one.
void pop_cont(Instruction* target) {
    JumpEntry* entry = cs.continues;
    if (entry == nullptr) return;
    cs.continues = entry->previous;
    patch_pending(entry->jumps, target);
}

void add_break_jump() {
    if (cs.breaks == nullptr) {
        report(kMisplacedBreak);
        return;
    }
    add_pending(cs.breaks);
}

// SWITCH pushes no entry on this stack, so CONTINUE inside one belongs to the loop around it.
void add_continue_jump() {
    if (cs.continues == nullptr) {
        report(kMisplacedContinue);
        return;
    }
    add_pending(cs.continues);
}

}  // namespace qx::compiler

#include "dal/objects/garbage_collector.h"

#include <initializer_list>

#include "common/memory/small_objects.h"
#include "dal/classes/hook_chains.h"
#include "dal/classes/method_runs.h"
#include "dal/classes/object_natives.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/system_classes.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "dal/services/library_services.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/call_frames.h"
#include "values/dal_services.h"
#include "values/literal.h"

namespace qx::vm {

namespace {

// The queue of reached objects whose references are still to be walked (invariant 3).
struct ReachQueue {
    DalObject** items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    bool failed = false;
};

ReachQueue queue;

void queue_object(DalObject* object) {
    if (queue.count == queue.capacity) {
        const size_t capacity = queue.capacity < 64 ? 64 : queue.capacity * 2;
        auto* items =
            static_cast<DalObject**>(realloc_memory(queue.items, capacity * sizeof(DalObject*)));
        if (items == nullptr) {
            queue.failed = true;
            return;
        }
        queue.items = items;
        queue.capacity = capacity;
    }
    queue.items[queue.count++] = object;
}

void drain_queue() {
    while (queue.count > 0) reach_object_references(queue.items[--queue.count]);
}

void release_queue() {
    free_memory(queue.items);
    queue = ReachQueue{};
}

int reach_global(Symbol* symbol, void*) {
    reach_symbol(symbol);
    return 1;
}

// Whether the round's deletion must be undone (invariant 2).
bool resurrected() {
    for (const DalObject* o = round_list.first; o != nullptr; o = o->next)
        if (o->count > o->condemned_count) return true;
    return false;
}

// Every condemned object back to allocated_list in state 0.
void undo_round() {
    for (ObjectList* list : {&round_list, &garbage_list}) {
        while (DalObject* o = list->first) {
            remove_from_list(list, o);
            o->in_round = 0;
            o->state = kObjectReached;
            add_to_list(&allocated_list, o);
        }
    }
}

// Marks every live object and the round's objects, reaches the roots, and tells
// whether a root reaches one of the round's objects. Every object is back in its state
// afterwards.
bool round_reachable() {
    for (DalObject* o = allocated_list.first; o != nullptr; o = o->next) o->state = kObjectMarked;
    for (DalObject* o = round_list.first; o != nullptr; o = o->next) o->state = kObjectMarked;
    reach_processes();
    drain_queue();
    // A queue that failed leaves the answer open: keeping the objects is the safe one.
    bool reached = queue.failed;
    release_queue();
    for (DalObject* o = round_list.first; o != nullptr; o = o->next) {
        if (o->state == kObjectReached) reached = true;
        o->state = kObjectGarbage;
    }
    for (DalObject* o = allocated_list.first; o != nullptr; o = o->next) o->state = kObjectReached;
    return reached;
}

void free_junk() {
    while (DalObject* o = junk_list.first) {
        remove_from_list(&junk_list, o);
        o->count = -1;
        free_memory(o->payload);
        free_memory(o);
    }
}

// The objects that go with the ending process (invariant 5): the live ones not yet
// finalized that no other process, nor the clone unless it is the one ending, reaches.
// Each gains a reference for the caller; every object is in state 0 afterwards. The
// count, 0 when there is none or the marking or the list could not grow.
size_t gather_ending(const DalProcess* ending, DalObject*** gathered) {
    *gathered = nullptr;
    for (DalObject* o = allocated_list.first; o != nullptr; o = o->next) o->state = kObjectMarked;
    if (proc_clone.process != ending) reach_process(proc_clone.process);
    for (uint16_t slot = 0; slot < maximum_processes; ++slot)
        if (process != nullptr && process[slot] != ending) reach_process(process[slot]);
    drain_queue();
    const bool failed = queue.failed;
    release_queue();
    size_t count = 0;
    for (const DalObject* o = allocated_list.first; o != nullptr; o = o->next)
        if (o->state == kObjectMarked && !o->finalized) ++count;
    DalObject** items = nullptr;
    if (count > 0 && !failed)
        items = static_cast<DalObject**>(alloc_memory(count * sizeof(DalObject*)));
    size_t n = 0;
    for (DalObject* o = allocated_list.first; o != nullptr; o = o->next) {
        if (items != nullptr && o->state == kObjectMarked && !o->finalized) {
            reference_object(o);
            items[n++] = o;
        }
        o->state = kObjectReached;
    }
    *gathered = items;
    return n;
}

// Set by collect_garbage for the first round of its deletion: the objects it condemned
// may still be counted by each other, so only the roots tell a resurrection.
bool check_roots = false;

}  // namespace

void call_reach(DalObject* object) {
    if (object == nullptr || object->state != kObjectMarked) return;
    object->state = kObjectReached;
    queue_object(object);
}

void reach_literal(const Literal* literal) {
    if (literal == nullptr || !literal_holds_reference(literal)) return;
    if (literal_is_object(literal)) call_reach(literal_class(literal));
    if (!literal_is_null(literal)) call_reach(literal_object(literal));
}

void reach_type(const DeclaredType* type) {
    if (type != nullptr && type->kind == kDeclaredClass) call_reach(type->class_object);
}

void reach_process(DalProcess* p) {
    if (p == nullptr) return;
    do_thing_to_globals(p, reach_global, nullptr);
    const ValueStack& stack = p->stack;
    for (uint32_t i = 0; i < stack.count; ++i)
        reach_literal(i < kInlineValues ? stack.inline_values[i]
                                        : stack.overflow[i - kInlineValues]);
    reach_call_stack(p);
    for (const PrintControl& control : p->print_controls) {
        reach_literal(control.object);
        if (control.procedure != nullptr) reach_code(control.procedure);
    }
    reach_plugin_objects(p);
    reach_system_classes(p);
}

void reach_processes() {
    reach_process(proc_clone.process);
    for (uint16_t slot = 0; slot < maximum_processes; ++slot)
        if (process != nullptr) reach_process(process[slot]);
}

int delete_garbage(int) {
    if (deleting_garbage || garbage_list.first == nullptr) {
        check_roots = false;
        return 0;
    }
    deleting_garbage = true;
    int result = 0;
    while (garbage_list.first != nullptr) {
        // The round: the objects condemned until now (invariant 1).
        round_list = garbage_list;
        garbage_list.first = nullptr;
        bool ran_code = false;
        for (DalObject* o = round_list.first; o != nullptr; o = o->next) {
            o->in_round = 1;
            o->condemned_count = o->count;
        }
        for (DalObject* o = round_list.first; o != nullptr; o = o->next) {
            if (o->finalized) continue;
            o->finalized = 1;
            ran_code = call_finalize(o, 1) == kFinalizeRanCode || ran_code;
        }
        const bool by_roots = check_roots;
        check_roots = false;
        if (resurrected() || (by_roots && ran_code && round_reachable())) {
            undo_round();
            result = -1;
            break;
        }
        while (DalObject* o = round_list.first) {
            call_sys_finalize(o);
            // Native finalization leaves the object on junk_list; one that no hook
            // moved is finalized as a plain object.
            if (o->state != kObjectJunk) sys_final_object(o);
        }
        free_junk();
        result = 1;
    }
    deleting_garbage = false;
    return result;
}

void finalize_process_objects(DalProcess* ending) {
    for (int round = 0; round < kEndingRounds && !deleting_garbage; ++round) {
        DalObject** items = nullptr;
        const size_t count = gather_ending(ending, &items);
        if (count == 0) break;
        // As in a deletion round, what the finalize methods let go waits on
        // garbage_list and no collection runs meanwhile, so none of the gathered
        // objects is freed under them.
        deleting_garbage = true;
        for (size_t i = 0; i < count; ++i) {
            DalObject* o = items[i];
            if (o->finalized) continue;
            o->finalized = 1;
            call_finalize(o, 0);
        }
        deleting_garbage = false;
        for (size_t i = 0; i < count; ++i) dereference_object(items[i]);
        free_memory(items);
        delete_garbage(1);
    }
}

int collect_garbage(int) {
    if (deleting_garbage) return 0;
    for (;;) {
        for (DalObject* o = allocated_list.first; o != nullptr; o = o->next)
            o->state = kObjectMarked;
        reach_processes();
        drain_queue();
        const bool failed = queue.failed;
        release_queue();
        DalObject* next = nullptr;
        for (DalObject* o = allocated_list.first; o != nullptr; o = next) {
            next = o->next;
            if (o->state == kObjectMarked && !failed) {
                remove_from_list(&allocated_list, o);
                o->state = kObjectGarbage;
                add_to_list(&garbage_list, o);
            } else {
                o->state = kObjectReached;
            }
        }
        check_roots = true;
        const int result = delete_garbage(1);
        if (result != -1) return result;
    }
}

}  // namespace qx::vm

/*
 * Holds four class objects of a session in slots of its DalProcess, with one counted reference per
 * filled slot. The setters and getters pass a member pointer down to slot_of, which finds the slot
 * in current.process, so they work on the running process alone; the reach functions are handed
 * their process instead. A session is filled from the clone by copy_system_classes and emptied by
 * delete_system_objects, both through the setters.
 */
#include "dal/objects/system_classes.h"

#include "dal/classes/class_record.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/garbage_collector.h"
#include "dal/process/dal_process.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

void replace(DalObject** slot, DalObject* class_object) {
    // Counted before the old one is released: storing the same object again at a count of 1 goes
    // 1, 2, 1, where the other order would drop it to 0 first.
    if (class_object != nullptr) reference_object(class_object);
    DalObject* old = *slot;
    *slot = class_object;
    if (old != nullptr) dereference_object(old);
}

DalObject** slot_of(DalObject* DalProcess::*member) {
    return current.process != nullptr ? &(current.process->*member) : nullptr;
}

void set(DalObject* DalProcess::*member, DalObject* class_object) {
    // Without a running process nothing is stored and no reference is counted.
    if (DalObject** slot = slot_of(member)) replace(slot, class_object);
}

DalObject* get(DalObject* DalProcess::*member) {
    DalObject** slot = slot_of(member);
    return slot != nullptr ? *slot : nullptr;
}

// The clone's class, or its copy when it was duplicated.
DalObject* relocated(DalObject* class_object) {
    DalObject* copy = find_clone_object(class_object);
    return copy != nullptr ? copy : class_object;
}

}  // namespace

void set_system_object_class(DalObject* class_object) {
    set(&DalProcess::object_class, class_object);
}
void set_system_class_class(DalObject* class_object) {
    set(&DalProcess::class_class, class_object);
}
void set_system_cursor_class(DalObject* class_object) {
    set(&DalProcess::cursor_class, class_object);
}
void set_system_array_class(DalObject* class_object) {
    set(&DalProcess::array_class, class_object);
}

DalObject* system_object_class() {
    return get(&DalProcess::object_class);
}
DalObject* system_class_class() {
    return get(&DalProcess::class_class);
}
DalObject* system_cursor_class() {
    return get(&DalProcess::cursor_class);
}
DalObject* system_array_class() {
    return get(&DalProcess::array_class);
}

void reach_system_object_class(DalProcess* process) {
    call_reach(process->object_class);
}

void reach_system_array_class(DalProcess* process) {
    call_reach(process->array_class);
}

void reach_system_cursor_class(DalProcess* process) {
    call_reach(process->cursor_class);
}

bool is_cursor_class(const DalObject* class_object) {
    const ClassRecord* record = class_record(class_object);
    return record != nullptr && record->instance_kind == kObjectCursor;
}

void reach_system_classes(DalProcess* process) {
    reach_system_object_class(process);
    call_reach(process->class_class);
    reach_system_cursor_class(process);
    reach_system_array_class(process);
}

void delete_system_objects() {
    set_system_class_class(nullptr);
    set_system_object_class(nullptr);
    set_system_cursor_class(nullptr);
    set_system_array_class(nullptr);
}

// Reads the clone but writes to current.process, so the new session must already be the running
// process when this is called.
void copy_system_classes(const DalProcess* clone) {
    set_system_object_class(relocated(clone->object_class));
    set_system_class_class(relocated(clone->class_class));
    set_system_cursor_class(relocated(clone->cursor_class));
    set_system_array_class(relocated(clone->array_class));
}

}  // namespace qx::vm

/*
 * Creates objects, keeps their counts and condemns those whose count reaches zero. The local add
 * and drop functions become the value layer's counting services through install_object_model. A
 * last reference let go passes from drop_reference through delete_object and kill_object to
 * delete_garbage.
 */
#include "dal/objects/object_counting.h"

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/class_record.h"
#include "dal/classes/instances.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/garbage_collector.h"
#include "dal/process/dal_process.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

void add_reference(DalObject* object) {
    if (object != nullptr) ++object->count;
}

void drop_reference(DalObject* object) {
    if (object == nullptr) return;
    if (--object->count == 0) {
        // This call may free the object, so nothing after it may touch the record.
        delete_object(object);
        return;
    }
    // The class's sys_deref hook runs only while other references remain, and not for an object
    // that a collection has marked or condemned.
    if (object->state != kObjectReached || object->class_object == nullptr) return;
    const ClassRecord* record = class_record(object->class_object);
    if (record != nullptr && record->hooks.sys_deref != nullptr) record->hooks.sys_deref(object);
}

void add_type_reference(DeclaredType* type) {
    if (type != nullptr && type->kind == kDeclaredClass) add_reference(type->class_object);
}

void drop_type_reference(DeclaredType* type) {
    if (type != nullptr && type->kind == kDeclaredClass) drop_reference(type->class_object);
}

}  // namespace

DalObject* new_object(uint32_t slot_count, DalObject* class_object) {
    if (slot_count > kMaxObjectSlots) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    const size_t size = sizeof(DalObject) + size_t{slot_count} * sizeof(Literal*);
    // Zeroed memory already means state kObjectReached, no payload and null slots, so only the
    // other fields are set below.
    auto* object = static_cast<DalObject*>(calloc_memory(1, size));
    if (object == nullptr) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    object->owner = current.process != nullptr ? current.process->slot : -1;
    object->kind = kObjectPlain;
    object->slot_count = slot_count;
    object->class_object = class_object;
    add_reference(class_object);
    add_to_list(&allocated_list, object);
    object->count = 1;
    return object;
}

void kill_object(DalObject* object) {
    remove_from_list(&allocated_list, object);
    object->state = kObjectGarbage;
    object->in_round = 0;
    add_to_list(&garbage_list, object);
}

void delete_object(DalObject* object) {
    // Only state 0 goes on, so an object already condemned is not taken off allocated_list a
    // second time.
    if (object == nullptr || object->state != kObjectReached) return;
    object->state = kObjectMarked;
    kill_object(object);
    // During a running deletion this returns at once and the object waits on garbage_list for the
    // next round, which keeps the release of a long chain from recursing.
    delete_garbage(1);
}

void install_object_model() {
    DalObjectModelServices services;
    services.reference_object = add_reference;
    services.dereference_object = drop_reference;
    services.reference_type = add_type_reference;
    services.dereference_type = drop_type_reference;
    services.convert_class = convert_object_class;
    register_dal_object_model(services);
}

void remove_object_model() {
    unregister_dal_object_model();
}

}  // namespace qx::vm

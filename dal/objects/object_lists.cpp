/*
 * Keeps the heap's doubly linked lists, joined through each object's own previous and next fields,
 * so adding and removing need no memory and no search. An object can therefore be on only one list
 * at a time.
 */
#include "dal/objects/dal_object.h"

namespace qx {

ObjectList allocated_list{};
ObjectList garbage_list{};
ObjectList junk_list{};
ObjectList round_list{};
bool deleting_garbage = false;

void add_to_list(ObjectList* list, DalObject* object) {
    object->previous = nullptr;
    object->next = list->first;
    if (list->first != nullptr) list->first->previous = object;
    list->first = object;
}

void remove_from_list(ObjectList* list, DalObject* object) {
    // Without a predecessor the head itself must move, so the list passed has to be the one that
    // holds the object.
    if (object->previous != nullptr)
        object->previous->next = object->next;
    else if (list->first == object)
        list->first = object->next;
    if (object->next != nullptr) object->next->previous = object->previous;
    // A loop that removes objects must read next beforehand, as it is cleared here.
    object->previous = nullptr;
    object->next = nullptr;
}

size_t list_length(const ObjectList* list) {
    size_t n = 0;
    for (const DalObject* o = list->first; o != nullptr; o = o->next) ++n;
    return n;
}

void move_to_junk(DalObject* object) {
    if (object->state == kObjectJunk) return;
    // State 2 covers two lists, and in_round tells which head may need to change.
    if (object->state == kObjectGarbage)
        remove_from_list(object->in_round ? &round_list : &garbage_list, object);
    else
        remove_from_list(&allocated_list, object);
    object->in_round = 0;
    object->state = kObjectJunk;
    add_to_list(&junk_list, object);
}

}  // namespace qx

// Copying the clone's objects into a new session: the clone indexes the objects each
// session needs a copy of; every new session clones them and relocates every reference
// to an indexed object (in the copies, in its globals and in its system classes) to
// the object's copy.
//
// Rules:
// 1. The index holds pairs {clone object, its copy}, sorted by the clone object's
//    address and grown 20 pairs at a time; a clone object is found by binary search.
// 2. An object is indexed unless it is a class that refers to no other object: a class
//    is indexed when it has a static attribute (its own or inherited, whose value each
//    session keeps apart), an attribute of an object type with an initial value, or a
//    method of its own with a parameter or result of an object type. Classes that are
//    not indexed are shared by reference between the clone and every session.
// 3. While a session is being made the index holds one reference on every copy; it
//    gives them up once the session's globals hold theirs.
// 4. Relocation walks the copies one after another; each reference moves by itself
//    (do_fixup), so no walk recurses.
#pragma once

#include <cstddef>

#include "dal/objects/dal_object.h"

namespace qx {

struct DeclaredType;
struct Literal;

struct ClonePair {
    DalObject* object;  // of the clone
    DalObject* copy;    // the session's, counted while the session is being made
};

extern ClonePair* clone_objects;
extern size_t clone_object_count;
extern size_t clone_object_max;

}  // namespace qx

namespace qx::vm {

// Run in the clone once it is set up: a full collection, then every object to be
// duplicated (rule 2) enters the index. 1, or 0 when the index cannot grow (it is then
// emptied).
int index_clone_objects();
// Run in a new session: every indexed object is cloned, then every copy relocated. 1,
// or 0 after a failed clone (the copies made are released).
int duplicate_clone_objects();
// Relocates one reference (rule 4): an indexed object's reference moves to its copy
// (the copy gains a reference, the object loses one); what was released, or null when
// the object is not indexed.
DalObject* do_fixup(DalObject** reference);
DalObject* find_clone_object(const DalObject* object);
// The index's references to the copies go (rule 3).
void dereference_cloned_objects();
// Frees the index (with the clone).
void forget_clone_objects();
// Whether a clone object is to be duplicated (rule 2).
bool should_duplicate(const DalObject* object);
bool has_static_attribute(const DalObject* class_object);

void fixup_literal(Literal* literal);
void fixup_type(DeclaredType* type);

}  // namespace qx::vm

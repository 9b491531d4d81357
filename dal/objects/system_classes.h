// The session's system classes: Object, Class, Cursor and Array, one counted reference
// each in the running process. The clone's are made when it declares the system
// classes; every session takes the clone's, or their copies when they are duplicated
// (dal/objects/clone_index.h).
#pragma once

#include "dal/objects/dal_object.h"

namespace qx {

struct DalProcess;

}  // namespace qx

namespace qx::vm {

// Each replaces the running process's reference (the old one released, the new one
// counted; null clears it).
void set_system_object_class(DalObject* class_object);
void set_system_class_class(DalObject* class_object);
void set_system_cursor_class(DalObject* class_object);
void set_system_array_class(DalObject* class_object);
// The running process's classes (null without a process or before they exist).
DalObject* system_object_class();
DalObject* system_class_class();
DalObject* system_cursor_class();
DalObject* system_array_class();
// Marks a process's four classes.
void reach_system_classes(DalProcess* process);
void reach_system_object_class(DalProcess* process);
void reach_system_array_class(DalProcess* process);
void reach_system_cursor_class(DalProcess* process);
// Whether the class is a cursor class (its instances are of kind 8).
bool is_cursor_class(const DalObject* class_object);
// The session lets its four classes go.
void delete_system_objects();
// A new session's classes: the clone's, relocated to their copies.
void copy_system_classes(const DalProcess* clone);

}  // namespace qx::vm

/*
 * Runs the native hooks of an object by walking its class chain through the super_class links.
 * Init and clone go from the root down, so a class builds on what its super classes set up;
 * finalization, reaching and relocation go from the object's own class up. At each level a bound
 * hook wins, and without one the root and the class Class fall back on the runtime's own
 * functions, while other classes are passed over. Init and clone stop at the first failure.
 */
#include "dal/classes/hook_chains.h"

#include "dal/classes/class_record.h"
#include "dal/classes/object_natives.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/garbage_collector.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

DalObject* super_of_class(const DalObject* class_object) {
    const ClassRecord* record = class_record(class_object);
    return record != nullptr ? record->super_class : nullptr;
}

// The class `levels` steps up from the object's own class.
DalObject* class_at(const DalObject* object, int levels) {
    // Level 0 is the object's own class; a level beyond the root gives null.
    DalObject* c = object->class_object;
    for (int i = 0; i < levels && c != nullptr; ++i) c = super_of_class(c);
    return c;
}

// For an instance of B, with B under A under the root, this is 3, and the root-first loops visit
// levels 2, 1 and 0.
int chain_length(const DalObject* object) {
    int n = 0;
    for (DalObject* c = object->class_object; c != nullptr; c = super_of_class(c)) ++n;
    return n;
}

// Null or an object without a class record also counts as a root here, so callers check hooks_of
// first.
bool is_root(const DalObject* class_object) {
    return super_of_class(class_object) == nullptr;
}

// The class Class in a chain: the one nearest the root that gives its instances kind 2.
bool is_class_level(const DalObject* class_object) {
    // A subclass of Class gives its instances kind 2 as well, but so does its super class, so it
    // fails the last test. That keeps the fallback from running again at each level below Class.
    const ClassRecord* record = class_record(class_object);
    if (record == nullptr || record->instance_kind != kObjectClass) return false;
    const ClassRecord* super = class_record(record->super_class);
    return super == nullptr || super->instance_kind != kObjectClass;
}

const ClassHooks* hooks_of(const DalObject* class_object) {
    const ClassRecord* record = class_record(class_object);
    return record != nullptr ? &record->hooks : nullptr;
}

}  // namespace

int call_sys_init(DalObject* object) {
    const int n = chain_length(object);
    // The links lead only upwards, so going down means finding each level afresh from the object's
    // class. A lower hook may overwrite what a higher one set, as sys_init_exec does with the
    // kind.
    for (int level = n - 1; level >= 0; --level) {
        const DalObject* c = class_at(object, level);
        const ClassHooks* hooks = hooks_of(c);
        if (hooks == nullptr) continue;
        int ok = 1;
        if (hooks->sys_init != nullptr)
            ok = hooks->sys_init(object);
        else if (is_root(c))
            ok = sys_init_object(object);
        else if (is_class_level(c))
            ok = sys_init_class(object);
        // Nothing is undone here; the caller disposes of the object, as new_instance does by
        // dropping its reference.
        if (!ok) return 0;
    }
    return 1;
}

void call_sys_finalize(DalObject* object) {
    for (DalObject* c = object->class_object; c != nullptr; c = super_of_class(c)) {
        const ClassHooks* hooks = hooks_of(c);
        if (hooks == nullptr) break;
        // The root's finalization releases the object's class: the chain ends there.
        const bool root = is_root(c);
        // Whether c is the root was settled beforehand, since the class may no longer be readable
        // after this call.
        if (hooks->sys_final != nullptr)
            hooks->sys_final(object);
        else if (root)
            sys_final_object(object);
        else if (is_class_level(c))
            sys_final_class(object);
        if (root) break;
    }
}

DalObject* call_sys_clone(DalObject* source) {
    DalObject* copy = nullptr;
    const int n = chain_length(source);
    for (int level = n - 1; level >= 0; --level) {
        const DalObject* c = class_at(source, level);
        const ClassHooks* hooks = hooks_of(c);
        if (hooks == nullptr) continue;
        // A level with no hook and no fallback hands the copy on unchanged.
        DalObject* made = copy;
        if (hooks->sys_clone != nullptr)
            made = hooks->sys_clone(copy, source);
        else if (is_root(c))
            made = sys_clone_object(copy, source);
        else if (is_class_level(c))
            made = sys_clone_class(copy, source);
        // The copy made so far is released here, so a hook that fails returns null and must not
        // release the copy itself.
        if (made == nullptr) {
            if (copy != nullptr) dereference_object(copy);
            return nullptr;
        }
        copy = made;
    }
    return copy;
}

void reach_object_references(DalObject* object) {
    sys_reach_object(object);
    for (DalObject* c = object->class_object; c != nullptr; c = super_of_class(c)) {
        const ClassHooks* hooks = hooks_of(c);
        // An object without a class record has no super class either, so stopping here loses no
        // level.
        if (hooks == nullptr) break;
        // The root has no fallback branch because sys_reach_object has already done its part
        // above.
        if (hooks->sys_reach != nullptr)
            hooks->sys_reach(object);
        else if (is_class_level(c))
            sys_reach_class(object);
    }
}

void call_fixup(DalObject* object) {
    // Comes before the walk, so the loop starts from the class link as this call leaves it.
    sys_fixup_object(object);
    for (DalObject* c = object->class_object; c != nullptr; c = super_of_class(c)) {
        const ClassHooks* hooks = hooks_of(c);
        if (hooks == nullptr) break;
        if (hooks->sys_fixup != nullptr)
            hooks->sys_fixup(object);
        else if (is_class_level(c))
            sys_fixup_class(object);
    }
}

}  // namespace qx::vm

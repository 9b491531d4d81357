// The class record: the payload of a class object (kind 2), whose own class is the
// system class Class. Memory only.
//
// Rules:
// 1. Members are run-time symbols: attributes (kinds 17 and 33) and methods (code
//    symbols); the tables may hold holes (null) where members were removed.
// 2. Instance attributes number their slots from the super class's slot count, so an
//    instance of a subclass keeps its super classes' slots at the same indexes; a
//    private attribute is not inherited but keeps its slot.
// 3. The six hooks keep a class's native data: sys_init and sys_clone run the super
//    class's hook first, sys_final, sys_reach and sys_fixup the class's own first;
//    sys_deref is the class's own only.
// 4. The class holds one reference on its super class; the initialize, finalize and
//    clone methods point into the method table (not counted).
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "dal/objects/dal_object.h"

namespace qx {

struct Symbol;

using SysInitHook = int (*)(DalObject* object);  // 1 on success
using SysFinalHook = void (*)(DalObject* object);
// (copy made so far, source) -> the copy, or null after a failure.
using SysCloneHook = DalObject* (*)(DalObject* copy, DalObject* source);
using SysReachHook = void (*)(DalObject* object);
using SysFixupHook = void (*)(DalObject* object);
using SysDerefHook = void (*)(DalObject* object);

struct ClassHooks {
    SysInitHook sys_init;
    SysFinalHook sys_final;
    SysCloneHook sys_clone;
    SysReachHook sys_reach;
    SysFixupHook sys_fixup;
    SysDerefHook sys_deref;
};

// A hook as the library's name table hands it over: cast back to its slot's type.
using SystemHook = void (*)();

struct ClassRecord {
    char name[kObjectNameSize];
    int16_t instance_kind;  // kind given to instances
    uint8_t forward;        // only a forward declaration exists
    uint8_t complete;       // the body has ended
    uint8_t abstract;
    uint32_t slot_count;  // attribute slots of an instance (rule 2)
    ClassHooks hooks;
    Symbol* initialize_method;  // "this" without arguments (rule 4)
    Symbol* finalize_method;
    Symbol* clone_method;    // null when the class has none
    DalObject* super_class;  // counted; null only for Object
    uint32_t method_count;
    Symbol** methods;
    uint32_t attribute_count;
    Symbol** attributes;
};

// Member flags of class members (Symbol::member_flags).
inline constexpr uint16_t kMemberSpecial = 0x01;       // a constructor or finalize
inline constexpr uint16_t kMemberAnyArguments = 0x02;  // matched by name alone
inline constexpr uint16_t kMemberInherited = 0x04;     // copied, not redefined yet
inline constexpr uint16_t kMemberDummy = 0x08;         // made by make_dummy_method

// The record of a class object, or null for any other object.
inline ClassRecord* class_record(const DalObject* object) {
    return object != nullptr && object->kind == kObjectClass
               ? static_cast<ClassRecord*>(object->payload)
               : nullptr;
}

}  // namespace qx

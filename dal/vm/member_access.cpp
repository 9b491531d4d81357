/*
 * Finds the attribute that a name denotes on an object value and decides whether the running code
 * may reach it. resolve_attribute first tries the value as a class, weighing the caller's own
 * class, and otherwise looks in the class the value is typed with. The resulting target, an
 * instance or null for the class, then goes through one visibility check.
 */
#include "dal/vm/member_access.h"

#include "common/base/result_code.h"
#include "dal/classes/class_declarations.h"
#include "dal/classes/class_members.h"
#include "dal/classes/instances.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/symbols/symbol.h"
#include "dal/vm/call_frames.h"

namespace qx::vm {

namespace {

bool is_static(const Symbol* attribute) {
    return attribute->kind == kSymbolStaticAttribute;
}

// Rule 4.
bool visible(const Symbol* attribute, const Literal* instance, const Literal* caller) {
    if (!(attribute->flags & (kModifierProtected | kModifierPrivate))) return true;
    const DalObject* caller_object = this_object(caller);
    if (instance == nullptr) return caller_object != nullptr && caller_object->kind == kObjectClass;
    // Objects are compared by identity, so a method cannot reach a protected or private attribute
    // of another instance of its own class.
    return caller_object != nullptr && this_object(instance) == caller_object;
}

}  // namespace

Literal* caller_owner() {
    const CallFrame* scope = scope_frame();
    return scope != nullptr ? scope->owner : nullptr;
}

int resolve_attribute(Literal* object_literal, const char* name, bool store, MemberAccess* access) {
    *access = MemberAccess{};
    DalObject* object = this_object(object_literal);
    if (object == nullptr) {
        i_error(kValueIsNull);
        return 0;
    }
    Literal* caller = caller_owner();
    const DalObject* caller_object = this_object(caller);
    Symbol* attribute = nullptr;
    bool resolved = false;
    if (object->kind == kObjectClass) {
        attribute = find_class_attribute(object, name);
        if (attribute != nullptr && is_static(attribute)) {
            resolved = true;
        } else if (attribute != nullptr && caller_object != nullptr &&
                   caller_object->kind != kObjectClass &&
                   is_subclass_of(typed_class(caller), object)) {
            // This must be refused here: the instance becomes the caller itself, and visible()
            // would then accept it.
            if (attribute->flags & kModifierPrivate) {
                i_error_with_item(kMemberIsPrivate, name);
                return 0;
            }
            access->instance = caller;
            resolved = true;
        } else if (attribute != nullptr && store && caller == nullptr &&
                   object == class_under_declaration()) {
            // Rule 5: the initial value, kept in the attribute's symbol.
            access->attribute = attribute;
            // Returns ahead of the visibility check, which would refuse a protected or private
            // attribute because a class body has no caller.
            return 1;
        }
    }
    if (!resolved) {
        const DalObject* class_object =
            object->kind == kObjectArray ? object->class_object : typed_class(object_literal);
        // Replaces whatever the class lookup above found but could not use.
        attribute = find_class_attribute(class_object, name);
        if (attribute == nullptr) {
            i_error_with_item(kUnknownAttribute, name);
            return 0;
        }
        // For a static attribute the instance stays null, which makes visible() apply its class
        // rule even when the access came through an object.
        if (!is_static(attribute)) access->instance = object_literal;
    }
    if (!visible(attribute, access->instance, caller)) {
        i_error_with_item(
            (attribute->flags & kModifierPrivate) ? kMemberIsPrivate : kMemberIsProtected, name);
        return 0;
    }
    // Set after the check, so a refusal leaves it null, though instance may already be filled in;
    // the return value decides.
    access->attribute = attribute;
    return 1;
}

}  // namespace qx::vm

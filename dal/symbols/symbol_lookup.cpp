/*
 * Maps names to symbols and decides where a new symbol lives: among a frame's named locals, in the
 * class under declaration, or in the process's global directory. Searches run from the top frame
 * through transparent frames to the first frame that is not transparent, then try the class under
 * declaration, then the globals, and stop at the first match. The declaring functions build a
 * symbol and hand it to declare_symbol or declare_local, which own it from then on and free it
 * when they fail. An attribute found through a frame's owner comes back with the instance it acts
 * on, which the caller passes on when it reads or assigns the value.
 */
#include "dal/symbols/symbol_lookup.h"

#include "common/base/result_code.h"
#include "dal/classes/class_declarations.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/classes/instances.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/frame_locals.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/symbols/symbol_values.h"

namespace qx::vm {

namespace {

// Puts the symbol into slot `slot` of the frame at that offset as its named local.
Symbol* place_local(size_t offset, int32_t slot, Symbol* symbol) {
    // The frame is computed from its offset here, after the slot was added, so no frame pointer
    // from before add_local_symbol is used.
    LocalSlot* s = &frame_slots(frame_at(offset))[slot];
    s->symbol = symbol;
    s->flags = symbol->flags;
    // For a local, access holds the checksum of the name; for a global the same field holds the
    // access index that declare_symbol carries over.
    symbol->access = name_checksum(symbol->name);
    return symbol;
}

// An attribute of the frame owner's class (rule 4), with where and the instance.
Symbol* owner_attribute(Literal* owner, const char* name, Literal** instance, int* where) {
    // An owner without an object gives no match rather than an error, so the search goes on to the
    // outer places.
    DalObject* object = this_object(owner);
    if (object == nullptr) return nullptr;
    // A class owner has no instance to read from, so an instance attribute of that name counts as
    // not found.
    if (object->kind == kObjectClass) {
        Symbol* a = find_class_attribute(object, name);
        if (a == nullptr || a->kind != kSymbolStaticAttribute) return nullptr;
        if (where != nullptr) *where = kFoundStaticOfClass;
        return a;
    }
    const bool array = object->kind == kObjectArray;
    // An owner that is not an array is searched by the class it is typed with, not by the object's
    // own class; owner_method tries the object's own class first.
    Symbol* a = find_class_attribute(array ? object->class_object : typed_class(owner), name);
    if (a == nullptr) return nullptr;
    const bool is_static = a->kind == kSymbolStaticAttribute;
    if (where != nullptr)
        *where = array ? (is_static ? kFoundStaticOfArray : kFoundAttributeOfArray)
                       : (is_static ? kFoundStaticOfOwner : kFoundAttributeOfOwner);
    // A static attribute leaves *instance as the caller set it. find_symbol has cleared it to null
    // by then, and get_symbol_data and assign_symbol refuse a static attribute that comes with an
    // instance.
    if (!is_static && instance != nullptr) *instance = owner;
    return a;
}

// A method of an owner: a static one of a class owner, else one of the instance's own
// class (an override runs whatever the owner is typed with), else of the class the
// owner is typed with (its private methods).
Symbol* owner_method(Literal* owner, const char* name, LiteralListNode* arguments,
                     Literal** instance) {
    DalObject* object = this_object(owner);
    if (object == nullptr) return nullptr;
    if (object->kind == kObjectClass) {
        Symbol* m = find_class_method(object, name, arguments);
        // A non-static method of a class owner is dropped without an error; find_method then tries
        // the class under declaration and the globals.
        return m != nullptr && (m->flags & kModifierStatic) ? m : nullptr;
    }
    Symbol* m = find_class_method(object->class_object, name, arguments);
    if (m == nullptr) m = find_class_method(typed_class(owner), name, arguments);
    if (m != nullptr && !(m->flags & kModifierStatic) && instance != nullptr) *instance = owner;
    return m;
}

// Takes over the symbol: it ends up in the slot or is freed. The offset is taken before
// add_local_symbol because place_local needs a way to the frame that does not depend on the old
// pointer.
Symbol* declare_local(CallFrame* frame, int32_t slot, Symbol* symbol) {
    const size_t offset = frame_offset(frame);
    const int32_t index = add_local_symbol(frame, symbol->name, slot);
    if (index < 0) {
        free_symbol(symbol);
        return nullptr;
    }
    return place_local(offset, index, symbol);
}

}  // namespace

// Tries the places in order: a call or block scope frame takes the symbol as a local, else a class
// under declaration takes it, else it becomes a global. With global set, or with no frame at all,
// the first two are skipped, so even a class body is not consulted.
Symbol* declare_symbol(int global, Symbol* symbol) {
    DalProcess* p = current.process;
    if (!global && p->frame != nullptr) {
        CallFrame* scope = scope_frame();
        if (scope != nullptr && scope->kind == kFrameScope) return declare_local(scope, -1, symbol);
        if (DalObject* class_object = class_under_declaration())
            return add_class_symbol(class_object, symbol);
    }
    if (p->globals == nullptr) {
        // A process on its way out keeps no globals.
        i_error_with_item(kNoSuchSymbol, symbol->name);
        free_symbol(symbol);
        return nullptr;
    }
    // The refusal comes before anything is unlinked, so after the error the old system variable is
    // still in place.
    Symbol* old = find_global_symbol(p->globals, symbol->name);
    if (old != nullptr) {
        if (is_data_symbol(old) && (old->flags & kSymbolSystem)) {
            i_error_with_item(kUndeclareSystemVariable, symbol->name);
            free_symbol(symbol);
            return nullptr;
        }
        // The index must be copied before the old symbol is freed. Taking the old symbol out also
        // clears its access entry, and the insert below enters the new symbol under the same
        // index, so code that reaches the global by index finds the new one.
        symbol->access = old->access;
        free_symbol(take_global_symbol(p->globals, symbol->name));
    }
    // On failure the symbol is still owned here and is freed. The old global has gone by then, so
    // the name is left without one.
    if (!add_global_symbol(&p->globals, symbol)) {
        free_symbol(symbol);
        return nullptr;
    }
    return symbol;
}

Symbol* declare_data_symbol(const char* name, uint16_t flags, const DeclaredType* type,
                            Literal* value) {
    // The kind follows from the flags, and the GLOBAL bit is passed on as a plain nonzero value to
    // force a global.
    Symbol* symbol = new_data_symbol(name, get_new_symbol_type(flags), flags, type, value);
    if (symbol == nullptr) return nullptr;
    return declare_symbol(flags & kSymbolGlobal, symbol);
}

Symbol* declare_local_data_symbol(const char* name, uint16_t flags, const DeclaredType* type,
                                  Literal* value, int32_t slot) {
    // Unlike declare_data_symbol this does not look for the scope frame: the local goes into the
    // top frame whatever its kind, and is a plain variable whatever the flags say.
    CallFrame* frame = current.process->frame;
    if (frame == nullptr) {
        // No symbol has taken the value over yet, so it is released here to keep the promise that
        // it is consumed.
        free_literal(value);
        i_error_with_item(kNoSuchSymbol, name);
        return nullptr;
    }
    Symbol* symbol = new_data_symbol(name, kSymbolVariable, flags, type, value);
    if (symbol == nullptr) return nullptr;
    // The top frame is read again instead of reusing the pointer tested above, so nothing
    // new_data_symbol does to the frames can leave a stale one in use.
    return declare_local(current.process->frame, slot, symbol);
}

Symbol* declare_int_4_symbol(const char* name, uint16_t flags, int32_t n) {
    Symbol* symbol = create_int_4_symbol(name, flags, n);
    if (symbol == nullptr) return nullptr;
    return declare_symbol(flags & kSymbolGlobal, symbol);
}

int undeclare_symbol(const char* name, int force) {
    DalProcess* p = current.process;
    CallFrame* scope = scope_frame();
    if (scope != nullptr && scope->kind == kFrameScope) {
        // A local goes without regard to force or to its flags; those are tested for class
        // attributes and globals.
        const int32_t slot = find_local_symbol(scope, name);
        if (slot >= 0) {
            remove_local_symbol(scope, name, slot);
            return 1;
        }
    }
    if (DalObject* class_object = class_under_declaration()) {
        if (find_class_attribute(class_object, name) != nullptr) {
            if (!force) {
                i_error_with_item(kIllegalRedeclaration, name);
                return 0;
            }
            remove_class_attribute(class_object, name);
            return 1;
        }
    }
    Symbol* symbol = find_global_symbol(p->globals, name);
    if (symbol == nullptr) return 1;
    if (!force) {
        // Read-only system variables are final as well: final is named first.
        if (symbol->flags & kSymbolFinal) {
            i_error_with_item(kSymbolIsFinal, name);
            return 0;
        }
        if (symbol->flags & kSymbolSystem) {
            i_error_with_item(kUndeclareSystemVariable, name);
            return 0;
        }
    }
    remove_global_symbol(p->globals, name);
    return 1;
}

Symbol* find_stack_symbol(const char* name) {
    // Transparent frames are passed over without being searched. With frames of kinds 0, 0, 1, 1
    // from the top, the third is searched and the fourth is not reached.
    for (CallFrame* f = current.process->frame; f != nullptr; f = previous_frame(f)) {
        if (f->kind == kFrameScope) {
            const int32_t slot = find_local_symbol(f, name);
            if (slot >= 0) return frame_slots(f)[slot].symbol;
        }
        if (f->kind != kFrameTransparent) break;
    }
    return nullptr;
}

Symbol* find_symbol(int global_only, const char* name, Literal** owner, int* where) {
    // *owner is cleared up front, but *where is written on a match only, so callers must test the
    // returned symbol before they read it.
    if (owner != nullptr) *owner = nullptr;
    DalProcess* p = current.process;
    if (!global_only) {
        for (CallFrame* f = p->frame; f != nullptr; f = previous_frame(f)) {
            if (f->kind == kFrameScope) {
                const int32_t slot = find_local_symbol(f, name);
                if (slot >= 0) {
                    if (where != nullptr) *where = kFoundLocal;
                    return frame_slots(f)[slot].symbol;
                }
            }
            if (f->kind == kFrameTransparent) continue;
            // A named local was tried first, so it hides an attribute of the same name. Owners of
            // transparent frames are not consulted, since the loop has moved on before this test.
            if (f->owner != nullptr) {
                if (Symbol* a = owner_attribute(f->owner, name, owner, where)) return a;
            }
            break;
        }
        if (DalObject* class_object = class_under_declaration()) {
            if (Symbol* a = find_class_attribute(class_object, name)) {
                if (where != nullptr) *where = kFoundClassUnderDeclaration;
                return a;
            }
        }
    }
    Symbol* global = find_global_symbol(p->globals, name);
    if (global != nullptr && where != nullptr) *where = kFoundGlobal;
    return global;
}

Symbol* find_method(int global_only, const char* name, LiteralListNode* arguments,
                    Literal** owner) {
    if (owner != nullptr) *owner = nullptr;
    if (!global_only) {
        Symbol* local = find_stack_symbol(name);
        // A local that holds data does not hide a method or a global of the same name; the search
        // just goes on.
        if (local != nullptr && local->kind == kSymbolCode) return local;
        const CallFrame* scope = scope_frame();
        if (scope != nullptr && scope->owner != nullptr) {
            if (Symbol* m = owner_method(scope->owner, name, arguments, owner)) return m;
        }
        if (DalObject* class_object = class_under_declaration()) {
            if (Symbol* m = find_class_method(class_object, name, arguments)) {
                if (m->flags & kModifierStatic) return m;
                // The search ends here with the error: a global of the same name is not used
                // instead of the instance method.
                i_error(kInstanceAttribute);
                return nullptr;
            }
        }
    }
    // The global is matched by name alone, without its kind or the arguments, so a caller that
    // needs code must test the kind.
    return find_global_symbol(current.process->globals, name);
}

Literal* use_symbol(const char* name) {
    Literal* owner = nullptr;
    Symbol* symbol = find_symbol(0, name, &owner, nullptr);
    if (symbol == nullptr) {
        i_error_with_item(kNoSuchSymbol, name);
        return nullptr;
    }
    // The owner found with the symbol selects the instance slot; it is null for locals, globals
    // and static attributes.
    return get_symbol_data(1, symbol, owner);
}

}  // namespace qx::vm

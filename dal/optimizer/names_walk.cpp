// Names the walk resolves: attributes of the current class (36 load_thisvar, 30
// set_thisvar), globals (28 load_globalvar, 31 set_globalvar), attributes of objects of
// a known class, "this" and "super"; the letter-case rule.
//
// A global's value is pushed unknown: a global may be declared again with another type
// after the walk, while an attribute's and a local's types are fixed.
#include <cstring>

#include "common/base/result_code.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/compiler/instruction.h"
#include "dal/objects/system_classes.h"
#include "dal/optimizer/walk_types.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "dal/symbols/global_access.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_directory.h"

namespace qx::vm {

namespace {

constexpr uint8_t kStoreFirstOfMany = 0x02;

const char* name_of(const Instruction* i) {
    return operand_pointer<char>(i->b);
}

int64_t attribute_index(const ClassRecord* record, const Symbol* attribute) {
    for (uint32_t k = 0; record != nullptr && k < record->attribute_count; ++k)
        if (record->attributes[k] == attribute) return k;
    return -1;
}

// An attribute's type; one typed as the Class class is unknown (any class may be held).
VmoType attribute_type(const Symbol* attribute) {
    const DeclaredType& t = attribute->type;
    if (t.kind == kDeclaredClass && t.class_object == system_class_class()) return vmo_unknown();
    return vmo_of(t, 0);
}

Symbol* running_global(const char* name) {
    const DalProcess* p = current.process;
    return p != nullptr && p->globals != nullptr ? find_global_symbol(p->globals, name) : nullptr;
}

// The stack effect of a load or store of a value of type t.
void load_or_store(const Instruction* i, const VmoType& t) {
    switch (i->op) {
        case kOpLoad:
        case kOpLoadThisvar:
        case kOpLoadGlobalvar:
            return vmo_push(t);
        case kOpSetVar:
        case kOpSetThisvar:
        case kOpSetGlobalvar:
            vmo_pop();
            if (i->sub != 0) return vmo_clear();
            return vmo_push(t);
        default:
            return;  // adj_var
    }
}

void rewrite(Instruction* i, uint8_t load, uint8_t store, int64_t index) {
    if (i->op == kOpLoad) {
        i->op = load;
    } else if (i->op == kOpSetVar) {
        // set_thisvar stores the top value: the "=" statement's cut is set_var's.
        if (store == kOpSetThisvar && (i->sub & kStoreFirstOfMany)) return;
        i->op = store;
    } else {
        return;
    }
    i->a = value_operand(index);
}

// An attribute of the current class read or written by name.
void walk_attribute(const Walk& w, Instruction* i, Symbol* attribute) {
    const char* name = name_of(i);
    if (!vmo_check_case(name, attribute->name)) return;
    const bool is_static = attribute->kind == kSymbolStaticAttribute;
    if (w.static_method && !is_static) {
        vmo_report(kNoSuchSymbol, name, kVmoNoSuchSymbol);
        return load_or_store(i, vmo_unknown());
    }
    // A static method's owner is the class object, which load_thisvar does not read.
    if (!w.static_method)
        rewrite(i, kOpLoadThisvar, kOpSetThisvar,
                attribute_index(class_record(w.class_object), attribute));
    load_or_store(i, attribute_type(attribute));
}

// A name that is neither a local nor an attribute: a global when the clone has one.
void walk_global(Instruction* i) {
    const char* name = name_of(i);
    if (global_access_possible(name)) {
        const Symbol* g = find_global_symbol(proc_clone.process->globals, name);
        if (!vmo_check_case(name, g->name)) return;
        if (i->op != kOpAdjVar) rewrite(i, kOpLoadGlobalvar, kOpSetGlobalvar, vmo_access_index(name));
    } else if (running_global(name) == nullptr) {
        vmo_report(kNoSuchSymbol, name, kVmoNoSuchSymbol);
    }
    load_or_store(i, vmo_unknown());
}

void walk_load_object(Instruction* i) {
    const VmoType object = vmo_pop();
    const char* name = name_of(i);
    if (object.class_reference || object.type.kind != kDeclaredClass || object.type.array ||
        name == nullptr)
        return vmo_push(vmo_unknown());
    const Symbol* attribute = find_class_attribute(object.type.class_object, name);
    if (attribute == nullptr) {
        vmo_report(kUnknownAttribute, name, kVmoNoUnknownAttribute);
        return vmo_push(vmo_unknown());
    }
    if (!vmo_check_case(name, attribute->name)) return;
    vmo_push(attribute_type(attribute));
}

VmoType class_type(DalObject* class_object, int32_t class_reference) {
    if (class_object == nullptr) return vmo_unknown();
    DeclaredType t{};
    t.kind = kDeclaredClass;
    t.class_object = class_object;
    return vmo_of(t, class_reference);
}

void walk_this_or_super(const Walk& w, const Instruction* i) {
    const bool this_op = i->op == kOpThis;
    if (w.method == nullptr) {
        vmo_report(kNoSuchSymbol, this_op ? "this" : "super", kVmoNoSuchSymbol);
        return vmo_push(vmo_unknown());
    }
    if (this_op) return vmo_push(class_type(w.class_object, w.static_method ? 1 : 0));
    const ClassRecord* record = class_record(w.class_object);
    vmo_push(class_type(record != nullptr ? record->super_class : nullptr, 1));
}

}  // namespace

uint32_t vmo_access_index(const char* name) {
    const Symbol* g = running_global(name);
    if (g != nullptr && g->access != 0 && global_by_index(g->access) == g) return g->access;
    return prepare_global_access(name);
}

bool vmo_check_case(const char* used, const char* declared) {
    if (used == nullptr || declared == nullptr || used[0] == '$' || std::strcmp(used, declared) == 0)
        return true;
    vmo_report(kCaseMismatch, used, kVmoNoCaseMismatch);
    return vmo.error == 0;
}

bool walk_name(const Walk& w, Instruction* i) {
    switch (i->op) {
        case kOpLoad:
        case kOpAdjVar:
        case kOpSetVar: {
            const char* name = name_of(i);
            if (w.class_object == nullptr || name == nullptr) return false;
            if (Symbol* attribute = find_class_attribute(w.class_object, name))
                walk_attribute(w, i, attribute);
            else
                walk_global(i);
            return true;
        }
        case kOpLoadThisvar:
        case kOpSetThisvar: {
            const ClassRecord* record = class_record(w.class_object);
            const int64_t n = operand_value(i->a);
            const bool known = record != nullptr && n >= 0 && n < record->attribute_count &&
                               record->attributes[n] != nullptr;
            load_or_store(i, known ? attribute_type(record->attributes[n]) : vmo_unknown());
            return true;
        }
        case kOpLoadGlobalvar:
        case kOpSetGlobalvar:
            load_or_store(i, vmo_unknown());
            return true;
        case kOpLoadObject:
            walk_load_object(i);
            return true;
        case kOpThis:
        case kOpSuper:
            walk_this_or_super(w, i);
            return true;
        default:
            return false;
    }
}

}  // namespace qx::vm

// The members of a class: attributes and methods, found by name (and methods by their
// parameter types), added with the rules of overriding, inherited from the super
// class, and the native hooks bound by name.
//
// Rules:
// 1. A name is compared by its checksum (length and the sum of its upper-cased
//    characters) first, then without regard to case.
// 2. Methods of one name are told apart by their parameter types (match_prototype),
//    unless either takes any arguments (natives check their own arguments).
// 3. Parameters match classes exactly, never subclasses: a declared class matches an
//    argument of the same class or a generic one; a generic declaration matches
//    anything; where the array flags differ only a generic side matches.
// 4. A member that redefines one of the same name and prototype may only replace an
//    inherited one (-12414 otherwise, and when the any-arguments flags differ); a final
//    inherited method is never replaced (-16014); a method keeps the result types of
//    the one it replaces (-12413). An attribute that replaces an inherited one takes
//    over its index and slot.
#pragma once

#include <cstdint>

#include "dal/classes/class_record.h"
#include "dal/literals/literal_lists.h"

namespace qx {

struct InputListNode;
struct Symbol;

}  // namespace qx

namespace qx::vm {

// Adds the symbol (consumed) to the class (rule 4); an abstract member of a class not
// declared abstract raises -16027. The symbol, or null after an error (freed).
Symbol* add_class_symbol(DalObject* class_object, Symbol* symbol);
// Appends without checks; 1, or 0 after -10112 (the symbol freed). An instance
// attribute takes the next slot.
int local_add_class_attribute(DalObject* class_object, Symbol* symbol);
int local_add_class_method(DalObject* class_object, Symbol* symbol);
// Removes the member of that name (a hole stays); 1 when there was one.
int remove_class_attribute(DalObject* class_object, const char* name);
int remove_class_method(DalObject* class_object, const char* name);

Symbol* find_class_attribute(const DalObject* class_object, const char* name);
// The method of that name for the arguments (rule 2), or null.
Symbol* find_class_method(const DalObject* class_object, const char* name,
                          const LiteralListNode* arguments);
// The method of that name whose parameters match the declared ones (any: the new
// method takes any arguments), or null.
Symbol* find_class_prototype(const DalObject* class_object, const char* name, int any,
                             const InputListNode* parameters);
// Rule 3.
bool match_ext_type(const DeclaredType& declared, const DeclaredType& actual);
bool match_input(const InputListNode* parameters, const LiteralListNode* arguments);
bool match_prototype(const InputListNode* declared, const InputListNode* other);

// The super class's members become the class's: its slot count, and a copy of every
// member that is not private, marked inherited; a static attribute's copy refers to
// the super's value; the constructor "this" is re-made with the class as result type,
// sharing the super's code. 1, or 0 after -10112.
int copy_super_symbols(DalObject* class_object, const ClassRecord* super);
void set_class_name(DalObject* class_object, const char* name);
// Counted; the old super released.
void set_super_class(DalObject* class_object, DalObject* super);
// Binds the hook of the method name ("sys_init", ... "sys_deref") to the library's
// function of the native name; an unknown method name or function binds nothing.
void set_internal_method(DalObject* class_object, const char* method_name, const char* native_name);
// A parameterless native that frees its arguments and returns nothing ("this" gets
// the class as result type), added to the class. The symbol, or null after -10112.
Symbol* make_dummy_method(DalObject* class_object, const char* name);
// Whether the class is `ancestor` or has it among its super classes.
bool is_subclass_of(const DalObject* class_object, const DalObject* ancestor);

}  // namespace qx::vm

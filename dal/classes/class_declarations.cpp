/*
 * Carries out class and member declarations while their statements are read from the token stream.
 * oo_declare_class_stat reads the class head, finds or makes the class object, declares its symbol
 * and puts the class on the current code frame with push_class. Method and constructor
 * declarations take their class from that frame, so they work only between push_class and
 * pop_class. pop_class runs complete_definition, which checks abstractness, settles the special
 * methods and registers system classes. A forward declaration makes the class object without
 * pushing it, and the full declaration later fills in that same object.
 */
#include "dal/classes/class_declarations.h"

#include "common/base/result_code.h"
#include "common/text/case_compare.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/classes/instances.h"
#include "dal/classes/object_natives.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/objects/object_counting.h"
#include "dal/objects/system_classes.h"
#include "dal/procedures/procedure_statement.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/type_keywords.h"
#include "values/dal_services.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

bool at_modifier() {
    if (token_code() == kUnitDeclare || token_code() == kUnitProtected) return true;
    if (token_code() != kTokenExtended) return false;
    switch (current.token[1]) {
        case kExtNative:
        case kExtGlobal:
        case kExtPublic:
        case kExtFinal:
        case kExtStatic:
        case kExtProtected:
        case kExtPrivate:
        case kExtAbstract:
            return true;
        default:
            return false;
    }
}

void skip_modifiers() {
    while (at_modifier()) i_next_token();
}

// Rule 1.
bool at_top_level() {
    const CallFrame* scope = scope_frame();
    return scope != nullptr && scope->kind == kFrameTopLevel;
}

// FINAL as declared becomes the symbol's final flag.
uint16_t symbol_flags(uint16_t flags) {
    // The superclass test in oo_declare_class_stat looks at kSymbolFinal, so the modifier bit has
    // to be translated before the symbol is made.
    if (flags & kModifierFinal)
        flags = static_cast<uint16_t>((flags & ~kModifierFinal) | kSymbolFinal);
    return flags;
}

bool in_clone() {
    return current.process != nullptr && current.process->slot == -1;
}

// A member's type: during the bootstrap "Class" names the class of the class being
// declared, which becomes the class Class.
int member_type(DalObject* class_object, DeclaredType* type) {
    // The name is looked at without advancing, so an ordinary type still reaches
    // extended_data_type with its first token.
    const char* name = current.token != nullptr && token_code() == kTokenName
                           ? reinterpret_cast<const char*>(current.token + 1)
                           : nullptr;
    if (name != nullptr && in_clone() && system_class_class() == nullptr &&
        objname_cmp(name, "Class") == 0) {
        i_next_token();
        *type = DeclaredType{};
        type->kind = kDeclaredClass;
        // The class being declared already points at the raw class made by bootstrap_classes, so
        // the type is right before Class has a declaration of its own.
        type->class_object = class_object->class_object;
        if (token_code() == kUnitLeftBracket && i_is_following_token(kUnitRightBracket, 0)) {
            i_next_token();
            i_next_token();
            type->array = 1;
        }
        return 1;
    }
    return extended_data_type(type);
}

// "(" {type name ","} ")" into a parameter list; 1, or 0 after an error (freed).
int read_parameters(DalObject* class_object, InputListNode** inputs) {
    *inputs = nullptr;
    if (token_code() != kUnitLeftParen) return 1;
    i_next_token();
    InputListNode* last = nullptr;
    // The end token also stops the loop, so a list without its closing parenthesis ends with the
    // input.
    while (token_code() != kUnitRightParen && token_code() != kTokenEnd) {
        DeclaredType type{};
        if (!member_type(class_object, &type)) {
            free_input_list(*inputs);
            *inputs = nullptr;
            return 0;
        }
        const char* name = identifier_ptr();
        last = append_input_list(last, &type, name != nullptr ? name : "");
        if (last == nullptr) {
            free_input_list(*inputs);
            *inputs = nullptr;
            i_error(kOutOfMemory);
            return 0;
        }
        // append_input_list returns the new tail, which is the head only for the first parameter;
        // the caller needs the head.
        if (*inputs == nullptr) *inputs = last;
        if (token_code() == kUnitComma) i_next_token();
    }
    if (token_code() == kUnitRightParen) i_next_token();
    return 1;
}

void declare_member(uint16_t flags, Instruction* instruction, bool constructor) {
    DalObject* class_object = class_under_declaration();
    if (class_object == nullptr) {
        i_error(kFunctionNotImplemented);
        return;
    }
    // The flags parameter already carries the modifiers, so their tokens are only passed over.
    skip_modifiers();
    char name[kObjectNameSize] = "this";
    OutputListNode* outputs = nullptr;
    DeclaredType result{};
    if (constructor) {
        // The name written for a constructor is read and dropped: it is stored as "this", the name
        // complete_definition looks up, and its result type is the class itself.
        identifier_ptr();
        result.kind = kDeclaredClass;
        result.class_object = class_object;
        outputs = append_output_list(nullptr, &result);
        if (outputs == nullptr) {
            i_error(kOutOfMemory);
            return;
        }
    } else {
        if (at_token(kTokenExtended, kExtVoid)) {
            i_next_token();
        } else {
            if (!member_type(class_object, &result)) return;
            outputs = append_output_list(nullptr, &result);
            if (outputs == nullptr) {
                i_error(kOutOfMemory);
                return;
            }
        }
        const char* method_name = identifier_ptr();
        objname_cpy(name, method_name != nullptr ? method_name : "");
        // A method of this name would be taken for the constructor when the class is completed, so
        // it is refused.
        if (objname_cmp(name, "this") == 0) {
            free_output_list(outputs);
            i_error_with_item(kSymbolIsFinal, name);
            return;
        }
    }
    InputListNode* inputs = nullptr;
    // read_parameters has freed its own list on failure, which leaves only the output list to
    // free.
    if (!read_parameters(class_object, &inputs)) {
        free_output_list(outputs);
        return;
    }
    bool hook = false;
    SharedProcedure* procedure =
        definition_procedure(flags, instruction, name, inputs, outputs, &hook);
    if (procedure == nullptr) return;
    Symbol* symbol = new_code_symbol(name, flags, procedure, class_object);
    if (symbol == nullptr) {
        delete_procedure(procedure);
        i_error(kOutOfMemory);
        return;
    }
    // The NATIVE modifier alone is not enough: the flag is set only when the procedure really has
    // a native function attached.
    if ((flags & kModifierNative) && procedure->code->native != nullptr)
        symbol->member_flags |= kMemberAnyArguments;
    // A finalize method gets the same mark as a constructor; complete_definition sets it again on
    // the finalize method it finds.
    if (constructor || objname_cmp(name, "finalize") == 0) symbol->member_flags |= kMemberSpecial;
    add_class_symbol(class_object, symbol);
}

// Rule 4, the very first class: two raw classes, the second the class of both.
DalObject* bootstrap_classes() {
    DalObject* meta = new_object(0, nullptr);
    if (meta == nullptr) return nullptr;
    DalObject* root = sys_init_class(meta) ? new_object(0, nullptr) : nullptr;
    if (root == nullptr || !sys_init_class(root)) {
        if (root != nullptr) dereference_object(root);
        dereference_object(meta);
        return nullptr;
    }
    // The first object becomes its own class and the class of the second. Each of the two
    // class_object fields counts one reference, after which the creator's own is dropped, so the
    // two fields alone keep meta alive. Root goes to the caller with its creation reference and
    // becomes the first class declared.
    meta->class_object = meta;
    reference_object(meta);
    root->class_object = meta;
    reference_object(meta);
    dereference_object(meta);
    return root;
}

// Rule 4, in the clone.
void register_system_class(DalObject* class_object, ClassRecord* record) {
    if (!in_clone()) return;
    if (system_object_class() == nullptr && objname_cmp(record->name, "Object") == 0)
        set_system_object_class(class_object);
    // Class, Cursor and Array are first recognised by name; after that, a direct subclass of the
    // current one takes its place. If B extends Array here, B becomes the class new_array_object
    // instantiates. The instance kind set along with it is what is_array_class tests.
    DalObject* classes = system_class_class();
    if ((classes == nullptr && objname_cmp(record->name, "Class") == 0) ||
        (classes != nullptr && record->super_class == classes)) {
        set_system_class_class(class_object);
        record->instance_kind = kObjectClass;
    }
    DalObject* arrays = system_array_class();
    DalObject* cursors = system_cursor_class();
    if ((cursors == nullptr && objname_cmp(record->name, "Cursor") == 0) ||
        (cursors != nullptr && record->super_class == cursors)) {
        set_system_cursor_class(class_object);
        record->instance_kind = kObjectCursor;
    }
    if ((arrays == nullptr && objname_cmp(record->name, "Array") == 0) ||
        (arrays != nullptr && record->super_class == arrays)) {
        set_system_array_class(class_object);
        record->instance_kind = kObjectArray;
    }
}

bool has_abstract_method(const ClassRecord* record) {
    for (uint32_t i = 0; i < record->method_count; ++i) {
        const Symbol* m = record->methods[i];
        if (m != nullptr && (m->flags & kModifierAbstract)) return true;
    }
    return false;
}

// The class a forward declaration made, when the name holds one.
DalObject* forward_class(const char* name, Symbol** symbol) {
    Literal* owner = nullptr;
    *symbol = find_symbol(0, name, &owner, nullptr);
    if (*symbol == nullptr || !is_data_symbol(*symbol)) return nullptr;
    DalObject* object = this_object(get_symbol_data(0, *symbol, owner));
    // Anything but a class still in the forward state gives null, and the caller then goes on as
    // for a new name. The symbol is of use only together with a non-null result.
    const ClassRecord* record = class_record(object);
    return record != nullptr && record->forward ? object : nullptr;
}

}  // namespace

DalObject* class_under_declaration() {
    const CallFrame* frame = code_frame();
    return frame != nullptr ? frame->class_object : nullptr;
}

int can_push_class() {
    const CallFrame* frame = code_frame();
    // A frame holds one class at a time, so a class declared inside another on the same frame is
    // refused.
    return frame != nullptr && frame->class_object == nullptr;
}

int push_class(DalObject* class_object) {
    if (!can_push_class()) {
        i_error(kFunctionNotImplemented);
        return 0;
    }
    // The frame holds a reference of its own, which pop_class gives back.
    reference_object(class_object);
    code_frame()->class_object = class_object;
    return 1;
}

void pop_class() {
    CallFrame* frame = code_frame();
    if (frame == nullptr || frame->class_object == nullptr) return;
    DalObject* class_object = frame->class_object;
    complete_definition(class_object);
    // Completion may run code: the frame is fetched anew.
    frame = code_frame();
    // The field is cleared only if the frame still holds this class; the reference taken by
    // push_class is released either way.
    if (frame != nullptr && frame->class_object == class_object) frame->class_object = nullptr;
    dereference_object(class_object);
}

DalObject* extend_class(DalObject* super, const char* name, int abstract, int forward) {
    DalObject* class_object = nullptr;
    if (DalObject* classes = system_class_class()) {
        const ClassRecord* super_record = class_record(super);
        // A forward class can be the superclass of another forward declaration, but a full one
        // needs the superclass's symbols and so has to wait for its definition.
        if (!forward && super_record != nullptr && super_record->forward) {
            i_error_with_item(kClassIncomplete, super_record->name);
            return nullptr;
        }
        class_object = new_instance(classes, 0);
    } else if (DalObject* objects = system_object_class()) {
        // With Object registered but Class not yet, the declaration takes over the raw class
        // bootstrap_classes made along with Object. The class of Object and the class Class thus
        // end up as one object.
        class_object = objects->class_object;
        reference_object(class_object);
    } else {
        class_object = bootstrap_classes();
    }
    ClassRecord* record = class_record(class_object);
    if (record == nullptr) {
        if (class_object != nullptr) dereference_object(class_object);
        return nullptr;
    }
    set_class_name(class_object, name);
    set_super_class(class_object, super);
    record->complete = 0;
    record->abstract = abstract ? 1 : 0;
    record->forward = forward ? 1 : 0;
    // For a forward class the symbols are not copied here; oo_declare_class_stat copies them when
    // the full declaration arrives.
    if (!forward && super != nullptr && !copy_super_symbols(class_object, class_record(super))) {
        dereference_object(class_object);
        return nullptr;
    }
    return class_object;
}

int complete_definition(DalObject* class_object) {
    ClassRecord* record = class_record(class_object);
    if (record == nullptr) return 0;
    record->complete = 1;
    record->forward = 0;
    // The mark goes from methods and attributes alike, so it has a meaning only while the class is
    // being declared.
    for (uint32_t i = 0; i < record->method_count; ++i)
        if (Symbol* m = record->methods[i]) m->member_flags &= ~kMemberInherited;
    for (uint32_t i = 0; i < record->attribute_count; ++i)
        if (Symbol* a = record->attributes[i]) a->member_flags &= ~kMemberInherited;
    const bool abstract_method = has_abstract_method(record);
    // Modifier and methods have to agree both ways: an abstract method needs an abstract class,
    // and an abstract class needs at least one abstract method.
    if (abstract_method && !record->abstract) {
        i_error(kAbstractClassRequired);
        return 0;
    }
    if (record->abstract && !abstract_method) {
        i_error_with_item(kClassIsAbstract, record->name);
        return 0;
    }
    Symbol* initialize = find_class_prototype(class_object, "this", 0, nullptr);
    // A class without a constructor or finalize method gets a dummy one, so both fields are set
    // whenever this returns 1; clone_method may stay null.
    if (initialize == nullptr) initialize = make_dummy_method(class_object, "this");
    Symbol* finalize = find_class_prototype(class_object, "finalize", 0, nullptr);
    if (finalize != nullptr)
        finalize->member_flags |= kMemberSpecial;
    else
        finalize = make_dummy_method(class_object, "finalize");
    record->initialize_method = initialize;
    record->finalize_method = finalize;
    record->clone_method = find_class_prototype(class_object, "clone", 0, nullptr);
    register_system_class(class_object, record);
    return initialize != nullptr && finalize != nullptr;
}

int oo_declare_class_stat(uint16_t flags) {
    if (!at_top_level()) {
        i_error(kFunctionNotImplemented);
        return 0;
    }
    while (!at_token(kTokenExtended, kExtClass) && token_code() != kTokenEnd) i_next_token();
    i_next_token();
    const char* text = identifier_ptr();
    if (text == nullptr) {
        i_error(kFunctionNotImplemented);
        return 0;
    }
    char name[kObjectNameSize];
    objname_cpy(name, text);
    char super_name[kObjectNameSize] = "";
    if (at_token(kTokenExtended, kExtExtends)) {
        i_next_token();
        const char* s = identifier_ptr();
        objname_cpy(super_name, s != nullptr ? s : "");
    }
    // A semicolon straight after the class head, with no body, is what makes a declaration a
    // forward one.
    const bool forward = token_code() == kUnitSemicolon;
    // Without EXTENDS the superclass is Object; this is null while Object itself is being
    // declared, which leaves it without a superclass.
    DalObject* super = system_object_class();
    if (super_name[0] != '\0') {
        Literal* owner = nullptr;
        Symbol* symbol = find_symbol(0, super_name, &owner, nullptr);
        if (symbol == nullptr) {
            i_error_with_item(kNoSuchSymbol, super_name);
            return 0;
        }
        if (symbol->flags & kSymbolFinal) {
            i_error_with_item(kCannotExtend, super_name);
            return 0;
        }
        super = use_system_object(1, symbol, owner, kObjectClass);
        if (super == nullptr) return 0;
    }
    const uint16_t sflags = symbol_flags(flags);
    Symbol* old = nullptr;
    if (DalObject* existing = forward_class(name, &old)) {
        ClassRecord* record = class_record(existing);
        // The full declaration has to repeat the modifiers and the superclass of the forward one,
        // because the symbol made then is kept and not declared again.
        if (old->flags != sflags || record->super_class != super) {
            i_error_with_item(kClassRedeclared, name);
            return 0;
        }
        // Repeating a forward declaration is allowed and changes nothing.
        if (forward) return 1;
        const ClassRecord* super_record = class_record(super);
        if (super_record != nullptr && super_record->forward) {
            i_error_with_item(kClassIncomplete, super_record->name);
            return 0;
        }
        // The steps extend_class left out for the forward class are done now on the same object,
        // so references taken to it in the meantime stay valid.
        record->forward = 0;
        if (super_record != nullptr && !copy_super_symbols(existing, super_record)) return 0;
        return push_class(existing);
    }
    DalObject* class_object = extend_class(super, name, flags & kModifierAbstract, forward);
    if (class_object == nullptr) return 0;
    DeclaredType type{};
    type.kind = kDeclaredClass;
    // The symbol's value is the class object, so its type is the class of that object and not the
    // new class itself.
    type.class_object = class_object->class_object;
    Literal* value = new_object_literal(nullptr, class_object);
    Symbol* symbol =
        value != nullptr ? new_data_symbol(name, kSymbolVariable, sflags, &type, value) : nullptr;
    const bool declared =
        symbol != nullptr && declare_symbol(flags & kModifierGlobal, symbol) != nullptr;
    // A forward class is declared but not pushed, as no members follow it.
    const int pushed = declared && (forward || push_class(class_object));
    // Drops the reference extend_class returned, on success and failure alike; the frame has taken
    // its own in push_class.
    dereference_object(class_object);
    return pushed;
}

void oo_declare_method_stat(uint16_t flags, Instruction* instruction) {
    declare_member(flags, instruction, false);
}

void oo_declare_contructor_stat(uint16_t flags, Instruction* instruction) {
    declare_member(flags, instruction, true);
}

}  // namespace qx::vm

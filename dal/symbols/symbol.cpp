/*
 * Makes, copies, frees and walks the symbols that stand for variables, class attributes and code.
 * The makers for basic and class types fill in a declared type and meet in new_data_symbol, while
 * new_code_symbol builds its record itself. References taken by the makers and by copy_symbol are
 * given back in free_symbol, so a counted field added to one has to be handled in the others and
 * in the collector's two walks.
 */
#include "dal/symbols/symbol.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "common/text/char_classes.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/allocation.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/garbage_collector.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/call_frames.h"
#include "values/dal_services.h"

namespace qx {

// The sum ignores the order of the characters: "ab" and "BA" both give 65 + 66 = 131 with length
// 2, that is 0x00020083. Equal checksums therefore still need a comparison of the names.
uint32_t name_checksum(const char* name) {
    uint32_t sum = 0;
    uint32_t length = 0;
    for (; name[length] != '\0'; ++length) sum += cupper_sql[static_cast<unsigned char>(name[length])];
    return (sum & 0xFFFF) | (length << 16);
}

}  // namespace qx

namespace qx::vm {

uint16_t get_new_symbol_type(uint16_t flags) {
    if (flags & kSymbolGlobal) return kSymbolVariable;
    // A call or block (a STATIC block of a class body) declares locals.
    const CallFrame* scope = scope_frame();
    if (scope != nullptr && scope->kind == kFrameScope) return kSymbolVariable;
    // Outside a call or block, the class of the running code decides: with one, the declaration
    // belongs to the class body and becomes an attribute.
    const CallFrame* frame = code_frame();
    if (frame != nullptr && frame->class_object != nullptr)
        return (flags & kSymbolStatic) ? kSymbolStaticAttribute : kSymbolInstanceAttribute;
    return kSymbolVariable;
}

Symbol* new_data_symbol(const char* name, uint16_t kind, uint16_t flags, const DeclaredType* type,
                        Literal* value) {
    auto* symbol = static_cast<Symbol*>(zallocate(sizeof(Symbol)));
    if (symbol == nullptr) {
        free_literal(value);
        return nullptr;
    }
    objname_cpy(symbol->name, name);
    symbol->name_hash = hash(symbol->name);
    symbol->kind = kind;
    symbol->flags = flags;
    symbol->type = *type;
    // The class reference is taken before the value is assigned, so free_symbol finds a balanced
    // symbol if the assignment fails.
    reference_type(&symbol->type);
    // A static attribute starts with its cell pointing at its own value field; copy_symbol relies
    // on this to recognise a cell that must move with the copy.
    if (kind == kSymbolStaticAttribute) symbol->cell = &symbol->value;
    if (kind == kSymbolInstanceAttribute) symbol->attribute_index = -1;
    if (value != nullptr && assign_symbol(symbol, value, nullptr) == nullptr &&
        current.process == nullptr) {
        free_symbol(symbol);
        return nullptr;
    }
    return symbol;
}

Symbol* new_basic_symbol(const char* name, uint16_t flags, TypeWord type, Literal* value) {
    DeclaredType declared{};
    declared.kind = kDeclaredBasic;
    declared.type = type;
    return new_data_symbol(name, get_new_symbol_type(flags), flags, &declared, value);
}

Symbol* new_reference_symbol(const char* name, uint16_t flags, DalObject* class_object,
                             Literal* value) {
    DeclaredType declared{};
    declared.kind = kDeclaredClass;
    declared.class_object = class_object;
    return new_data_symbol(name, get_new_symbol_type(flags), flags, &declared, value);
}

Symbol* create_int_4_symbol(const char* name, uint16_t flags, int32_t n) {
    Literal* value = new_int4_literal(n);
    // No symbol is made without its value, so null here means that the literal could not be made.
    if (value == nullptr) return nullptr;
    return new_basic_symbol(name, flags, make_type_word(kTypeInt, 0, 4), value);
}

Symbol* new_code_symbol(const char* name, uint16_t flags, SharedProcedure* procedure,
                        DalObject* class_object) {
    auto* symbol = static_cast<Symbol*>(zallocate(sizeof(Symbol)));
    if (symbol == nullptr) return nullptr;
    objname_cpy(symbol->name, name);
    symbol->name_hash = hash(symbol->name);
    symbol->kind = kSymbolCode;
    // The declared bit is cleared as well as translated, because symbol flags are tested for
    // kSymbolFinal.
    if (flags & kModifierFinal)
        flags = static_cast<uint16_t>((flags & ~kModifierFinal) | kSymbolFinal);
    if (procedure != nullptr && output_list_size(procedure->outputs) == 1)
        flags |= kSymbolOneResult;
    symbol->flags = flags;
    symbol->procedure = procedure;
    reference_code(procedure);
    symbol->code_class = class_object;
    if (class_object != nullptr) reference_object(class_object);
    return symbol;
}

Symbol* copy_symbol(const Symbol* symbol, int deep) {
    auto* copy = static_cast<Symbol*>(allocate(sizeof(Symbol)));
    if (copy == nullptr) return nullptr;
    // The raw copy brings over pointers without counting them. Each counted field must then be
    // replaced, cleared or given its own reference before free_symbol may see the copy.
    std::memcpy(copy, symbol, sizeof *copy);
    copy->next = nullptr;
    if (symbol->kind == kSymbolCode) {
        copy->procedure = symbol->procedure != nullptr ? clone_code(symbol->procedure) : nullptr;
        if (symbol->procedure != nullptr && copy->procedure == nullptr) {
            // Only the record is freed here: code_class is still the uncounted pointer of the
            // source, and free_symbol would release a reference that was never taken.
            free_memory(copy);
            i_error(kOutOfMemory);
            return nullptr;
        }
        reference_code(copy->procedure);
        if (copy->code_class != nullptr) reference_object(copy->code_class);
        return copy;
    }
    // Cleared so that freeing the copy after a failed copy_literal cannot release the value of the
    // source.
    copy->value = nullptr;
    // A cell that points to the source's own value is turned to the copy's; a cell that points
    // elsewhere is kept, so both symbols use the same one.
    if (symbol->kind == kSymbolStaticAttribute && symbol->cell == &symbol->value)
        copy->cell = &copy->value;
    reference_type(&copy->type);
    if (symbol->value != nullptr) {
        // Basic values are copied; an object or array is shared unless deep.
        Literal* value = symbol->value;
        if (deep || !literal_holds_reference(value)) value = copy_literal(value);
        if (value == nullptr) {
            free_symbol(copy);
            return nullptr;
        }
        // The copy's own reference, whether the literal is new or shared with the source.
        set_literal_count(value, literal_count(value) + 1);
        copy->value = value;
    }
    return copy;
}

void free_symbol(Symbol* symbol) {
    if (symbol == nullptr) return;
    // The kind decides which fields hold references; the cell, attribute index or hook in the
    // union is not counted and needs no release.
    if (is_data_symbol(symbol)) {
        remove_referenced_literal(&symbol->value);
        dereference_type(&symbol->type);
    } else if (symbol->kind == kSymbolCode) {
        dereference_code(symbol->procedure);
        if (symbol->code_class != nullptr) dereference_object(symbol->code_class);
    }
    free_memory(symbol);
}

// Visits the same fields as fixup_symbol; the two must stay in step, or the collector would treat
// a reference in one walk and miss it in the other.
void reach_symbol(const Symbol* symbol) {
    if (symbol == nullptr) return;
    if (is_data_symbol(symbol)) {
        reach_type(&symbol->type);
        reach_literal(symbol->value);
    } else if (symbol->kind == kSymbolCode) {
        call_reach(symbol->code_class);
        reach_code(symbol->procedure);
    }
}

void fixup_symbol(Symbol* symbol) {
    if (symbol == nullptr) return;
    if (is_data_symbol(symbol)) {
        fixup_type(&symbol->type);
        fixup_literal(symbol->value);
    } else if (symbol->kind == kSymbolCode) {
        // do_fixup gets the address of the field, where the reach walk passes only the pointer.
        do_fixup(&symbol->code_class);
        fixup_code(symbol->procedure);
    }
}

}  // namespace qx::vm

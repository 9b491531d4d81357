#include "dal/symbols/symbol.h"

#include <cstring>

#include "common/memory/small_objects.h"
#include "common/text/char_classes.h"
#include "dal/literals/allocation.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/call_frames.h"
#include "values/dal_services.h"

namespace qx {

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
    reference_type(&symbol->type);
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
    if (value == nullptr) return nullptr;
    return new_basic_symbol(name, flags, make_type_word(kTypeInt, 0, 4), value);
}

Symbol* copy_symbol(const Symbol* symbol, int deep) {
    auto* copy = static_cast<Symbol*>(allocate(sizeof(Symbol)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, symbol, sizeof *copy);
    copy->next = nullptr;
    copy->value = nullptr;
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
        set_literal_count(value, literal_count(value) + 1);
        copy->value = value;
    }
    return copy;
}

void free_symbol(Symbol* symbol) {
    if (symbol == nullptr) return;
    if (is_data_symbol(symbol)) {
        remove_referenced_literal(&symbol->value);
        dereference_type(&symbol->type);
    }
    free_memory(symbol);
}

}  // namespace qx::vm

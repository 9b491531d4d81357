#include "dal/symbols/symbol_values.h"

#include <type_traits>

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

bool is_final(const Symbol* symbol) {
    return (symbol->flags & kSymbolFinal) != 0;
}

bool reads_as_copy(const Symbol* symbol) {
    return (symbol->flags & (kSymbolSystem | kSymbolSharedRead)) == kSymbolSystem;
}

// The cell that holds a symbol's value when no instance is involved.
Literal** value_cell(Symbol* symbol) {
    return symbol->kind == kSymbolStaticAttribute ? symbol->cell : &symbol->value;
}

// Puts the value into the cell with one reference, releasing the old one.
Literal* store(Literal** cell, Literal* value) {
    count_literal(value);
    Literal* old = *cell;
    *cell = value;
    remove_referenced_literal(&old);
    return value;
}

Literal* refuse(int32_t code, const Symbol* symbol, Literal* value) {
    free_literal(value);
    i_error_with_item(code, symbol->name);
    return nullptr;
}

// Instances come with the object model; until then an instance attribute is reached
// only through its symbol.
Literal* no_instances(const Symbol* symbol, Literal* value) {
    return refuse(kFunctionNotImplemented, symbol, value);
}

// The value converted to the symbol's declared type. A basic value that already has
// exactly that type comes back from the conversion as it is, so it is not offered.
Literal* to_declared_type(Symbol* symbol, Literal* value) {
    const DeclaredType& type = symbol->type;
    if (type.kind == kDeclaredBasic && type.array == 0 && !literal_holds_reference(value) &&
        value->type == type.type)
        return value;
    return ext_convert_literal(&symbol->type, value);
}

template <class T>
void add_in_place(uint8_t* bytes, int32_t delta) {
    store_value<T>(bytes, static_cast<T>(load_value<T>(bytes) + static_cast<T>(delta)));
}

template <class T>
void add_wrapping(uint8_t* bytes, int32_t delta) {
    using U = std::make_unsigned_t<T>;
    const U sum = static_cast<U>(static_cast<U>(load_value<T>(bytes)) + static_cast<U>(delta));
    store_value<T>(bytes, static_cast<T>(sum));
}

}  // namespace

Literal* get_symbol_data(int check, Symbol* symbol, Literal* instance) {
    if (!is_data_symbol(symbol)) {
        if (check) i_error_with_item(kSymbolNotReadable, symbol->name);
        return nullptr;
    }
    Literal* value = nullptr;
    switch (symbol->kind) {
        case kSymbolInstanceAttribute:
            if (instance != nullptr) return no_instances(symbol, nullptr);
            value = symbol->value;
            break;
        case kSymbolStaticAttribute:
            if (instance != nullptr) return refuse(kClassAttribute, symbol, nullptr);
            value = *symbol->cell;
            break;
        default:
            value = symbol->value;
            if (value != nullptr && reads_as_copy(symbol)) return copy_literal(value);
            break;
    }
    if (value == nullptr && check) i_error_with_item(kSymbolNotInitialized, symbol->name);
    return value;
}

Literal* assign_symbol(Symbol* symbol, Literal* value, Literal* instance) {
    if (value == nullptr) return nullptr;
    if (!is_data_symbol(symbol)) return refuse(kSymbolNotWritable, symbol, value);
    if (symbol->kind == kSymbolInstanceAttribute && instance != nullptr)
        return no_instances(symbol, value);
    if ((symbol->kind == kSymbolVariable || symbol->kind == kSymbolStaticAttribute) &&
        instance != nullptr)
        return refuse(kClassAttribute, symbol, value);
    Literal** cell = value_cell(symbol);
    if (is_final(symbol) && *cell != nullptr) return refuse(kSymbolNotWritable, symbol, value);
    value = to_declared_type(symbol, value);
    if (value == nullptr) return nullptr;
    switch (symbol->kind) {
        case kSymbolInstanceAttribute:
            if (!is_final(symbol) &&
                (symbol->type.kind != kDeclaredBasic || symbol->type.array != 0))
                return refuse(kInstanceAttribute, symbol, value);
            return store(cell, value);
        case kSymbolStaticAttribute:
            return store(cell, value);
        case kSymbolVariable:
            if (symbol->hook != nullptr && symbol->hook(symbol, value) == 0) {
                free_literal(value);
                return nullptr;
            }
            if ((symbol->flags & kSymbolSystem) && literal_count(value) > 0) {
                Literal* copy = copy_literal(value);
                free_literal(value);
                if (copy == nullptr) return nullptr;
                value = copy;
            }
            return store(cell, value);
        default:
            return value;
    }
}

Literal* set_symbol(int global_only, const char* name, Literal* value) {
    Literal* owner = nullptr;
    Symbol* symbol = find_symbol(global_only, name, &owner, nullptr);
    if (symbol == nullptr) {
        free_literal(value);
        i_error_with_item(kNoSuchSymbol, name);
        return nullptr;
    }
    return assign_symbol(symbol, value, owner);
}

int uninit_symbol(Symbol* symbol, Literal* instance) {
    if (!is_data_symbol(symbol) || is_final(symbol)) {
        i_error_with_item(kSymbolNotWritable, symbol->name);
        return 0;
    }
    switch (symbol->kind) {
        case kSymbolInstanceAttribute:
            if (instance != nullptr) {
                no_instances(symbol, nullptr);
                return 0;
            }
            return 1;
        case kSymbolStaticAttribute:
            if (symbol->cell == &symbol->value) remove_referenced_literal(&symbol->value);
            return 1;
        default:
            if (symbol->hook != nullptr && symbol->hook(symbol, nullptr) == 0) return 0;
            remove_referenced_literal(&symbol->value);
            return 1;
    }
}

Literal* alter_literal(Literal* value, int32_t delta) {
    if (value == nullptr || literal_holds_reference(value)) {
        i_error(kIllegalUnaryType);
        return nullptr;
    }
    const uint32_t code = type_code(value->type);
    const uint32_t length = type_length(value->type);
    const bool integer = code == kTypeInt && (length == 1 || length == 2 || length == 4);
    const bool real = code == kTypeReal && (length == 4 || length == 8);
    if (!integer && !real) {
        // Long reals have no arithmetic here; they keep their value.
        i_error(code == kTypeReal && (length == 10 || length == 12) ? kFunctionNotImplemented
                                                                    : kIllegalUnaryType);
        return nullptr;
    }
    if (literal_is_null(value)) return value;
    Literal* target = value;
    if (literal_count(value) > 1) {
        target = copy_literal(value);
        if (target == nullptr) return nullptr;
    }
    uint8_t* bytes = literal_value(target);
    switch (code == kTypeReal ? length + 100 : length) {
        case 1: add_wrapping<int8_t>(bytes, delta); break;
        case 2: add_wrapping<int16_t>(bytes, delta); break;
        case 4: add_wrapping<int32_t>(bytes, delta); break;
        case 104: add_in_place<float>(bytes, delta); break;
        default: add_in_place<double>(bytes, delta); break;
    }
    return target;
}

int alter_symbol(const char* name, int32_t delta) {
    Literal* owner = nullptr;
    Symbol* symbol = find_symbol(0, name, &owner, nullptr);
    if (symbol == nullptr) {
        i_error_with_item(kNoSuchSymbol, name);
        return 0;
    }
    if (!is_data_symbol(symbol) || is_final(symbol)) {
        i_error_with_item(kSymbolNotWritable, symbol->name);
        return 0;
    }
    if (symbol->kind == kSymbolInstanceAttribute && owner != nullptr) {
        no_instances(symbol, nullptr);
        return 0;
    }
    Literal* value = *value_cell(symbol);
    if (value == nullptr) {
        i_error_with_item(kSymbolNotInitialized, symbol->name);
        return 0;
    }
    Literal* altered = alter_literal(value, delta);
    if (altered == nullptr) return 0;
    if (altered != value && assign_symbol(symbol, altered, owner) == nullptr) return 0;
    return 1;
}

}  // namespace qx::vm

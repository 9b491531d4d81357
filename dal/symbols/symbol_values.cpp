/*
 * Reads, assigns, empties and increments the values of symbols. Each operation first picks the
 * cell that holds the value: the symbol's own field, the cell a static attribute points to, or a
 * slot of an instance, and then works on that cell. Assignment owns the value it is given: it
 * converts it, lets a variable's hook reject it, and stores it with one reference while the old
 * value is released. Values read are not counted for the caller, who must take a reference to keep
 * one. Functions that take a name find the symbol through find_symbol and pass on the instance it
 * reports.
 */
#include "dal/symbols/symbol_values.h"

#include <type_traits>

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

bool is_final(const Symbol* symbol) {
    return (symbol->flags & kSymbolFinal) != 0;
}

// True when the system flag is set and the shared-read flag is not: system alone gives true, while
// both flags or neither give false.
bool reads_as_copy(const Symbol* symbol) {
    return (symbol->flags & (kSymbolSystem | kSymbolSharedRead)) == kSymbolSystem;
}

// The cell that holds a symbol's value when no instance is involved.
Literal** value_cell(Symbol* symbol) {
    // A static attribute is reached through a pointer, which may lead to the symbol's own value or
    // to a cell kept elsewhere; uninit_symbol tells the two apart.
    return symbol->kind == kSymbolStaticAttribute ? symbol->cell : &symbol->value;
}

// Puts the value into the cell with one reference, releasing the old one.
Literal* store(Literal** cell, Literal* value) {
    // The new reference is counted before the old one is released, so storing the literal a cell
    // already holds is harmless: its count goes from 1 to 2 and back to 1 instead of reaching 0.
    count_literal(value);
    Literal* old = *cell;
    *cell = value;
    remove_referenced_literal(&old);
    return value;
}

// Ends a failed operation in one step: releases the value, which may be null, raises the code with
// the symbol's name and returns null for the caller to pass on.
Literal* refuse(int32_t code, const Symbol* symbol, Literal* value) {
    free_literal(value);
    i_error_with_item(code, symbol->name);
    return nullptr;
}

// The slot of an instance attribute in the instance an owner literal holds; null after
// -16017 (an index outside the instance) or -12385 (no instance).
Literal** instance_slot(const Symbol* symbol, Literal* instance) {
    DalObject* object = this_object(instance);
    if (object == nullptr) {
        i_error_with_item(kValueIsNull, symbol->name);
        return nullptr;
    }
    // The sign is tested first because a negative index would turn into a huge unsigned number.
    // With three slots, indexes 0 to 2 pass and 3 is refused.
    if (symbol->attribute_index < 0 ||
        static_cast<uint32_t>(symbol->attribute_index) >= object->slot_count) {
        i_error(kAttributeIndexOutOfRange);
        return nullptr;
    }
    return &object_slots(object)[symbol->attribute_index];
}

// The NULL array or object an empty value of an array or class type receives.
Literal* null_of_type(const DeclaredType& type) {
    if (type.kind != kDeclaredClass && type.array == 0) return nullptr;
    // new_literal gets a copy, so the symbol's own type stays as declared whatever happens to the
    // argument.
    DeclaredType t = type;
    return new_literal(&t);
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

// Used for float and double: the step is converted to T and added in floating point, so a large
// float can absorb a step of 1 unchanged.
template <class T>
void add_in_place(uint8_t* bytes, int32_t delta) {
    store_value<T>(bytes, static_cast<T>(load_value<T>(bytes) + static_cast<T>(delta)));
}

// Adds in the unsigned type of the same width, because signed overflow is undefined. An 8-bit 127
// plus 1 gives 128, which is stored as -128; a delta of -1 becomes 255, and 0 plus 255 reads back
// as -1.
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
    Literal** cell = nullptr;
    switch (symbol->kind) {
        case kSymbolInstanceAttribute:
            // Without an instance the attribute's own value in the symbol is read, the one
            // assign_symbol sets when it too gets no instance.
            cell = instance != nullptr ? instance_slot(symbol, instance) : &symbol->value;
            if (cell == nullptr) return nullptr;
            break;
        case kSymbolStaticAttribute:
            // This error is raised even when check is 0; check governs the errors for code symbols
            // and for empty values.
            if (instance != nullptr) return refuse(kClassAttribute, symbol, nullptr);
            cell = symbol->cell;
            break;
        default:
            cell = &symbol->value;
            // The copy is a literal of its own, so changing it does not reach the variable. An
            // empty system variable goes on to the common handling below.
            if (*cell != nullptr && reads_as_copy(symbol)) return copy_literal(*cell);
            break;
    }
    if (*cell != nullptr || !check) return *cell;
    // An empty array or class variable holds a NULL of its type from now on.
    Literal* null_value = null_of_type(symbol->type);
    if (null_value == nullptr) {
        // null_of_type gives null for two reasons. For a class or array type the NULL could not be
        // made, so no further error is raised here; for a plain basic type the variable simply has
        // no value yet.
        if (symbol->type.kind == kDeclaredClass || symbol->type.array != 0) return nullptr;
        i_error_with_item(kSymbolNotInitialized, symbol->name);
        return nullptr;
    }
    return store(cell, null_value);
}

Literal* assign_symbol(Symbol* symbol, Literal* value, Literal* instance) {
    // A missing value is passed through as a failure without raising an error.
    if (value == nullptr) return nullptr;
    if (!is_data_symbol(symbol)) return refuse(kSymbolNotWritable, symbol, value);
    if ((symbol->kind == kSymbolVariable || symbol->kind == kSymbolStaticAttribute) &&
        instance != nullptr)
        return refuse(kClassAttribute, symbol, value);
    Literal** cell = value_cell(symbol);
    if (symbol->kind == kSymbolInstanceAttribute && instance != nullptr) {
        cell = instance_slot(symbol, instance);
        if (cell == nullptr) {
            free_literal(value);
            return nullptr;
        }
    }
    // Only an empty cell accepts a value for a final symbol; a stored NULL literal already counts
    // as its value. The test comes before the conversion, so a refused value is not converted.
    if (is_final(symbol) && *cell != nullptr) return refuse(kSymbolNotWritable, symbol, value);
    value = to_declared_type(symbol, value);
    // The value was handed to the conversion, so there is nothing left to release here.
    if (value == nullptr) return nullptr;
    switch (symbol->kind) {
        case kSymbolInstanceAttribute:
            // With no instance the value becomes the attribute's own value in the symbol. That is
            // open to final attributes of any type, and otherwise to basic types that are not
            // arrays.
            if (instance == nullptr && !is_final(symbol) &&
                (symbol->type.kind != kDeclaredBasic || symbol->type.array != 0))
                return refuse(kInstanceAttribute, symbol, value);
            // The conversion may have run code: the instance's slot is looked up again.
            if (instance != nullptr && (cell = instance_slot(symbol, instance)) == nullptr) {
                free_literal(value);
                return nullptr;
            }
            return store(cell, value);
        case kSymbolStaticAttribute:
            return store(cell, value);
        case kSymbolVariable:
            // The hook sees the converted value before it is stored, and the old value is still in
            // the cell. A result of 0 rejects the assignment, and the value is released.
            if (symbol->hook != nullptr && symbol->hook(symbol, value) == 0) {
                free_literal(value);
                return nullptr;
            }
            // A count above 0 means someone else holds the literal, so the system variable stores
            // a copy. A fresh literal with count 0 is stored as it is.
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
        // The value belongs to this function even when the name is unknown, so it is released
        // before the error.
        free_literal(value);
        i_error_with_item(kNoSuchSymbol, name);
        return nullptr;
    }
    return assign_symbol(symbol, value, owner);
}

int uninit_symbol(Symbol* symbol, Literal* instance) {
    // A final symbol is refused even while it is still empty.
    if (!is_data_symbol(symbol) || is_final(symbol)) {
        i_error_with_item(kSymbolNotWritable, symbol->name);
        return 0;
    }
    switch (symbol->kind) {
        case kSymbolInstanceAttribute: {
            // With no instance there is no slot to empty; the call succeeds and leaves the
            // attribute's own value alone.
            if (instance == nullptr || symbol->attribute_index < 0) return 1;
            Literal** slot = instance_slot(symbol, instance);
            if (slot == nullptr) return 0;
            remove_referenced_literal(slot);
            return 1;
        }
        case kSymbolStaticAttribute:
            // Only a value kept in the symbol itself is released. When the cell lies elsewhere it
            // is left as it is, and the result is still 1.
            if (symbol->cell == &symbol->value) remove_referenced_literal(&symbol->value);
            return 1;
        default:
            // A null value tells the hook that the variable is being emptied; 0 from the hook
            // keeps the value.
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
    // NULL plus a step stays NULL. The type was tested first, so a NULL of a type without
    // arithmetic still raises the error.
    if (literal_is_null(value)) return value;
    Literal* target = value;
    // The variable's own cell accounts for one reference, so a count above 1 means there are other
    // holders.
    if (literal_count(value) > 1) {
        target = copy_literal(value);
        if (target == nullptr) return nullptr;
    }
    uint8_t* bytes = literal_value(target);
    // Reals get 100 added to their length to keep them apart from integers in one switch: a 4-byte
    // integer is 4, a 4-byte real 104, and an 8-byte real, 108, takes the default.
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
    Literal** cell = value_cell(symbol);
    if (symbol->kind == kSymbolInstanceAttribute && owner != nullptr) {
        cell = instance_slot(symbol, owner);
        if (cell == nullptr) return 0;
    }
    Literal* value = *cell;
    if (value == nullptr) {
        i_error_with_item(kSymbolNotInitialized, symbol->name);
        return 0;
    }
    Literal* altered = alter_literal(value, delta);
    if (altered == nullptr) return 0;
    // Only a copy has to be stored, and assign_symbol consumes it even on failure. A value changed
    // in place is already in its cell, so neither conversion nor hook runs for it.
    if (altered != value && assign_symbol(symbol, altered, owner) == nullptr) return 0;
    return 1;
}

}  // namespace qx::vm

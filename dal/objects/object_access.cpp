/*
 * Resolves names, symbols and literals to the objects they hold, checking the object's kind on the
 * way. The lookups by name find a symbol and its owner, then pass both to the functions that read
 * the symbol's current value and test it. A failed test yields null, and the error is raised only
 * when reporting is on, as it is for every lookup by name. The pointers returned carry no added
 * reference, so a caller that keeps one must count it.
 */
#include "dal/objects/object_access.h"

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/system_classes.h"
#include "dal/literals/object_literals.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"

namespace qx::vm {

namespace {

DalObject* class_of_symbol(const char* name, Symbol* symbol, Literal* owner) {
    if (symbol == nullptr) {
        i_error_with_item(kNoSuchSymbol, name);
        return nullptr;
    }
    return use_system_object(1, symbol, owner, kObjectClass);
}

}  // namespace

DalObject* use_object_literal(int report, Literal* literal, uint32_t kind_mask) {
    DalObject* object = nullptr;
    int16_t code = 0;
    if (literal == nullptr || (literal_holds_reference(literal) && literal_is_null(literal)))
        code = kValueIsNull;
    else if (!literal_holds_reference(literal))
        code = kIncompatibleClass;
    else if ((literal_object(literal)->kind & kind_mask) == 0)
        code = kIncompatibleClass;
    else
        object = literal_object(literal);
    // The object pointer is taken before this call because the literal may be gone after it.
    free_literal(literal);
    if (code != 0 && report) i_error(code);
    return object;
}

// The value belongs to the symbol, so it is not freed here as use_object_literal does with its
// literal. One shared bit passes the mask: with mask 3 a class (2) is accepted, while an array (4)
// gives 4 & 3 = 0 and kIncompatibleClass.
DalObject* use_system_object(int report, Symbol* symbol, Literal* owner, uint32_t kind_mask) {
    Literal* value = get_symbol_data(0, symbol, owner);
    DalObject* object = nullptr;
    int16_t code = 0;
    if (value == nullptr || (literal_holds_reference(value) && literal_is_null(value)))
        code = kValueIsNull;
    else if (!literal_holds_reference(value) || (literal_object(value)->kind & kind_mask) == 0)
        code = kIncompatibleClass;
    else
        object = literal_object(value);
    if (code != 0 && report) i_error_with_item(code, symbol->name);
    return object;
}

DalObject* use_class_symbol(const char* name) {
    Literal* owner = nullptr;
    Symbol* symbol = find_symbol(0, name, &owner, nullptr);
    return class_of_symbol(name, symbol, owner);
}

DalObject* use_global_class_symbol(const char* name) {
    return class_of_symbol(name, find_symbol(1, name, nullptr, nullptr), nullptr);
}

DalObject* use_cursor_literal(int report, const Literal* literal, const char* name) {
    int16_t code = kSymbolNotCursor;
    // Arrays hold references too, so they are ruled out here and keep kSymbolNotCursor. A NULL
    // counts as an inactive cursor only when its class is a cursor class.
    if (literal != nullptr && literal_holds_reference(literal) && !literal_is_array(literal)) {
        if (literal_is_null(literal)) {
            if (literal_is_object(literal) && is_cursor_class(literal_class(literal))) code = kCursorInactive;
        } else if (literal_object(literal)->kind == kObjectCursor) {
            return literal_object(literal);
        }
    }
    if (report) {
        if (name != nullptr)
            i_error_with_item(code, name);
        else
            i_error(code);
    }
    return nullptr;
}

DalObject* use_cursor_object(int report, Symbol* symbol, Literal* owner) {
    const Literal* value = get_symbol_data(0, symbol, owner);
    if (value == nullptr) {
        // An empty variable holds no cursor yet.
        if (report) i_error_with_item(kCursorInactive, symbol->name);
        return nullptr;
    }
    return use_cursor_literal(report, value, symbol->name);
}

DalObject* use_cursor_symbol(const char* name) {
    Literal* owner = nullptr;
    Symbol* symbol = find_symbol(0, name, &owner, nullptr);
    if (symbol == nullptr) {
        i_error_with_item(kNoSuchSymbol, name);
        return nullptr;
    }
    return use_cursor_object(1, symbol, owner);
}

}  // namespace qx::vm

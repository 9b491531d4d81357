/*
 * Looks up system variables by name once and keeps what it finds in the running process, so that
 * later updates need no lookup. An entry is the address of a symbol's literal slot, the literal
 * itself or the bytes inside it, and the last two hold only while that literal stays in its slot.
 * The setup therefore runs after the symbols exist, and the cache is cleared before they are
 * dropped.
 */
#include "syslib/symbols/system_pointers.h"

#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"

namespace qx::syslib {

namespace {

Symbol* global(const char* name) {
    Symbol* symbol = vm::find_symbol(1, name, nullptr, nullptr);
    // A code symbol of the same name counts as not found, since it has no value slot to hand out.
    return symbol != nullptr && is_data_symbol(symbol) ? symbol : nullptr;
}

// The process's own literal of the variable (rule 1), or null.
Literal* own_literal(const char* name) {
    Literal** slot = get_pointer_to_literal(name);
    if (slot == nullptr || *slot == nullptr || literal_holds_reference(*slot) || !make_modifyable(slot))
        return nullptr;
    // The slot is read again because make_modifyable may have put a copy in it; the pointer from
    // before could be the shared literal.
    return *slot;
}

uint8_t* value_bytes(const char* name) {
    Literal* literal = own_literal(name);
    return literal != nullptr ? literal_value(literal) : nullptr;
}

}  // namespace

Literal** get_pointer_to_literal(const char* name) {
    Symbol* symbol = global(name);
    return symbol != nullptr ? &symbol->value : nullptr;
}

Literal* get_literal_pointer(const char* name) {
    Literal** slot = get_pointer_to_literal(name);
    return slot != nullptr ? *slot : nullptr;
}

// A variable that is not found leaves a null entry and raises nothing here, so users of the cache
// must allow for null.
void setup_system_pointers() {
    DalProcess* p = current.process;
    SystemPointers& s = p->system;
    s.colcnt = value_bytes("$colcnt");
    s.rowsaffected = value_bytes("$rowsaffected");
    s.errorctl = value_bytes("$errorctl");
    s.rowcnt = own_literal("$rowcnt");
    s.connid = own_literal("$connid");
    s.logintime = own_literal("$logintime");
    s.user = own_literal("$user");
    // From here on slots are kept instead of literals, so an assignment that replaces the literal
    // is seen through the cache.
    s.switch_value = get_pointer_to_literal("$switch");
    s.sqlcode = get_pointer_to_literal("$sqlcode");
    s.sqlcode2 = get_pointer_to_literal("$sqlcode2");
    s.maxrows = get_pointer_to_literal("$maxrows");
    s.rowsperpage = get_pointer_to_literal("$rowsperpage");
    s.locktimeout = get_pointer_to_literal("$locktimeout");
    s.aborttime = get_pointer_to_literal("$aborttime");
    s.rowlocking = get_pointer_to_literal("$rowlocking");
    s.selectdistinct = get_pointer_to_literal("$selectdistinct");
    s.dbmszone = get_pointer_to_literal("$dbmszone");
    s.dbmsbrand = get_pointer_to_literal("$dbmsbrand");
    s.dbmsprotocol = get_pointer_to_literal("$dbmsprotocol");
    s.dbmscharset = get_pointer_to_literal("$dbmscharset");
    p->cursor_symbol = global("$cursor");
    p->errorstack_symbol = global("$errorstack");
}

void set_null_system_pointers() {
    DalProcess* p = current.process;
    // Only the cached pointers are cleared; the symbols and their literals are left alone.
    p->system = SystemPointers{};
    p->cursor_symbol = nullptr;
    p->errorstack_symbol = nullptr;
}

}  // namespace qx::syslib

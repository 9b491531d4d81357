/*
 * Gives names their slot numbers through a chain of scopes that hangs from symbol_table. Creating
 * a table drops any chain still open and starts the outermost scope at slot 0. Pushes and pops
 * then follow the nested blocks, while adding and finding names begin at the innermost scope. The
 * chain and both counters are global, so a new table ends the previous one.
 */
#include "dal/compiler/symbol_scopes.h"

#include "common/memory/small_objects.h"

namespace qx::compiler {

SymbolScope* symbol_table = nullptr;
int32_t max_symbol_count = 0;
uint32_t call_scope_flags = 0;

namespace {

int open_scope(int32_t first_slot) {
    auto* scope = static_cast<SymbolScope*>(alloc_memory(sizeof(SymbolScope)));
    if (scope == nullptr) return 0;
    scope->enclosing = symbol_table;
    scope->next_slot = first_slot;
    scope->symbols = nullptr;
    symbol_table = scope;
    return 1;
}

}  // namespace

int cg_create_symbol_table() {
    cg_discard_symbols();
    max_symbol_count = 0;
    call_scope_flags = 0;
    return open_scope(0);
}

int cg_push_symbol_table() {
    if (symbol_table == nullptr) return 1;
    // With two names in the parent the inner scope starts at slot 2; its own names never change
    // the parent's count.
    return open_scope(symbol_table->next_slot);
}

int cg_pop_symbol_table(int32_t* inner, int32_t* outer) {
    SymbolScope* scope = symbol_table;
    if (scope == nullptr) return 0;
    if (inner != nullptr) *inner = scope->next_slot;
    symbol_table = scope->enclosing;
    if (outer != nullptr) *outer = symbol_table != nullptr ? symbol_table->next_slot : 0;
    // The scope is already unlinked here; each successor is read before its symbol is freed.
    for (CompileSymbol* symbol = scope->symbols; symbol != nullptr;) {
        CompileSymbol* next = symbol->next;
        free_memory(symbol);
        symbol = next;
    }
    free_memory(scope);
    return 1;
}

void cg_discard_symbols() {
    while (cg_pop_symbol_table(nullptr, nullptr)) {
    }
}

int cg_add_symbol(const char* name) {
    if (symbol_table == nullptr || name == nullptr) return 1;
    auto* symbol = static_cast<CompileSymbol*>(alloc_memory(sizeof(CompileSymbol)));
    if (symbol == nullptr) return 0;
    objname_cpy(symbol->name, name);
    symbol->slot = symbol_table->next_slot++;
    // Duplicates are not looked for: a repeated name takes a fresh slot and, as list head, is
    // found first.
    symbol->next = symbol_table->symbols;
    symbol_table->symbols = symbol;
    if (symbol_table->next_slot > max_symbol_count) max_symbol_count = symbol_table->next_slot;
    return 1;
}

CompileSymbol* cg_find_symbol(const char* name, int outward) {
    for (SymbolScope* scope = symbol_table; scope != nullptr; scope = scope->enclosing) {
        for (CompileSymbol* symbol = scope->symbols; symbol != nullptr; symbol = symbol->next)
            if (objname_cmp(symbol->name, name) == 0) return symbol;
        if (!outward) break;
    }
    return nullptr;
}

int cg_get_local_count(int32_t* count) {
    if (symbol_table == nullptr) {
        *count = -1;
        return 0;
    }
    *count = symbol_table->next_slot;
    return 1;
}

}  // namespace qx::compiler

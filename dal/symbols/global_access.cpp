/*
 * Numbers globals and keeps, for each process, a table that leads from the number straight to the
 * symbol. prepare_global_access hands out the next number and enters it through g_access in the
 * clone, the processes of the table and the running process. The symbol directory calls
 * add_g_access and remove_g_access as symbols come and go, and global_by_index does the fast
 * lookup.
 */
#include "dal/symbols/global_access.h"

#include <cstring>

#include "common/memory/small_objects.h"
#include "dal/literals/allocation.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "dal/symbols/symbol_directory.h"

namespace qx {

uint32_t global_access_count = 0;

}  // namespace qx

namespace qx::vm {

namespace {

// Room for access index `index` in the process's table; 0 after -10112.
int reserve_entry(DalProcess* p, uint32_t index) {
    // Indexes start at 1 and use entry index - 1, so a table of exactly index entries is large
    // enough.
    if (index <= p->global_access_size) return 1;
    // The size doubles from at least 16: index 40 in an empty table gives 16, 32, then 64. Past
    // half the uint32_t range the size becomes the index itself, since doubling would overflow.
    uint32_t size = p->global_access_size < 16 ? 16 : p->global_access_size;
    while (size < index) size = size > UINT32_MAX / 2 ? index : size * 2;
    auto* table = static_cast<Symbol**>(allocate(size_t{size} * sizeof(Symbol*)));
    if (table == nullptr) return 0;
    std::memset(table, 0, size_t{size} * sizeof(Symbol*));
    if (p->global_access_size > 0)
        std::memcpy(table, p->global_access, p->global_access_size * sizeof(Symbol*));
    free_memory(p->global_access);
    p->global_access = table;
    p->global_access_size = size;
    return 1;
}

}  // namespace

int add_g_access(DalProcess* process, Symbol* symbol) {
    if (process == nullptr || symbol->access == 0) return 1;
    if (!reserve_entry(process, symbol->access)) return 0;
    process->global_access[symbol->access - 1] = symbol;
    return 1;
}

void remove_g_access(Symbol* symbol) {
    DalProcess* p = current.process;
    if (p == nullptr || symbol->access == 0 || symbol->access > p->global_access_size) return;
    // The entry is cleared only while it still points to this symbol, so another symbol that has
    // taken the index keeps its place.
    if (p->global_access[symbol->access - 1] == symbol) p->global_access[symbol->access - 1] = nullptr;
}

int g_access(DalProcess* process, const char* name, uint32_t index) {
    Symbol* symbol = find_global_symbol(process->globals, name);
    // The index must be at least 1. Nothing is changed before both tests pass, so a failure leaves
    // the symbol with the index it had.
    if (symbol == nullptr || !reserve_entry(process, index)) return 0;
    // An index given before no longer leads to the symbol (indexes are not reused).
    if (symbol->access != 0 && symbol->access <= process->global_access_size &&
        process->global_access[symbol->access - 1] == symbol)
        process->global_access[symbol->access - 1] = nullptr;
    symbol->access = index;
    process->global_access[index - 1] = symbol;
    return 1;
}

uint32_t prepare_global_access(const char* name) {
    const uint32_t index = global_access_count + 1;
    if (proc_clone.process != nullptr) g_access(proc_clone.process, name, index);
    // The running process may be the clone or stand in the table, and is then already served; the
    // flag keeps it from being numbered a second time below.
    bool running_done = current.process == proc_clone.process;
    for (uint16_t i = 0; i < maximum_processes; ++i) {
        DalProcess* p = process[i];
        if (p == nullptr) continue;
        g_access(p, name, index);
        if (p == current.process) running_done = true;
    }
    if (!running_done && current.process != nullptr) g_access(current.process, name, index);
    // The number is used up even when no process has a global of that name.
    global_access_count = index;
    return index;
}

int global_access_possible(const char* name) {
    return proc_clone.process != nullptr &&
           find_global_symbol(proc_clone.process->globals, name) != nullptr;
}

Symbol* global_by_index(int64_t index) {
    const DalProcess* p = current.process;
    // A table can be shorter than the counter, because g_access does not grow it for a process
    // that lacks the name.
    if (index < 1 || index > global_access_count || index > p->global_access_size) return nullptr;
    return p->global_access[index - 1];
}

}  // namespace qx::vm

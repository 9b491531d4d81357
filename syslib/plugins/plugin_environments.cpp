/*
 * Keeps environment records in a growing array of pointers and reuses them. Creating a record
 * takes the first free index and stamps it with the next check number; the handle packs both, and
 * a look-up succeeds only while the record still carries that number. Freeing zeroes a record but
 * keeps its memory for the next user. The array and the counter have no lock of their own, so
 * callers must hold the product lock.
 */
#include "syslib/plugins/plugin_environments.h"

#include <cstring>

#include "common/memory/small_objects.h"

namespace qx::syslib {

namespace {

PluginEnvironment** table = nullptr;
int32_t table_size = 0;
uint16_t check_counter = 1;

// Rule 1: 1 .. 0xFFFF, never 0.
uint16_t take_check() {
    const uint16_t check = check_counter;
    check_counter = check_counter == 0xFFFF ? 1 : static_cast<uint16_t>(check_counter + 1);
    return check;
}

// The table holds at most 0xFFFF records: the index + 1 fills 16 bits.
constexpr int32_t kMaxEnvironments = 0xFFFF;

}  // namespace

PluginEnvironment* new_env() {
    int32_t index = 0;
    while (index < table_size && table[index] != nullptr && table[index]->check != 0) ++index;
    if (index == table_size) {
        if (table_size >= kMaxEnvironments) return nullptr;
        auto** grown = static_cast<PluginEnvironment**>(
            realloc_memory(table, sizeof(PluginEnvironment*) * static_cast<size_t>(table_size + 1)));
        if (grown == nullptr) return nullptr;
        table = grown;
        // Null until allocated below, so a failed allocation leaves an entry that the next call
        // can still use.
        table[table_size++] = nullptr;
    }
    if (table[index] == nullptr) {
        table[index] = static_cast<PluginEnvironment*>(alloc_memory(sizeof(PluginEnvironment)));
        if (table[index] == nullptr) return nullptr;
    }
    PluginEnvironment* env = table[index];
    *env = PluginEnvironment{};
    env->index = index;
    env->check = take_check();
    return env;
}

void free_env(PluginEnvironment* env) {
    if (env == nullptr) return;
    free_literal_list(env->results);
    free_memory(env->exchanged);
    *env = PluginEnvironment{};
}

uint32_t env_handle(const PluginEnvironment* env) {
    // Check number 5 at index 2 gives 0x00050003.
    return (uint32_t{env->check} << 16) | static_cast<uint32_t>(env->index + 1);
}

PluginEnvironment* find_env(uint32_t handle) {
    const int32_t index = static_cast<int32_t>(handle & 0xFFFF) - 1;
    const auto check = static_cast<uint16_t>(handle >> 16);
    // A low half of 0 gives index -1; check 0 must be refused too, or it would match a free
    // record.
    if (index < 0 || index >= table_size || check == 0) return nullptr;
    PluginEnvironment* env = table[index];
    return env != nullptr && env->check == check ? env : nullptr;
}

int32_t env_table_size() {
    return table_size;
}

PluginEnvironment* env_at(int32_t index) {
    return index >= 0 && index < table_size ? table[index] : nullptr;
}

// The check counter is not reset, so a new table does not begin again with the numbers of the old
// one.
void free_env_table() {
    for (int32_t i = 0; i < table_size; ++i) {
        if (table[i] != nullptr) {
            free_env(table[i]);
            free_memory(table[i]);
        }
    }
    free_memory(table);
    table = nullptr;
    table_size = 0;
}

uint16_t next_env_check() {
    return check_counter;
}

void set_next_env_check(uint16_t check) {
    check_counter = check != 0 ? check : 1;
}

}  // namespace qx::syslib

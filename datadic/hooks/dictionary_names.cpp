/*
 * Keeps one process-wide copy of the registered lookups and a flag that decides whether
 * dictionary_names returns its address or null.
 */
#include "datadic/hooks/dictionary_names.h"

namespace qx::dd {

namespace {

DictionaryNames g_names;
bool g_registered = false;

}  // namespace

void register_dictionary_names(const DictionaryNames& names) {
    g_names = names;
    g_registered = true;
}

void unregister_dictionary_names() {
    g_names = DictionaryNames{};
    g_registered = false;
}

const DictionaryNames* dictionary_names() {
    return g_registered ? &g_names : nullptr;
}

}  // namespace qx::dd

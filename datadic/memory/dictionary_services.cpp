/*
 * Holds a single shared copy of the registered conversion functions and hands out its address, or
 * null while none are registered; a later registration overwrites the earlier one in place.
 */
#include "datadic/memory/dictionary_services.h"

namespace qx {

namespace {

DictionaryByteOrderServices g_services;
bool g_registered = false;

}  // namespace

void register_dictionary_byte_order(const DictionaryByteOrderServices& services) {
    g_services = services;
    g_registered = true;
}

void unregister_dictionary_byte_order() {
    g_services = DictionaryByteOrderServices{};
    g_registered = false;
}

const DictionaryByteOrderServices* dictionary_byte_order() {
    return g_registered ? &g_services : nullptr;
}

}  // namespace qx

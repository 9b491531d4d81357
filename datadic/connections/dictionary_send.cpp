/*
 * Holds one process-wide set of network functions, which starts out as defaults that only return
 * kServerNotImplemented, so that callers need not test a function pointer for null.
 */
#include "datadic/connections/dictionary_send.h"

namespace qx::dd {

namespace {

Result32 not_sent(int32_t, void*, uint32_t, void*, uint32_t, DictionarySendCompletion, void*,
                  int32_t) {
    return kServerNotImplemented;
}
ResultCode statement_not_converted(uint8_t*, size_t, bool) { return kServerNotImplemented; }
ResultCode answer_not_converted(uint8_t*, size_t) { return kServerNotImplemented; }

constexpr DictionaryNetServices kDefaults{not_sent, statement_not_converted, answer_not_converted};
DictionaryNetServices g_services = kDefaults;

}  // namespace

// A null member keeps the function already in place, so the services can be filled in over several
// calls.
void register_dictionary_net(const DictionaryNetServices& services) {
    if (services.send != nullptr) g_services.send = services.send;
    if (services.convert_statement != nullptr) g_services.convert_statement = services.convert_statement;
    if (services.convert_answer != nullptr) g_services.convert_answer = services.convert_answer;
}

void unregister_dictionary_net() { g_services = kDefaults; }

const DictionaryNetServices& dictionary_net() { return g_services; }

}  // namespace qx::dd

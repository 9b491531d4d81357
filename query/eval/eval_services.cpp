// The registration point of expression evaluation and its defaults.
#include "query/eval/eval_services.h"

namespace qx {

namespace {
// Holds the one copy of the registered callbacks, which every lookup below tests for null before
// calling. Registering replaces the whole set by plain assignment, so it belongs before the first
// lookups.
ExpressionServices registered;
}  // namespace

void register_expression_services(const ExpressionServices& services) {
    registered = services;
}

void unregister_expression_services() {
    registered = ExpressionServices{};
}

const void* default_sequence() {
    return registered.default_sequence != nullptr ? registered.default_sequence() : nullptr;
}

ResultCode load_sequence(int32_t database, uint32_t sequence_word, const void** out) {
    *out = nullptr;
    // *out is already null here, so a caller never sees a stale sequence.
    if (registered.load_sequence == nullptr) return kCollationLoadFailed;
    return registered.load_sequence(database, sequence_word, out);
}

void get_current_user(char* name, size_t size) {
    if (size == 0) return;
    name[0] = 0;
    if (registered.current_user != nullptr) registered.current_user(name, size);
    // Terminates the name even if the callback filled the whole buffer.
    name[size - 1] = 0;
}

uint32_t relation_database(int16_t relation) {
    return registered.relation_database != nullptr ? registered.relation_database(relation) : 0;
}

}  // namespace qx

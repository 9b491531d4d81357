/*
 * Turns texts into codes and back by walking text tables that are reached through a function and
 * end at its first null.
 */
#include "datadic/access/conversion_tables.h"

#include <strings.h>

#include "trans/hooks/dictionary_services.h"

namespace qx::dd {
namespace {

// The code whose text equals the given one, else 0.
int code_of(const char* (*text_of)(int), const char* text) {
    if (text == nullptr) return 0;
    // The code is the position in the table. A result of 0 can mean either the first text or no
    // match.
    for (int code = 0; text_of(code) != nullptr; ++code) {
        if (strcasecmp(text_of(code), text) == 0) return code;
    }
    return 0;
}

const char* text_or_first(const char* (*text_of)(int), int code) {
    const char* text = text_of(code);
    return text != nullptr ? text : text_of(0);
}

}  // namespace

int db_device_type(const char* text) {
    // The qx:: prefix selects the outer function; without it this one would call itself.
    return qx::db_device_type(text);
}
int db_allocation_type(const char* text) {
    return code_of(conv_alloc, text);
}
int db_file_type(const char* text) {
    return code_of(conv_ftype, text);
}
int db_file_purpose(const char* text) {
    return code_of(conv_purp, text);
}
const char* db_allocation_str(int code) {
    return text_or_first(conv_alloc, code);
}
const char* db_file_type_str(int code) {
    return text_or_first(conv_ftype, code);
}
const char* db_file_purpose_str(int code) {
    return text_or_first(conv_purp, code);
}

}  // namespace qx::dd

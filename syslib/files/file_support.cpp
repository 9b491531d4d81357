/*
 * Turns script arguments into paths and mode flags, and host failures into DAL errors, for the
 * file functions. Argument helpers raise their own error and return null, so a caller only has to
 * stop. Work-file callbacks report through a shared flag as well as the error, and a caller that
 * reads the flag must clear it beforehand.
 */
#include "syslib/files/file_support.h"

#include <cctype>
#include <cstring>

#include "common/files/work_files.h"
#include "common/memory/small_objects.h"
#include "common/text/message_catalogue.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "syslib/natives/argument_helpers.h"

namespace qx::syslib {

bool file_error_raised = false;

void raise_file_error(int32_t result) {
    file_error_raised = true;
    vm::i_sql_error(result, kErrorClassClient);
}

void raise_file_error_with_item(int32_t result, const char* name) {
    file_error_raised = true;
    vm::i_sql_error_with_item(result, kErrorClassClient, name);
}

// Trailing zero bytes and blanks are dropped in whatever mix they come: "a.txt", a blank, a zero
// byte and a blank shrink from 8 bytes to 5.
char* path_argument(LiteralListNode* node) {
    uint32_t length = 0;
    const char* bytes = check_string(node, &length, 0);
    if (bytes == nullptr) return nullptr;
    while (length > 0 && (bytes[length - 1] == '\0' || bytes[length - 1] == ' ')) --length;
    return make_c_string(bytes, length, 0);
}

char* path_and_mode(LiteralListNode* arguments, uint8_t* flags) {
    *flags = 0;
    if (arguments == nullptr || (arguments->next != nullptr && arguments->next->next != nullptr)) {
        wrong_count(arguments);
        return nullptr;
    }
    char* path = path_argument(arguments);
    if (path != nullptr && arguments->next != nullptr) {
        uint32_t length = 0;
        const char* mode = check_string(arguments->next, &length, 0);
        // A bad mode also discards the path already built, so a non-null return means that both
        // arguments were good.
        if (mode == nullptr) {
            free_memory(path);
            path = nullptr;
        } else {
            *flags = get_mode(mode, length);
        }
    }
    // Freed last, because the mode argument is still read from the list after the path was made.
    free_literal_list(arguments);
    return path;
}

void raise_host_error(int code, const char* item) {
    const int32_t result = cl_io_error(code);
    if (item != nullptr) {
        vm::i_sql_error_with_item(result, kErrorClassClient, item);
    } else {
        vm::i_sql_error(result, kErrorClassClient);
    }
}

uint8_t get_mode(const char* text, uint32_t length) {
    // Starting from 2 makes read implied: "w" gives 2 + 4 = 6 and "cas" gives 2 + 1 + 64 = 67.
    // Letters outside the set are skipped without error.
    uint8_t flags = 2;
    for (uint32_t i = 0; i < length; ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        if (c == 'c') flags |= 1;
        if (c == 'r') flags |= 2;
        if (c == 'w') flags |= 4;
        // An "a" counts only together with the letter after it, and the length test keeps a final
        // "a" from reading past the text.
        if (c == 'a' && i + 1 < length) {
            const int next = std::tolower(static_cast<unsigned char>(text[i + 1]));
            if (next == 's' || next == 'd') flags |= 64;
        }
    }
    return flags;
}

}  // namespace qx::syslib
